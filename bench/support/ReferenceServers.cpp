/*
 * Provides two yardstick servers on the loopback interface. Each waits for a received chunk
 * containing a NUL byte, sends its fixed answer with a NUL appended, and closes the connection.
 * Both bind to port 0, so the system picks a free port, and Port reads that port back.
 * ThreadPerConnection has an acceptor thread that starts one detached thread per connection; the
 * destructor stops it by shutting down the listening socket. EpollServer runs one loop thread over
 * the listening socket, an eventfd used as a stop signal, and the client sockets; the destructor
 * signals the eventfd and joins the loop.
 */
#include "support/ReferenceServers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <map>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace bench {
namespace {

int ListenOnFreePort(int flags) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays 0 from the zeroed address, so bind chooses a free one.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0)
        throw std::runtime_error("reference server cannot listen");
    return fd;
}

int PortOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

class ThreadPerConnection final : public ReferenceServer {
public:
    explicit ThreadPerConnection(std::string answer)
        : answer_(std::move(answer) + '\0'), listenFd_(ListenOnFreePort(0)),
          acceptor_([this] { Accept(); }) {}
    ~ThreadPerConnection() override {
        // shutdown makes the blocked accept4 fail with an error other than EINTR or ECONNABORTED,
        // so Accept returns and the join can finish. The socket is closed only after that.
        shutdown(listenFd_, SHUT_RDWR);
        acceptor_.join();
        close(listenFd_);
    }
    int Port() const override { return PortOf(listenFd_); }

private:
    void Accept() {
        for (;;) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Each connection thread gets its descriptor and a pointer to answer_.
            std::thread([fd, answer = &answer_] { Serve(fd, *answer); }).detach();
        }
    }
    static void Serve(int fd, const std::string& answer) {
        char buffer[4096];
        // The whole answer is sent once any chunk holds a NUL. A client that closes first gets
        // nothing.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            if (std::string_view(buffer, static_cast<size_t>(n)).find('\0') !=
                std::string_view::npos) {
                send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                break;
            }
        }
        close(fd);
    }

    const std::string answer_;
    const int listenFd_;
    std::thread acceptor_;
};

class EpollServer final : public ReferenceServer {
public:
    explicit EpollServer(std::string answer)
        : answer_(std::move(answer) + '\0'), listenFd_(ListenOnFreePort(SOCK_NONBLOCK)),
          epollFd_(epoll_create1(EPOLL_CLOEXEC)), stopFd_(eventfd(0, EFD_CLOEXEC)) {
        Watch(listenFd_);
        Watch(stopFd_);
        // The loop thread starts only after both descriptors are watched.
        loop_ = std::thread([this] { Run(); });
    }
    ~EpollServer() override {
        const std::uint64_t one = 1;
        (void)write(stopFd_, &one, sizeof one);
        loop_.join();
        for (int fd : {listenFd_, epollFd_, stopFd_})
            close(fd);
    }
    int Port() const override { return PortOf(listenFd_); }

private:
    void Watch(int fd) {
        epoll_event event{};
        // Level-triggered EPOLLIN: unread data or pending connections are reported again on the
        // next wait.
        event.events = EPOLLIN;
        event.data.fd = fd;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event);
    }
    void Run() {
        epoll_event events[64];
        for (;;) {
            // A timeout of -1 blocks until an event arrives. An error returns -1, which skips the
            // inner loop and waits again.
            const int count = epoll_wait(epollFd_, events, 64, -1);
            for (int i = 0; i < count; ++i) {
                const int fd = events[i].data.fd;
                if (fd == stopFd_)
                    return;
                if (fd == listenFd_)
                    AcceptAll();
                else
                    Read(fd);
            }
        }
    }
    void AcceptAll() {
        for (int fd;
             (fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;)
            Watch(fd);
    }
    void Read(int fd) {
        char buffer[4096];
        // One recv per event: a request without a NUL yet stays watched and is read again on a
        // later event.
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EAGAIN)
            return;
        if (n > 0 &&
            std::string_view(buffer, static_cast<size_t>(n)).find('\0') == std::string_view::npos)
            return; // the rest of the request comes later
        // A read of 0 (peer closed) or any error other than EAGAIN closes the socket without an
        // answer.
        if (n > 0)
            send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        close(fd); // also leaves the epoll set
    }

    const std::string answer_;
    const int listenFd_;
    const int epollFd_;
    const int stopFd_;
    std::thread loop_;
};

} // namespace

std::unique_ptr<ReferenceServer> StartThreadPerConnectionServer(std::string answer) {
    return std::make_unique<ThreadPerConnection>(std::move(answer));
}

std::unique_ptr<ReferenceServer> StartEpollServer(std::string answer) {
    return std::make_unique<EpollServer>(std::move(answer));
}

} // namespace bench
