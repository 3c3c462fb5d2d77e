#include "host/QuitSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Each signal writes a byte into the first end of both: the GUI thread
// reads one, a thread of its own the other.
int guiPipe[2] = {-1, -1};
int atOncePipe[2] = {-1, -1};

extern "C" void OnQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe already wakes its reader.
    [[maybe_unused]] ssize_t written = ::write(guiPipe[0], &byte, 1);
    if (atOncePipe[0] != -1)
        written = ::write(atOncePipe[0], &byte, 1);
    errno = saved;
}

void OpenPipe(int (&pipe)[2]) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe) != 0)
        throw std::runtime_error("cannot create the signal pipe");
}

// Calls `atOnce` for each signal, for the rest of the process.
void WatchAtOnce(std::function<void()> atOnce) {
    OpenPipe(atOncePipe);
    std::thread([atOnce = std::move(atOnce)] {
        char buffer[16];
        for (;;) {
            const ssize_t n = ::read(atOncePipe[1], buffer, sizeof buffer);
            if (n > 0)
                atOnce();
            else if (n == 0 || errno != EINTR)
                return;
        }
    }).detach();
}

} // namespace

void InstallQuitSignalHandler(QObject* context, std::function<void()> onSignal,
                              std::function<void()> atOnce) {
    if (guiPipe[0] != -1)
        throw std::logic_error("the quit signal handler is installed already");
    OpenPipe(guiPipe);
    if (atOnce)
        WatchAtOnce(std::move(atOnce));

    auto* notifier = new QSocketNotifier(guiPipe[1], QSocketNotifier::Read, context);
    QObject::connect(
        notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
            char buffer[16];
            [[maybe_unused]] const ssize_t n = ::read(guiPipe[1], buffer, sizeof buffer);
            onSignal();
        });

    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
