/*
 * A test-side client for a PMS listener. Connect opens a loopback TCP connection with a receive
 * timeout, and SendAll and ReceiveUntilClosed move bytes until they are done. SendToHost (one
 * whole exchange) and OpenConnection (a connection the test drives by hand) are both built on
 * these three helpers.
 */
#include "support/PmsClient.h"

#include "support/LoopbackConnect.h"

#include <cerrno>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {

namespace {

int Connect(int port, const std::string& source) {
    const int fd = LoopbackConnect(port, source);
    if (fd < 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port) + " from " +
                                 source);
    timeval timeout{20, 0}; // a hung test fails instead of blocking the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

void SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that
        // would end the test process; partial sends loop over the rest.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue; // a signal, as libFuzzer's alarm, is no end
        if (n <= 0)
            return; // the server may close early; what it answered still counts
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

std::string ReceiveUntilClosed(int fd) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the server closed in order. A negative result, including the timeout set in
        // Connect, also ends the read and returns whatever came so far.
        if (n <= 0)
            return received;
        received.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace

std::string SendToHost(int port, std::string_view request, const PmsExchange& options) {
    const int fd = Connect(port, options.source);
    SendAll(fd, request);
    // Half-closing the write side lets a server that reads to end of stream see where the request
    // ends, while its answer can still come back.
    if (options.shutDownSending)
        shutdown(fd, SHUT_WR);
    std::string answer = ReceiveUntilClosed(fd);
    close(fd);
    return answer;
}

OpenConnection::OpenConnection(int port) : fd_(Connect(port, "127.0.0.1")) {}

OpenConnection::~OpenConnection() {
    Close();
}

void OpenConnection::Send(std::string_view bytes) {
    SendAll(fd_, bytes);
}

std::string OpenConnection::ReceiveAll() {
    return ReceiveUntilClosed(fd_);
}

void OpenConnection::Reset() {
    if (fd_ >= 0) {
        // Linger on with a zero timeout makes the close that follows discard unsent data and send
        // a reset instead of a FIN.
        const linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    Close();
}

void OpenConnection::Close() {
    if (fd_ >= 0)
        close(fd_);
    // Setting -1 makes Close idempotent, so the destructor does nothing after Reset or Close.
    fd_ = -1;
}

} // namespace testing_support
