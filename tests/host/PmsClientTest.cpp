// The tests' PMS client under signals: libFuzzer's alarm, for one, interrupts
// its calls every second of a long run. An interrupted call is no end of
// the exchange.

#include "support/PmsClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;

void Ignore(int) {}

// A server on 127.0.0.1 that answers its one connection after a while.
class SlowServer {
public:
    SlowServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            const int connection = accept(fd_, nullptr, nullptr);
            char buffer[64];
            (void)recv(connection, buffer, sizeof buffer, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            (void)send(connection, "answer", 7, MSG_NOSIGNAL);
            close(connection);
        });
    }
    ~SlowServer() {
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(PmsClient, ASignalDuringTheExchangeDoesNotCutItShort) {
    // Only this thread takes the signal: the server's thread blocks it.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    SlowServer server;
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    struct sigaction action {};
    action.sa_handler = Ignore; // no SA_RESTART: calls return EINTR
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);

    const std::string answer = SendToHost(server.Port(), std::string("request", 8));

    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(std::string("answer", 7), answer);
}

} // namespace
