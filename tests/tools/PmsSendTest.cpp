// pms-send against a one-connection server on 127.0.0.1.

#include "support/RunProcess.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

// The pms-send executable comes from the PMS_SEND_PATH build definition, and every exchange row
// runs that binary.
const std::string kPmsSend = PMS_SEND_PATH;

// Serve decides when TinyServer::Run stops reading and whether it answers; in the two answering
// modes the reply is sent only when it is non-empty.
enum class Serve {
    AnswerAtNul, // read up to the request's NUL, send the reply, close
    AnswerAtEof, // read until the client shuts down its sending side, reply, close
    NeverAnswer, // read the request, then wait for the client to go
};

// Accepts one connection on an ephemeral port of 127.0.0.1 and serves it on
// a thread of its own; records the bytes it received.
class TinyServer {
public:
    // Binding to port 0 lets the kernel choose a free port, and getsockname reads that port back;
    // if any step fails, port_ stays 0 and no thread starts, which the tests catch with ASSERT_NE
    // on Port().
    TinyServer(Serve serve, std::string reply) : serve_(serve), reply_(std::move(reply)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // The thread starts only after listener_ and port_ are set, because Run polls and accepts
        // on listener_.
        thread_ = std::thread([this] { Run(); });
    }
    // Joining before closing the listener keeps Run from polling or accepting on a closed
    // descriptor; this join is the one that runs when Received was never called.
    ~TinyServer() {
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }

    int Port() const { return port_; }
    // The bytes received; call after the client has finished.
    const std::string& Received() {
        // The join makes received_ final before it is returned, since only the Run thread writes
        // it; later calls find the thread already joined and return the same string.
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

private:
    void Run() {
        pollfd p{listener_, POLLIN, 0};
        // Run waits at most 10 seconds for the client; on timeout or poll error it returns without
        // accepting, so received_ stays empty.
        if (::poll(&p, 1, 10000) != 1)
            return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[4096];
        bool nulSeen = false;
        for (;;) {
            // The NUL test comes before recv, so in AnswerAtNul and NeverAnswer the server stops
            // once a chunk held a NUL, and any bytes after it in that chunk still end up in
            // received_; AnswerAtEof ignores NULs and reads until recv returns 0 or fails.
            if (serve_ != Serve::AnswerAtEof && nulSeen)
                break;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received_.append(buffer, static_cast<std::size_t>(n));
            nulSeen = received_.find('\0') != std::string::npos;
        }
        // NeverAnswer drains until the client closes, fails, or 10 seconds pass without data, so
        // pms-send's own timeout ends the exchange; MSG_NOSIGNAL on the reply keeps a client that
        // already closed from raising SIGPIPE in the test process.
        if (serve_ == Serve::NeverAnswer) {
            pollfd c{fd, POLLIN, 0};
            while (::poll(&c, 1, 10000) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        } else if (!reply_.empty()) {
            ::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }

    Serve serve_;
    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::string received_;
    // Stays unjoinable when the constructor gave up early, so the destructor and Received then
    // skip the join.
    std::thread thread_;
};

using namespace std::string_literals;

struct SendCase {
    const char* name;
    // Appended after "--port <port>", so these arguments follow the port option.
    std::vector<std::string> args; // besides --port
    std::string input;             // standard input
    Serve serve;
    std::string reply;
    // Expected exit status of pms-send; it is also printed with standard error when it differs.
    int exitCode;
    std::string out;
    // Exactly what the server must record, trailing NUL included, so each row checks that the
    // request ends with one NUL.
    std::string received;
    std::string errContains; // empty: standard error must be empty
};

// The s suffix keeps embedded NULs in the strings; for example, "A\0B\0" must print only "A", and
// a server that closes after "partial" without a NUL must give exit code 1.
const SendCase kCases[] = {
    {"AnswerPrintedWithoutNul",
     {"<PoliceRequest></PoliceRequest>"},
     "",
     Serve::AnswerAtNul,
     "<PoliceResponse></PoliceResponse>\0"s,
     0,
     "<PoliceResponse></PoliceResponse>",
     "<PoliceRequest></PoliceRequest>\0"s,
     ""},
    {"RequestFromStandardInput",
     {},
     "第一行\r\n第二行",
     Serve::AnswerAtNul,
     "好\0"s,
     0,
     "好",
     "第一行\r\n第二行\0"s,
     ""},
    {"BytesAfterNulIgnored", {"x"}, "", Serve::AnswerAtNul, "A\0B\0"s, 0, "A", "x\0"s, ""},
    {"EmptyAnswer", {""}, "", Serve::AnswerAtNul, "\0"s, 0, "", "\0"s, ""},
    {"HalfCloseAfterNul",
     {"--half-close", "req"},
     "",
     Serve::AnswerAtEof,
     "ok\0"s,
     0,
     "ok",
     "req\0"s,
     ""},
    {"ClosedWithoutNul",
     {"req"},
     "",
     Serve::AnswerAtNul,
     "partial",
     1,
     "",
     "req\0"s,
     "without an answer"},
    {"ClosedWithoutAnyByte",
     {"req"},
     "",
     Serve::AnswerAtNul,
     "",
     1,
     "",
     "req\0"s,
     "without an answer"},
    {"NoAnswerBeforeTimeout",
     {"--timeout", "0.5", "req"},
     "",
     Serve::NeverAnswer,
     "",
     4,
     "",
     "req\0"s,
     "within 0.5 seconds"},
};

// Makes gtest print the row name instead of the raw bytes of every field.
void PrintTo(const SendCase& row, std::ostream* os) {
    *os << row.name;
}

class PmsSendTest : public ::testing::TestWithParam<SendCase> {};

TEST_P(PmsSendTest, Exchange) {
    const SendCase& row = GetParam();
    // The server exists before pms-send runs, so its port is known, and it is destroyed only after
    // all checks.
    TinyServer server(row.serve, row.reply);
    ASSERT_NE(server.Port(), 0);
    std::vector<std::string> args = {"--port", std::to_string(server.Port())};
    args.insert(args.end(), row.args.begin(), row.args.end());

    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = RunProcess(kPmsSend, args, row.input);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_EQ(run.out, row.out);
    // Received joins the server thread, so it is read only after RunProcess has returned.
    EXPECT_EQ(server.Received(), row.received);
    if (row.errContains.empty())
        EXPECT_EQ(run.err, "");
    else
        EXPECT_NE(run.err.find(row.errContains), std::string::npos)
            << "standard error: " << run.err;
    // Every row, the 0.5 s timeout row included, must finish well within 5 seconds, far below the
    // server's 10-second waits.
    EXPECT_LT(took, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Exchanges, PmsSendTest, ::testing::ValuesIn(kCases), RowName());

TEST(PmsSendConnectTest, RefusedConnectionFails) {
    int port = 0;
    {
        // A port that was just free: bound, then released without listening.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        // The socket was bound but never listened on, and it is closed right after, so a connect
        // to this port is expected to be refused and pms-send to exit with 3.
        port = ntohs(address.sin_port);
        ::close(fd);
    }
    const ProcessResult run = RunProcess(kPmsSend, {"--port", std::to_string(port), "req"});
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot connect to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << "standard error: " << run.err;
}

#ifdef PMS_LOAD_PATH
// pms-load counts an answer as passed only when it holds what --expect asks.
struct LoadCase {
    const char* name;
    // Either empty or the pair "--expect" and the text an answer must contain.
    std::vector<std::string> expect; // the --expect argument, if any
    std::string reply;
    int exitCode;
    std::string summary; // the report's last line
};

void PrintTo(const LoadCase& row, std::ostream* os) {
    *os << row.name;
}

class PmsLoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PmsLoadTest, CountsAnAnswerAsPassedOnlyWhenItHoldsTheExpectedText) {
    const LoadCase& row = GetParam();
    TinyServer server(Serve::AnswerAtNul, row.reply);
    ASSERT_NE(server.Port(), 0);
    // One client making one request, so the summary counts exactly one answer.
    std::vector<std::string> args = {
        "--port", std::to_string(server.Port()), "--clients", "1", "--requests", "1"};
    args.insert(args.end(), row.expect.begin(), row.expect.end());
    const ProcessResult run = RunProcess(PMS_LOAD_PATH, args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
    // Only the end of the output is checked: the summary line with its newline.
    EXPECT_TRUE(run.out.ends_with(row.summary)) << run.out;
}

// Each answer ends in the NUL that AnswerAtNul servers send; the NUL is appended as a char after
// the s literal.
const std::string kOk = "<R><ResultCode>200</ResultCode></R>"s + '\0';
const std::string kFailed = "<R><ResultCode>500</ResultCode></R>"s + '\0';

// The last row shows that without --expect even the 500 answer counts as passed.
INSTANTIATE_TEST_SUITE_P(
    Answers, PmsLoadTest,
    ::testing::Values(LoadCase{"ExpectedAnswer",
                               {"--expect", "<ResultCode>200</ResultCode>"},
                               kOk,
                               0,
                               "1 passed, 0 failed\n"},
                      LoadCase{"OtherAnswer",
                               {"--expect", "<ResultCode>200</ResultCode>"},
                               kFailed,
                               1,
                               "0 passed, 1 failed\n"},
                      LoadCase{"AnyAnswerWithoutExpect", {}, kFailed, 0, "1 passed, 0 failed\n"}),
    RowName());
#endif

} // namespace
