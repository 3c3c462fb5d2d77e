#include "service/SystemdNotifier.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <systemd/sd-daemon.h>

std::unique_ptr<TSystemdNotifier> TSystemdNotifier::FromEnvironment() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    if (socket == nullptr || *socket == '\0')
        return nullptr;
    return std::unique_ptr<TSystemdNotifier>(new TSystemdNotifier);
}

std::chrono::microseconds TSystemdNotifier::WatchdogTimeout() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0)
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(usec);
}

void TSystemdNotifier::Ready() {
    Send("READY=1");
}

void TSystemdNotifier::Status(std::string_view utf8Line) {
    // One assignment per line: a line break would end the status early.
    std::string line(utf8Line);
    std::replace(line.begin(), line.end(), '\n', ' ');
    Send("STATUS=" + line);
}

void TSystemdNotifier::Stopping() {
    Send("STOPPING=1");
}

void TSystemdNotifier::Watchdog() {
    Send("WATCHDOG=1");
}

void TSystemdNotifier::Send(const std::string& state) {
    // A manager that does not listen costs nothing but the notice.
    sd_notify(0, state.c_str());
}
