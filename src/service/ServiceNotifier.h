#pragma once

#include <string_view>

// What the program tells the service manager that started it.
class IServiceNotifier {
public:
    virtual ~IServiceNotifier() = default;

    // Start-up is over: the port is bound and requests are served.
    virtual void Ready() = 0;
    // One line for the operator (`systemctl status`).
    virtual void Status(std::string_view utf8Line) = 0;
    // Shut-down has begun.
    virtual void Stopping() = 0;
    // The program still does its work; without it the manager restarts it.
    virtual void Watchdog() = 0;
};
