/*
 * Tests how CheckDeviceStatus and KnownDeviceStatus turn the device of the selected interface mode
 * into a ready flag and an operator-facing text. For the police mode the scanner is a
 * TCorvanePolice that loads a library from a given path and opens the configured port; for the
 * doorlock and member modes the device is either a fake or an adapter over a TAdapterDevice that
 * loads a library named after the mode. CheckDeviceStatus actively probes, while KnownDeviceStatus
 * only reports the last state the device recorded through IDeviceReadiness, so the tests change
 * libraries, ports and settings between calls to show which result wins. Simulated libraries are
 * steered through environment variables and the working directory.
 */
#include "host/DeviceStatus.h"
#include "device/DoorlockAdapter.h"
#include "device/MemberAdapter.h"
#include "host/HostServices.h"
#include "log/LogFile.h"
#include "police/CorvanePolice.h"
#include "settings/Option.h"
#include "support/FakeDevices.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

// Lets gtest print a failing TDeviceStatus as its flag and text rather than as raw bytes.
void PrintTo(const TDeviceStatus& status, std::ostream* out) {
    *out << (status.Ready ? "ready: " : "not ready: ") << status.Text;
}

namespace {

using namespace testing_support;

// How LibraryPath lays out the scanner library: the simulated library built with the tests, a path
// with no file, or a file that is not a shared library.
enum ELibrary { lbSimulated, lbMissing, lbNoLibrary };

// An encoder that tells a fixed last state of its own.
class ToldDoorlock final : public TBaseDoorlock, public IDeviceReadiness {
public:
    // Every card call fails and Present answers true; only the readiness is meant to be looked at.
    explicit ToldDoorlock(TReadiness last) : last_(std::move(last)) {}
    void ShowOptionDialog() override {}
    void OpenPort() override {}
    void Beep() override {}
    void ClosePort() override {}
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, TDateTime, TDateTime, TDateTime, TDateTime, bool,
                   std::int64_t&) override {
        return false;
    }
    bool ReadCard(std::int64_t&) override { return false; }
    bool EraseCard() override { return false; }
    bool Present() override { return true; }
    // Readiness and LastKnown both hand back the state given at construction, so KnownDeviceStatus
    // sees exactly that state.
    TReadiness Readiness() override { return last_; }
    std::optional<TReadiness> LastKnown() const override { return last_; }

private:
    const TReadiness last_;
};

// When device is false, no Police, Doorlock or Member object is set on the services, so the status
// must come from that missing device alone.
struct StatusCase {
    const char* name;
    EInterfaceMode mode;
    bool device;
    ELibrary library;
    std::string portName;
    TDeviceStatus expected;
};

class DeviceStatusTest : public ::testing::TestWithParam<StatusCase> {
protected:
    // dir is declared before cwd, so the temporary directory exists before the working directory
    // moves into it, and on destruction the old directory is restored before dir is removed.
    DeviceStatusTest() : cwd(dir.Path()) {
        // TERMB_SIM_PORTS is cleared so that a value from the outer environment cannot change
        // which ports open; TERMB_SIM_TRACE points to a file in the temporary directory where the
        // scanner's calls are checked.
        unsetenv("TERMB_SIM_PORTS");
        setenv("TERMB_SIM_TRACE", dir.File("trace.txt").c_str(), 1);
    }
    ~DeviceStatusTest() override { unsetenv("TERMB_SIM_TRACE"); }

    // lbMissing returns a path in the temporary directory without creating anything there.
    std::string LibraryPath(ELibrary library) const {
        switch (library) {
        case lbSimulated:
            return TERMB_LIBRARY_PATH;
        case lbMissing:
            return dir.File("libtermb.so");
        // lbNoLibrary falls out of the switch into the write below, so the path then names a file
        // with text content that cannot be loaded.
        case lbNoLibrary:
            break;
        }
        WriteFile(dir.File("libtermb.so"), "not a library");
        return dir.File("libtermb.so");
    }

    TempDir dir;
    ScopedWorkingDir cwd;
};

TEST_P(DeviceStatusTest, TellsWhetherTheModesDeviceIsReady) {
    const StatusCase& c = GetParam();
    THostServices services;
    services.InterfaceMode = c.mode;
    services.Option = std::make_shared<TOption>(dir.File("Option.ini"));
    services.Option->SetPortName(c.portName);
    services.Log = std::make_shared<TLogFile>(dir.File("test.LOG"),
                                              std::make_shared<FixedClock>(At(2026, 12, 17)));
    // The library path is worked out only when a scanner is built, so lbNoLibrary writes its file
    // only in those cases.
    if (c.device) {
        services.Police =
            std::make_shared<TCorvanePolice>(services.Option, services.Log, LibraryPath(c.library));
        services.Doorlock = std::make_shared<FakeDoorlock>();
        services.Member = std::make_shared<FakeMember>();
    }
    EXPECT_EQ(c.expected, CheckDeviceStatus(services));
    // A status check must not write to the card log; the log file is expected to be empty.
    EXPECT_EQ("", ReadFile(services.Log->FileName())); // a check is no card read
    // Only in the ready scanner case does the check reach the port, and the trace shows that it
    // was opened and then closed again.
    if (c.expected.Ready && c.mode == imPolice) {      // the port is closed again
        EXPECT_EQ("InitComm 0 -> 1\nCloseComm -> 1\n", ReadFile(dir.File("trace.txt")));
    }
}

// COM1 opens in the simulated library and COM3 does not; LPT1 is a name that is not a COM port at
// all, and it gets the same text as a port that fails to open.
INSTANTIATE_TEST_SUITE_P(
    Modes, DeviceStatusTest,
    ::testing::Values(
        StatusCase{"ScannerReady", imPolice, true, lbSimulated, "COM1", {true, "扫描仪就绪: COM1"}},
        StatusCase{"PortDoesNotOpen",
                   imPolice,
                   true,
                   lbSimulated,
                   "COM3",
                   {false, "扫描仪端口无法打开: COM3"}},
        StatusCase{"NoSuchPortName",
                   imPolice,
                   true,
                   lbSimulated,
                   "LPT1",
                   {false, "扫描仪端口无法打开: LPT1"}},
        StatusCase{"LibraryMissing",
                   imPolice,
                   true,
                   lbMissing,
                   "COM1",
                   {false, "扫描仪库未找到: libtermb.so"}},
        StatusCase{"LibraryUnusable",
                   imPolice,
                   true,
                   lbNoLibrary,
                   "COM1",
                   {false, "扫描仪库无法加载: libtermb.so"}},
        StatusCase{"NoPoliceDevice", imPolice, false, lbSimulated, "COM1", {false, "扫描仪未连接"}},
        StatusCase{
            "EncoderPresent", imDoorlock, true, lbSimulated, "COM1", {true, "门锁编码器已连接"}},
        StatusCase{
            "EncoderAbsent", imDoorlock, false, lbSimulated, "COM1", {false, "门锁编码器未连接"}},
        StatusCase{
            "MemberDevicePresent", imMember, true, lbSimulated, "COM1", {true, "会员卡设备已连接"}},
        StatusCase{"MemberDeviceAbsent",
                   imMember,
                   false,
                   lbSimulated,
                   "COM1",
                   {false, "会员卡设备未连接"}}),
    RowName());

struct AdapterStatusCase {
    const char* name;
    EInterfaceMode mode;
    std::string library; // installed under the mode's name; empty: none
    TDeviceStatus expected;
};

class AdapterStatusTest : public ::testing::TestWithParam<AdapterStatusCase> {};

// A TAdapterDevice is built from the adapter kind, the library path, Option.ini and the log, and
// is then wrapped in the mode's adapter; CheckDeviceStatus must load the library to tell why it is
// not ready.
TEST_P(AdapterStatusTest, TellsWhetherTheAdapterLoadsAndWhyNot) {
    const AdapterStatusCase& c = GetParam();
    TempDir dir;
    THostServices services;
    services.InterfaceMode = c.mode;
    services.Log = std::make_shared<TLogFile>(dir.File("test.LOG"),
                                              std::make_shared<FixedClock>(At(2026, 12, 17)));
    const bool doorlock = c.mode == imDoorlock;
    const std::string name = doorlock ? "libdoorlock.so" : "libmembercard.so";
    // An empty library field leaves the mode's library name absent from the directory.
    if (!c.library.empty())
        std::filesystem::copy_file(c.library, dir.File(name));
    const TAdapterKind kind = doorlock ? TDoorlockAdapter::Kind() : TMemberAdapter::Kind();
    auto device = std::make_shared<TAdapterDevice>(kind, dir.File(name), dir.File("Option.ini"),
                                                   services.Log);
    if (doorlock)
        services.Doorlock = std::make_shared<TDoorlockAdapter>(device, nullptr);
    else
        services.Member = std::make_shared<TMemberAdapter>(device, nullptr);
    EXPECT_EQ(c.expected, CheckDeviceStatus(services));
}

// A library with the wrong interface version (2 instead of 1) and a library lacking one expected
// function each produce a text that names the library and the reason.
INSTANTIATE_TEST_SUITE_P(
    Adapters, AdapterStatusTest,
    ::testing::Values(
        AdapterStatusCase{
            "EncoderLoaded", imDoorlock, SIM_DOORLOCK_PATH, {true, "门锁编码器已连接"}},
        AdapterStatusCase{
            "EncoderLibraryMissing", imDoorlock, "", {false, "门锁编码器库未找到: libdoorlock.so"}},
        AdapterStatusCase{
            "EncoderWrongVersion",
            imDoorlock,
            BROKEN_ADAPTERS_DIR "libbroken-wrong-version.so",
            {false, "门锁编码器库无法加载: libdoorlock.so (接口版本为 2，本程序需要 1)"}},
        AdapterStatusCase{
            "MemberDeviceLoaded", imMember, SIM_MEMBERCARD_PATH, {true, "会员卡设备已连接"}},
        AdapterStatusCase{
            "MemberLibraryMissing", imMember, "", {false, "会员卡设备库未找到: libmembercard.so"}},
        AdapterStatusCase{
            "MemberLacksAFunction",
            imMember,
            BROKEN_ADAPTERS_DIR "libbroken-missing-symbol.so",
            {false, "会员卡设备库无法加载: libmembercard.so (缺少函数 ih_member_beep)"}}),
    RowName());

// A library that loads but refuses the stored settings is reported not ready, with its own reason,
// until settings it accepts are stored.
TEST(AdapterSettingsStatus, AnAdapterThatRefusedItsStoredSettingsIsNotShownConnected) {
    TempDir dir;
    THostServices services;
    services.InterfaceMode = imDoorlock;
    services.Log = std::make_shared<TLogFile>(dir.File("test.LOG"),
                                              std::make_shared<FixedClock>(At(2026, 12, 17)));
    std::filesystem::copy_file(BROKEN_ADAPTERS_DIR "libbroken-picky.so",
                               dir.File("libdoorlock.so"));
    // The picky library refuses 1200 baud from the doorlock section of Option.ini.
    WriteFile(dir.File("Option.ini"), "[DoorlockDevice]\r\nBaudRate=1200\r\n");
    auto device = std::make_shared<TAdapterDevice>(
        TDoorlockAdapter::Kind(), dir.File("libdoorlock.so"), dir.File("Option.ini"), services.Log);
    services.Doorlock = std::make_shared<TDoorlockAdapter>(device, nullptr);
    EXPECT_EQ((TDeviceStatus{false, "门锁编码器不接受设置: 不支持的波特率"}),
              CheckDeviceStatus(services));
    std::string error;
    // After ChangeSettings with 9600 succeeds, the same check reports the encoder as connected.
    ASSERT_TRUE(device->ChangeSettings({"9600"}, error));
    EXPECT_EQ((TDeviceStatus{true, "门锁编码器已连接"}), CheckDeviceStatus(services));
}

// A scanner that is never checked has no known status; a check sets one, and each later ReadGuest
// call replaces it with what that read found.
TEST(KnownDeviceStatus, TheScannersLastCardReadOverridesAnEarlierCheck) {
    TempDir dir;
    ScopedWorkingDir cwd(dir.Path());
    unsetenv("TERMB_SIM_PORTS");
    THostServices services;
    services.InterfaceMode = imPolice;
    services.Option = std::make_shared<TOption>(dir.File("Option.ini"));
    services.Option->SetPortName("COM1");
    services.Log = std::make_shared<TLogFile>(dir.File("test.LOG"),
                                              std::make_shared<FixedClock>(At(2026, 12, 17)));
    auto police =
        std::make_shared<TCorvanePolice>(services.Option, services.Log, dir.File("libtermb.so"));
    services.Police = police;
    EXPECT_EQ(std::nullopt, KnownDeviceStatus(services)) << "nothing known before a check";
    const TDeviceStatus missing{false, "扫描仪库未找到: libtermb.so"};
    EXPECT_EQ(missing, CheckDeviceStatus(services));
    EXPECT_EQ(missing, KnownDeviceStatus(services));

    // The library appears only after the failed check, so this ReadGuest is the call that loads
    // it.
    std::filesystem::copy_file(TERMB_LIBRARY_PATH, dir.File("libtermb.so"));
    // The null result means no card was read, yet the scanner answered, which counts as ready on
    // COM1.
    EXPECT_EQ(nullptr, police->ReadGuest()); // no card on the scanner, but it answered
    EXPECT_EQ((TDeviceStatus{true, "扫描仪就绪: COM1"}), KnownDeviceStatus(services));

    // Changing the port name between reads makes the next read fail to open COM3, and the known
    // status follows that read.
    services.Option->SetPortName("COM3");
    EXPECT_EQ(nullptr, police->ReadGuest());
    EXPECT_EQ((TDeviceStatus{false, "扫描仪端口无法打开: COM3"}), KnownDeviceStatus(services));

    // The library was loaded by an earlier read, so removing the file does not stop the next read
    // on COM1 from answering.
    std::filesystem::remove(dir.File("libtermb.so")); // loaded already: it stays in use
    services.Option->SetPortName("COM1");
    EXPECT_EQ(nullptr, police->ReadGuest());
    EXPECT_EQ((TDeviceStatus{true, "扫描仪就绪: COM1"}), KnownDeviceStatus(services));
}

// Like the scanner test, but for the doorlock adapter: each card call replaces the known status,
// except a call made while the library cannot be loaded.
TEST(KnownDeviceStatus, TheEncodersLastCallOverridesAnEarlierCheck) {
    TempDir dir;
    THostServices services;
    services.InterfaceMode = imDoorlock;
    services.Log = std::make_shared<TLogFile>(dir.File("test.LOG"),
                                              std::make_shared<FixedClock>(At(2026, 12, 17)));
    auto device = std::make_shared<TAdapterDevice>(
        TDoorlockAdapter::Kind(), dir.File("libdoorlock.so"), dir.File("Option.ini"), services.Log);
    auto encoder = std::make_shared<TDoorlockAdapter>(device, nullptr);
    services.Doorlock = encoder;
    EXPECT_EQ(std::nullopt, KnownDeviceStatus(services));
    const TDeviceStatus missing{false, "门锁编码器库未找到: libdoorlock.so"};
    EXPECT_EQ(missing, CheckDeviceStatus(services));
    EXPECT_EQ(missing, KnownDeviceStatus(services));
    std::int64_t cardNo = 0;
    // ReadCard fails without the library, yet the known status keeps the check's reason rather
    // than replacing it.
    EXPECT_FALSE(encoder->ReadCard(cardNo));
    EXPECT_EQ(missing, KnownDeviceStatus(services)) << "a call without the library";

    // With the simulated library in place, IssueCard loads it and succeeds, so the encoder shows
    // as connected.
    std::filesystem::copy_file(SIM_DOORLOCK_PATH, dir.File("libdoorlock.so"));
    const TDateTime day = At(2026, 12, 17);
    EXPECT_TRUE(encoder->IssueCard("R1", "1", "2", "0201", "guest", day, day, day + 1, day + 1,
                                   false, cardNo));
    const TDeviceStatus connected{true, "门锁编码器已连接"};
    EXPECT_EQ(connected, KnownDeviceStatus(services));

    // The first EraseCard clears the card the simulator holds, so the second fails, and the known
    // status names EraseCard as the failed call.
    EXPECT_TRUE(encoder->EraseCard());
    EXPECT_FALSE(encoder->EraseCard()); // the encoder is empty now
    EXPECT_EQ((TDeviceStatus{false, "门锁编码器 EraseCard 失败"}), KnownDeviceStatus(services));
    // A successful call after a failure brings the status back to connected.
    EXPECT_TRUE(encoder->IssueCard("R1", "1", "2", "0201", "guest", day, day, day + 1, day + 1,
                                   false, cardNo));
    EXPECT_EQ(connected, KnownDeviceStatus(services));
}

// FakeDoorlock gives no readiness, so KnownDeviceStatus returns nullopt and the status shown so
// far is left unchanged.
TEST(KnownDeviceStatus, ADeviceThatTellsNothingOfItsReadinessLeavesThePanelAsItIs) {
    THostServices services;
    services.InterfaceMode = imDoorlock;
    services.Doorlock = std::make_shared<FakeDoorlock>();
    EXPECT_EQ(std::nullopt, KnownDeviceStatus(services));
}

TEST(KnownDeviceStatus, EachStateReadsInTheOperatorsWords) {
    struct Row {
        TReadiness readiness;
        TDeviceStatus status;
    };
    // For each readiness kind, the operation name and detail go into the text: a failed call reads
    // "<operation> failed: <detail>", while an ended process and a timeout put the operation and
    // the detail after the colon, separated by a comma.
    const Row rows[] = {
        {{TReadiness::rsCallFailed, "IssueCard", "无卡"},
         {false, "门锁编码器 IssueCard 失败: 无卡"}},
        {{TReadiness::rsProcessEnded, "IssueCard", "信号 11"},
         {false, "门锁编码器进程异常结束: IssueCard, 信号 11"}},
        {{TReadiness::rsCallTimedOut, "ReadCard", "30 秒"},
         {false, "门锁编码器调用超时: ReadCard, 30 秒"}},
    };
    for (const Row& row : rows) {
        auto device = std::make_shared<ToldDoorlock>(row.readiness);
        THostServices services;
        services.InterfaceMode = imDoorlock;
        services.Doorlock = device;
        EXPECT_EQ(row.status, KnownDeviceStatus(services));
    }
}

} // namespace
