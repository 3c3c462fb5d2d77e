#include "support/LoopbackConnect.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

// A connect interrupted by a signal goes on in the background: its outcome
// is waited for instead of taken for a failure.
bool Connect(int fd, const sockaddr_in& server) {
    if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0)
        return true;
    if (errno != EINTR)
        return false;
    pollfd writable{fd, POLLOUT, 0};
    while (poll(&writable, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

int LoopbackConnect(int port, const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(port));
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is chosen at connect, as without a bind: a port chosen at bind
    // time cannot be one that a closed connection still holds in TIME_WAIT,
    // and thousands of short connections in a row would use them all up.
    const int noPort = 1;
    const bool bound =
        source.empty() ||
        (inet_pton(AF_INET, source.c_str(), &local.sin_addr) == 1 &&
         setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort) == 0 &&
         bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0);
    if (!bound || !Connect(fd, server)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace testing_support
