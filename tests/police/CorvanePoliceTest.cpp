#include "police/CorvanePolice.h"
#include "CardFixture.h"
#include "log/LogFile.h"
#include "settings/Option.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

const std::string kStamp = "2026-12-17 10:00:00 ";

// Drives the simulated scanner library through its environment.
class CorvanePoliceTest : public ::testing::Test {
protected:
    CorvanePoliceTest() : cwd(dir.Path()) {
        WriteFile(dir.File("card.wz"), CardBytes({}));
        setenv("TERMB_SIM_CARD", dir.File("card.wz").c_str(), 1);
        setenv("TERMB_SIM_TRACE", dir.File("trace.txt").c_str(), 1);
        unsetenv("TERMB_SIM_PORTS");
        unsetenv("TERMB_SIM_DELAY_MS");
        option->PortName = "COM1";
    }
    ~CorvanePoliceTest() override {
        for (const char* name :
             {"TERMB_SIM_CARD", "TERMB_SIM_TRACE", "TERMB_SIM_PORTS", "TERMB_SIM_DELAY_MS"})
            unsetenv(name);
    }

    std::string Trace() const { return ReadFile(dir.File("trace.txt")); }
    std::string Log() const { return ReadFile(log->FileName()); }

    TempDir dir;
    ScopedWorkingDir cwd;
    std::shared_ptr<TOption> option = std::make_shared<TOption>(dir.File("Option.ini"));
    std::shared_ptr<TLogFile> log = std::make_shared<TLogFile>(
        dir.File("test.LOG"), std::make_shared<FixedClock>(At(2026, 12, 17, 10)));
    TCorvanePolice police{option, log, TERMB_LIBRARY_PATH};
};

TEST_F(CorvanePoliceTest, ACardOnTheScannerBecomesAGuestAndThePortIsClosedOnce) {
    const auto guest = police.ReadGuest();
    ASSERT_NE(nullptr, guest);
    EXPECT_EQ(Gbk("张三"), guest->Name);
    EXPECT_EQ("11010119800101001X", guest->IdCardNo);
    EXPECT_EQ("InitComm 0 -> 1\nAuthenticate -> 1\nRead_Content 2 -> 1\nCloseComm -> 1\n", Trace());
    EXPECT_EQ("", Log());
    EXPECT_EQ(CardBytes({}), ReadFile(dir.File("wz.txt"))); // left in place
}

TEST_F(CorvanePoliceTest, UsbPortsUseTheLibrarysUsbNumbers) {
    option->PortName = "USB1";
    EXPECT_NE(nullptr, police.ReadGuest());
    EXPECT_TRUE(Trace().starts_with("InitComm 1001 -> 1\n")) << Trace();
}

TEST_F(CorvanePoliceTest, NoCardLogsTheReadFailureAndGivesNoGuest) {
    unsetenv("TERMB_SIM_CARD");
    WriteFile(dir.File("wz.txt"), CardBytes({})); // left by an earlier read: not read again
    EXPECT_EQ(nullptr, police.ReadGuest());
    EXPECT_EQ(Gbk(kStamp + "读卡内信息失败: \r\n"), Log());
    EXPECT_EQ("InitComm 0 -> 1\nAuthenticate -> 1\nRead_Content 2 -> 0\nCloseComm -> 1\n", Trace());
}

TEST_F(CorvanePoliceTest, AWrongPortLogsBothFailuresAndStillClosesThePort) {
    option->PortName = "COM3";
    EXPECT_EQ(nullptr, police.ReadGuest());
    EXPECT_EQ(Gbk(kStamp + "端口打开失败: COM3\r\n" + kStamp + "读卡内信息失败: \r\n"), Log());
    EXPECT_EQ("InitComm 2 -> 0\nAuthenticate -> 0\nRead_Content 2 -> 0\nCloseComm -> 0\n", Trace());
}

TEST_F(CorvanePoliceTest, ACardCodeThatIsNoNumberFailsTheReadAfterClosingThePort) {
    CardFields fields;
    fields.gender.assign(1, u'M');
    WriteFile(dir.File("card.wz"), CardBytes(fields));
    EXPECT_THROW(police.ReadGuest(), std::invalid_argument);
    EXPECT_TRUE(Trace().ends_with("CloseComm -> 1\n")) << Trace();
}

TEST_F(CorvanePoliceTest, ConcurrentReadsNeverOverlap) {
    setenv("TERMB_SIM_DELAY_MS", "20", 1);
    std::vector<std::thread> readers;
    std::atomic<int> guests{0};
    for (int i = 0; i < 6; ++i)
        readers.emplace_back([&] {
            if (police.ReadGuest())
                ++guests;
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(6, guests.load());
    EXPECT_EQ(std::string::npos, Trace().find("OVERLAP")) << Trace();
    EXPECT_EQ(std::string::npos, Trace().find("-> 0")) << Trace();
}

TEST_F(CorvanePoliceTest, AScannerCheckWaitsForTheCardReadUnderWay) {
    setenv("TERMB_SIM_DELAY_MS", "30", 1);
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
            if (i % 2 == 0)
                police.ReadGuest();
            else if (police.CheckScanner() == TCorvanePolice::ssReady)
                ++ready;
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(3, ready.load()); // the port was never found open by a read
    EXPECT_EQ(std::string::npos, Trace().find("-> 0")) << Trace();
    EXPECT_EQ("", Log());
}

TEST_F(CorvanePoliceTest, AMissingLibraryFailsTheReadAndIsLogged) {
    TCorvanePolice absent(option, log, dir.File("libtermb.so"));
    EXPECT_THROW(absent.ReadGuest(), std::runtime_error);
    EXPECT_NE(std::string::npos, Log().find("libtermb.so")) << Log();
}

TEST_F(CorvanePoliceTest, ShowOptionDialogOpensTheGivenDialog) {
    int shown = 0;
    TCorvanePolice withDialog(option, log, TERMB_LIBRARY_PATH, [&] { ++shown; });
    withDialog.ShowOptionDialog();
    police.ShowOptionDialog(); // none given: nothing happens
    EXPECT_EQ(1, shown);
}

} // namespace
