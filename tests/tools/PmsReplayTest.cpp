// pms-replay against the program itself, serving from a directory of its
// own with the simulated devices beside it: recorded transcripts, the
// golden ones kept with the tests, and hand-made ones that differ.

#include "support/HeadlessHost.h"
#include "support/RunProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

// PMS_REPLAY_PATH is the tool's path, supplied by the build.
const std::string kPmsReplay = PMS_REPLAY_PATH;

// Splits at each separator. A trailing separator adds no empty piece, but an empty piece between
// two separators is kept. Example: "a\nb\n" gives {"a", "b"}, and an empty text gives no piece.
std::vector<std::string> Lines(const std::string& text, char separator = '\n') {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        // npos is clamped to the text's size, so the last piece runs to the end.
        const size_t end = std::min(text.find(separator, start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
// It is joined directly with a mode name and ".jsonl", so the path must end in a separator.
const std::string kGoldenDir = GOLDEN_TRANSCRIPTS_DIR;

// A desk: the program with its device libraries, an empty Client.db and
// settings whose ports the system chooses, serving one mode headless.
class Desk {
public:
    Desk(const std::string& mode, const std::string& settings = "") {
        // Each desk serves from its own copies of the program, libraries and database in a fresh
        // directory.
        CopyProgramInto(dir.Path(), INTERFACE_HOST_PATH);
        for (const char* file :
             {TERMB_LIBRARY_PATH, SIM_DOORLOCK_PATH, SIM_MEMBERCARD_PATH, CLIENT_DB_PATH})
            CopyInto(dir.Path(), file);
        // The caller's settings land inside [SysOption], after the zero ports, so each line of
        // them must end in CRLF; the [DoorlockOption] section follows.
        WriteOwnerFile(dir.File("Option.ini"),
                       "[SysOption]\r\nPolicePortNo=0\r\nDoorlockPortNo=0\r\nMemberPortNo=0\r\n" +
                           settings +
                           "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nDelayMinutes=10\r\n"
                           "DelayMinutes2=30\r\n");
        // Owner read and write only, like the settings file written just above.
        std::filesystem::permissions(dir.File("Client.db"),
                                     std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
        // The host runs the desk's copy of the program in the given mode, with the desk's
        // directory as its place to serve from. TERMB_SIM_CARD in its environment names the sample
        // card.
        host = std::make_unique<HeadlessHost>(
            dir.File("interface-host"), std::vector<std::string>{"--mode", mode}, dir.Path(),
            std::vector<std::string>{"TERMB_SIM_CARD=" SAMPLE_CARD_PATH});
    }

    ProcessResult Replay(std::vector<std::string> args) {
        args.push_back("--port");
        // The replay always targets this desk's own port, appended after the caller's arguments.
        args.push_back(std::to_string(host->Port()));
        return RunProcess(kPmsReplay, args);
    }

    TempDir dir;
    // Declared after dir, so the host is destroyed before the directory it serves from is removed.
    std::unique_ptr<HeadlessHost> host;
};

// Starts the doorlock day, ahead of its read and erase requests.
const std::string kIssue =
    "<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId><Building>00"
    "</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest><InDate>2008-06-01</InDate>"
    "<InTime>12:00:00</InTime><OutDate>2008-06-03</OutDate><OutTime>12:00:00</OutTime>"
    "<IsCopy>0</IsCopy></DoorRequest>";

struct ModeCase {
    const char* mode;
    std::vector<std::string> requests; // the desk's day
    std::string summary;               // of replaying it to a fresh desk
};

// Every summary counts each request as the same. The police day repeats one request, the doorlock
// day erases twice and ends with the type "Nothing", and the member day writes a card and then
// reads one.
const std::vector<ModeCase> kModes{
    {"police", {"<PoliceRequest/>", "<PoliceRequest/>"}, "2 same, 0 different, 0 unanswered\n"},
    {"doorlock",
     {kIssue, R"(<DoorRequest type="ReadCard"/>)", R"(<DoorRequest type="EraseCard"/>)",
      R"(<DoorRequest type="EraseCard"/>)", "<DoorRequest type=\"Nothing\"/>"},
     "5 same, 0 different, 0 unanswered\n"},
    {"member",
     {R"(<r type="WriteMemberCard"><a/><n>VIP-88 01</n><e>会员</e><e/><e/><c>3</c></r>)",
      R"(<r type="ReadMemberCard"><a/><f>0</f><c>11</c></r>)"},
     "2 same, 0 different, 0 unanswered\n"},
};

class ReplayByMode : public ::testing::TestWithParam<ModeCase> {};

// The golden transcripts were recorded at a desk like this one; the current
// build answers every request of them the same.
TEST_P(ReplayByMode, GoldenTranscriptReplaysTheSame) {
    const ModeCase& c = GetParam();
    Desk desk(c.mode);
    // The golden file is named after the mode, e.g. police.jsonl.
    const ProcessResult result = desk.Replay({kGoldenDir + c.mode + ".jsonl"});
    // Standard output must be exactly the summary line.
    EXPECT_EQ(c.summary, result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0, result.exitCode);
}

// Records a day through a desk's TranscriptDir setting, then replays that transcript to a second,
// fresh desk.
TEST_P(ReplayByMode, ADayRecordedAtOneDeskReplaysTheSameAtAnother) {
    const ModeCase& c = GetParam();
    TempDir transcripts;
    {
        Desk recording(c.mode, "TranscriptDir=" + transcripts.Path() + "\r\n");
        for (const std::string& request : c.requests)
            recording.host->Ask(request);
        EXPECT_EQ(0, recording.host->process.Stop());
    }
    // ListDir joins names with blanks. Splitting them again gives the file count, which must be
    // one for the whole day.
    const std::vector<std::string> files = Lines(ListDir(transcripts.Path()), ' ');
    ASSERT_EQ(1u, files.size());
    const std::string file = transcripts.File(files[0]);
    // Transcripts are owner-only.
    EXPECT_EQ(0600, FileMode(file));
    const std::vector<std::string> lines = Lines(ReadFile(file));
    // One line for each request asked.
    ASSERT_EQ(c.requests.size(), lines.size());
    // On every line the mode field must sit between other fields, with a comma on each side.
    for (const std::string& line : lines)
        EXPECT_NE(std::string::npos, line.find(std::string(",\"mode\":\"") + c.mode + "\","))
            << line;

    // This desk has no TranscriptDir, so replaying to it writes no new transcript into the
    // directory being checked.
    Desk replaying(c.mode);
    const ProcessResult result = replaying.Replay({file});
    EXPECT_EQ(c.summary, result.out);
    EXPECT_EQ(0, result.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReplayByMode, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.mode); });

// Builds one doorlock transcript line. request and answer are JSON values that carry their own
// quotes, as kRead does, and the line ends in a newline.
std::string Entry(const std::string& request, const std::string& answer) {
    return R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"doorlock","request":)" +
           request + R"(,"answer":)" + answer + R"(,"outcome":"已应答 200","ms":5})" + "\n";
}

const std::string kRead = R"("<DoorRequest type=\"ReadCard\"/>")";
// kEmptyCard and kOtherCard differ only in CardNo, 0 against 7. The cases below need a fresh
// doorlock desk to answer ReadCard with kEmptyCard.
const std::string kEmptyCard =
    R"("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage><CardNo>0</CardNo></DoorResponse>")";
const std::string kOtherCard =
    R"("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage><CardNo>7</CardNo></DoorResponse>")";

struct DifferenceCase {
    const char* name;
    std::string transcript;
    std::vector<std::string> options;
    std::string out; // FILE stands for the transcript's path
    int exitCode;
};

class ReplayDifferences : public ::testing::TestWithParam<DifferenceCase> {};

// Checks that each differing entry gets one output line, naming the file and line number, followed
// by the summary.
TEST_P(ReplayDifferences, AreToldOneLineEach) {
    const DifferenceCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.File("day.jsonl");
    WriteFile(file, c.transcript);
    Desk desk("doorlock");
    std::vector<std::string> args = c.options;
    args.push_back(file);
    const ProcessResult result = desk.Replay(args);
    std::string out = c.out;
    // Every FILE is replaced with the real path; the search restarts from the beginning after each
    // replacement.
    for (size_t at = out.find("FILE"); at != std::string::npos; at = out.find("FILE"))
        out.replace(at, 4, file);
    EXPECT_EQ(out, result.out);
    EXPECT_EQ("", result.err);
    // Exit 0 means every entry was the same; 1 means at least one differed or went unanswered.
    EXPECT_EQ(c.exitCode, result.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayDifferences,
    ::testing::Values(
        DifferenceCase{
            "Same", Entry(kRead, kEmptyCard), {}, "1 same, 0 different, 0 unanswered\n", 0},
        DifferenceCase{"Different",
                       Entry(kRead, kEmptyCard) + Entry(kRead, kOtherCard),
                       {},
                       "FILE:2: different: recorded " + kOtherCard + ", got " + kEmptyCard +
                           "\n1 same, 1 different, 0 unanswered\n",
                       1},
        DifferenceCase{"Ignored",
                       Entry(kRead, kOtherCard),
                       {"--ignore", "CardNo"},
                       "1 same, 0 different, 0 unanswered\n",
                       0},
        DifferenceCase{"IgnoredAmongOthers",
                       Entry(kRead, kOtherCard),
                       {"--ignore", "InDate,CardNo", "--ignore=RequestID"},
                       "1 same, 0 different, 0 unanswered\n",
                       0},
        DifferenceCase{"Unanswered",
                       Entry(R"("<DoorRequest type=\"Nothing\"/>")", kEmptyCard),
                       {},
                       "FILE:1: unanswered: recorded " + kEmptyCard +
                           ", got no answer (closed without an answer)\n"
                           "0 same, 0 different, 1 unanswered\n",
                       1},
        DifferenceCase{"AnsweredWhereNoneWas",
                       R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"doorlock",)"
                       R"("request":"<DoorRequest type=\"ReadCard\"/>","answer":null,)"
                       R"("outcome":"无应答: 请求无效","ms":5})"
                       "\n",
                       {},
                       "FILE:1: different: recorded no answer (无应答: 请求无效), got " +
                           kEmptyCard + "\n0 same, 1 different, 0 unanswered\n",
                       1},
        // The exact bytes go out: these are not UTF-8, so no answer comes.
        DifferenceCase{"RequestBytes",
                       R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"doorlock",)"
                       R"("request":"","requestBytes":"3cd5c52f3e","answer":null,)"
                       R"("outcome":"无应答: 请求无效","ms":5})"
                       "\n",
                       {},
                       "1 same, 0 different, 0 unanswered\n",
                       0},
        DifferenceCase{"NeverReadWholeIsNotSent",
                       R"({"time":"2026-12-17 10:00:00.250","peer":"127.0.0.1","mode":"doorlock",)"
                       R"("request":null,"answer":null,"outcome":"无应答: 请求过长","ms":0})"
                       "\n\n",
                       {"--pace", "recorded"},
                       "0 same, 0 different, 0 unanswered\n",
                       0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadInputCase {
    const char* name;
    std::string transcript; // written to FILE when not empty
    std::vector<std::string> args;
    std::string err; // FILE stands for the transcript's path
};

class ReplayBadInput : public ::testing::TestWithParam<BadInputCase> {};

TEST_P(ReplayBadInput, SendsNothingAndExitsWithTwo) {
    const BadInputCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.File("day.jsonl");
    // An empty transcript means no file is written, which the MissingFile case relies on.
    if (!c.transcript.empty())
        WriteFile(file, c.transcript);
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(arg == "FILE" ? file : arg);
    // Port 9 on loopback: a replay that sent anything would say so.
    args.insert(args.begin(), {"--port", "9"});
    const ProcessResult result = RunProcess(kPmsReplay, args);
    std::string err = c.err;
    for (size_t at = err.find("FILE"); at != std::string::npos; at = err.find("FILE"))
        err.replace(at, 4, file);
    // Standard error must match exactly, and each message starts with the tool's name.
    EXPECT_EQ(err, result.err);
    EXPECT_EQ("", result.out);
    // Exit 2 marks input the tool refuses, which sets it apart from the 0 and 1 of a replay that
    // ran.
    EXPECT_EQ(2, result.exitCode);
}

// Follows the usage errors (no file, bad pace, unknown option) but not errors inside the
// transcript or opening it.
const std::string kTry = "Try 'pms-replay --help' for more information.\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayBadInput,
    ::testing::Values(
        BadInputCase{"NotJson",
                     Entry(kRead, kEmptyCard) + "hello\n",
                     {"FILE"},
                     "pms-replay: FILE:2: not a transcript entry: not a JSON object at column 1\n"},
        BadInputCase{"NoRequest",
                     R"({"time":"2026-12-17 10:00:00.250","mode":"police","answer":null})"
                     "\n",
                     {"FILE"},
                     "pms-replay: FILE:1: not a transcript entry: no \"request\"\n"},
        BadInputCase{"UnknownMode",
                     R"({"time":"2026-12-17 10:00:00.250","mode":"pbx","request":"","answer":null})"
                     "\n",
                     {"FILE"},
                     "pms-replay: FILE:1: not a transcript entry: no known \"mode\"\n"},
        BadInputCase{"BadBytes",
                     R"({"time":"2026-12-17 10:00:00.250","mode":"police","request":"",)"
                     R"("requestBytes":"3g","answer":null})"
                     "\n",
                     {"FILE"},
                     "pms-replay: FILE:1: not a transcript entry: \"requestBytes\" is not "
                     "hexadecimal\n"},
        BadInputCase{"MissingFile",
                     "",
                     {"FILE"},
                     "pms-replay: FILE: cannot open: No such file or directory\n"},
        BadInputCase{"NoFile", "", {}, "pms-replay: no transcript file given\n" + kTry},
        BadInputCase{"BadPace",
                     "",
                     {"--pace", "slow", "FILE"},
                     "pms-replay: pace must be 'recorded' or 'fast', not 'slow'\n" + kTry},
        BadInputCase{"UnknownOption",
                     "",
                     {"--speed", "1", "FILE"},
                     "pms-replay: unknown option '--speed'\n" + kTry}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PmsReplay, HelpTellsTheUsageAndTheSummary) {
    const ProcessResult result = RunProcess(kPmsReplay, {"--help"});
    EXPECT_EQ(0, result.exitCode);
    // Help goes to standard output with exit 0 and must quote the summary format.
    EXPECT_TRUE(result.out.starts_with("Usage: pms-replay ")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("\"N same, M different, K unanswered\""));
    EXPECT_EQ("", result.err);
}

} // namespace
