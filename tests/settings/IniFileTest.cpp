/*
 * Checks TIniFile: integer parsing, section and key lookup that ignores letter case, the length
 * cap on text reads, and writes that change only the affected lines. UpdateFile goes through a
 * temporary file that is for its owner only before it takes the file's place. A write it cannot
 * make raises runtime_error naming the path. ReadsBackAsWritten is checked against a real write
 * and read of each value.
 */
#include "settings/IniFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

struct IntegerCase {
    const char* name;
    const char* value;
    std::optional<int> expected;
};

class IniInteger : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IniInteger, FollowsTheIntegerRule) {
    EXPECT_EQ(GetParam().expected, TIniFile::ParseInteger(GetParam().value));
}

// Decimal takes an optional sign. Hex follows 0x, 0X or $, and any 32 hex bits are taken as a
// signed int, so all ones give -1. A decimal beyond 2147483647, a bare prefix, trailing text or a
// second sign gives no value.
INSTANTIATE_TEST_SUITE_P(Values, IniInteger,
                         ::testing::Values(IntegerCase{"Decimal", "8885", 8885},
                                           IntegerCase{"Negative", "-10", -10},
                                           IntegerCase{"Plus", "+7", 7},
                                           IntegerCase{"HexLower0x", "0x22B5", 8885},
                                           IntegerCase{"HexUpper0X", "0X22b5", 8885},
                                           IntegerCase{"HexDollar", "$22B5", 8885},
                                           IntegerCase{"HexAllBitsIsMinusOne", "0xFFFFFFFF", -1},
                                           IntegerCase{"Largest", "2147483647", 2147483647},
                                           IntegerCase{"TooLarge", "2147483648", std::nullopt},
                                           IntegerCase{"Word", "abc", std::nullopt},
                                           IntegerCase{"Yes", "yes", std::nullopt},
                                           IntegerCase{"Empty", "", std::nullopt},
                                           IntegerCase{"PrefixOnly", "0x", std::nullopt},
                                           IntegerCase{"TrailingText", "12ab", std::nullopt},
                                           IntegerCase{"DoubleSign", "--1", std::nullopt}),
                         RowName());

// Lines starting with ; are skipped and blanks round keys and values are dropped. A surrounding
// pair of double quotes is removed. An empty value comes back empty rather than as the default,
// and a key is found only in its own section.
TEST(IniFile, ReadsKeysBySectionIgnoringLetterCaseAndBlanks) {
    TempDir dir;
    WriteFile(dir.File("a.ini"), "; comment=1\r\n[SysOption]\r\n  policeportno = 9000 \r\n"
                                 "Password=\r\nName=\"quoted\"\r\n[Other]\r\nPolicePortNo=1\r\n");
    const TIniFile ini(dir.File("a.ini"));
    EXPECT_EQ(9000, ini.ReadInteger("SYSOPTION", "PolicePortNo", 8885));
    EXPECT_EQ("", ini.ReadString("SysOption", "Password", "default"));
    EXPECT_EQ("quoted", ini.ReadString("SysOption", "Name", ""));
    EXPECT_EQ("default", ini.ReadString("SysOption", "Missing", "default"));
    EXPECT_EQ(1, ini.ReadInteger("Other", "PolicePortNo", 0));
    EXPECT_EQ(5, ini.ReadInteger("Absent", "PolicePortNo", 5));
}

// 3000 bytes are written, but only 2047 come back.
TEST(IniFile, TextValuesStopAt2047Bytes) {
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[S]\nK=" + std::string(3000, 'x') + "\n");
    EXPECT_EQ(std::string(2047, 'x'), TIniFile(dir.File("a.ini")).ReadString("S", "K", ""));
}

// A changed key is rewritten where it stands. A new key goes after the last key of its section,
// before the blank line, and a new section is added at the end. Untouched lines keep their blanks
// and CRLF endings, and WriteBool stores true as 1.
TEST(IniFile, WritesInPlaceKeepingEveryOtherLineByteForByte) {
    TempDir dir;
    const std::string original = "; settings\r\n[SysOption]\r\nPolicePortNo=9000\r\n"
                                 "Custom = keep  me \r\n\r\n[DoorlockOption]\r\nPortName=USB2\r\n";
    WriteFile(dir.File("a.ini"), original);
    TIniFile ini(dir.File("a.ini"));
    ini.WriteInteger("SysOption", "PolicePortNo", 8885);
    ini.WriteInteger("SysOption", "MemberPortNo", 8883);
    ini.WriteBool("New", "Flag", true);
    ini.UpdateFile();
    EXPECT_EQ("; settings\r\n[SysOption]\r\nPolicePortNo=8885\r\nCustom = keep  me \r\n"
              "MemberPortNo=8883\r\n\r\n[DoorlockOption]\r\nPortName=USB2\r\n[New]\r\nFlag=1\r\n",
              ReadFile(dir.File("a.ini")));
}

// A missing file is created with CRLF endings and mode 0600.
TEST(IniFile, CreatesAMissingFileForItsOwnerOnly) {
    TempDir dir;
    TIniFile ini(dir.File("new.ini"));
    ini.WriteString("DoorlockOption", "PortName", "COM2");
    ini.UpdateFile();
    EXPECT_EQ("[DoorlockOption]\r\nPortName=COM2\r\n", ReadFile(dir.File("new.ini")));
    struct stat info {};
    ASSERT_EQ(0, stat(dir.File("new.ini").c_str(), &info));
    // Only the permission bits are compared, not the file type.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

// The kernel reports every change of a file's mode with the file's name at
// that moment: none may name the temporary file, which holds the new
// settings (the password hash among them) before it takes the file's place.
TEST(IniFile, TheTemporaryFileOfAWriteIsForItsOwnerOnly) {
    TempDir dir;
    const std::string path = dir.File("Option.ini");
    WriteFile(path, "[SysOption]\r\nPolicePortNo=9000\r\n");
    ASSERT_EQ(0, chmod(path.c_str(), 0644));
    // Non-blocking, so the read loop below ends once the queued events are used up.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watches the directory for files created in it and for attribute changes, which include mode
    // changes.
    ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_CREATE | IN_ATTRIB), 0);

    TIniFile ini(path);
    ini.WriteString("SysOption", "Password", "$argon2id$hash");
    ini.UpdateFile();

    std::vector<std::string> created, modeChanged;
    // Aligned so events can be read in place from the buffer.
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            (event->mask & IN_CREATE ? created : modeChanged).emplace_back(event->name);
            // Each event is followed by a name of len bytes, so the next event starts after both.
            at += sizeof(inotify_event) + event->len;
        }
    close(watch);
    // Exactly one file is reported as created, named after the settings file with a suffix. The
    // settings file itself is never reported as created.
    ASSERT_EQ(1u, created.size());
    EXPECT_TRUE(created[0].starts_with("Option.ini.")) << created[0];
    for (const std::string& name : modeChanged)
        EXPECT_EQ("Option.ini", name) << "a mode given under the temporary name";
    // The new key is appended to the existing section.
    EXPECT_EQ("[SysOption]\r\nPolicePortNo=9000\r\nPassword=$argon2id$hash\r\n", ReadFile(path));
}

// A file that ends without a line break gets one before the appended key, in the file's own LF
// style.
TEST(IniFile, AFileWithoutFinalLineBreakGetsOneBeforeNewLines) {
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[S]\nA=1");
    TIniFile ini(dir.File("a.ini"));
    ini.WriteString("S", "B", "2");
    ini.UpdateFile();
    EXPECT_EQ("[S]\nA=1\nB=2\n", ReadFile(dir.File("a.ini")));
}

// The directory does not exist, so UpdateFile fails, and the error must contain the full path.
TEST(IniFile, AnUnwritableDirectoryGivesAnErrorNamingTheFile) {
    TempDir dir;
    const std::string path = dir.File("missing-dir/Option.ini");
    TIniFile ini(path);
    ini.WriteString("S", "K", "V");
    try {
        ini.UpdateFile();
        FAIL() << "expected an error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find(path)) << error.what();
    }
}

} // namespace

namespace {

// ReadsBackAsWritten says of a value exactly whether a write and a read give
// it back unchanged.
TEST(IniFile, ReadsBackAsWrittenTellsWhichValuesComeBackTheSame) {
    using testing_support::TempDir;
    // Values around the rules: leading or trailing blanks, quotes at both ends or at one end, a
    // line break, and lengths at and beyond the 2047-byte cap.
    const std::vector<std::string> values{
        "A1",  "",     "a b",    "A'1'", "\"A1",    std::string(2047, 'x'), std::string(2048, 'x'),
        " A1", "A1\t", "\"A1\"", "'A1'", "A\r\nB=1"};
    for (const std::string& value : values) {
        TempDir dir;
        TIniFile written(dir.File("Option.ini"));
        written.WriteString("S", "K", value);
        written.UpdateFile();
        // Each value goes through a fresh file and a new TIniFile, and the predicate must agree
        // with the actual result either way.
        const bool same = TIniFile(dir.File("Option.ini")).ReadString("S", "K", "?") == value;
        EXPECT_EQ(same, TIniFile::ReadsBackAsWritten(value)) << '[' << value.substr(0, 20) << ']';
    }
}

} // namespace
