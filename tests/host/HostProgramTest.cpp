// The program itself, as an installer and a PMS meet it: its command line,
// and its requests served from a directory of its own over real sockets.
#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "police/CardText.h"
#include "police/Guest.h"
#include "support/ChildProcess.h"
#include "support/DbProbe.h"
#include "support/HeadlessHost.h"
#include "support/NotifySocket.h"
#include "support/PmsClient.h"
#include "support/RunProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string_view>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace testing_support;

// The usage as --help prints it.
std::string Usage() {
    // The argument-error rows expect this same text after their first line.
    return RunProcess(INTERFACE_HOST_PATH, {"--help"}).out;
}

struct ArgumentRow {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string errStart; // what standard error begins with; the usage follows
};

class ProgramArgumentsTest : public testing::TestWithParam<ArgumentRow> {};

TEST_P(ProgramArgumentsTest, AnswersAsACommandLineProgram) {
    const ArgumentRow& row = GetParam();
    const ProcessResult result = RunProcess(INTERFACE_HOST_PATH, row.args);
    EXPECT_EQ(row.exitCode, result.exitCode);
    EXPECT_EQ(row.out, result.out);
    // An empty errStart means standard error must be empty; otherwise it must be errStart followed
    // by the whole usage text.
    EXPECT_EQ(row.errStart.empty() ? "" : row.errStart + Usage(), result.err);
}

// A version request exits 0 with the name and version on standard output; every argument error
// exits 2 with nothing on standard output.
INSTANTIATE_TEST_SUITE_P(
    Rows, ProgramArgumentsTest,
    testing::Values(
        ArgumentRow{"Version", {"--version"}, 0, "interface-host " HOST_PROJECT_VERSION "\n", ""},
        ArgumentRow{
            "Unknown", {"--port", "1"}, 2, "", "interface-host: unknown argument '--port'\n"},
        ArgumentRow{"UnknownMode",
                    {"--mode", "scanner"},
                    2,
                    "",
                    "interface-host: unknown mode 'scanner'\n"},
        ArgumentRow{
            "ModeWithoutValue", {"--mode"}, 2, "", "interface-host: --mode needs a value\n"}),
    RowName());

TEST(ProgramHelp, PrintsTheUsageOnStandardOutput) {
    const ProcessResult result = RunProcess(INTERFACE_HOST_PATH, {"--help"});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_TRUE(result.out.starts_with("usage: interface-host [options]\n")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("--mode doorlock|member|police")) << result.out;
    EXPECT_EQ("", result.err);
}

// The program's own lines on standard error, without the toolkit's notes.
std::string OwnLines(const std::string& err) {
    // Keeps only lines that begin with "interface-host: ", each with its newline; for
    // "interface-host: x\nqt: y\n" it returns "interface-host: x\n".
    std::string own;
    for (size_t start = 0; start < err.size();) {
        // On the last line, find returns npos, and min clamps the end to the string's size, so
        // start moves past the end and the loop stops.
        const size_t end = std::min(err.find('\n', start), err.size());
        // When fewer than 16 characters remain, compare looks at the shorter tail, which never
        // equals the prefix.
        if (err.compare(start, 16, "interface-host: ") == 0)
            own += err.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return own;
}

// A directory holding a copy of the program, its libraries, an empty
// Client.db and an Option.ini whose ports are chosen by the system.
class ProgramDir {
public:
    // The port numbers of 0 in Option.ini let the system pick each listening port; the doorlock
    // settings are what later turn 12:00 into 11:50 and 12:30 in the issue test.
    ProgramDir() {
        CopyProgramInto(dir.Path(), INTERFACE_HOST_PATH);
        Copy(TERMB_LIBRARY_PATH);
        Copy(SIM_DOORLOCK_PATH);
        Copy(SIM_MEMBERCARD_PATH);
        Copy(CLIENT_DB_PATH);
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=0\r\nDoorlockPortNo=0\r\nMemberPortNo=0\r\n"
                  "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nDelayMinutes=10\r\n"
                  "DelayMinutes2=30\r\n");
        // As the program leaves them, so that it has nothing to tighten.
        for (const char* name : {"Option.ini", "Client.db"})
            std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    }

    // Keeps the file name and drops the source directory, so each library lands directly beside
    // the program.
    void Copy(const std::string& file) {
        std::filesystem::copy_file(file, dir.File(std::filesystem::path(file).filename().string()));
    }
    std::string Program() const { return dir.File("interface-host"); }

    TempDir dir;
    TempDir data; // for a data directory of its own
};

// Runs the program headless in `programDir` until the test ends.
class RunningProgram {
public:
    // The program's own directory is its working directory, so with no --data-dir it keeps its
    // log, Client.db and Option.ini there.
    RunningProgram(const ProgramDir& programDir, const std::vector<std::string>& args,
                   std::vector<std::string> environment = {})
        : process(programDir.Program(), args, programDir.dir.Path(), WithOffscreen(environment)) {}

    // The offscreen platform lets the toolkit start without a display.
    static std::vector<std::string> WithOffscreen(std::vector<std::string> environment) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        return environment;
    }

    // Looks up the listening port once and caches it; while the port is unknown, it returns a
    // marker with the current standard error, so a failed comparison shows why the program is not
    // listening.
    std::string Ask(std::string_view utf8Request) {
        if (port == 0)
            port = process.ListeningPort();
        if (port == 0)
            return "(not listening) " + process.Err();
        return SendToHost(port, Wire(utf8Request));
    }

    // Whether the program's standard error holds `text` within a minute.
    bool ErrSays(std::string_view text) {
        // 600 tries 100 ms apart make up the minute.
        for (int tries = 0; tries < 600; ++tries) {
            if (process.Err().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    ChildProcess process;
    int port = 0;
};

TEST(Program, WithoutArgumentsServesThePoliceInterface) {
    ProgramDir dir;
    RunningProgram program(dir, {}, {"TERMB_SIM_CARD=" SAMPLE_CARD_PATH});
    // The expected guest is built from the same card file the simulated scanner was given, then
    // converted from GBK to UTF-8 for the response.
    const std::string guest = GuestToXml(ParseCardText(*fileutil::ReadWholeFile(SAMPLE_CARD_PATH)));
    const std::string answer = "<PoliceResponse>" + text::GbkToUtf8(guest) + "</PoliceResponse>";
    EXPECT_EQ(Wire(answer), program.Ask("<PoliceRequest/>"));
    EXPECT_EQ(0, program.process.Stop());
    // The log records the request and the result, each after its own header line with CRLF
    // endings; the time stamps are stripped first.
    EXPECT_EQ("收到消息: \r\n<PoliceRequest/>\r\n返回结果: \r\n" + answer + "\r\n",
              LogWithoutStamps(dir.dir.Path()));
}

// Client.db is removed and Option.ini moved into the data directory, so the program must create
// its database there.
TEST(Program, WithADataDirectoryKeepsItsFilesThereAndMakesAnOwnerOnlyClientDb) {
    ProgramDir dir;
    std::filesystem::remove(dir.dir.File("Client.db"));
    std::filesystem::rename(dir.dir.File("Option.ini"), dir.data.File("Option.ini"));
    RunningProgram program(dir, {"--data-dir", dir.data.Path()},
                           {"TERMB_SIM_CARD=" SAMPLE_CARD_PATH});
    EXPECT_TRUE(program.Ask("<PoliceRequest/>").starts_with("<PoliceResponse><Guest>"));
    EXPECT_EQ(0, program.process.Stop());
    // The program directory ends up holding only the program, its libraries and the child
    // process's captured output; nothing the program itself writes goes there.
    EXPECT_EQ(".child-err .child-out interface-host interface-host-device libdoorlock.so "
              "libmembercard.so libtermb.so",
              ListDir(dir.dir.Path()));
    const std::string listed = ListDir(dir.data.Path());
    // The day's log name depends on the real date, so it is matched as eight digits.
    EXPECT_TRUE(
        std::regex_match(listed, std::regex(R"(\d{8}\.LOG Client\.db Option\.ini wz\.txt)")))
        << listed;
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(dir.data.File("Client.db")).permissions());
    EXPECT_NE(std::string::npos, LogWithoutStamps(dir.data.Path()).find("收到消息: "));
}

TEST(Program, AnUnusableDataDirectoryEndsTheProgramWithTheReason) {
    ProgramDir dir;
    WriteFile(dir.data.File("file"), "");
    // A plain file given as the data directory makes the program exit 1 with the system's reason
    // on standard error.
    const ProcessResult result = RunProcess(dir.Program(), {"--data-dir", dir.data.File("file")});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("interface-host: data directory " + dir.data.File("file") + ": Not a directory\n",
              result.err);
}

// Another user could plant a link there in place of the day's log.
TEST(Program, ADataDirectoryOthersCanWriteEndsTheProgramWithTheRule) {
    ProgramDir dir;
    // Mode 0777 lets every user write the directory, which the program refuses before creating any
    // file there.
    chmod(dir.data.Path().c_str(), 0777);
    const ProcessResult result = RunProcess(dir.Program(), {"--data-dir", dir.data.Path()});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("interface-host: data directory " + dir.data.Path() +
                  ": writable by other users; not used\n",
              result.err);
    EXPECT_EQ("", ListDir(dir.data.Path())) << "nothing laid down";
}

// Building 00, floor 01 and room 01 become RoomNo 000101 in T_IssueCardRecord.
const std::string kIssue =
    "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId><Building>00"
    "</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest><InDate>2008-06-01</InDate>"
    "<InTime>12:00:00</InTime><OutDate>2008-06-03</OutDate><OutTime>12:00:00</OutTime>"
    "<IsCopy>0</IsCopy></DoorRequest>";

// Failed operations and erases answer with card number 0.
std::string DoorAnswer(const std::string& code, const std::string& message,
                       const std::string& cardNo) {
    return Wire("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
                "</CardNo></DoorResponse>");
}

std::string ReceivedEntry(const std::string& request) {
    return "收到消息: \r\n" + request + "\r\n";
}

TEST(Program, ModeDoorlockIssuesReadsAndErasesCardsWithTheAdapterBesideIt) {
    ProgramDir dir;
    RunningProgram program(dir, {"--mode", "doorlock"},
                           {"DOORLOCK_SIM_TRACE=" + dir.dir.File("trace.txt")});
    // The erase answers carry a trailing space in the message that the log lines do not.
    EXPECT_EQ(DoorAnswer("200", "发卡成功", "1000001"), program.Ask(kIssue));
    EXPECT_EQ(DoorAnswer("200", "读卡成功", "1000001"),
              program.Ask(R"(<DoorRequest type="ReadCard"/>)"));
    EXPECT_EQ(DoorAnswer("200", "注销卡成功 ", "0"),
              program.Ask(R"(<DoorRequest type="EraseCard"/>)"));
    EXPECT_EQ(DoorAnswer("500", "注销卡失败 ", "0"),
              program.Ask(R"(<DoorRequest type="EraseCard"/>)"));
    EXPECT_EQ(0, program.process.Stop());
    EXPECT_EQ("", OwnLines(program.process.Err()));

    // The settings are applied before the first card call. The check-in time of 12:00 minus
    // DelayMinutes=10 becomes 11:50, and the check-out time of 12:00 plus DelayMinutes2=30 becomes
    // 12:30.
    EXPECT_EQ("ApplySettings PortName=COM1|BaudRate=9600|HotelCode=0001 -> 1\n"
              "IssueCard RegisterId=R1|Building=00|Floor=01|Room=01|Guest=张三|"
              "CheckIn=2008-06-01 11:50:00|CheckOut=2008-06-03 12:30:00|IsCopy=0 -> 1 "
              "CardNo=1000001\n"
              "ReadCard -> 1 CardNo=1000001\n"
              "EraseCard -> 1\n"
              "EraseCard -> 0\n",
              ReadFile(dir.dir.File("trace.txt")));
    EXPECT_EQ(ReceivedEntry(kIssue) + "执行操作->\r\n房间(01)发卡成功\r\n完成一次操作\r\n" +
                  ReceivedEntry(R"(<DoorRequest type="ReadCard"/>)") +
                  "执行操作->\r\n读卡成功，卡号为：1000001\r\n完成一次操作\r\n" +
                  ReceivedEntry(R"(<DoorRequest type="EraseCard"/>)") +
                  "执行操作->\r\n注销卡成功\r\n完成一次操作\r\n" +
                  ReceivedEntry(R"(<DoorRequest type="EraseCard"/>)") +
                  "执行操作->\r\n注销卡失败\r\n完成一次操作\r\n",
              LogWithoutStamps(dir.dir.Path()));
    // SaveDoorlockRecord=1 makes the issue leave one row with the shifted times, stored with
    // milliseconds.
    DbProbe db(dir.dir.File("Client.db"));
    EXPECT_EQ((std::vector<std::vector<std::string>>{
                  {"R1", "1000001", "000101", "1", "2008-06-01 11:50:00.000",
                   "2008-06-01 11:50:00.000", "2008-06-03 12:30:00.000", "0", "张三"}}),
              db.Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                      "CheckInTime, CheckOutTime, IsCopy, GuestName from T_IssueCardRecord"));
}

TEST(Program, ModeDoorlockWithoutItsAdapterAnswersNoDeviceAndSaysWhy) {
    ProgramDir dir;
    std::filesystem::remove(dir.dir.File("libdoorlock.so"));
    RunningProgram program(dir, {"--mode", "doorlock"});
    EXPECT_EQ(DoorAnswer("500", "发卡失败", "0"), program.Ask(kIssue));
    EXPECT_EQ(DoorAnswer("500", "读卡失败", "0"), program.Ask(R"(<DoorRequest type="ReadCard"/>)"));
    EXPECT_EQ(0, program.process.Stop());
    // The loader's reason is printed once on standard error and also appears as the first log
    // line, before any request.
    const std::string why = "门锁设备库未加载: " + dir.dir.File("libdoorlock.so") +
                            ": cannot open shared object file: No such file or directory";
    EXPECT_EQ("interface-host: " + why + "\n", OwnLines(program.process.Err()));
    EXPECT_EQ(why + "\r\n" + ReceivedEntry(kIssue) +
                  "执行操作->\r\n房间(01)发卡失败\r\n完成一次操作\r\n" +
                  ReceivedEntry(R"(<DoorRequest type="ReadCard"/>)") +
                  "执行操作->\r\n读卡失败\r\n完成一次操作\r\n",
              LogWithoutStamps(dir.dir.Path()));
}

TEST(Program, ModeDoorlockPicksUpAnAdapterInstalledWhileItRuns) {
    ProgramDir dir;
    std::filesystem::remove(dir.dir.File("libdoorlock.so"));
    RunningProgram program(dir, {"--mode", "doorlock"});
    // The start-up device check must be over before the library arrives, or
    // it, not the next request, would be the one to load it.
    ASSERT_TRUE(program.ErrSays("门锁编码器库未找到: libdoorlock.so")) << program.process.Err();
    const std::string read = R"(<DoorRequest type="ReadCard"/>)";
    EXPECT_EQ(DoorAnswer("500", "读卡失败", "0"), program.Ask(read));
    // Installed between requests, the library is loaded by the issue request; that is why the log
    // shows its loaded line inside that operation.
    std::filesystem::copy_file(SIM_DOORLOCK_PATH, dir.dir.File("libdoorlock.so"));
    EXPECT_EQ(DoorAnswer("200", "发卡成功", "1000001"), program.Ask(kIssue));
    EXPECT_EQ(DoorAnswer("200", "读卡成功", "1000001"), program.Ask(read));
    EXPECT_EQ(0, program.process.Stop());
    const std::string library = dir.dir.File("libdoorlock.so");
    EXPECT_EQ("门锁设备库未加载: " + library +
                  ": cannot open shared object file: No such file or directory\r\n" +
                  ReceivedEntry(read) + "执行操作->\r\n读卡失败\r\n完成一次操作\r\n" +
                  ReceivedEntry(kIssue) + "执行操作->\r\n门锁设备库已加载: " + library +
                  "\r\n房间(01)发卡成功\r\n完成一次操作\r\n" + ReceivedEntry(read) +
                  "执行操作->\r\n读卡成功，卡号为：1000001\r\n完成一次操作\r\n",
              LogWithoutStamps(dir.dir.Path()));
}

TEST(Program, ModeMemberWritesAndReadsCardsWithTheAdapterBesideIt) {
    ProgramDir dir;
    RunningProgram program(dir, {"--mode", "member"},
                           {"MEMBER_SIM_TRACE=" + dir.dir.File("trace.txt")});
    // The card number holds a hyphen and a space; the device trace keeps them on both write and
    // read.
    const std::string write =
        R"(<r type="WriteMemberCard"><a/><n>VIP-88 01</n><e>会员</e><e/><e/><c>3</c></r>)";
    const std::string read = R"(<r type="ReadMemberCard"><a/><f>0</f><c>11</c></r>)";
    EXPECT_EQ(Wire("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                   "<ResultMessage>写卡成功</ResultMessage><CardNo>VIP-88 01</CardNo>"
                   "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password>"
                   "</Password></DoorResponse>"),
              program.Ask(write));
    // The read answer and its log line give the card number without the hyphen and space that the
    // device returned.
    EXPECT_EQ(Wire("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                   "<ResultMessage>读卡成功</ResultMessage><CardNo>VIP8801</CardNo>"
                   "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password>"
                   "</Password></DoorResponse>"),
              program.Ask(read));
    EXPECT_EQ(0, program.process.Stop());
    EXPECT_EQ("ApplySettings PortName=COM1|Sector=1 -> 1\n"
              "WriteCard CardNo=VIP-88 01|Extra1=会员|Extra2=|Extra3=|Channel=3 -> 1\n"
              "ReadCard Flag=0|Channel=11 -> 1 CardNo=VIP-88 01|Password=|ExpireDate=|"
              "GuestName=|Score=\n",
              ReadFile(dir.dir.File("trace.txt")));
    EXPECT_EQ(ReceivedEntry(write) + "写卡成功,卡号为:VIP-88 01\r\n" + ReceivedEntry(read) +
                  "读卡成功，卡号为：VIP8801\r\n",
              LogWithoutStamps(dir.dir.Path()));
}

// Every notice that reaches `manager` within `limit`.
std::vector<std::string> NoticesWithin(NotifySocket& manager, std::chrono::milliseconds limit) {
    // Polls in slices of 50 ms until the deadline, so notices that arrive at any time within the
    // limit are all collected.
    std::vector<std::string> notices;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline)
        if (auto notice = manager.Next(std::chrono::milliseconds(50)))
            notices.push_back(*notice);
    return notices;
}

int Count(const std::vector<std::string>& notices, const std::string& notice) {
    return static_cast<int>(std::count(notices.begin(), notices.end(), notice));
}

// As systemd runs it with Type=notify and WatchdogSec=: the notices come
// over a real notification socket, and the watchdog goes quiet while the
// listener accepts nothing, here because idle connections fill its own
// connection limit (140 descriptors leave room for 76).
TEST(Program, UnderAServiceManagerTellsReadyStatusWatchdogAndStopping) {
    using namespace std::chrono_literals;
    // The notify socket is created in the data directory, which gives it a short private path.
    ProgramDir dir;
    NotifySocket manager(dir.data.File("notify"));
    // The program raises its open-file limit to the hard one: both go down.
    ChildProcess process("/usr/bin/prlimit", {"--nofile=140:140", dir.Program()}, dir.dir.Path(),
                         {"QT_QPA_PLATFORM=offscreen", "TERMB_SIM_CARD=" SAMPLE_CARD_PATH,
                          "NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=1000000"});

    // WATCHDOG_USEC of one million sets a one-second watchdog; the first notice is the status
    // line, and READY=1 must follow it.
    const auto status = manager.WaitFor("STATUS=", 60s);
    ASSERT_TRUE(status) << process.Err();
    // The port is read only after the status is announced, by which time the program is listening
    // and the status line names that port.
    const int port = process.ListeningPort();
    EXPECT_TRUE(status->starts_with("STATUS=端口 " + std::to_string(port) +
                                    ": 正在监听, 连接 0; 今日: 应答 0 (错误 0), 无应答 0; "))
        << *status;
    EXPECT_EQ(manager.Next(10s), std::optional<std::string>("READY=1"));
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 3s));

    // One answered request raises the day's answer count to 1 in the next status line.
    EXPECT_TRUE(SendToHost(port, Wire("<PoliceRequest/>")).starts_with("<PoliceResponse><Guest>"));
    const auto counted = manager.WaitFor("STATUS=", 3s);
    ASSERT_TRUE(counted);
    EXPECT_NE(std::string::npos, counted->find("; 今日: 应答 1 (错误 0), 无应答 0; ")) << *counted;

    // 76 idle connections use up the descriptors left under the 140 limit, so the listener can
    // accept nothing more.
    std::vector<std::unique_ptr<OpenConnection>> idle;
    for (int i = 0; i < 76; ++i)
        idle.push_back(std::make_unique<OpenConnection>(port));
    // Until the probes on their way are done; the status bar counts them.
    const auto settling = NoticesWithin(manager, 1500ms);
    EXPECT_NE(settling.end(),
              std::find_if(settling.begin(), settling.end(), [](const std::string& n) {
                  return n.find("正在监听, 连接 76;") != std::string::npos;
              }));
    // 2.5 seconds is more than two watchdog intervals, so receiving no WATCHDOG=1 shows the
    // watchdog has stopped rather than just being late.
    EXPECT_EQ(0, Count(NoticesWithin(manager, 2500ms), "WATCHDOG=1"));

    // Closing the idle connections frees the listener, and watchdog notices resume.
    idle.clear();
    EXPECT_TRUE(manager.WaitFor("WATCHDOG=1", 5s));
    // A clean stop exits 0 and sends STOPPING=1.
    EXPECT_EQ(0, process.Stop());
    EXPECT_TRUE(manager.WaitFor("STOPPING=1", 5s));
    // Without a screen the toolkit's size-hints note is dropped.
    EXPECT_EQ(std::string::npos, process.Err().find("propagateSizeHints")) << process.Err();
    // The probes were nobody's request.
    const std::string log = LogWithoutStamps(dir.dir.Path());
    // The log begins with the real request.
    EXPECT_TRUE(log.starts_with("收到消息: \r\n<PoliceRequest/>\r\n返回结果: \r\n")) << log;
    // The first and last positions of the received-message header are the same, so exactly one
    // request was logged and none of the probes were.
    EXPECT_EQ(log.find("收到消息"), log.rfind("收到消息")) << log;
}

} // namespace
