// Loading device adapters from beside the program: the simulated adapters
// and adapters that misbehave, built for these tests.
#include "device/AdapterLibrary.h"
#include "log/LogFile.h"
#include "support/Adapters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

using namespace testing_support;

std::string Broken(const char* fault) {
    return std::string(BROKEN_ADAPTERS_DIR) + "libbroken-" + fault + ".so";
}

// Fixture with a temporary directory standing in for the program's directory. Its log's clock is
// fixed at `now`, so the expected log bytes can be built exactly.
class AdapterTest : public testing::Test {
protected:
    // A door-lock device on `library` installed in the directory as
    // libdoorlock.so (none installed when empty).
    std::shared_ptr<TAdapterDevice> Device(const std::string& library,
                                           const TAdapterKind& kind = TDoorlockAdapter::Kind(),
                                           const char* name = "libdoorlock.so") {
        const std::string path = dir.File(name);
        // Removing the file first lets a test install a library over one already there, since
        // copy_file fails by default when the target exists.
        if (!library.empty()) {
            std::filesystem::remove(path);
            std::filesystem::copy_file(library, path);
        }
        // Each device reads and writes its settings in Option.ini in the same directory, and logs
        // to test.LOG through the shared log.
        return std::make_shared<TAdapterDevice>(kind, path, dir.File("Option.ini"), log);
    }
    std::string Log() const { return ReadFile(dir.File("test.LOG")); }
    // Builds the expected log contents for these messages with LogBytes, stamped with the fixed
    // time `now`.
    std::string Logged(const std::vector<std::string>& utf8Messages) const {
        return LogBytes(now, utf8Messages);
    }

    TempDir dir;
    TDateTime now = At(2026, 12, 17, 10);
    std::shared_ptr<TLogFile> log =
        std::make_shared<TLogFile>(dir.File("test.LOG"), std::make_shared<FixedClock>(now));
};

// One library the loader must refuse, with the reason it should log.
struct RefusalRow {
    const char* name;
    std::string library; // empty: nothing installed
    std::string reason; // after "门锁设备库未加载: ", the path first when it begins with ':'
};

class AdapterRefusalTest : public AdapterTest, public testing::WithParamInterface<RefusalRow> {};

// Every call on a refused device fails and leaves its output untouched, and no settings are
// offered. Although four calls are made, the log holds only one line.
TEST_P(AdapterRefusalTest, LeavesTheSlotEmptyAndSaysWhyOnce) {
    const RefusalRow& row = GetParam();
    TDoorlockAdapter encoder(Device(row.library), {});
    std::int64_t cardNo = 0;
    EXPECT_FALSE(encoder.Device().Present());
    EXPECT_FALSE(encoder.IssueCard("R1", "00", "01", "01", "G", 1, 1, 2, 2, false, cardNo));
    EXPECT_FALSE(encoder.ReadCard(cardNo));
    EXPECT_FALSE(encoder.EraseCard());
    EXPECT_EQ(0, cardNo);
    EXPECT_TRUE(encoder.Device().Settings().empty());
    // The loader's own messages begin with the library's path.
    const std::string reason =
        row.reason.starts_with(":") ? dir.File("libdoorlock.so") + row.reason : row.reason;
    EXPECT_EQ(Logged({"门锁设备库未加载: " + reason}), Log());
}

// The rows cover: nothing installed, an interface version other than 1, a missing function, and a
// file that is no ELF library. They also cover three invalid setting declarations: a name
// containing "]" and a line break, a choice default not among its choices, and an integer default
// of 0 against a range of 1200 to 115200.
INSTANTIATE_TEST_SUITE_P(
    Rows, AdapterRefusalTest,
    testing::Values(
        RefusalRow{"Missing", "", ": cannot open shared object file: No such file or directory"},
        RefusalRow{"WrongVersion", Broken("wrong-version"), "接口版本为 2，本程序需要 1"},
        RefusalRow{"MissingSymbol", Broken("missing-symbol"), "缺少函数 ih_doorlock_erase_card"},
        RefusalRow{"NotALibrary", CLIENT_DB_FILE, ": invalid ELF header"},
        RefusalRow{"SettingNameNoKey", Broken("bad-setting-name"), "设置名无效: Port]\r\nPassword"},
        RefusalRow{"DefaultNoChoice", Broken("bad-choice-default"),
                   "设置默认值无效: PortName=COM9"},
        RefusalRow{"DefaultOutOfRange", Broken("bad-integer-default"),
                   "设置默认值无效: BaudRate=0"}),
    RowName());

TEST_F(AdapterTest, AMemberDeviceLackingAFunctionIsRefusedToo) {
    // The member-card kind checks its own set of functions, so a missing ih_member_beep refuses
    // it. ReadCard then leaves cardNo at its marker value "x".
    TMemberAdapter device(
        Device(Broken("missing-symbol"), TMemberAdapter::Kind(), "libmembercard.so"), {});
    std::string cardNo = "x", password, expireDate, guestName, score;
    EXPECT_FALSE(device.ReadCard(true, cardNo, password, expireDate, guestName, score, -1));
    EXPECT_EQ("x", cardNo);
    EXPECT_EQ(Logged({"会员卡设备库未加载: 缺少函数 ih_member_beep"}), Log());
}

TEST_F(AdapterTest, ALibraryInstalledLaterIsPickedUpWithoutARestart) {
    // The library arrives only after a refused call. The next call loads it without a new device,
    // and the log records the refusal followed by the load.
    TDoorlockAdapter encoder(Device(""), {});
    std::int64_t cardNo = 0;
    EXPECT_FALSE(encoder.ReadCard(cardNo));
    std::filesystem::copy_file(SIM_DOORLOCK_PATH, dir.File("libdoorlock.so"));
    EXPECT_TRUE(encoder.IssueCard("R1", "00", "01", "01", "G", 1, 1, 2, 2, false, cardNo));
    // 1000001 is the first card number the simulated door-lock adapter issues.
    EXPECT_EQ(1000001, cardNo);
    EXPECT_EQ(Logged({"门锁设备库未加载: " + dir.File("libdoorlock.so") +
                          ": cannot open shared object file: No such file or directory",
                      "门锁设备库已加载: " + dir.File("libdoorlock.so")}),
              Log());
}

TEST_F(AdapterTest, AFailedCallLogsTheAdaptersReasonAndSetsNoCardNumber) {
    // The failing adapter writes 77 into the card number while reporting failure. cardNo staying 0
    // shows that the host takes no output from a failed call; each failure logs the call's name
    // with the adapter's reason.
    TDoorlockAdapter encoder(Device(Broken("failing")), {});
    std::int64_t cardNo = 0;
    EXPECT_FALSE(encoder.IssueCard("R1", "00", "01", "01", "G", 1, 1, 2, 2, false, cardNo));
    EXPECT_EQ(0, cardNo);
    encoder.Beep();
    EXPECT_EQ(Logged({"门锁设备 IssueCard 失败: 卡机无响应", "门锁设备 Beep 失败: 卡机无响应"}),
              Log());
}

// The overlong adapter fills every output buffer to its last byte with no NUL. Each string
// therefore comes back as kTextSize - 1 bytes.
TEST_F(AdapterTest, OverlongOutputsAreCutToTheBufferNeverPastIt) {
    TMemberAdapter device(Device(Broken("overlong"), TMemberAdapter::Kind(), "libmembercard.so"),
                          {});
    std::string cardNo, password, expireDate, guestName, score;
    EXPECT_TRUE(device.ReadCard(true, cardNo, password, expireDate, guestName, score, -1));
    const size_t fit = TAdapterLibrary::kTextSize - 1;
    EXPECT_EQ(std::string(fit, 'A'), cardNo);
    EXPECT_EQ(std::string(fit, 'P'), password);
    EXPECT_EQ(std::string(fit, '9'), score);
    EXPECT_EQ(fit, expireDate.size());
    std::string names;
    // The guest name is filled with a two-byte character, so fit / 2 whole characters survive. For
    // example, a fit of 7 keeps 3 characters, 6 bytes, and drops the lone lead byte at the end.
    for (size_t i = 0; i < fit / 2; ++i)
        names += Gbk("张");
    EXPECT_EQ(names, guestName) << "the half character at the end goes";

    // Loading the library directly, with the member prefix and function list, gives access to
    // LastError, which is cut to the same length.
    TAdapterLibrary library(dir.File("libmembercard.so"), "ih_member_",
                            TMemberAdapter::Kind().Functions);
    EXPECT_EQ(std::string(fit, 'E'), library.LastError());
}

struct OutputTextRow {
    const char* name;
    std::string buffer;
    std::string text;
};

class OutputTextTest : public testing::TestWithParam<OutputTextRow> {};

// Comparing hex forms makes a failure show the exact bytes.
TEST_P(OutputTextTest, ReadsUpToTheFirstNulWithinTheBuffer) {
    const OutputTextRow& row = GetParam();
    EXPECT_EQ(Hex(row.text),
              Hex(TAdapterLibrary::OutputText(row.buffer.data(),
                                              static_cast<std::uint32_t>(row.buffer.size()))));
}

// In the full buffer "a\xD5\xC5\xD5\xC5", dropping the last byte leaves a lone lead byte at the
// end, which goes too, leaving "a" and one whole character. A buffer of size 0 gives empty text.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutputTextTest,
    testing::Values(OutputTextRow{"Empty", std::string(4, '\0'), ""},
                    OutputTextRow{"UpToTheNul", std::string("ab\0cd", 5), "ab"},
                    OutputTextRow{"FullBufferLosesItsLastByte", "abcd", "abc"},
                    OutputTextRow{"WholeDoubleByteKept", std::string("\xD5\xC5x\0", 4),
                                  "\xD5\xC5x"},
                    OutputTextRow{"HalfDoubleByteDropped", "a\xD5\xC5\xD5\xC5", "a\xD5\xC5"},
                    OutputTextRow{"NoBuffer", "", ""}),
    RowName());

TEST_F(AdapterTest, CallsIntoOneDeviceNeverOverlap) {
    const std::string trace = dir.File("trace.txt");
    const std::string gate = dir.File("gate");
    // The slow adapter appends "enter" and "leave" to the trace file and, in a read, waits until
    // the gate file exists.
    setenv("BROKEN_ADAPTER_TRACE", trace.c_str(), 1);
    setenv("BROKEN_ADAPTER_GATE", gate.c_str(), 1);
    TDoorlockAdapter encoder(Device(Broken("slow")), {});
    std::thread first([&] {
        std::int64_t cardNo = 0;
        encoder.ReadCard(cardNo);
    });
    // Waiting for the first "enter" ensures the first read is inside the adapter before the second
    // read starts, so the second read must wait behind it.
    while (ReadFile(trace).empty())
        std::this_thread::yield(); // the first read is inside the adapter
    std::thread second([&] {
        std::int64_t cardNo = 0;
        encoder.ReadCard(cardNo);
    });
    // Creating the gate lets the blocked read finish. Overlapping calls would show two "enter"
    // lines before a "leave".
    WriteFile(gate, "");
    first.join();
    second.join();
    unsetenv("BROKEN_ADAPTER_TRACE");
    unsetenv("BROKEN_ADAPTER_GATE");
    EXPECT_EQ("enter\nleave\nenter\nleave\n", ReadFile(trace));
}

TEST_F(AdapterTest, SettingsAreDeclaredStoredAndHandedOverAtLoadAndChange) {
    const std::string trace = dir.File("trace.txt");
    setenv("DOORLOCK_SIM_TRACE", trace.c_str(), 1);
    // PortName is absent from the section, so it takes its default COM1, while HotelCode A8 is
    // kept as stored.
    WriteFile(dir.File("Option.ini"), "[DoorlockDevice]\r\nBaudRate=300\r\nHotelCode=A8\r\n");
    auto device = Device(SIM_DOORLOCK_PATH);
    const std::vector<TAdapterSetting> settings = device->Settings();
    // The simulated adapter declares three settings: a choice among four ports, an integer from
    // 1200 to 115200, and a text.
    ASSERT_EQ(3u, settings.size());
    EXPECT_EQ("PortName", settings[0].Name);
    EXPECT_EQ(Gbk("端口"), settings[0].Label);
    EXPECT_EQ(IH_SETTING_CHOICE, settings[0].Kind);
    EXPECT_EQ((std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}), settings[0].Choices);
    EXPECT_EQ(IH_SETTING_INTEGER, settings[1].Kind);
    EXPECT_EQ(1200, settings[1].Minimum);
    EXPECT_EQ(115200, settings[1].Maximum);
    EXPECT_EQ(IH_SETTING_TEXT, settings[2].Kind);
    // 300 is below the declared minimum: the default applies.
    EXPECT_EQ((std::vector<std::string>{"COM1", "9600", "A8"}), device->StoredValues());

    std::string error;
    // Accepted values are written into the section: keys already present are replaced in place,
    // the new PortName is added after them, and text is stored in GBK.
    EXPECT_TRUE(device->ChangeSettings({"COM3", "19200", Gbk("大堂")}, error));
    EXPECT_EQ(Gbk("[DoorlockDevice]\r\nBaudRate=19200\r\nHotelCode=大堂\r\nPortName=COM3\r\n"),
              ReadFile(dir.File("Option.ini")));
    device.reset(); // a restart reads what was stored
    EXPECT_EQ((std::vector<std::string>{"COM3", "19200", Gbk("大堂")}),
              Device(SIM_DOORLOCK_PATH)->StoredValues());
    unsetenv("DOORLOCK_SIM_TRACE");
    // The simulated adapter records each ApplySettings call: once at the first load with the
    // stored values, once on the change, and once when the device made after the reset loads
    // again.
    EXPECT_EQ("ApplySettings PortName=COM1|BaudRate=9600|HotelCode=A8 -> 1\n"
              "ApplySettings PortName=COM3|BaudRate=19200|HotelCode=大堂 -> 1\n"
              "ApplySettings PortName=COM3|BaudRate=19200|HotelCode=大堂 -> 1\n",
              ReadFile(trace));
}

struct BadValuesRow {
    const char* name;
    std::vector<std::string> values;
    // The error names the setting by its label, not its key.
    std::string setting; // the label of the setting named in the reason
};

class AdapterBadValuesTest : public AdapterTest,
                             public testing::WithParamInterface<BadValuesRow> {};

// Option.ini holds only another section. After the refused values it must still be byte for byte
// as written, and the adapter has only been handed the defaults at load.
TEST_P(AdapterBadValuesTest, AreNeitherStoredNorHandedOver) {
    const BadValuesRow& row = GetParam();
    const std::string trace = dir.File("trace.txt");
    setenv("DOORLOCK_SIM_TRACE", trace.c_str(), 1);
    const std::string ini = "[SysOption]\r\nPolicePortNo=0\r\n";
    WriteFile(dir.File("Option.ini"), ini);
    auto device = Device(SIM_DOORLOCK_PATH);
    std::string error;
    EXPECT_FALSE(device->ChangeSettings(row.values, error));
    unsetenv("DOORLOCK_SIM_TRACE");
    EXPECT_EQ(Gbk("设置值无效: " + row.setting), error);
    EXPECT_EQ(ini, ReadFile(dir.File("Option.ini")));
    EXPECT_EQ("ApplySettings PortName=COM1|BaudRate=9600|HotelCode=0001 -> 1\n", ReadFile(trace));
}

// The rows are values Option.ini could not read back unchanged, numbers that are blank, out of
// range or not numbers, a port outside the choices, and two values given for three settings.
INSTANTIATE_TEST_SUITE_P(
    Rows, AdapterBadValuesTest,
    testing::Values(
        BadValuesRow{"LineBreakInText", {"COM1", "9600", "A1\r\nPassword=x"}, "酒店编号"},
        BadValuesRow{"NulInText", {"COM1", "9600", std::string("A1\0B", 4)}, "酒店编号"},
        // What Option.ini would not give back as it was written:
        BadValuesRow{"LongerThanARead", {"COM1", "9600", std::string(2048, 'A')}, "酒店编号"},
        BadValuesRow{"BlankAtTheStart", {"COM1", "9600", " A1"}, "酒店编号"},
        BadValuesRow{"BlankAtTheEnd", {"COM1", "9600", "A1 "}, "酒店编号"},
        BadValuesRow{"InDoubleQuotes", {"COM1", "9600", "\"A1\""}, "酒店编号"},
        BadValuesRow{"InSingleQuotes", {"COM1", "9600", "'A1'"}, "酒店编号"},
        BadValuesRow{"BlankNumber", {"COM1", " 9600", "A1"}, "波特率"},
        BadValuesRow{"BelowTheMinimum", {"COM1", "300", "A1"}, "波特率"},
        BadValuesRow{"NotANumber", {"COM1", "fast", "A1"}, "波特率"},
        BadValuesRow{"NotAChoice", {"COM9", "9600", "A1"}, "端口"},
        BadValuesRow{"ValueMissing", {"COM1", "9600"}, "酒店编号"}),
    RowName());

// The picky adapter declares only BaudRate and refuses 1200. The error is the adapter's own reason
// text, and the stored 19200 stays.
TEST_F(AdapterTest, ValuesTheAdapterRefusesAreNotStored) {
    const std::string ini = "[DoorlockDevice]\r\nBaudRate=19200\r\n";
    WriteFile(dir.File("Option.ini"), ini);
    auto device = Device(Broken("picky"));
    std::string error;
    EXPECT_FALSE(device->ChangeSettings({"1200"}, error));
    EXPECT_EQ(Gbk("不支持的波特率"), error);
    EXPECT_EQ(ini, ReadFile(dir.File("Option.ini")))
        << "what it refused is never handed over again";
    device.reset(); // a restart hands over what was stored
    EXPECT_EQ(std::vector<std::string>{"19200"}, Device(Broken("picky"))->StoredValues());

    // A value the adapter accepts replaces the stored one. Neither the refusal nor the change adds
    // anything to the log.
    EXPECT_TRUE(Device(Broken("picky"))->ChangeSettings({"38400"}, error));
    EXPECT_EQ("[DoorlockDevice]\r\nBaudRate=38400\r\n", ReadFile(dir.File("Option.ini")));
    EXPECT_EQ(Logged({}), Log());
}

} // namespace
