/*
 * A thread, started last during construction, calls the notifier's Watchdog once per period
 * whenever alive_ returns true. The destructor sets stopping_, wakes the wait and joins the
 * thread.
 */
#include "service/ServiceWatchdog.h"

#include "service/ServiceNotifier.h"

TServiceWatchdog::TServiceWatchdog(IServiceNotifier& notifier, std::function<bool()> alive,
                                   std::chrono::milliseconds period)
    : notifier_(notifier), alive_(std::move(alive)), period_(period), thread_([this] { Run(); }) {}

TServiceWatchdog::~TServiceWatchdog() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
}

void TServiceWatchdog::Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // The lock is released around the check so that a slow alive_ does not stop the destructor
        // from taking the mutex.
        lock.unlock();
        if (alive_())
            notifier_.Watchdog();
        lock.lock();
        stop_.wait_for(lock, period_, [this] { return stopping_; });
    }
}
