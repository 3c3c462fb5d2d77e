// The transcript of the exchanges with the PMS: its lines, and what the
// listener puts into it over real sockets.
#include "host/Transcript.h"

#include "host/ModeTable.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"
#include "support/FakeDevices.h"
#include "support/PmsClient.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// A fixed instant that includes 250 ms, so every expected line below carries the time "2026-12-17
// 10:00:00.250", milliseconds included.
const TDateTime kNow = At(2026, 12, 17, 10, 0, 0, 250);

// FindMode's result is dereferenced without a check, so each mode used in this file must be in the
// mode table.
TTranscript::TMask MaskOf(EInterfaceMode mode) {
    return FindMode(mode)->MaskGuestData;
}

// One row of the line table: the entry to write, the mode whose name goes into the line, whether
// that mode's mask is passed, and the exact JSON text expected.
struct LineCase {
    const char* name;
    TTranscript::TEntry entry;
    EInterfaceMode mode;
    bool masked;
    std::string line;
};

class TranscriptLine : public ::testing::TestWithParam<LineCase> {};

// Line gets the mode's name and either the mode's mask or nullptr. With nullptr, the request and
// answer text pass through unchanged.
TEST_P(TranscriptLine, IsOneJsonObject) {
    const LineCase& c = GetParam();
    EXPECT_EQ(c.line, TTranscript::Line(c.entry, FindMode(c.mode)->Name,
                                        c.masked ? MaskOf(c.mode) : nullptr));
}

// In the masked police row, the ID number keeps the first six and last four of its eighteen
// digits. The name keeps its first character, the address its first six characters, and the
// birthday its year. Each hidden character becomes one star.
const std::string kPoliceAnswer =
    "<PoliceResponse><Guest><IdCardNo>110101199001011234</IdCardNo><Name>张三丰</Name>"
    "<Address>北京市东城区某街1号</Address><Birthday>19900101</Birthday></Guest>"
    "</PoliceResponse>";
// In doorlock mode, the mask hides every character of the Guest element but the first, and leaves
// the register and room elements as they are.
const std::string kIssue =
    "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId><Building>00"
    "</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest></DoorRequest>";
// In member mode, GuestName is masked the same way, while CardNo stays as it is.
const std::string kMemberAnswer =
    "<DoorResponse><CardNo>VIP1</CardNo><GuestName>李四</GuestName></DoorResponse>";

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptLine,
    ::testing::Values(
        LineCase{"Answered",
                 {kNow, "127.0.0.1", "<PoliceRequest/>", "<PoliceResponse></PoliceResponse>",
                  "已应答: 无卡", 12},
                 imPolice,
                 false,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"police",)"
                 R"("request":"<PoliceRequest/>","answer":"<PoliceResponse></PoliceResponse>",)"
                 R"("outcome":"已应答: 无卡","ms":12})"},
        LineCase{"Unanswered",
                 {kNow, "127.0.0.1", "<DoorRequest type=\"Nope\"/>", std::nullopt,
                  "无应答: 请求无效", 3},
                 imDoorlock,
                 false,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"doorlock",)"
                 R"("request":"<DoorRequest type=\"Nope\"/>","answer":null,)"
                 R"("outcome":"无应答: 请求无效","ms":3})"},
        LineCase{"NeverReadWhole",
                 {kNow, "127.0.0.1", std::nullopt, std::nullopt, "无应答: 请求过长", 0},
                 imMember,
                 false,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"member",)"
                 R"("request":null,"answer":null,"outcome":"无应答: 请求过长","ms":0})"},
        LineCase{
            "ControlCharactersEscaped",
            {kNow, "127.0.0.1", "a\"b\\c\r\n\t", "x", "已应答", 1},
            imPolice,
            false,
            R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"police",)"
            R"("request":"a\"b\\c\u000d\u000a\u0009","answer":"x","outcome":"已应答","ms":1})"},
        // Not UTF-8: the handler got empty text; the bytes are kept for replay.
        LineCase{"BytesThatAreNotUtf8",
                 {kNow, "127.0.0.1", "<a>\xD5\xC5</a>", "ok", "已应答", 1},
                 imPolice,
                 false,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"police",)"
                 R"("request":"","requestBytes":"3c613ed5c53c2f613e","answer":"ok",)"
                 R"("outcome":"已应答","ms":1})"},
        LineCase{"BytesNeverKeptWhenMasking",
                 {kNow, "127.0.0.1", "<a>\xD5\xC5</a>", "ok", "已应答", 1},
                 imPolice,
                 true,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"police",)"
                 R"("request":"","answer":"ok","outcome":"已应答","ms":1})"},
        LineCase{"PoliceAnswerMasked",
                 {kNow, "127.0.0.1", "<PoliceRequest/>", kPoliceAnswer, "已应答", 5},
                 imPolice,
                 true,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"police",)"
                 R"("request":"<PoliceRequest/>","answer":"<PoliceResponse><Guest>)"
                 R"(<IdCardNo>110101********1234</IdCardNo><Name>张**</Name>)"
                 R"(<Address>北京市东城区****</Address><Birthday>1990****</Birthday></Guest>)"
                 R"(</PoliceResponse>","outcome":"已应答","ms":5})"},
        LineCase{"DoorlockGuestNameMasked",
                 {kNow, "127.0.0.1", kIssue, "<DoorResponse/>", "已应答 200", 5},
                 imDoorlock,
                 true,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"doorlock",)"
                 R"("request":"<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1)"
                 R"(</RegisterId><Building>00</Building><Floor>01</Floor><Room>01</Room>)"
                 R"(<Guest>张*</Guest></DoorRequest>","answer":"<DoorResponse/>",)"
                 R"("outcome":"已应答 200","ms":5})"},
        LineCase{"MemberGuestNameMasked",
                 {kNow, "127.0.0.1", "<r/>", kMemberAnswer, "已应答 200", 5},
                 imMember,
                 true,
                 R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"member",)"
                 R"("request":"<r/>","answer":"<DoorResponse><CardNo>VIP1</CardNo>)"
                 R"(<GuestName>李*</GuestName></DoorResponse>","outcome":"已应答 200","ms":5})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listener in police mode with a transcript in a directory of its own.
class TranscriptRecording : public ::testing::Test {
protected:
    // These are the services the listener reads: a fixed clock, a log and options in the temp
    // directory, the fake police device, and police mode. PolicePortNo is 0, so the tests never
    // depend on a fixed port; they ask BoundPort for the one in use.
    TranscriptRecording() {
        services->Clock = clock;
        services->Log = std::make_shared<TLogFile>(dir.File("test.LOG"), services->Clock);
        services->SysOption = std::make_shared<TSysOption>(dir.File("Option.ini"));
        services->SysOption->PolicePortNo = 0;
        services->Police = police;
        services->InterfaceMode = imPolice;
    }
    // The transcript must be on the services before the listener is built from them. It is made
    // without a mask, so its lines hold the guest data as sent.
    void Start(const std::string& transcriptDir) {
        services->Transcript = std::make_shared<TTranscript>(transcriptDir, "police", nullptr,
                                                             services->Log, services->Clock, 0);
        listener = std::make_unique<TRequestListener>(services, memo);
        listener->StartListener();
    }
    // Stopping the listener first means no exchange is still under way. The Flush after it puts
    // every pending line into the file before a test reads it.
    void Stop() {
        listener->StopListener();
        services->Transcript->Flush();
    }
    std::string Log() const { return ReadFile(services->Log->FileName()); }

    TempDir dir;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(kNow);
    std::shared_ptr<FakePolice> police = std::make_shared<FakePolice>();
    std::shared_ptr<THostServices> services = std::make_shared<THostServices>();
    RecordingStatusLines memo;
    std::unique_ptr<TRequestListener> listener;
};

// Overlapping occurrences are counted too, since each search restarts one byte after the previous
// match.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// One line of the day's file, without the time it took, which varies.
std::vector<std::string> LinesWithoutMs(const std::string& file) {
    std::vector<std::string> lines;
    const std::string text = ReadFile(file);
    // Each line is cut at its last ",\"ms\":", so the closing brace goes along with the duration;
    // the expected lines in the tests therefore end without "}". A last line with no newline is
    // taken whole, because find yields npos and substr then takes the rest.
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        line.erase(line.rfind(",\"ms\":"));
        lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

TEST_F(TranscriptRecording, AnsweredOversizedAndRefusedExchanges) {
    services->SysOption->AllowedPeers = "127.0.0.1";
    // The transcript directory is made here with owner-only access. The day's file inside it is
    // created by the transcript itself.
    mkdir(dir.File("transcripts").c_str(), 0700);
    Start(dir.Path() + "transcripts");
    const int port = listener->BoundPort();
    EXPECT_EQ(Wire("<PoliceResponse></PoliceResponse>"),
              SendToHost(port, Wire("<PoliceRequest/>")));
    // One byte over kMaxRequestBytes gets no answer. Its line has a null request and the outcome
    // for a request that is too long.
    EXPECT_EQ("", SendToHost(port, std::string(TRequestListener::kMaxRequestBytes + 1, 'x')));
    PmsExchange outside;
    outside.source = "127.0.0.2";
    EXPECT_EQ("", SendToHost(port, Wire("<PoliceRequest/>"), outside));
    // These bytes are sent without Wire and with the sending side shut, so the request never
    // arrives whole. The outcome is that the connection closed early, again with null request and
    // answer.
    EXPECT_EQ("", SendToHost(port, "<PoliceRequest/>\xFF", {.shutDownSending = true}));
    Stop();

    // The file is named after kNow's date as YYYYMMDD.jsonl and is created with mode 0600.
    const std::string file = dir.File("transcripts/20261217.jsonl");
    EXPECT_EQ(0600, FileMode(file));
    const std::string start =
        R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"police",)";
    EXPECT_EQ(
        (std::vector<std::string>{
            start + R"("request":"<PoliceRequest/>",)"
                    R"("answer":"<PoliceResponse></PoliceResponse>","outcome":"已应答: 无卡")",
            start + R"("request":null,"answer":null,"outcome":"无应答: 请求过长")",
            start + R"("request":null,"answer":null,"outcome":"无应答: 连接提前关闭")"}),
        LinesWithoutMs(file));
}

TEST_F(TranscriptRecording, AFullDiskLeavesAnswersAsTheyAreAndIsLoggedOncePerChange) {
    // This is a 64 KiB file system that the test can fill. Mounting it needs root, so without root
    // the test is skipped.
    SmallFileSystem small("64k");
    if (!small.Mounted())
        GTEST_SKIP() << kNeedsRoot;
    Start(small.Path());
    const int port = listener->BoundPort();
    const std::string noCard = Wire("<PoliceResponse></PoliceResponse>");
    EXPECT_EQ(noCard, SendToHost(port, Wire("<PoliceRequest/>")));
    // The first line is flushed before the disk fills, so at least one line is already on disk.
    services->Transcript->Flush();
    small.Fill();
    // Enough entries to fill the file's last block too.
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(noCard, SendToHost(port, Wire("<PoliceRequest/>")));
        // A Flush after each exchange makes each entry meet the full disk on its own.
        services->Transcript->Flush();
    }
    small.Unfill();
    // Once there is room again, this last exchange is written.
    EXPECT_EQ(noCard, SendToHost(port, Wire("<PoliceRequest/>")));
    Stop();

    const std::string file = small.File("20261217.jsonl");
    const size_t lines = LinesWithoutMs(file).size();
    // Of the 62 exchanges some lines are lost, so fewer than 62 stand. At least the first and the
    // last must be there.
    EXPECT_GE(lines, 2u);
    EXPECT_LT(lines, 62u);
    const std::string log = Log();
    const std::string failed = Gbk("收发记录无法写入: " + file + ": No space left on device");
    const std::string restored = Gbk("收发记录已恢复写入: " + file);
    // The whole run of failed writes gives one failure entry, and the return of room gives one
    // restored entry, in that order. Meanwhile every answer above stayed the no-card answer.
    EXPECT_EQ(1u, CountOf(log, failed)) << log;
    EXPECT_EQ(1u, CountOf(log, restored)) << log;
    EXPECT_LT(log.find(failed), log.find(restored));
}

TEST(TranscriptRetention, DeletesFilesOlderThanTheLogsKeepThem) {
    TempDir dir;
    // Three dated files and one whose name is not a date, all of them empty.
    for (const char* name : {"20261201.jsonl", "20261210.jsonl", "20261211.jsonl", "notes.jsonl"})
        WriteFile(dir.File(name), "");
    auto clock = std::make_shared<FixedClock>(kNow);
    auto log = std::make_shared<TLogFile>(dir.File("test.LOG"), clock);
    {
        // The transcript keeps 6 days. With kNow on the 17th, 20261211 is six days old and stays,
        // while 20261210 and 20261201 are deleted.
        TTranscript transcript(dir.Path(), "police", nullptr, log, clock, 6);
        transcript.Flush();
    }
    // notes.jsonl stays because its name is not a date. No 20261217.jsonl appears, since no entry
    // was written.
    EXPECT_EQ("20261211.jsonl notes.jsonl test.LOG", ListDir(dir.Path()));
}

} // namespace
