/*
 * Tests ParseCommandLine through a table of argument lists. Each row gives the expected action and
 * error text, and, when the action is Serve, the interface mode and the data directory. The rows
 * fix several rules. The last --mode wins. The first of --help and --version wins. Any refusal
 * wins over help, even when the bad argument comes after it. Options also take the "--name=value"
 * form. Mode names are case-sensitive, and toolkit-style options such as -platform are refused.
 * Two further tests pin the exact usage text and check ProgramVersion against
 * HOST_PROJECT_VERSION.
 */
#include "host/CommandLine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using testing_support::RowName;
using EAction = TCommandLine::EAction;

// dataDir defaults to nullopt, meaning no --data-dir was given. It is compared only on rows that
// serve.
struct CommandLineRow {
    const char* name;
    std::vector<std::string_view> args;
    EAction action;
    EInterfaceMode mode;
    std::string error;
    std::optional<std::string> dataDir = std::nullopt;
};

class CommandLineTest : public testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLineTest, ReadsTheArguments) {
    const CommandLineRow& row = GetParam();
    const TCommandLine line = ParseCommandLine(row.args);
    // The actions are compared as int, so a mismatch prints two numbers.
    EXPECT_EQ(static_cast<int>(row.action), static_cast<int>(line.Action));
    EXPECT_EQ(row.error, line.Error);
    // Mode and data directory are checked only when the parser serves. For help, version and
    // refusal, the row's mode is not compared.
    if (row.action == EAction::Serve) {
        EXPECT_EQ(row.mode, line.Mode);
        EXPECT_EQ(row.dataDir, line.DataDir);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineTest,
    testing::Values(
        CommandLineRow{"NoArgumentServesPolice", {}, EAction::Serve, imPolice, ""},
        CommandLineRow{"ModeDoorlock", {"--mode", "doorlock"}, EAction::Serve, imDoorlock, ""},
        CommandLineRow{"ModeMember", {"--mode", "member"}, EAction::Serve, imMember, ""},
        CommandLineRow{"ModePolice", {"--mode", "police"}, EAction::Serve, imPolice, ""},
        CommandLineRow{"ModeWithEquals", {"--mode=member"}, EAction::Serve, imMember, ""},
        CommandLineRow{"LastModeCounts",
                       {"--mode", "member", "--mode", "doorlock"},
                       EAction::Serve,
                       imDoorlock,
                       ""},
        CommandLineRow{
            "DataDir", {"--data-dir", "/var/lib/x"}, EAction::Serve, imPolice, "", "/var/lib/x"},
        CommandLineRow{"DataDirWithEquals",
                       {"--data-dir=data", "--mode", "member"},
                       EAction::Serve,
                       imMember,
                       "",
                       "data"},
        CommandLineRow{"DataDirWithoutValue",
                       {"--data-dir"},
                       EAction::Refuse,
                       imPolice,
                       "--data-dir needs a value"},
        CommandLineRow{"Help", {"--help"}, EAction::Help, imPolice, ""},
        CommandLineRow{"Version", {"--version"}, EAction::Version, imPolice, ""},
        CommandLineRow{
            "HelpBeforeAMode", {"--help", "--mode", "member"}, EAction::Help, imPolice, ""},
        CommandLineRow{
            "FirstAnswerCounts", {"--version", "--help"}, EAction::Version, imPolice, ""},
        CommandLineRow{
            "UnknownOption", {"--mood"}, EAction::Refuse, imPolice, "unknown argument '--mood'"},
        CommandLineRow{
            "BareWord", {"doorlock"}, EAction::Refuse, imPolice, "unknown argument 'doorlock'"},
        CommandLineRow{"ToolkitOption",
                       {"-platform", "offscreen"},
                       EAction::Refuse,
                       imPolice,
                       "unknown argument '-platform'"},
        CommandLineRow{"UnknownMode",
                       {"--mode", "Doorlock"},
                       EAction::Refuse,
                       imPolice,
                       "unknown mode 'Doorlock'"},
        CommandLineRow{
            "ModeWithoutValue", {"--mode"}, EAction::Refuse, imPolice, "--mode needs a value"},
        CommandLineRow{
            "HelpWithValue", {"--help=yes"}, EAction::Refuse, imPolice, "--help takes no value"},
        CommandLineRow{"RefusalBeatsHelp",
                       {"--help", "--nope"},
                       EAction::Refuse,
                       imPolice,
                       "unknown argument '--nope'"}),
    RowName());

// The usage text is compared whole. Any change to an option's name or description must be mirrored
// here.
TEST(CommandLine, UsageNamesEveryOption) {
    EXPECT_EQ("usage: interface-host [options]\n"
              "Serves one interface of the hotel's PMS on its TCP port.\n"
              "  --mode doorlock|member|police   interface to serve (default police: the "
              "identity-card scanner)\n"
              "  --data-dir DIR                  keep Option.ini, Client.db, the logs and wz.txt "
              "in DIR (default: the program's directory)\n"
              "  --help                          print this help and exit\n"
              "  --version                       print the version and exit\n",
              UsageText());
}

// The version comes from the HOST_PROJECT_VERSION macro, so this test follows whatever value that
// macro carries.
TEST(CommandLine, VersionIsTheProjectVersion) {
    EXPECT_EQ(HOST_PROJECT_VERSION, ProgramVersion());
}

} // namespace
