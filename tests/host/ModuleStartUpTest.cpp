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
    EXPECT_EQ(services, ProcessServices());
    EXPECT_EQ("COM1", services->Option->PortName());
    EXPECT_EQ(8885, services->SysOption->PolicePortNo);
    EXPECT_EQ(dir.Path() + "20261217.LOG", services->Log->FileName());
    EXPECT_EQ(dir.Path() + "Client.db", services->RecordStore->DatabasePath);
    EXPECT_EQ(imNone, services->InterfaceMode);
    EXPECT_FALSE(FileExists(dir.File("Option.ini")));
}

TEST(ModuleStartUp, RaisesTheOpenFileLimitToItsHardLimit) {
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const rlim_t hard = limit.rlim_max;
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
    EXPECT_EQ(1002, services->Option->PortNumber());
}

TEST(ModuleStartUp, SettingsAndStoreOpenToOthersAreClosedToThemAndThatIsLoggedOnce) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[SysOption]\nPolicePortNo=9000\n");
    WriteFile(dir.File("Client.db"), "");
    WriteFile(dir.File("Client.db-journal"), "");
    chmod(dir.File("Option.ini").c_str(), 0644);
    chmod(dir.File("Client.db").c_str(), 0664);
    chmod(dir.File("Client.db-journal").c_str(), 0600);
    auto clock = std::make_shared<FixedClock>(At(2026, 12, 17, 8));
    ShutDownModules(*StartUpModules(dir.Path(), dir.Path(), clock));
    ShutDownModules(*StartUpModules(dir.Path(), dir.Path(), clock)); // nothing left to change

    EXPECT_EQ(FileMode(dir.File("Option.ini")), 0600);
    EXPECT_EQ(FileMode(dir.File("Client.db")), 0600);
    EXPECT_EQ(FileMode(dir.File("Client.db-journal")), 0600);
    EXPECT_EQ(ReadFile(dir.File("20261217.LOG")),
              Gbk("2026-12-17 08:00:00 文件已改为仅所有者可读写: " + dir.File("Option.ini") +
                  "\r\n2026-12-17 08:00:00 文件已改为仅所有者可读写: " + dir.File("Client.db") +
                  "\r\n"));
}

TEST(ModuleStartUp, AllowedPeersThatAreNoAddressesAreLogged) {
    TempDir dir;
    WriteOwnerFile(dir.File("Option.ini"),
                   Gbk("[SysOption]\nAllowedPeers=192.168.1.20, pms-host,,10.0.0.300 , 前台\n"));
    WriteOwnerFile(dir.File("Client.db"), ""); // an empty store opens without a word
    StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    EXPECT_EQ(ReadFile(dir.File("20261217.LOG")),
              Gbk("2026-12-17 08:00:00 AllowedPeers 中无法识别的地址: pms-host, 10.0.0.300, 前台"
                  "\r\n"));
}

TEST(ModuleStartUp, ReadableOrNoAllowedPeersLogNothing) {
    TempDir dir;
    WriteOwnerFile(dir.File("Option.ini"), "[SysOption]\nAllowedPeers= 192.168.1.20,127.0.0.1 \n");
    WriteOwnerFile(dir.File("Client.db"), "");
    StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    TempDir none;
    WriteOwnerFile(none.File("Client.db"), "");
    StartUpModules(none.Path(), none.Path(), std::make_shared<FixedClock>(At(2026, 12, 17, 8)));
    EXPECT_FALSE(FileExists(dir.File("20261217.LOG")));
    EXPECT_FALSE(FileExists(none.File("20261217.LOG")));
}

TEST(ModuleStartUp, ShutDownClosesTheStoreAndReleasesTheLogButKeepsTheSettings) {
    TempDir dir;
    auto services =
        StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17)));
    ShutDownModules(*services);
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
    EXPECT_EQ("", ListDir(programDir.Path()));
}

} // namespace
