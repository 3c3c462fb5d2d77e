/*
 * Receives notices sent as unix datagrams to a path, as a service manager's notification socket
 * would. The constructor binds the socket and opens it to all users. Next waits for one datagram,
 * and WaitFor keeps calling Next until a matching notice arrives or its single deadline passes.
 * The object owns both the descriptor and the socket file: the destructor closes one and removes
 * the other.
 */
#include "support/NotifySocket.h"

#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace testing_support {

NotifySocket::NotifySocket(std::string path) : path_(std::move(path)) {
    sockaddr_un address{};
    // sun_path must hold the path and its terminating NUL, which the zero-initialised address
    // supplies, so a path of sizeof sun_path bytes or more is refused.
    if (path_.size() >= sizeof address.sun_path)
        throw std::runtime_error("notify socket path too long: " + path_);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw std::runtime_error("cannot create the notify socket");
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, path_.size());
    // A socket file left by an earlier run would make bind fail because the address is in use.
    unlink(path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path_.c_str(), 0666) != 0) {
        close(fd_);
        throw std::runtime_error("cannot bind the notify socket " + path_);
    }
}

NotifySocket::~NotifySocket() {
    close(fd_);
    unlink(path_.c_str());
}

std::optional<std::string> NotifySocket::Next(std::chrono::milliseconds limit) {
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, static_cast<int>(limit.count())) <= 0)
        return std::nullopt;
    char buffer[4096];
    // A datagram longer than 4096 bytes is cut to the buffer's size, and the rest is dropped.
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

std::optional<std::string> NotifySocket::WaitFor(const std::string& notice,
                                                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is recomputed before each wait, so notices that are passed over use up the
        // one limit instead of each getting a fresh one.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto next = Next(left);
        if (!next)
            return std::nullopt;
        // Example: "STATUS=" matches "STATUS=ready", while "READY=1" matches only itself.
        const bool prefix = notice.ends_with('=');
        if (prefix ? next->starts_with(notice) : *next == notice)
            return next;
    }
}

} // namespace testing_support
