#include "host/QuitSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

void InstallQuitSignalHandler(QObject* context, std::function<void()> onSignal) {
    if (signalPipe[0] != -1)
        throw std::logic_error("the quit signal handler is installed already");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        throw std::runtime_error("cannot create the signal pipe");

    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, context);
    QObject::connect(
        notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
            char buffer[16];
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], buffer, sizeof buffer);
            onSignal();
        });

    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
