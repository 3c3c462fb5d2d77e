#pragma once

#include "service/ServiceNotifier.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class TServiceWatchdog;

// The program's side of a run as a service: ready once it serves, its status
// line whenever that changes, the watchdog while it serves, and the stop.
class TServiceSession {
public:
    // `probe(limit)` checks the real work for the watchdog within `limit`.
    // With a watchdog time-out (zero: none) it is asked every half of it,
    // with a quarter of it as its limit, so a check that passes always
    // reaches the manager in time.
    TServiceSession(std::unique_ptr<IServiceNotifier> notifier,
                    std::chrono::microseconds watchdogTimeout,
                    std::function<bool(std::chrono::milliseconds)> probe);
    ~TServiceSession();
    TServiceSession(const TServiceSession&) = delete;
    TServiceSession& operator=(const TServiceSession&) = delete;

    // The port is bound: READY=1, and the watchdog starts.
    void Serving();
    // Sends the line when it differs from the last one sent.
    void Status(const std::string& utf8Line);
    // The watchdog ends, then STOPPING=1.
    void Stopping();

private:
    const std::unique_ptr<IServiceNotifier> notifier_;
    const std::chrono::milliseconds period_;
    const std::function<bool(std::chrono::milliseconds)> probe_;
    std::unique_ptr<TServiceWatchdog> watchdog_;
    std::string lastStatus_;
    bool statusSent_ = false;
};
