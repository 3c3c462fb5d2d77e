#include "host/StopDeadline.h"

#include <unistd.h>

void TStopDeadline::Arm(std::chrono::milliseconds limit, std::function<void()> lastWords,
                        int exitCode) {
    Start(limit, std::move(lastWords), exitCode, false);
}

void TStopDeadline::Restart(std::chrono::milliseconds limit, std::function<void()> lastWords,
                            int exitCode) {
    Start(limit, std::move(lastWords), exitCode, true);
}

void TStopDeadline::Start(std::chrono::milliseconds limit, std::function<void()> lastWords,
                          int exitCode, bool restart) {
    std::thread earlier;
    {
        const std::lock_guard guard(mutex_);
        if (armed_ && !restart)
            return;
        armed_ = true;
        const unsigned count = ++count_; // a count under way ends without effect
        const auto end = std::chrono::steady_clock::now() + limit;
        earlier = std::exchange(thread_, std::thread([=, this, lastWords = std::move(lastWords)] {
                                    Wait(count, end, lastWords, exitCode);
                                }));
        // Under the lock: once it is let go, this object may be gone.
        changed_.notify_all();
    }
    if (earlier.joinable())
        earlier.join();
}

void TStopDeadline::Disarm() {
    std::thread waiting;
    {
        const std::lock_guard guard(mutex_);
        armed_ = false;
        ++count_;
        waiting = std::move(thread_);
        changed_.notify_all();
    }
    if (waiting.joinable())
        waiting.join();
}

bool TStopDeadline::Armed() const {
    const std::lock_guard guard(mutex_);
    return armed_;
}

void TStopDeadline::Wait(unsigned count, std::chrono::steady_clock::time_point end,
                         const std::function<void()>& lastWords, int exitCode) {
    {
        std::unique_lock guard(mutex_);
        if (changed_.wait_until(guard, end, [&] { return count_ != count; }))
            return;
    }
    if (lastWords)
        lastWords();
    // Nothing of the process may run on: no exit handler and no destructor,
    // as any of them may wait for what hangs.
    _exit(exitCode);
}
