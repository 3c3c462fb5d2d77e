#pragma once

#include "common/DateTime.h"
#include "common/RequestEvents.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

// The operator's view of the requests: the most recent ones, newest first,
// and today's counts. Connection threads report into a queue; the window's
// thread takes the queue over now and then, so a burst of requests never
// waits for the window, nor the window for the burst.
class TRecentRequests final : public IRequestEvents {
public:
    static constexpr std::size_t kLimit = 500;

    struct TCounts {
        int Answered = 0;     // an answer went out, whatever it said
        int Failed = 0;       // the request ended without one
        int ErrorAnswers = 0; // of Answered: those telling of an error
        bool operator==(const TCounts&) const = default;
    };

    explicit TRecentRequests(std::shared_ptr<const IClock> clock);

    // Any thread.
    void RequestDone(const TRequestEvent& event) override;
    // Counts of the clock's current day.
    TCounts Today() const;

    // Whether events wait to be taken. Any thread.
    bool Queued() const;
    // The window's thread only: moves the queued events into Rows(); false
    // when there were none. The same as TakeQueue, AddRows and TrimRows one
    // after the other, which a view takes step by step to tell its own
    // views what changed.
    bool TakeQueued();
    // The queued events, oldest first; none wait afterwards.
    std::deque<TRequestEvent> TakeQueue();
    // Puts `events` (oldest first) on top of Rows(), which may then hold
    // more than kLimit until TrimRows.
    void AddRows(std::deque<TRequestEvent> events);
    // Drops the oldest rows past kLimit.
    void TrimRows();
    // At most kLimit (more only between AddRows and TrimRows), newest first.
    const std::deque<TRequestEvent>& Rows() const { return rows_; }

private:
    std::shared_ptr<const IClock> clock_;

    mutable std::mutex mutex_;
    std::deque<TRequestEvent> queued_; // oldest first, at most kLimit; guarded
    int day_ = 0;                      // the day of counts_; guarded
    TCounts counts_;                   // guarded

    std::deque<TRequestEvent> rows_; // the window's thread's own
};
