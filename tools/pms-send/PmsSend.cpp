// pms-send: plays the PMS for one exchange with the interface server.
//
// Connects, sends the request followed by one NUL byte, reads up to the
// first NUL of the answer (or until the server closes), prints the answer
// without its NUL and closes. See kHelp for options and exit statuses.

#include "args/ToolArguments.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

const char* const kHelp =
    R"(Usage: pms-send [--host HOST] [--port PORT] [--timeout SECONDS] [--half-close]
                [REQUEST]
Plays the PMS for one exchange with the interface server: connects to
HOST:PORT, sends REQUEST followed by one NUL byte, reads the answer up to
its NUL byte and prints it.

REQUEST is sent as given (UTF-8). Without it, standard input is read to its
end and sent as the request, byte for byte (a NUL inside it ends the request
for the server).

Options:
  --host HOST        server address or name (default 127.0.0.1)
  --port PORT        server port (default 8885, the police interface; door
                     lock 8886, member card 8883)
  --timeout SECONDS  give up when the whole exchange (connect, send, answer)
                     takes longer; decimals allowed; 0 waits forever
                     (default 30)
  --half-close       shut down the sending side right after the NUL
  --help             show this help and exit

Output: the answer's bytes exactly as received, without the NUL and without
anything after it. A newline is added only when standard output is a
terminal, so redirected output holds the answer's bytes and nothing else.

Exit status:
  0  an answer ending in NUL came
  1  the server closed the connection (or reset it) without a NUL
  2  wrong usage
  3  cannot connect (unknown host, connection refused)
  4  timed out
)";

enum ExitStatus { kAnswer = 0, kNoAnswer = 1, kUsage = 2, kNoConnection = 3, kTimeout = 4 };

using Clock = std::chrono::steady_clock;

int UsageError(const std::string& message) {
    ShowUsageError("pms-send", message);
    return kUsage;
}

// An empty at means no limit, as when --timeout is 0; Connect and main's loop wait on the same
// point.
struct Deadline {
    std::optional<Clock::time_point> at;

    // Milliseconds left for poll(): -1 without a limit, 0 once passed.
    int PollMs() const {
        if (!at)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - Clock::now());
        if (left.count() <= 0)
            return 0;
        return left.count() > 60000 ? 60000 : static_cast<int>(left.count());
    }
    // Never true without a limit.
    bool Passed() const { return at && Clock::now() >= *at; }
};

// Reads to end of file, retrying reads interrupted by a signal; on a read error it returns nullopt
// with errno left as read set it, for main's message.
std::optional<std::string> ReadAllStdin() {
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

// Connects to one of the host's addresses before the deadline. Returns the
// non-blocking socket, or -1 with `error` set (`timedOut` when the deadline
// passed).
int Connect(const std::string& host, const std::string& port, const Deadline& deadline,
            std::string& error, bool& timedOut) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // A failed lookup leaves timedOut false, so main reports it as kNoConnection.
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        error = ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        // A non-blocking socket lets connect be bounded by the deadline; it stays non-blocking for
        // main's send and receive loop.
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                      ai->ai_protocol);
        if (fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        // EINPROGRESS means the handshake is still running; writability, then SO_ERROR, tells how
        // it ended.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            do {
                rc = ::poll(&p, 1, deadline.PollMs());
            } while (rc < 0 && errno == EINTR);
            // A time-out stops the search at once, while a refused address moves on to the next.
            if (rc == 0) {
                error = "timed out";
                timedOut = true;
                ::close(fd);
                fd = -1;
                break;
            }
            int soError = 0;
            socklen_t length = sizeof soError;
            if (rc < 0)
                soError = errno;
            else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
                soError = errno;
            // errno takes the socket's error so the common failure path below reports it.
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc != 0) {
            error = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    return fd;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);

    std::string host = "127.0.0.1";
    std::string port = "8885";
    double timeoutSeconds = 30;
    bool halfClose = false;
    std::optional<std::string> request;

    // --half-close is the only flag; the other three names need values.
    const auto [arguments, usageError] =
        ReadToolArguments(argc, argv, {"--half-close"}, {"--host", "--port", "--timeout"});
    if (usageError)
        return UsageError(*usageError);
    if (arguments.help) {
        std::cout << kHelp;
        return 0;
    }
    // Options apply in command-line order, so a later --host, --port or --timeout replaces an
    // earlier one.
    for (const auto& [name, value] : arguments.options) {
        if (name == "--half-close") {
            halfClose = true;
        } else if (name == "--host") {
            host = value;
        } else if (name == "--port") {
            const std::optional<std::string> number = ReadPort(value);
            if (!number)
                return UsageError("port must be a number from 1 to 65535, not '" + value + "'");
            port = *number;
        } else {
            // Only --timeout reaches here, since ReadToolArguments rejects every other name.
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(value.c_str(), &end);
            // Zero is accepted and leaves the deadline unset; !(seconds >= 0) also rejects NaN.
            if (value.empty() || *end != '\0' || errno != 0 || !(seconds >= 0) || seconds > 1e6)
                return UsageError("timeout must be a number of seconds (0 for none), not '" +
                                  value + "'");
            timeoutSeconds = seconds;
        }
    }
    if (arguments.operands.size() > 1)
        return UsageError("only one REQUEST argument may be given (quote it)");
    if (!arguments.operands.empty())
        request = arguments.operands.front();

    // Standard input is read only without a REQUEST operand, and before the deadline is set, so
    // slow input does not count toward the timeout.
    if (!request) {
        request = ReadAllStdin();
        if (!request) {
            std::cerr << "pms-send: cannot read the request from standard input: "
                      << std::strerror(errno) << "\n";
            return kUsage;
        }
    }

    Deadline deadline;
    if (timeoutSeconds > 0)
        deadline.at = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(timeoutSeconds));
    const std::string where = host + ":" + port;
    const auto timedOut = [&] {
        std::cerr << "pms-send: no answer from " << where << " within " << timeoutSeconds
                  << " seconds\n";
        return kTimeout;
    };

    std::string error;
    bool connectTimedOut = false;
    const int fd = Connect(host, port, deadline, error, connectTimedOut);
    if (fd < 0) {
        if (connectTimedOut)
            return timedOut();
        std::cerr << "pms-send: cannot connect to " << where << ": " << error << "\n";
        return kNoConnection;
    }

    // Send the request and its NUL while reading whatever comes back, so a
    // server that answers or closes early never leaves us blocked.
    const std::string out = *request + std::string(1, '\0');
    std::size_t sent = 0;
    bool sending = true;
    std::string received;
    std::optional<std::size_t> nul;
    std::string closedHow;
    while (!nul && closedHow.empty()) {
        pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        const int rc = ::poll(&p, 1, deadline.PollMs());
        if (rc < 0 && errno == EINTR)
            continue;
        // A poll error ends the loop like a lost connection and is reported below with kNoAnswer,
        // not as a time-out.
        if (rc < 0) {
            closedHow = std::strerror(errno);
            break;
        }
        // Nothing happened before the deadline.
        if (rc == 0) {
            ::close(fd);
            return timedOut();
        }
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                if (sent == out.size()) {
                    sending = false;
                    // Once the NUL is out, POLLOUT is no longer requested; with --half-close the
                    // server also sees the end of input.
                    if (halfClose)
                        ::shutdown(fd, SHUT_WR);
                }
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // The server went away; whatever it sent is still readable.
                sending = false;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                const std::size_t before = received.size();
                received.append(buffer, static_cast<std::size_t>(n));
                // Searching from before scans only the new bytes; at is the NUL's index in
                // received, so it is also the answer's length.
                if (const auto at = received.find('\0', before); at != std::string::npos)
                    nul = at;
            } else if (n == 0) {
                closedHow = "closed";
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                closedHow = std::strerror(errno);
            }
        }
        // Checked after every round as well, so a server that keeps sending without a NUL cannot
        // hold the exchange past the deadline.
        if (!nul && closedHow.empty() && deadline.Passed()) {
            ::close(fd);
            return timedOut();
        }
    }
    ::close(fd);

    // Reached after a close, a reset or a poll error; the message gives the bytes received and,
    // when sending stopped early, how many request bytes went out.
    if (!nul) {
        std::cerr << "pms-send: " << where << " ended the connection without an answer ("
                  << closedHow << "; " << received.size() << " bytes received, no NUL";
        if (sent < out.size())
            std::cerr << "; " << sent << " of " << out.size() << " request bytes sent";
        std::cerr << ")\n";
        return kNoAnswer;
    }
    std::cout.write(received.data(), static_cast<std::streamsize>(*nul));
    if (::isatty(STDOUT_FILENO))
        std::cout << '\n';
    std::cout.flush();
    // A failed write to standard output also ends with kNoAnswer.
    if (!std::cout) {
        std::cerr << "pms-send: cannot write the answer to standard output\n";
        return kNoAnswer;
    }
    return kAnswer;
}
