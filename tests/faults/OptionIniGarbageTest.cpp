// Option.ini holding binary garbage: every setting takes its default, the
// program starts and serves, and an in-place edit (the scanner port, the
// password) keeps every other byte of the file.

#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/HeadlessHost.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

using namespace testing_support;

// Reproducible bytes of every value but the line breaks; with `lines`, in
// lines of 37 bytes, each ended by CR LF.
std::string Garbage(size_t size, bool lines) {
    std::string bytes;
    std::uint32_t state = 2463534242u;
    while (bytes.size() < size || (lines && !bytes.ends_with("\r\n"))) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const char byte = static_cast<char>(state & 0xFF);
        if (byte != '\r' && byte != '\n')
            bytes += byte;
        if (lines && bytes.size() % 39 == 37)
            bytes += "\r\n";
    }
    return bytes;
}

// Notepad's "Unicode": UTF-16 with its byte-order mark.
std::string Utf16File(std::string_view ascii) {
    std::string bytes = "\xFF\xFE";
    for (const char c : ascii)
        bytes += std::string{c, '\0'};
    return bytes;
}

struct GarbageRow {
    const char* name;
    std::string content;
    // The file once the scanner port is set to USB2 in place.
    std::string afterPortEdit;
};

void PrintTo(const GarbageRow& row, std::ostream* out) {
    *out << row.name;
}

const std::string kPortSection = "[DoorlockOption]\r\nPortName=USB2\r\n";

// Every setting, readably.
std::string Settings(const TSysOption& options) {
    std::ostringstream text;
    text << "ports " << options.DoorlockPortNo << " " << options.PolicePortNo << " "
         << options.MemberPortNo << " " << options.ScanPortNo << ", delays " << options.DelayMinutes
         << " " << options.DelayMinutes2 << ", flags " << options.UseNativeDoorlockDb
         << options.SaveDoorlockRecord << options.MaskGuestData << options.RemoveCardFile
         << ", peers '" << options.AllowedPeers << "', timeout " << options.RequestTimeoutSeconds
         << ", store '" << options.RecordStore << "', retention " << options.LogRetentionDays << " "
         << options.RecordRetentionDays << ", default password "
         << options.PasswordMatches(TSysOption::DefaultPassword());
    return text.str();
}

class OptionIniGarbageTest : public testing::TestWithParam<GarbageRow> {
protected:
    OptionIniGarbageTest() { WriteOwnerFile(path_, GetParam().content); }

    TempDir dir_;
    const std::string path_ = dir_.File("Option.ini");
};

TEST_P(OptionIniGarbageTest, EverySettingTakesItsDefault) {
    TSysOption defaults(dir_.File("missing.ini"));
    defaults.Load();
    TSysOption options(path_);
    options.Load();
    EXPECT_EQ(Settings(defaults), Settings(options));
    TOption port(path_);
    port.Load();
    EXPECT_EQ("COM1", port.PortName());
    EXPECT_EQ(GetParam().content, ReadFile(path_)); // reading writes nothing
}

TEST_P(OptionIniGarbageTest, TheScannerPortIsWrittenInPlaceKeepingEveryOtherByte) {
    TOption port(path_);
    port.Load();
    port.SetPortName("USB2");
    port.Save();
    EXPECT_EQ(Hex(GetParam().afterPortEdit), Hex(ReadFile(path_)));
}

TEST_P(OptionIniGarbageTest, ANewPasswordIsSavedAndReadBackWithTheGarbageLeftAsItWas) {
    TSysOption options(path_);
    options.Load();
    options.SetPassword("new secret");
    options.Save();
    const std::string saved = ReadFile(path_);
    // The garbage holds no section of the settings: they follow it whole.
    EXPECT_EQ(Hex(GetParam().content), Hex(saved.substr(0, GetParam().content.size())));
    TSysOption again(path_);
    again.Load();
    EXPECT_TRUE(again.PasswordMatches("new secret"));
    EXPECT_EQ(8885, again.PolicePortNo);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OptionIniGarbageTest,
    testing::Values(
        GarbageRow{"RandomBytesWithoutLineBreaks", Garbage(4096, false),
                   Garbage(4096, false) + "\r\n" + kPortSection},
        GarbageRow{"RandomLines", Garbage(4096, true), Garbage(4096, true) + kPortSection},
        GarbageRow{"NulBytes", std::string(1024, '\0'),
                   std::string(1024, '\0') + "\r\n" + kPortSection},
        GarbageRow{"UnclosedSectionNames",
                   "[SysOption\nPolicePortNo=9000\n[Door\x01lockOption]x\nPortName=COM3\n",
                   "[SysOption\nPolicePortNo=9000\n[Door\x01lockOption]x\nPortName=COM3\n"
                   "[DoorlockOption]\nPortName=USB2\n"},
        GarbageRow{"Utf16", Utf16File("[SysOption]\r\nPolicePortNo=9000\r\n"),
                   // Its lines end in LF (each CR is followed by a NUL), the last
                   // one, a lone NUL, in nothing.
                   Utf16File("[SysOption]\r\nPolicePortNo=9000\r\n") +
                       "\n[DoorlockOption]\nPortName=USB2\n"}),
    RowName());

// The program started on such a file (with a port of the system's choice
// after the garbage, so that tests never meet on a fixed port).
TEST(ProgramOnAGarbageOptionIni, StartsServesAndLeavesTheFileAsItWas) {
    TempDir dir;
    const std::string program = CopyProgramInto(dir.Path(), INTERFACE_HOST_PATH);
    CopyInto(dir.Path(), TERMB_LIBRARY_PATH);
    const std::string content = Garbage(4096, true) + "[SysOption]\r\nPolicePortNo=0\r\n";
    WriteOwnerFile(dir.File("Option.ini"), content);
    HeadlessHost host(program, {}, dir.Path(), {"TERMB_SIM_CARD="});
    EXPECT_EQ(Wire("<PoliceResponse></PoliceResponse>"), host.Ask("<PoliceRequest/>"));
    EXPECT_EQ(0, host.process.Stop());
    EXPECT_EQ(Hex(content), Hex(ReadFile(dir.File("Option.ini"))));
}

} // namespace
