/*
 * Collects finished requests from any thread into a capped queue, and keeps running counts for the
 * current day, all under one mutex. The window's thread alone moves the queue into rows_.
 */
#include "host/RecentRequests.h"

#include <cmath>

namespace {

int DayOf(TDateTime time) {
    // The day number is the time value's whole part; floor also rounds negative values down.
    return static_cast<int>(std::floor(time));
}

} // namespace

TRecentRequests::TRecentRequests(std::shared_ptr<const IClock> clock) : clock_(std::move(clock)) {}

void TRecentRequests::RequestDone(const TRequestEvent& event) {
    std::lock_guard lock(mutex_);
    // Events older than the last kLimit would never be shown.
    if (queued_.size() == kLimit)
        queued_.pop_front();
    queued_.push_back(event);
    const int day = DayOf(event.Time);
    // day_ starts at 0, so the first event starts the count; any later day clears it.
    if (day > day_) {
        day_ = day;
        counts_ = {};
    }
    if (day == day_) { // a request from before midnight that ended after a later one: yesterday's
        ++(event.Answered() ? counts_.Answered : counts_.Failed);
        counts_.ErrorAnswers += event.ErrorAnswer() ? 1 : 0;
    }
}

TRecentRequests::TCounts TRecentRequests::Today() const {
    const int today = DayOf(clock_->Now());
    std::lock_guard lock(mutex_);
    // Counts left from an earlier day read as zero even before a new event resets them.
    return day_ == today ? counts_ : TCounts{};
}

bool TRecentRequests::Queued() const {
    std::lock_guard lock(mutex_);
    return !queued_.empty();
}

bool TRecentRequests::TakeQueued() {
    std::deque<TRequestEvent> events = TakeQueue();
    if (events.empty())
        return false;
    AddRows(std::move(events));
    TrimRows();
    return true;
}

std::deque<TRequestEvent> TRecentRequests::TakeQueue() {
    std::deque<TRequestEvent> taken;
    std::lock_guard lock(mutex_);
    // Only the swap runs under the lock, so reporting threads wait just that long.
    taken.swap(queued_);
    return taken;
}

void TRecentRequests::AddRows(std::deque<TRequestEvent> events) {
    for (TRequestEvent& event : events)
        rows_.push_front(std::move(event));
}

void TRecentRequests::TrimRows() {
    if (rows_.size() > kLimit)
        rows_.resize(kLimit);
}
