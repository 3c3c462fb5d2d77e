/*
 * Starts the modules in temporary directories with a fixed clock and checks what start-up leaves
 * behind. The tests cover defaults when Option.ini is absent, both settings objects reading one
 * Option.ini, and the raised open-file limit. They also cover owner-only permissions on the
 * program's files and log lines about settings that cannot be used. StartUpModules takes the
 * program directory, the data directory and a clock, and returns services holding the settings, a
 * log named for the clock's day and the record store. ShutDownModules later releases the log and
 * the store but keeps the settings.
 */
#include "host/ModuleStartUp.h"
#include "doorlock/store/DoorlockRecordManager.h"
#include "log/LogFile.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace testing_support;

TEST(ModuleStartUp, AFirstStartWithoutOptionIniUsesDefaultsAndWritesNoSettings) {
    TempDir dir;
    auto services = StartUpModules(dir.Path(), dir.Path(),
                                   std::make_shared<FixedClock>(At(2026, 12, 17, 23, 59)));
    // Start-up also makes these the process-wide services, so ProcessServices returns the same
    // pointer.
    EXPECT_EQ(services, ProcessServices());
    EXPECT_EQ("COM1", services->Option->PortName());
    EXPECT_EQ(8885, services->SysOption->PolicePortNo);
    // The log is named for the clock's date as YYYYMMDD in the data directory: 17 December 2026
    // gives 20261217.LOG.
    EXPECT_EQ(dir.Path() + "20261217.LOG", services->Log->FileName());
    EXPECT_EQ(dir.Path() + "Client.db", services->RecordStore->DatabasePath);
    EXPECT_EQ(imNone, services->InterfaceMode);
    // Defaults stay in memory; a first start writes no Option.ini.
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
}

TEST(ModuleStartUp, RaisesTheOpenFileLimitToItsHardLimit) {
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const rlim_t hard = limit.rlim_max;
    // Lowers the soft limit to at most 256 first, so that raising it back to the hard limit can be
    // observed.
    limit.rlim_cur = std::min<rlim_t>(hard, 256);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    TempDir dir;
    StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17)));
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    EXPECT_EQ(hard, limit.rlim_cur);
}

TEST(ModuleStartUp, BothSettingsObjectsReadTheSameOptionIni) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"),
              "[SysOption]\nPolicePortNo=9000\n[DoorlockOption]\nPortName=USB2\n");
    auto services =
        StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17)));
    EXPECT_EQ(9000, services->SysOption->PolicePortNo);
    // One file feeds two objects: SysOption reads [SysOption] and Option reads [DoorlockOption].
    EXPECT_EQ(1002, services->Option->PortNumber());
}

TEST(ModuleStartUp, EveryFileItKeepsOpenToOthersIsClosedToThemAndThatIsLoggedOnce) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[SysOption]\nPolicePortNo=9000\n");
    // Client.db-journal already starts owner-only, so its change is the one that is not logged;
    // notes.txt is not a program file and must keep 0644.
    const std::vector<std::pair<std::string, mode_t>> files{
        {"Client.db", 0664},      {"Client.db-journal", 0600}, {"Client.db.pending", 0644},
        {"RecordQueue.db", 0644}, {"Option.ini", 0644},        {"wz.txt", 0644},
        {"20261216.LOG", 0644},   {"20261217.LOG", 0644},      {"notes.txt", 0644}};
    for (const auto& [name, mode] : files) {
        if (!FileExists(dir.File(name)))
            WriteFile(dir.File(name), "");
        // chmod sets each mode exactly, without the umask, so every file starts with its listed
        // mode.
        chmod(dir.File(name).c_str(), mode);
    }
    auto clock = std::make_shared<FixedClock>(At(2026, 12, 17, 8));
    // The second start-up finds every file already owner-only and logs nothing more, so the
    // expected log holds each change exactly once.
    ShutDownModules(*StartUpModules(dir.Path(), dir.Path(), clock));
    ShutDownModules(*StartUpModules(dir.Path(), dir.Path(), clock)); // nothing left to change

    std::string expected;
    for (const auto& [name, mode] : files) {
        if (name == "notes.txt") {
            EXPECT_EQ(FileMode(dir.File(name)), 0644) << "not the program's";
            continue;
        }
        if (name != "Client.db.pending") { // taken up and gone, being empty
            EXPECT_EQ(FileMode(dir.File(name)), 0600) << name;
        }
        // Only files that did not start at 0600 get a line, and the expected text follows the
        // order of the list.
        if (mode != 0600)
            expected += "2026-12-17 08:00:00 文件已改为仅所有者可读写: " + dir.File(name) + "\r\n";
    }
    // The log is GBK with CRLF line ends and the clock's time in front of each line, so the UTF-8
    // expectation is converted before comparing.
    EXPECT_EQ(ReadFile(dir.File("20261217.LOG")), Gbk(expected));
}

TEST(ModuleStartUp, AllowedPeersThatAreNoAddressesAreLogged) {
    TempDir dir;
    // The blank entry between the two commas draws no complaint; the unreadable entries are
    // reported trimmed, in order, joined by a comma and a space.
    WriteOwnerFile(dir.File("Option.ini"),
                   Gbk("[SysOption]\nAllowedPeers=192.168.1.20, pms-host,,10.0.0.300 , 前台\n"));
    WriteOwnerFile(dir.File("Client.db"), ""); // an empty store opens without a word
    testing::internal::CaptureStderr();
    StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    // A headless operator reads standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "interface-host: AllowedPeers 中无法识别的地址: pms-host, 10.0.0.300, 前台\n");
    EXPECT_EQ(ReadFile(dir.File("20261217.LOG")),
              Gbk("2026-12-17 08:00:00 AllowedPeers 中无法识别的地址: pms-host, 10.0.0.300, 前台"
                  "\r\n"));
}

TEST(ModuleStartUp, ShiftsBeyondAYearAreLoggedByTheirSetting) {
    TempDir dir;
    WriteOwnerFile(dir.File("Option.ini"), "[DoorlockOption]\nDelayMinutes=-2147483648\n");
    WriteOwnerFile(dir.File("Client.db"), "");
    auto services =
        StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    // DelayMinutes is written under [DoorlockOption] yet lands on SysOption. INT_MIN is clamped to
    // one year of minutes, 365 × 24 × 60 = 525600, and the clamp is logged with the setting's name
    // and raw value.
    EXPECT_EQ(-525600, services->SysOption->DelayMinutes);
    EXPECT_EQ(
        ReadFile(dir.File("20261217.LOG")),
        Gbk("2026-12-17 08:00:00 设置超出范围, 按 ±525600 分钟计: DelayMinutes=-2147483648\r\n"));
}

TEST(ModuleStartUp, ReadableOrNoAllowedPeersLogNothing) {
    TempDir dir;
    WriteOwnerFile(dir.File("Option.ini"), "[SysOption]\nAllowedPeers= 192.168.1.20,127.0.0.1 \n");
    WriteOwnerFile(dir.File("Client.db"), "");
    StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    TempDir none;
    WriteOwnerFile(none.File("Client.db"), "");
    // A second directory with no Option.ini at all, so a missing AllowedPeers setting must log
    // nothing either.
    StartUpModules(none.Path(), none.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    // When there is nothing to log, no log file is created.
    EXPECT_FALSE(FileExists(dir.File("20261217.LOG")));
    EXPECT_FALSE(FileExists(none.File("20261217.LOG")));
}

TEST(ModuleStartUp, ShutDownClosesTheStoreAndReleasesTheLogButKeepsTheSettings) {
    TempDir dir;
    auto services =
        StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17)));
    ShutDownModules(*services);
    // Shut-down nulls the store and the log but keeps the settings, and it still writes no
    // Option.ini.
    EXPECT_EQ(nullptr, services->RecordStore);
    EXPECT_EQ(nullptr, services->Log);
    EXPECT_NE(nullptr, services->SysOption);
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
}

TEST(ModuleStartUp, SettingsLogAndStoreLieInTheDataDirectoryAndLibrariesInTheProgramDirectory) {
    TempDir programDir;
    TempDir dataDir;
    WriteFile(dataDir.File("Option.ini"), "[SysOption]\nPolicePortNo=9000\n");
    auto services = StartUpModules(programDir.Path(), dataDir.Path(),
                                   std::make_shared<FixedClock>(At(2026, 12, 17)));
    EXPECT_EQ(programDir.Path(), services->ExeDir);
    EXPECT_EQ(dataDir.Path(), services->DataDir);
    EXPECT_EQ(9000, services->SysOption->PolicePortNo);
    EXPECT_EQ(dataDir.Path() + "20261217.LOG", services->Log->FileName());
    EXPECT_EQ(dataDir.Path() + "Client.db", services->RecordStore->DatabasePath);
    ShutDownModules(*services);
    // Nothing may be created in the program directory, not even at shut-down.
    EXPECT_EQ("", ListDir(programDir.Path()));
}

} // namespace
