#include "devproc/DeviceServer.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

// Ends the process when the host's end closes, whatever the main thread
// is doing: a call stuck in a library must not outlive the host.
void EndWithTheHost(int fd) {
    std::thread([fd] {
        pollfd entry{fd, POLLRDHUP, 0};
        while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }).detach();
}

} // namespace

namespace deviceserver {

int Serve(int fd, const std::function<TDeviceMessage(TDeviceMessage&)>& handle) {
    // Nothing the library starts gets the host's end.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    EndWithTheHost(fd);
    for (;;) {
        TDeviceMessage request;
        if (devicewire::ReadFrame(fd, request, -1) != devicewire::rrRead)
            return 0;
        try {
            if (!devicewire::WriteFrame(fd, handle(request)))
                return 0;
        } catch (const std::exception&) {
            return 2;
        }
    }
}

} // namespace deviceserver
