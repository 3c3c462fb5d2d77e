#pragma once

#include "service/ServiceNotifier.h"

#include <chrono>
#include <memory>

// systemd's notification protocol (sd_notify) on the socket named in
// NOTIFY_SOCKET.
class TSystemdNotifier final : public IServiceNotifier {
public:
    // The notifier of a service started with Type=notify; none when the
    // program runs outside one (no NOTIFY_SOCKET).
    static std::unique_ptr<TSystemdNotifier> FromEnvironment();
    // The watchdog time-out asked for (WatchdogSec=, through WATCHDOG_USEC);
    // zero when there is none.
    static std::chrono::microseconds WatchdogTimeout();

    void Ready() override;
    void Status(std::string_view utf8Line) override;
    void Stopping() override;
    void Watchdog() override;

private:
    TSystemdNotifier() = default;
    static void Send(const std::string& state);
};
