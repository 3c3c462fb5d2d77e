// The program itself, as an installer and a PMS meet it: its command line,
// and its requests served from a directory of its own over real sockets.
#include "common/FileUtil.h"
#include "common/TextCodec.h"
#include "police/CardText.h"
#include "police/Guest.h"
#include "support/ChildProcess.h"
#include "support/PmsClient.h"
#include "support/RunProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using namespace testing_support;

// The usage as --help prints it.
std::string Usage() {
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
    EXPECT_EQ(row.errStart.empty() ? "" : row.errStart + Usage(), result.err);
}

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

// The log's entries without their time stamps, in UTF-8.
std::string LogWithoutStamps(const std::string& dir) {
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".LOG")
            log += ReadFile(entry.path().string());
    static const std::regex stamp("(^|\n)\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    return text::GbkToUtf8(std::regex_replace(log, stamp, "$1"));
}

// A directory holding a copy of the program, its libraries, an empty
// Client.db and an Option.ini whose ports are chosen by the system.
class ProgramDir {
public:
    ProgramDir() {
        Copy(INTERFACE_HOST_PATH);
        Copy(TERMB_LIBRARY_PATH);
        Copy(CLIENT_DB_PATH);
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=0\r\nDoorlockPortNo=0\r\nMemberPortNo=0\r\n");
        // As the program leaves them, so that it has nothing to tighten.
        for (const char* name : {"Option.ini", "Client.db"})
            std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    }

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
    RunningProgram(const ProgramDir& programDir, const std::vector<std::string>& args,
                   std::vector<std::string> environment = {})
        : process(programDir.Program(), args, programDir.dir.Path(), WithOffscreen(environment)) {}

    static std::vector<std::string> WithOffscreen(std::vector<std::string> environment) {
        environment.push_back("QT_QPA_PLATFORM=offscreen");
        return environment;
    }

    std::string Ask(std::string_view utf8Request) {
        if (port == 0)
            port = process.ListeningPort();
        if (port == 0)
            return "(not listening) " + process.Err();
        return SendToHost(port, Wire(utf8Request));
    }

    ChildProcess process;
    int port = 0;
};

TEST(Program, WithoutArgumentsServesThePoliceInterface) {
    ProgramDir dir;
    RunningProgram program(dir, {}, {"TERMB_SIM_CARD=" SAMPLE_CARD_PATH});
    const std::string guest = GuestToXml(ParseCardText(*fileutil::ReadWholeFile(SAMPLE_CARD_PATH)));
    const std::string answer = "<PoliceResponse>" + text::GbkToUtf8(guest) + "</PoliceResponse>";
    EXPECT_EQ(Wire(answer), program.Ask("<PoliceRequest/>"));
    EXPECT_EQ(0, program.process.Stop());
    EXPECT_EQ("收到消息: \r\n<PoliceRequest/>\r\n返回结果: \r\n" + answer + "\r\n",
              LogWithoutStamps(dir.dir.Path()));
}

TEST(Program, WithADataDirectoryKeepsItsFilesThereAndMakesAnOwnerOnlyClientDb) {
    ProgramDir dir;
    std::filesystem::remove(dir.dir.File("Client.db"));
    std::filesystem::rename(dir.dir.File("Option.ini"), dir.data.File("Option.ini"));
    RunningProgram program(dir, {"--data-dir", dir.data.Path()},
                           {"TERMB_SIM_CARD=" SAMPLE_CARD_PATH});
    EXPECT_TRUE(program.Ask("<PoliceRequest/>").starts_with("<PoliceResponse><Guest>"));
    EXPECT_EQ(0, program.process.Stop());
    EXPECT_EQ(".child-err .child-out interface-host libtermb.so", ListDir(dir.dir.Path()));
    const std::string listed = ListDir(dir.data.Path());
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
    const ProcessResult result = RunProcess(dir.Program(), {"--data-dir", dir.data.File("file")});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("interface-host: data directory " + dir.data.File("file") + ": Not a directory\n",
              result.err);
}

} // namespace
