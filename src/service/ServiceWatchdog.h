#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class IServiceNotifier;

// Tells the service manager every `period` that the program is alive, but
// only when `alive` says so: a check of the real work, not the mere passing
// of time. Runs on a thread of its own until destroyed.
class TServiceWatchdog {
public:
    TServiceWatchdog(IServiceNotifier& notifier, std::function<bool()> alive,
                     std::chrono::milliseconds period);
    ~TServiceWatchdog();
    TServiceWatchdog(const TServiceWatchdog&) = delete;
    TServiceWatchdog& operator=(const TServiceWatchdog&) = delete;

private:
    void Run();

    IServiceNotifier& notifier_;
    const std::function<bool()> alive_;
    const std::chrono::milliseconds period_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false; // guarded by mutex_
    std::thread thread_;
};
