// A scanner library whose card read never returns. The stuck read holds
// the scanner, and with it every other card read, but not the listener:
// connections that end without a card read are served as always, and the
// stop waits no longer than its limit, in the listener and in the program.

#include "host/DeviceStatus.h"
#include "host/ModuleStartUp.h"
#include "host/RequestListener.h"
#include "police/CorvanePolice.h"
#include "support/HeadlessHost.h"
#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The answer a card read gives when it returns with no card. Every read released here ends this
// way.
const std::string kNoCard = Wire("<PoliceResponse></PoliceResponse>");

// Steers the hanging library through its two files.
class HangingScanner {
public:
    // Both files live in the test's own directory. The tests read the count of started reads as
    // the lines of `started_`, and they release a stuck read by creating `release_`.
    explicit HangingScanner(const TempDir& dir)
        : started_(dir.File("read-started")), release_(dir.File("read-release")) {}

    // The library's environment, for a program of its own.
    std::vector<std::string> Environment() const {
        // For a child program the variables are handed over in its environment. SetEnvironment
        // instead sets them in this process, for a library loaded here, and overwrites any earlier
        // value.
        return {"HANGING_TERMB_STARTED=" + started_, "HANGING_TERMB_RELEASE=" + release_};
    }
    void SetEnvironment() const {
        setenv("HANGING_TERMB_STARTED", started_.c_str(), 1);
        setenv("HANGING_TERMB_RELEASE", release_.c_str(), 1);
    }
    // Static, so the destructor can clear the variables after use and later tests in the process
    // do not inherit them.
    static void ClearEnvironment() {
        unsetenv("HANGING_TERMB_STARTED");
        unsetenv("HANGING_TERMB_RELEASE");
    }

    // Waits until `count` reads have entered the library.
    bool WaitForReads(size_t count) const {
        // Polls every 10 ms for up to 60 s. It returns false on time-out, so callers can ASSERT on
        // it instead of hanging.
        const auto deadline = steady_clock::now() + seconds(60);
        while (Reads() < count && steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Reads() >= count;
    }
    size_t Reads() const {
        const std::string lines = ReadFile(started_);
        // One newline per read that entered the library. If the count ever passes 1 while a read
        // is stuck, two reads overlapped.
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n'));
    }
    void Release() const { WriteFile(release_, ""); }

private:
    const std::string started_;
    const std::string release_;
};

// How one connection that needs no card read goes while the read hangs.
struct PeerRow {
    const char* name;
    // It returns whatever the PMS side received. Each row expects an empty string: the connection
    // closed with no answer.
    std::function<std::string(int port)> Exchange; // what the PMS receives
};

void PrintTo(const PeerRow& row, std::ostream* out) {
    *out << row.name;
}

class ScannerHangTest : public testing::Test {
protected:
    // dir_ is declared before cwd_ and scanner_, so it exists before both use it. Option.ini sets
    // a 1 s request limit and allows only 127.0.0.1.
    ScannerHangTest() : cwd_(dir_.Path()) {
        WriteOwnerFile(dir_.File("Option.ini"), "[SysOption]\r\nPolicePortNo=0\r\n"
                                                "RequestTimeoutSeconds=1\r\n"
                                                "AllowedPeers=127.0.0.1\r\n");
        // The variables are set before any module starts or TCorvanePolice is given the hanging
        // library's path.
        scanner_.SetEnvironment();
        services_ = StartUpModules(dir_.Path(), dir_.Path(),
                                   std::make_shared<FixedClock>(At(2026, 12, 17, 10)));
        // The police service built by StartUpModules is replaced, so every card read goes through
        // the hanging library. Only then is the listener made and started.
        services_->Police =
            std::make_shared<TCorvanePolice>(services_->Option, services_->Log, HANGING_TERMB_PATH);
        services_->InterfaceMode = imPolice;
        listener_ = std::make_unique<TRequestListener>(services_, memo_);
        listener_->StartListener();
    }
    ~ScannerHangTest() override {
        // A read still stuck is released first, so StopListener need not wait out its limit in
        // every test's teardown.
        scanner_.Release();
        try {
            listener_->StopListener();
        } catch (const std::exception&) {
            // A row that stopped already.
        }
        HangingScanner::ClearEnvironment();
    }

    std::future<std::string> AskLater(const std::string& request) {
        // The request is copied into the task, and the port is read on the task's thread once the
        // listener is bound. Each future must be drained before the fixture goes.
        return std::async(std::launch::async,
                          [this, request] { return SendToHost(Port(), Wire(request)); });
    }
    int Port() const { return listener_->BoundPort(); }

    TempDir dir_;
    ScopedWorkingDir cwd_;
    HangingScanner scanner_{dir_};
    RecordingStatusLines memo_;
    std::shared_ptr<THostServices> services_;
    std::unique_ptr<TRequestListener> listener_;
};

class ScannerHangPeerTest : public ScannerHangTest, public testing::WithParamInterface<PeerRow> {};

TEST_P(ScannerHangPeerTest, AConnectionThatNeedsNoCardReadIsServedWhileTheReadHangs) {
    auto stuck = AskLater("<PoliceRequest/>");
    // The wait makes sure the stuck read really holds the scanner before the other connection is
    // tried.
    ASSERT_TRUE(scanner_.WaitForReads(1));

    const auto start = steady_clock::now();
    EXPECT_EQ("", GetParam().Exchange(Port()));
    // Well within the client's own 20 s wait for an answer: the listener
    // closed the connection itself.
    EXPECT_LT(steady_clock::now() - start, seconds(15));

    // A zero wait checks, without blocking, that the stuck read is still unanswered. So the
    // connection above was served without it finishing.
    EXPECT_EQ(std::future_status::timeout, stuck.wait_for(std::chrono::milliseconds(0)));
    scanner_.Release();
    EXPECT_EQ(kNoCard, stuck.get());
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ScannerHangPeerTest,
    testing::Values(PeerRow{"RequestTooLong",
                            [](int port) {
                                // One byte over 16 KiB before the NUL: the listener must drop the
                                // connection without reading a card.
                                return SendToHost(port, std::string(16385, 'x') + '\0');
                            }},
                    PeerRow{"ClosedBeforeItsNul",
                            [](int port) {
                                // Sending is shut down after the request with its NUL never sent,
                                // so the request never ends.
                                return SendToHost(port, "<PoliceRequest/>",
                                                  PmsExchange{.shutDownSending = true});
                            }},
                    PeerRow{"NeverSendsItsRequest",
                            [](int port) {
                                OpenConnection idle(port); // closed by the request time limit
                                return idle.ReceiveAll();
                            }},
                    PeerRow{"FromAnAddressNotAllowed",
                            [](int port) {
                                return SendToHost(port, "<PoliceRequest/>",
                                                  PmsExchange{.source = "127.0.0.2"});
                            }}),
    RowName());

TEST_F(ScannerHangTest, AnotherCardReadWaitsForTheStuckOneAndIsAnsweredAfterIt) {
    auto first = AskLater("<PoliceRequest/>");
    ASSERT_TRUE(scanner_.WaitForReads(1));
    auto second = AskLater("<PoliceRequest/>");
    // Half a second without an answer shows the second read waits. The count of 1 shows it has not
    // entered the library.
    EXPECT_EQ(std::future_status::timeout, second.wait_for(std::chrono::milliseconds(500)));
    EXPECT_EQ(1u, scanner_.Reads()); // reads never overlap

    scanner_.Release();
    EXPECT_EQ(kNoCard, first.get());
    EXPECT_EQ(kNoCard, second.get());
}

TEST_F(ScannerHangTest, TheStopGivesUpOnTheStuckReadAfterItsWait) {
    auto stuck = AskLater("<PoliceRequest/>");
    ASSERT_TRUE(scanner_.WaitForReads(1));
    const auto start = steady_clock::now();
    // The stop must throw, not return quietly, after waiting at least kStopTimeout and less than
    // 10 s beyond it.
    EXPECT_THROW(listener_->StopListener(), std::runtime_error);
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, TRequestListener::kStopTimeout);
    EXPECT_LT(took, TRequestListener::kStopTimeout + seconds(10));
    // Only the start line is shown: the stop that gave up adds no line to the memo.
    EXPECT_EQ(std::vector<std::string>{"公安接口监听服务器已经启动..."}, memo_.Lines());
    // The connection is closed: the PMS is not left waiting for the read.
    EXPECT_EQ("", stuck.get());
}

TEST_F(ScannerHangTest, TheDeviceCheckGivesUpOnTheStuckReadAndSaysTheScannerDoesNotAnswer) {
    auto stuck = AskLater("<PoliceRequest/>");
    ASSERT_TRUE(scanner_.WaitForReads(1));
    const auto start = steady_clock::now();
    // The check is bounded by kCheckWait and does not queue behind the stuck read, so it reports
    // "no response" for the default port COM1.
    const TDeviceStatus busy = CheckDeviceStatus(*services_);
    EXPECT_LT(steady_clock::now() - start, TCorvanePolice::kCheckWait + seconds(10));
    EXPECT_FALSE(busy.Ready);
    EXPECT_EQ("扫描仪无响应: COM1", busy.Text);

    scanner_.Release();
    EXPECT_EQ(kNoCard, stuck.get());
    // Once the stuck read has returned, a new check reaches the scanner and reports it ready.
    const TDeviceStatus ready = CheckDeviceStatus(*services_);
    EXPECT_TRUE(ready.Ready);
    EXPECT_EQ("扫描仪就绪: COM1", ready.Text);
}

TEST_F(ScannerHangTest, TheScannerNoLongerShownAsNotAnsweringOnceItsReadReturns) {
    auto stuck = AskLater("<PoliceRequest/>");
    ASSERT_TRUE(scanner_.WaitForReads(1));
    EXPECT_EQ("扫描仪无响应: COM1", CheckDeviceStatus(*services_).Text);
    // KnownDeviceStatus makes no check of its own. It repeats the last result, here the "no
    // response" just reported.
    EXPECT_EQ((TDeviceStatus{false, "扫描仪无响应: COM1"}), KnownDeviceStatus(*services_));

    scanner_.Release();
    EXPECT_EQ(kNoCard, stuck.get());
    // No further check: the read that returned says the scanner answers.
    EXPECT_EQ((TDeviceStatus{true, "扫描仪就绪: COM1"}), KnownDeviceStatus(*services_));
}

// The program itself, with the hanging library as its scanner library.
TEST(ProgramWithAHangingScanner, AnswersOtherConnectionsAndEndsOnSigtermWithinTheStopWait) {
    TempDir dir;
    HangingScanner scanner(dir);
    const std::string program = CopyProgramInto(dir.Path(), INTERFACE_HOST_PATH);
    // The hanging library takes the name libtermb.so in the program's directory, and its two
    // variables go in the child's environment.
    CopyInto(dir.Path(), HANGING_TERMB_PATH, "libtermb.so");
    WriteOwnerFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=0\r\n");
    HeadlessHost host(program, {}, dir.Path(), scanner.Environment());
    ASSERT_NE(0, host.Port()) << host.process.Err();

    auto stuck = std::async(std::launch::async, [&] { return host.Ask("<PoliceRequest/>"); });
    ASSERT_TRUE(scanner.WaitForReads(1));
    // With the child's scanner stuck, a request that is too long is still dropped promptly, the
    // same as in the listener test.
    EXPECT_EQ("", SendToHost(host.Port(), std::string(16385, 'x') + '\0'));

    const auto start = steady_clock::now();
    EXPECT_EQ(0, host.process.Stop(60)) << host.process.Err();
    // The program's own stop must stay within kStopTimeout plus 15 s. The stuck PMS connection is
    // closed without an answer.
    EXPECT_LT(steady_clock::now() - start, TRequestListener::kStopTimeout + seconds(15));
    EXPECT_EQ("", stuck.get());
}

// Whether a new listener can take `port` on every address.
bool PortFree(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return free;
}

TEST(ProgramWithAHangingScanner, EndsOnSigtermInTimeWhileTheWindowsThreadIsStuckInTheScanner) {
    TempDir dir;
    HangingScanner scanner(dir);
    const std::string program = CopyProgramInto(dir.Path(), INTERFACE_HOST_PATH);
    CopyInto(dir.Path(), HANGING_TERMB_PATH, "libtermb.so");
    WriteOwnerFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=0\r\n");
    std::vector<std::string> environment = scanner.Environment();
    // Here the stuck call is the start-up check. WaitForReads(1) below therefore waits for that
    // call, not for a PMS request.
    environment.push_back("HANGING_TERMB_IN_INIT=1"); // the start-up check never returns
    HeadlessHost host(program, {}, dir.Path(), environment);
    const int port = host.Port();
    ASSERT_NE(0, port) << host.process.Err();
    ASSERT_TRUE(scanner.WaitForReads(1));

    const auto start = steady_clock::now();
    // Exit code 1, not 0: the program ended itself after its stop timed out, as the message
    // checked below says.
    EXPECT_EQ(1, host.process.Stop(60)) << host.process.Err();
    const auto took = steady_clock::now() - start;
    EXPECT_GE(took, TRequestListener::kStopTimeout);
    // The window's thread never gets to the stop: the stop time-out is all
    // the program waits for it.
    EXPECT_LT(took, TRequestListener::kStopTimeout + seconds(3));
    // The listening port is free again, so the forced end did not leave it held.
    EXPECT_TRUE(PortFree(port));
    const std::string text = "接口监听服务器停止超时: 程序强制结束";
    EXPECT_NE(std::string::npos, host.process.Err().find(text + "\n")) << host.process.Err();
    std::string log;
    // Every file with the .LOG extension in the program's directory is gathered, as the log's file
    // name is not fixed here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        if (entry.path().extension() == ".LOG")
            log += ReadFile(entry.path().string());
    // The log is written in GBK with CRLF, so the expected text is converted with Gbk. ends_with
    // shows the time-out message was the last entry written.
    EXPECT_TRUE(log.ends_with(Gbk(" " + text + "\r\n"))) << log;
}

} // namespace
