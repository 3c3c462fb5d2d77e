#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

// Ends the process when a stop under way has not ended in time, whatever
// hangs: the window's thread or a device call. The listening port and every
// other descriptor go with the process.
class TStopDeadline {
public:
    TStopDeadline() = default;
    ~TStopDeadline() { Disarm(); }
    TStopDeadline(const TStopDeadline&) = delete;
    TStopDeadline& operator=(const TStopDeadline&) = delete;

    // Starts the count unless one runs: once `limit` has passed, `lastWords`
    // runs on a thread of the deadline's own and the process ends at once
    // with `exitCode`. May be called from any thread.
    void Arm(std::chrono::milliseconds limit, std::function<void()> lastWords, int exitCode);
    // As Arm, but a count under way is replaced by this one.
    void Restart(std::chrono::milliseconds limit, std::function<void()> lastWords, int exitCode);
    // The stop has ended in order: the count under way ends without effect.
    void Disarm();
    bool Armed() const;

private:
    void Start(std::chrono::milliseconds limit, std::function<void()> lastWords, int exitCode,
               bool restart);
    void Wait(unsigned count, std::chrono::steady_clock::time_point end,
              const std::function<void()>& lastWords, int exitCode);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool armed_ = false; // guarded by mutex_
    unsigned count_ = 0; // guarded by mutex_; each Arm and Disarm starts a new one
    std::thread thread_; // guarded by mutex_
};
