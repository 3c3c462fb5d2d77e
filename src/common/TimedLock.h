#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

// A lock that can be waited for with a time limit, as std::timed_mutex, made
// of a mutex and a condition variable: std::timed_mutex waits in
// pthread_mutex_clocklock, which ThreadSanitizer does not follow, so every
// timed wait would show as a race in the sanitizer builds.
class TTimedLock {
public:
    void lock() {
        std::unique_lock guard(mutex_);
        released_.wait(guard, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock() {
        const std::lock_guard guard(mutex_);
        return !std::exchange(held_, true);
    }
    template <typename Duration> bool try_lock_for(const Duration& wait) {
        std::unique_lock guard(mutex_);
        if (!released_.wait_for(guard, wait, [this] { return !held_; }))
            return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            const std::lock_guard guard(mutex_);
            held_ = false;
        }
        released_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
};
