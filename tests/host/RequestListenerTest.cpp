/*
 * Exercises the request listener over real loopback sockets, with each test building host services
 * from a fixed clock, a log and option file in a temporary directory, and a fake police reader.
 * The test then starts a listener on a free port and checks the answer bytes, the status lines and
 * the log text. Start must run before Port, WaitForConnectionsToEnd or StopListener, since they
 * all go through the listener pointer it creates. Parameterized suites vary request framing,
 * misbehaving clients and interface modes. Other tests lower the process's open-file limit to
 * reach the listener's connection ceiling, or count threads through /proc to show that idle
 * connections hold none.
 */
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"
#include "support/FakeDevices.h"
#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// The answer sent when the fake reader yields no guest. The explicit length 34 keeps the trailing
// NUL after the 33 visible characters, because answers are NUL-terminated like requests.
const std::string kNoCard("<PoliceResponse></PoliceResponse>\0", 34);
// Prefix of every log line, matching the fixed clock set below as the log formats it; a test that
// moves the clock must not use it.
const std::string kStamp = "2026-12-17 10:00:00 ";

class RequestListenerTest : public ::testing::Test {
protected:
    // The log shares the fixed clock so its stamps are predictable; the reader, mode and port are
    // set before Start because the listener takes them from these services when built.
    RequestListenerTest() {
        services->Clock = clock;
        services->Log = std::make_shared<TLogFile>(dir.File("test.LOG"), services->Clock);
        services->SysOption = std::make_shared<TSysOption>(dir.File("Option.ini"));
        services->SysOption->PolicePortNo = 0; // any free port
        services->Police = police;
        services->InterfaceMode = imPolice;
    }

    TRequestListener& Start() {
        listener = std::make_unique<TRequestListener>(services, memo);
        listener->StartListener();
        return *listener;
    }
    int Port() const { return listener->BoundPort(); }
    // Polls every 5 ms with no deadline, so a connection that never ends hangs the test rather
    // than failing it.
    void WaitForConnectionsToEnd() const {
        while (listener->ActiveConnections() > 0)
            std::this_thread::sleep_for(5ms);
    }
    std::string Log() const { return ReadFile(services->Log->FileName()); }
    // Builds the exact log entry for a received request: only the stamped header goes through Gbk,
    // so callers pass request bytes already in the log's encoding.
    std::string Received(const std::string& request) const {
        return Gbk(kStamp + "收到消息: \r\n") + request + "\r\n";
    }

    // Holds test.LOG and Option.ini for the fixture's log and options.
    TempDir dir;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(At(2026, 12, 17, 10));
    std::shared_ptr<FakePolice> police = std::make_shared<FakePolice>();
    std::shared_ptr<THostServices> services = std::make_shared<THostServices>();
    // Records the listener's status lines in the order they are added.
    RecordingStatusLines memo;
    std::unique_ptr<TRequestListener> listener;
};

// One start line, then one stop line, in that order and nothing else.
TEST_F(RequestListenerTest, StartAndStopAddTheirStatusLines) {
    Start();
    EXPECT_TRUE(listener->Active());
    listener->StopListener();
    EXPECT_FALSE(listener->Active());
    EXPECT_EQ(
        (std::vector<std::string>{"公安接口监听服务器已经启动...", "接口监听服务器已经停止。"}),
        memo.Lines());
}

// One framing row: the raw bytes sent, the expected answer, and the request text expected at the
// head of the log. shutDownSending makes the client shut its sending side after writing.
struct FramingCase {
    const char* name;
    std::string sent;
    std::string answer;
    std::optional<std::string> loggedRequest; // none: nothing reached the handler
    bool shutDownSending = false;
};

class ListenerFraming : public RequestListenerTest,
                        public ::testing::WithParamInterface<FramingCase> {};

TEST_P(ListenerFraming, ReadsUpToTheFirstNulWithinTheLimit) {
    Start();
    const FramingCase& c = GetParam();
    PmsExchange exchange;
    exchange.shutDownSending = c.shutDownSending;
    EXPECT_EQ(c.answer, SendToHost(Port(), c.sent, exchange));
    // Stopping first means every handler has finished writing before the log is read.
    listener->StopListener(); // every connection thread has ended
    if (!c.loggedRequest) {
        EXPECT_EQ("", Log());
    } else {
        EXPECT_TRUE(Log().starts_with(Received(*c.loggedRequest))) << Log().substr(0, 80);
    }
}

// The limit is 16384 bytes before the NUL: 16384 is served, and 16385 is closed with an empty
// answer and no log entry. Only bytes up to the first NUL count. A trailing lone UTF-8 lead byte
// makes the whole text empty rather than just dropping that byte. A three-byte UTF-8 character is
// logged as its two-byte GBK form. Closing before any NUL yields neither answer nor log.
INSTANTIATE_TEST_SUITE_P(
    Requests, ListenerFraming,
    ::testing::Values(
        FramingCase{"Exactly16384Bytes", std::string(16384, 'a') + '\0', kNoCard,
                    std::string(16384, 'a')},
        FramingCase{"Over16384Bytes", std::string(16385, 'a') + '\0', "", std::nullopt},
        FramingCase{"BytesAfterTheNulAreIgnored", std::string("abc\0def\0", 8), kNoCard, "abc"},
        FramingCase{"LoneNul", std::string(1, '\0'), kNoCard, ""},
        FramingCase{"CutOffUtf8IsEmptyText", std::string("ab\xE4\0", 4), kNoCard, ""},
        FramingCase{"ChineseRequestIsLoggedInGbk", "<a>\xE5\xBC\xA0</a>" + std::string(1, '\0'),
                    kNoCard, "<a>\xD5\xC5</a>"},
        FramingCase{"SendingSideShutAfterTheNul", std::string("x\0", 2), kNoCard, "x", true},
        FramingCase{"ClosedBeforeTheNul", "no terminator", "", std::nullopt, true}),
    RowName());

// Serial handling would leave the first read waiting five seconds for a second that never enters,
// so it throws, and that connection gets no kNoCard.
TEST_F(RequestListenerTest, TwoPmsConnectionsAreServedAtTheSameTime) {
    std::mutex mutex;
    std::condition_variable bothInside;
    int inside = 0;
    police->read = [&]() -> std::unique_ptr<TGuest> {
        std::unique_lock lock(mutex);
        ++inside;
        bothInside.notify_all();
        // Each read waits for the other one: only concurrent handling ends well.
        if (!bothInside.wait_for(lock, 5s, [&] { return inside == 2; }))
            throw std::runtime_error("served one at a time");
        return nullptr;
    };
    Start();
    auto first = std::async(std::launch::async, [&] { return SendToHost(Port(), {"1\0", 2}); });
    auto second = std::async(std::launch::async, [&] { return SendToHost(Port(), {"2\0", 2}); });
    EXPECT_EQ(kNoCard, first.get());
    EXPECT_EQ(kNoCard, second.get());
}

// The exception closes only that connection with an empty answer; the next request on the same
// listener is answered normally.
TEST_F(RequestListenerTest, AHandlerErrorEndsOnlyItsOwnRequest) {
    police->read = []() -> std::unique_ptr<TGuest> { throw std::invalid_argument("bad card"); };
    Start();
    EXPECT_EQ("", SendToHost(Port(), {"x\0", 2}));
    WaitForConnectionsToEnd(); // the fake is not changed under a connection thread
    police->read = [] { return nullptr; };
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"y\0", 2}));
}

// A stop drops a connection whose request is incomplete: the peer sees end of stream, and nothing
// is logged because no request was received.
TEST_F(RequestListenerTest, StopClosesAConnectionThatNeverSendsItsNul) {
    Start();
    OpenConnection pms(Port());
    pms.Send("waiting forever");
    while (listener->ActiveConnections() == 0)
        std::this_thread::sleep_for(5ms);
    listener->StopListener();
    EXPECT_EQ("", pms.ReceiveAll());
    EXPECT_EQ("接口监听服务器已经停止。", memo.Lines().back());
    EXPECT_EQ("", Log());
}

// One connection is idle mid-request while another is held inside the reader. StopListener runs on
// its own thread because it waits for the busy handler. The idle connection must be closed before
// the reader is released, and the busy one still gets its full answer and result log line.
TEST_F(RequestListenerTest, AStopLetsABegunRequestDeliverItsAnswerAndClosesWaitingOnes) {
    std::promise<void> readBegan, release;
    std::shared_future<void> released = release.get_future().share();
    police->read = [&readBegan, released]() -> std::unique_ptr<TGuest> {
        readBegan.set_value();
        released.wait();
        return nullptr;
    };
    Start();
    OpenConnection waiting(Port());
    waiting.Send("no NUL yet");
    auto busy = std::async(std::launch::async, [&] { return SendToHost(Port(), {"busy\0", 5}); });
    readBegan.get_future().wait();
    while (listener->ActiveConnections() < 2)
        std::this_thread::sleep_for(5ms);
    auto stop = std::async(std::launch::async, [&] { listener->StopListener(); });
    EXPECT_EQ("", waiting.ReceiveAll()); // closed while the card read still runs
    release.set_value();
    EXPECT_EQ(kNoCard, busy.get());
    EXPECT_NO_THROW(stop.get());
    EXPECT_EQ("接口监听服务器已经停止。", memo.Lines().back());
    EXPECT_TRUE(Log().ends_with(Gbk("返回结果: \r\n") + "<PoliceResponse></PoliceResponse>\r\n"))
        << Log();
}

// After answering, the server keeps reading and discarding until the peer stops or its total wait
// runs out. With 250 ms between bytes, fewer than 12 sends means the close came within about three
// seconds, not the ten that 40 sends would take.
TEST_F(RequestListenerTest, ThePmsTricklingBytesAfterItsAnswerIsClosedWithinOneSecondInTotal) {
    Start();
    OpenConnection pms(Port());
    pms.Send({"x\0", 2});
    EXPECT_EQ(kNoCard, pms.ReceiveAll()); // the server closed its sending side
    // A byte every 250 ms: each would have restarted a per-byte wait of 1 s.
    int trickled = 0;
    while (listener->ActiveConnections() > 0 && trickled < 40) {
        pms.Send("z");
        ++trickled;
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_LT(trickled, 12);
}

// The reader is held past StopListener's wait, so the stop throws and adds no stop line. The
// fixture then drops its own pointers to the log and reader. The released handler must still
// finish, and its result line in the file shows it wrote through references it held itself.
TEST_F(RequestListenerTest, AStopThatOutwaitsItsThreadsFailsAndTheThreadsFinishSafely) {
    std::promise<void> readBegan, release;
    std::shared_future<void> released = release.get_future().share();
    police->read = [&readBegan, released]() -> std::unique_ptr<TGuest> {
        readBegan.set_value();
        released.wait();
        return nullptr;
    };
    Start();
    auto pms = std::async(std::launch::async, [&] { return SendToHost(Port(), {"slow\0", 5}); });
    // Being handled, not merely accepted: a stop closes a connection whose
    // request has not been read yet.
    readBegan.get_future().wait();
    EXPECT_THROW(listener->StopListener(), std::runtime_error);
    EXPECT_EQ(1u, memo.Lines().size()); // no stop line
    services->Log.reset();              // shut-down goes on regardless
    services->Police.reset();
    police.reset();
    release.set_value();
    EXPECT_EQ("", pms.get()); // its connection was closed by the stop
    WaitForConnectionsToEnd();
    EXPECT_TRUE(ReadFile(dir.File("test.LOG"))
                    .ends_with(Gbk("返回结果: \r\n") + "<PoliceResponse></PoliceResponse>\r\n"));
}

// The second listener binds the first one's port. The exception carries a translated message for
// the operator, while the log keeps the system's error text. The second listener's start line is
// already recorded before the failure.
TEST_F(RequestListenerTest, APortHeldByAnotherListenerCannotBeBound) {
    Start();
    services->SysOption->PolicePortNo = Port();
    RecordingStatusLines secondMemo;
    TRequestListener second(services, secondMemo);
    const std::string failure = "无法在端口 " + std::to_string(Port()) + " 上监听: ";
    try {
        second.StartListener();
        ADD_FAILURE() << "bound a port held by another listener";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(failure + "端口已被占用", error.what()) << "the operator reads Chinese";
    }
    EXPECT_TRUE(
        ReadFile(dir.File("test.LOG")).ends_with(Gbk(failure + "Address already in use") + "\r\n"))
        << "the log keeps the system's text for support";
    EXPECT_EQ(std::vector<std::string>{"公安接口监听服务器已经启动..."}, secondMemo.Lines());
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"\0", 1})); // the first one still serves
}

// Spaces around list entries are ignored. The default loopback source is not listed, so it is
// refused with an empty answer and a log line; a listed source is served.
TEST_F(RequestListenerTest, OnlyAllowedPeersAreServed) {
    services->SysOption->AllowedPeers = " 127.0.0.2 , 10.1.2.3";
    Start();
    EXPECT_EQ("", SendToHost(Port(), {"x\0", 2}));
    PmsExchange fromAllowed;
    fromAllowed.source = "127.0.0.2";
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"y\0", 2}, fromAllowed));
    listener->StopListener();
    EXPECT_TRUE(
        Log().starts_with(Gbk(kStamp + "拒绝连接: 127.0.0.1 不在允许的地址中\r\n") + Received("y")))
        << Log();
}

// Trace: at 0:00, peer A is logged once and two more refusals are counted. B's first refusal gets
// its own line. At 0:59, A is counted (3). At 1:00 a minute has passed since A's line, so it is
// logged with 4, including this one. B at 1:05 and A twice at 1:30 are only counted, then flushed
// at stop with the clock's current stamp. A single counted refusal, as for B, is written without
// the count suffix.
TEST_F(RequestListenerTest, ARefusedPeerIsLoggedOnceAndThenAtMostOnceAMinute) {
    services->SysOption->AllowedPeers = "127.0.0.9";
    Start();
    const auto refuseAt = [&](int minute, int second, const char* source, int times) {
        clock->Set(At(2026, 12, 17, 10, minute, second));
        PmsExchange exchange;
        exchange.source = source;
        for (int i = 0; i < times; ++i)
            EXPECT_EQ("", SendToHost(Port(), {"x\0", 2}, exchange));
    };
    refuseAt(0, 0, "127.0.0.2", 3);  // the first is logged, two are counted
    refuseAt(0, 10, "127.0.0.3", 1); // another peer has its own first line
    refuseAt(0, 59, "127.0.0.2", 1); // still within the minute
    refuseAt(1, 0, "127.0.0.2", 1);  // the minute is up: one line for four
    refuseAt(1, 5, "127.0.0.3", 1);  // these three are told when the listener stops
    refuseAt(1, 30, "127.0.0.2", 2);
    listener->StopListener();
    EXPECT_EQ(Gbk("2026-12-17 10:00:00 拒绝连接: 127.0.0.2 不在允许的地址中\r\n"
                  "2026-12-17 10:00:10 拒绝连接: 127.0.0.3 不在允许的地址中\r\n"
                  "2026-12-17 10:01:00 拒绝连接: 127.0.0.2 不在允许的地址中, "
                  "上条记录以来共拒绝 4 次\r\n"
                  "2026-12-17 10:01:30 拒绝连接: 127.0.0.2 不在允许的地址中, "
                  "上条记录以来共拒绝 2 次\r\n"
                  "2026-12-17 10:01:30 拒绝连接: 127.0.0.3 不在允许的地址中\r\n"),
              Log());
}

// With no allowed list, any loopback source address is accepted.
TEST_F(RequestListenerTest, WithoutAllowedPeersThisComputersAddressesAreServed) {
    Start();
    for (const char* source : {"127.0.0.1", "127.0.0.2"}) {
        PmsExchange exchange;
        exchange.source = source;
        EXPECT_EQ(kNoCard, SendToHost(Port(), {"\0", 1}, exchange)) << source;
    }
}

// Clients that misbehave while a normal PMS is being served.
struct Hostiles {
    std::vector<std::unique_ptr<OpenConnection>> connections;
    std::vector<std::thread> threads;
    std::atomic<bool> done = false;

    ~Hostiles() {
        done = true;
        for (std::thread& thread : threads)
            thread.join();
    }
};

struct HostileCase {
    const char* name;
    // Opens the hostile clients against the port before the normal requests go out.
    std::function<void(int port, Hostiles&)> start;
};

class ListenerUnderHostileClients : public RequestListenerTest,
                                    public ::testing::WithParamInterface<HostileCase> {};

// The inner block ends every hostile client before the stop; the log check only needs each normal
// request's result to come somewhere after its entry.
TEST_P(ListenerUnderHostileClients, StillAnswerANormalRequestAndLoseNothing) {
    services->SysOption->AllowedPeers = "127.0.0.1";
    Start();
    {
        Hostiles hostiles;
        GetParam().start(Port(), hostiles);
        EXPECT_EQ(kNoCard, SendToHost(Port(), {"normal\0", 7}));
        EXPECT_EQ(kNoCard, SendToHost(Port(), {"again\0", 6}));
    }
    listener->StopListener();
    // The hostiles' own requests may still be handled, their entries falling
    // between a normal request's two: its result need only follow it.
    const std::string log = Log();
    const std::string result =
        kStamp + Gbk("返回结果: \r\n") + "<PoliceResponse></PoliceResponse>\r\n";
    for (const char* request : {"normal", "again"}) {
        const size_t received = log.find(Received(request));
        ASSERT_NE(std::string::npos, received) << request;
        EXPECT_NE(std::string::npos, log.find(result, received + Received(request).size()))
            << request;
    }
}

// Rows: 200 idle connections, four one-byte tricklers, 1 MiB requests rejected for size, random
// bytes, clients that reset after sending, and refused outside peers.
INSTANTIATE_TEST_SUITE_P(
    Clients, ListenerUnderHostileClients,
    ::testing::Values(
        HostileCase{"IdleConnectionsThatNeverSend",
                    [](int port, Hostiles& hostiles) {
                        for (int i = 0; i < 200; ++i)
                            hostiles.connections.push_back(std::make_unique<OpenConnection>(port));
                    }},
        HostileCase{"ClientsSendingAByteAtATime",
                    [](int port, Hostiles& hostiles) {
                        for (int i = 0; i < 4; ++i)
                            hostiles.threads.emplace_back([port, &hostiles] {
                                OpenConnection slow(port);
                                while (!hostiles.done) {
                                    slow.Send("<");
                                    std::this_thread::sleep_for(20ms);
                                }
                            });
                    }},
        HostileCase{"RequestsFarOverTheLimit",
                    [](int port, Hostiles&) {
                        for (int i = 0; i < 4; ++i)
                            EXPECT_EQ("", SendToHost(port, std::string(1 << 20, 'x') + '\0'));
                    }},
        HostileCase{"RandomBytes",
                    [](int port, Hostiles&) {
                        // The fixed seed makes the random lengths (1 to 20000) and contents the
                        // same on every run.
                        std::mt19937 random(8);
                        for (int i = 0; i < 20; ++i) {
                            std::string bytes(1 + random() % 20000, ' ');
                            for (char& byte : bytes)
                                byte = static_cast<char>(random());
                            // Sent from loopback with the sending side shut, so a buffer without a
                            // NUL ends at end of stream; either an empty answer or kNoCard is
                            // acceptable.
                            const std::string answer = SendToHost(port, bytes, {"127.0.0.1", true});
                            EXPECT_TRUE(answer.empty() || answer == kNoCard) << i;
                        }
                    }},
        HostileCase{"ClientsThatResetBeforeTheAnswer",
                    [](int port, Hostiles&) {
                        for (int i = 0; i < 20; ++i) {
                            OpenConnection reset(port);
                            reset.Send({"gone\0", 5});
                            reset.Reset();
                        }
                    }},
        HostileCase{"APeerOutsideTheAllowedAddresses",
                    [](int port, Hostiles&) {
                        PmsExchange outside;
                        outside.source = "127.0.0.2";
                        for (int i = 0; i < 50; ++i)
                            EXPECT_EQ("", SendToHost(port, {"x\0", 2}, outside));
                    }}),
    RowName());

// With a one-second request timeout, the partly sent connection and the three silent ones are all
// closed. They are reported in counted lines, first 1 and then 3, around the request that finished
// in time.
TEST_F(RequestListenerTest, ARequestNotCompleteInTimeIsClosedAndCountedInOneLine) {
    services->SysOption->RequestTimeoutSeconds = 1;
    Start();
    std::vector<std::unique_ptr<OpenConnection>> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(std::make_unique<OpenConnection>(Port()));
        if (i == 0)
            idle.back()->Send("<PoliceRequest"); // begun, never ended
    }
    for (auto& connection : idle)
        EXPECT_EQ("", connection->ReceiveAll()); // the server closed it
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"in time\0", 8}));
    listener->StopListener();
    EXPECT_EQ(Gbk(kStamp + "请求超时: 已关闭 1 个在 1 秒内未发完请求的连接\r\n") +
                  Received("in time") + Gbk(kStamp + "返回结果: \r\n") +
                  "<PoliceResponse></PoliceResponse>\r\n" +
                  Gbk(kStamp + "请求超时: 已关闭 3 个在 1 秒内未发完请求的连接\r\n"),
              Log());
}

// Restores the open-file limit of the test process.
class OpenFileLimit {
public:
    OpenFileLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~OpenFileLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    void LowerTo(rlim_t soft) {
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &lowered));
    }

private:
    rlimit saved_{};
};

// Descriptor exhaustion must not stop the listener, and freeing connections must restore service.
TEST_F(RequestListenerTest,
       RunningOutOfDescriptorsStopsNothingAndServiceResumesWhenConnectionsEnd) {
    Start();
    // Served once while descriptors are plenty: the sanitizers' runtime
    // checks each type the first time it meets one through a pipe, and with
    // no descriptor left for that pipe it reports a sound object as bad.
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"before\0", 7}));
    OpenFileLimit limit;
    // dup returns the lowest free descriptor, so a soft limit 24 above it leaves about 24 new
    // descriptors, shared by the client and server ends in this process.
    const int probe = dup(0);
    limit.LowerTo(static_cast<rlim_t>(probe) + 24);
    close(probe);
    // Idle PMS connections until neither end can get another descriptor.
    std::vector<std::unique_ptr<OpenConnection>> idle;
    try {
        for (int i = 0; i < 200; ++i)
            idle.push_back(std::make_unique<OpenConnection>(Port()));
    } catch (const std::runtime_error&) {
        // out of descriptors, as meant
    }
    // Reaching 200 would mean the limit was never hit.
    ASSERT_LT(idle.size(), 200u);
    // Frees all but two connections to give descriptors back before the next request.
    idle.resize(2); // all but two go away
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"after\0", 6}));
    idle.clear();
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"later\0", 6}));
    listener->StopListener();
    EXPECT_TRUE(Log().ends_with(Received("later") + kStamp + Gbk("返回结果: \r\n") +
                                "<PoliceResponse></PoliceResponse>\r\n"))
        << Log();
}

struct ModeCase {
    const char* name;
    EInterfaceMode mode;
    const char* startLine;
};

class ListenerModes : public RequestListenerTest, public ::testing::WithParamInterface<ModeCase> {};

// The other modes' ports are also set to 0, so whichever mode is chosen binds a free port.
TEST_P(ListenerModes, ListenOnTheModesPortWithItsStartLine) {
    services->InterfaceMode = GetParam().mode;
    services->SysOption->DoorlockPortNo = 0;
    services->SysOption->MemberPortNo = 0;
    Start();
    EXPECT_EQ(std::vector<std::string>{GetParam().startLine}, memo.Lines());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ListenerModes,
    ::testing::Values(ModeCase{"Doorlock", imDoorlock, "门锁接口监听服务器已经启动..."},
                      ModeCase{"Police", imPolice, "公安接口监听服务器已经启动..."},
                      ModeCase{"Member", imMember, "会员卡接口监听服务器已经启动..."}),
    RowName());

// The watchdog's probe goes through the real accept path but is nobody's
// request: no handler, no report, no log line, no peer filter.
TEST_F(RequestListenerTest, AProbeIsAnsweredButNeitherHandledReportedNorLogged) {
    services->SysOption->AllowedPeers = "10.1.2.3"; // loopback is not allowed
    auto events = std::make_shared<RecordingRequestEvents>();
    listener = std::make_unique<TRequestListener>(services, memo);
    listener->SetRequestEvents(events);
    listener->StartListener();
    const auto probe = listener->Prober();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(probe(2s));
    WaitForConnectionsToEnd();
    listener->StopListener();
    EXPECT_EQ(0, police->reads.load());
    EXPECT_TRUE(events->Wait(0).empty());
    EXPECT_EQ("", Log());
    EXPECT_FALSE(probe(200ms)) << "the listener has stopped";
}

// The lowered limit applies only while Start runs; afterwards the original limit returns, yet the
// listener still caps connections at 76.
TEST_F(RequestListenerTest, AProbeFailsWhileTheListenerAcceptsNothingAndPassesAgainAfter) {
    // The listener's own limit of open connections, reached by idle PMS
    // connections, wedges the accept path for real: 140 descriptors leave
    // room for 76 connections.
    {
        OpenFileLimit limit;
        limit.LowerTo(140);
        Start();
    }
    const auto probe = listener->Prober();
    EXPECT_TRUE(probe(2s));
    std::vector<std::unique_ptr<OpenConnection>> idle;
    for (int i = 0; i < 76; ++i)
        idle.push_back(std::make_unique<OpenConnection>(Port()));
    while (listener->ActiveConnections() < 76)
        std::this_thread::sleep_for(5ms);
    // With the cap reached, nothing new is accepted, so each probe times out.
    EXPECT_FALSE(probe(300ms));
    EXPECT_FALSE(probe(300ms));

    idle.clear();
    EXPECT_TRUE(probe(2s));
    // The probes that gave up, accepted late, were never taken for requests.
    WaitForConnectionsToEnd();
    listener->StopListener();
    EXPECT_EQ(0, police->reads.load());
    EXPECT_EQ("", Log());
}

// The threads of this process.
int ThreadCount() {
    std::istringstream status(ReadFile("/proc/self/status"));
    std::string key;
    int value = -1;
    while (status >> key && key != "Threads:")
        status.ignore(1 << 12, '\n');
    status >> value;
    return value;
}

// The first request runs before the count is taken so that any thread created when serving starts
// already exists. The count must then stay the same with 300 idle connections, one of them
// mid-request.
TEST_F(RequestListenerTest, IdleConnectionsTakeNoThread) {
    Start();
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"first\0", 6})); // its thread waits for the next
    WaitForConnectionsToEnd();
    const int threads = ThreadCount();
    std::vector<std::unique_ptr<OpenConnection>> idle;
    for (int i = 0; i < 300; ++i)
        idle.push_back(std::make_unique<OpenConnection>(Port()));
    idle.front()->Send("<PoliceRequest"); // begun, never ended
    while (listener->ActiveConnections() < 300)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(threads, ThreadCount());
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"among them\0", 11}));
    EXPECT_EQ(threads, ThreadCount());
}

// While the first handler is held, a quick request, an oversized one and a probe must all
// complete.
TEST_F(RequestListenerTest, AHandlerThatBlocksDelaysNoOtherConnection) {
    std::promise<void> readBegan, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls = 0;
    police->read = [&calls, &readBegan, released]() -> std::unique_ptr<TGuest> {
        if (calls++ == 0) {
            readBegan.set_value();
            released.wait();
        }
        return nullptr;
    };
    Start();
    auto slow = std::async(std::launch::async, [&] { return SendToHost(Port(), {"slow\0", 5}); });
    readBegan.get_future().wait();
    EXPECT_EQ(kNoCard, SendToHost(Port(), {"quick\0", 6}));
    EXPECT_EQ("", SendToHost(Port(), std::string(16385, 'a') + '\0'));
    EXPECT_TRUE(listener->Prober()(2s));
    release.set_value();
    EXPECT_EQ(kNoCard, slow.get());
}

// At the 76-connection cap, each of three newcomers closes the longest-waiting incomplete
// connection, indices 0 to 2, but only after TRequestListener::kCrowdedGrace. The log opens with a
// line for one closing and ends with a line counting the other two. The wait for 73 or fewer
// active connections makes the stop see the three closed.
TEST_F(RequestListenerTest, NewcomersFindingEveryPlaceTakenCloseTheLongestWaitingRequests) {
    // No newcomer ends before all three are in, so none frees a place for
    // another: each has to take one.
    std::mutex mutex;
    std::condition_variable allIn;
    int inside = 0;
    police->read = [&]() -> std::unique_ptr<TGuest> {
        std::unique_lock lock(mutex);
        ++inside;
        allIn.notify_all();
        allIn.wait_for(lock, 30s, [&] { return inside == 3; });
        return nullptr;
    };
    // 140 descriptors leave room for 76 connections.
    {
        OpenFileLimit limit;
        limit.LowerTo(140);
        Start();
    }
    std::vector<std::unique_ptr<OpenConnection>> idle;
    for (int i = 0; i < 76; ++i) {
        idle.push_back(std::make_unique<OpenConnection>(Port()));
        if (i == 1)
            idle.back()->Send("<PoliceRequest"); // begun, never ended
    }
    while (listener->ActiveConnections() < 76)
        std::this_thread::sleep_for(5ms);
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> newcomers;
    for (const char* request : {"a", "b", "c"})
        newcomers.push_back(std::async(std::launch::async, [this, request] {
            return SendToHost(Port(), std::string(request) + '\0');
        }));
    for (auto& newcomer : newcomers)
        EXPECT_EQ(kNoCard, newcomer.get());
    EXPECT_GE(std::chrono::steady_clock::now() - begun, TRequestListener::kCrowdedGrace)
        << "a moment's crowd closes nobody";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("", idle[static_cast<size_t>(i)]->ReceiveAll()) << i;
    while (listener->ActiveConnections() > 73)
        std::this_thread::sleep_for(5ms);
    listener->StopListener();
    const std::string log = Log();
    EXPECT_TRUE(log.starts_with(
        Gbk(kStamp + "连接数已达上限 76: 已关闭 1 个等待最久、仍未发完请求的连接\r\n")))
        << log;
    EXPECT_TRUE(log.ends_with(
        Gbk(kStamp + "连接数已达上限 76: 已关闭 2 个等待最久、仍未发完请求的连接\r\n")))
        << log;
    for (const char* request : {"a", "b", "c"})
        EXPECT_NE(std::string::npos, log.find(Received(request))) << request;
}

} // namespace
