/*
 * Checks the recent-requests record. Reported events wait in a queue until they are taken, then
 * join the rows newest first, trimmed to kLimit. Today's counts come from each event's own time
 * compared with the injected clock's day. Tests take events at once with TakeQueued, or step by
 * step with TakeQueue, AddRows and TrimRows, and also report from several threads.
 */
#include "host/RecentRequests.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace {

using namespace testing_support;

TRequestEvent Event(int number, ERequestOutcome outcome = roAnswered,
                    TDateTime time = At(2026, 12, 17, 10)) {
    TRequestEvent event;
    event.Time = time;
    event.Peer = "127.0.0.1";
    event.Outcome = outcome;
    event.DurationMs = number; // tells the events apart
    return event;
}

std::vector<std::int64_t> Numbers(const std::deque<TRequestEvent>& rows) {
    std::vector<std::int64_t> numbers;
    for (const TRequestEvent& row : rows)
        numbers.push_back(row.DurationMs);
    return numbers;
}

class RecentRequestsTest : public ::testing::Test {
protected:
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(At(2026, 12, 17, 12));
    TRecentRequests recent{clock};
};

TEST_F(RecentRequestsTest, NewestComeFirstAndOnlyOnceTaken) {
    recent.RequestDone(Event(1));
    recent.RequestDone(Event(2));
    // Reported events are not rows until they are taken.
    EXPECT_TRUE(Numbers(recent.Rows()).empty());
    EXPECT_TRUE(recent.TakeQueued());
    recent.RequestDone(Event(3));
    EXPECT_TRUE(recent.TakeQueued());
    // TakeQueued returns false when nothing was waiting.
    EXPECT_FALSE(recent.TakeQueued());
    // Events 1 and 2 were taken before 3, yet 3 heads the rows.
    EXPECT_EQ((std::vector<std::int64_t>{3, 2, 1}), Numbers(recent.Rows()));
}

struct LimitCase {
    const char* name;
    int reportedBeforeTaking; // in one go
    int batches;
};

class RecentRequestsLimit : public RecentRequestsTest,
                            public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RecentRequestsLimit, KeepsTheLast500NewestFirst) {
    int number = 0;
    for (int batch = 0; batch < GetParam().batches; ++batch) {
        for (int i = 0; i < GetParam().reportedBeforeTaking; ++i)
            recent.RequestDone(Event(++number));
        recent.TakeQueued();
    }
    std::vector<std::int64_t> expected;
    // Expected rows are the newest kLimit numbers in falling order: 300 in each of 3 batches gives
    // 900 down to 401.
    for (int n = number; n > 0 && expected.size() < TRecentRequests::kLimit; --n)
        expected.push_back(n);
    EXPECT_EQ(expected, Numbers(recent.Rows()));
}

INSTANTIATE_TEST_SUITE_P(Bursts, RecentRequestsLimit,
                         ::testing::Values(LimitCase{"Exactly500", 500, 1},
                                           LimitCase{"501InOneGo", 501, 1},
                                           LimitCase{"ThousandsInOneGo", 5000, 1},
                                           LimitCase{"ManySmallBatches", 7, 100},
                                           LimitCase{"AFewBatchesPastTheLimit", 300, 3}),
                         RowName());

TEST_F(RecentRequestsTest, CountsTodaysAnsweredAndFailedRequests) {
    for (ERequestOutcome outcome : {roAnswered, roNoCard, roTooLong, roClosedEarly, roTimedOut,
                                    roBadRequest, roDeviceFailure})
        recent.RequestDone(Event(1, outcome));
    // Of the seven outcomes, answered and no card count as answered (2); the other five count as
    // failed.
    EXPECT_EQ((TRecentRequests::TCounts{2, 5}), recent.Today());
}

TEST_F(RecentRequestsTest, AnAnswerTellingOfAnErrorCountsAsAnsweredAndOnceMoreAsAnError) {
    struct Row {
        ERequestOutcome outcome;
        const char* resultCode;
    };
    for (const Row& row : {Row{roAnswered, "200"}, Row{roAnswered, "500"}, Row{roAnswered, ""},
                           Row{roNoCard, ""}, Row{roAnswered, "404"}, Row{roDeviceFailure, ""}}) {
        TRequestEvent event = Event(1, row.outcome);
        event.ResultCode = row.resultCode;
        recent.RequestDone(event);
    }
    // Four answered plus the no card make 5, and the device failure makes 1. The answers coded 500
    // and 404 make the third count, 2; 200 and an empty code do not.
    EXPECT_EQ((TRecentRequests::TCounts{5, 1, 2}), recent.Today());
}

TEST_F(RecentRequestsTest, TakenStepByStepTheRowsAreTheSameAsTakenAtOnce) {
    TRecentRequests atOnce{clock};
    for (int i = 1; i <= 700; ++i) {
        recent.RequestDone(Event(i));
        atOnce.RequestDone(Event(i));
        // Takes at 300, 600 and 700, so the two records are compared after each batch.
        if (i % 300 != 0 && i != 700)
            continue;
        std::deque<TRequestEvent> events = recent.TakeQueue();
        EXPECT_TRUE(recent.TakeQueue().empty()) << "none wait afterwards";
        recent.AddRows(std::move(events));
        // TakeQueue, AddRows and TrimRows together must give the same rows as one TakeQueued.
        recent.TrimRows();
        atOnce.TakeQueued();
        EXPECT_EQ(Numbers(atOnce.Rows()), Numbers(recent.Rows()));
    }
    EXPECT_EQ(TRecentRequests::kLimit, recent.Rows().size());
    EXPECT_EQ(700, recent.Rows().front().DurationMs);
}

TEST_F(RecentRequestsTest, CountsStartAfreshEachDay) {
    // The clock says 17 December, so an event from the 16th is not counted today.
    recent.RequestDone(Event(1, roAnswered, At(2026, 12, 16, 23, 59, 59)));
    EXPECT_EQ((TRecentRequests::TCounts{0, 0}), recent.Today()); // the clock says the 17th
    recent.RequestDone(Event(2, roBadRequest, At(2026, 12, 17, 0, 0, 1)));
    // An event reported later but timed earlier is counted by its own time and misses today.
    recent.RequestDone(Event(3, roAnswered, At(2026, 12, 16, 23, 59, 58))); // ended late
    EXPECT_EQ((TRecentRequests::TCounts{0, 1}), recent.Today());
    clock->Set(At(2026, 12, 18, 8));
    // Counts follow the clock at the time of the call: on the 18th, the 17th's events drop out.
    EXPECT_EQ((TRecentRequests::TCounts{0, 0}), recent.Today());
}

TEST_F(RecentRequestsTest, ReportsFromManyThreadsAllCount) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 250; ++i)
                recent.RequestDone(Event(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    recent.TakeQueued();
    // 8 threads × 250 reports = 2000 answered with none lost, while the rows stay capped at
    // kLimit.
    EXPECT_EQ((TRecentRequests::TCounts{2000, 0}), recent.Today());
    EXPECT_EQ(TRecentRequests::kLimit, recent.Rows().size());
}

} // namespace
