/*
 * Tests TCorvanePolice, which reads an ID card through a scanner library loaded from a path and
 * returns a TGuest, null, or throws. Each read calls InitComm with the number for the port name
 * held in TOption (COM1 gives 0, COM3 gives 2, USB1 gives 1001). It then calls Authenticate,
 * Read_Content 2 and CloseComm, and the library leaves the card text in wz.txt in the working
 * directory. The simulated library is steered by TERMB_SIM_* variables: a card file, a trace of
 * each call, and an added delay. Failures go to the log in GBK behind a fixed-clock stamp. Reads
 * are serialized across threads, also against CheckScanner.
 */
#include "police/CorvanePolice.h"
#include "CardFixture.h"
#include "log/LogFile.h"
#include "settings/Option.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

// The prefix the fixed clock puts before each log line.
const std::string kStamp = "2026-12-17 10:00:00 ";

// Drives the simulated scanner library through its environment.
class CorvanePoliceTest : public ::testing::Test {
protected:
    // cwd moves the working directory into dir, where the library writes wz.txt. dir is declared
    // before cwd and police last, so the temp dir, option and log all exist before police is
    // built.
    CorvanePoliceTest() : cwd(dir.Path()) {
        // Each test starts with the default card on the scanner; tests that want no card unset
        // TERMB_SIM_CARD.
        WriteFile(dir.File("card.wz"), CardBytes({}));
        setenv("TERMB_SIM_CARD", dir.File("card.wz").c_str(), 1);
        setenv("TERMB_SIM_TRACE", dir.File("trace.txt").c_str(), 1);
        unsetenv("TERMB_SIM_PORTS");
        unsetenv("TERMB_SIM_DELAY_MS");
        option->SetPortName("COM1");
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
    option->SetPortName("USB1");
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
    option->SetPortName("COM3");
    EXPECT_EQ(nullptr, police.ReadGuest());
    // InitComm fails for COM3, yet Authenticate, Read_Content and CloseComm still run. So two
    // failures are logged: the port failure, naming the port, and then the read failure.
    EXPECT_EQ(Gbk(kStamp + "端口打开失败: COM3\r\n" + kStamp + "读卡内信息失败: \r\n"), Log());
    EXPECT_EQ("InitComm 2 -> 0\nAuthenticate -> 0\nRead_Content 2 -> 0\nCloseComm -> 0\n", Trace());
}

TEST_F(CorvanePoliceTest, ACardCodeThatIsNoNumberFailsTheReadAfterClosingThePort) {
    CardFields fields;
    fields.gender.assign(1, u'M');
    WriteFile(dir.File("card.wz"), CardBytes(fields));
    // A gender of M makes the parse throw, and the exception leaves ReadGuest only after CloseComm
    // has been called.
    EXPECT_THROW(police.ReadGuest(), std::invalid_argument);
    EXPECT_TRUE(Trace().ends_with("CloseComm -> 1\n")) << Trace();
}

TEST_F(CorvanePoliceTest, ConcurrentReadsNeverOverlap) {
    // The 20 ms per call widens the window in which reads could meet. An OVERLAP mark in the trace
    // counts as two reads inside the library at once, and any -> 0 as a failed call.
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

TEST_F(CorvanePoliceTest, APortChangeDuringReadsIsTakenWholeByEachRead) {
    // Both ports open on the stand-in scanner; a read sees either name,
    // never a torn one (ThreadSanitizer builds check the handover itself).
    std::atomic<bool> reading{true};
    std::vector<std::thread> readers;
    std::atomic<int> guests{0};
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            for (int read = 0; read < 10; ++read)
                if (police.ReadGuest())
                    ++guests;
        });
    // Flips the port between USB1 and COM1 without pause until all 30 reads finish; both ports
    // open, so every read must yield a guest.
    std::thread changer([&] {
        for (int change = 0; reading; ++change)
            option->SetPortName(change % 2 == 0 ? "USB1" : "COM1");
    });
    for (auto& reader : readers)
        reader.join();
    reading = false;
    changer.join();
    EXPECT_EQ(30, guests.load());
    EXPECT_EQ("", Log());
    const std::string trace = Trace();
    // Each InitComm line must carry 0 or 1001, the number of one whole port name.
    for (size_t at = trace.find("InitComm "); at != std::string::npos;
         at = trace.find("InitComm ", at + 1)) {
        const std::string line = trace.substr(at, trace.find('\n', at) - at);
        EXPECT_TRUE(line == "InitComm 0 -> 1" || line == "InitComm 1001 -> 1") << line;
    }
}

TEST_F(CorvanePoliceTest, AScannerCheckWaitsForTheCardReadUnderWay) {
    // Even-numbered threads read and odd-numbered ones check the scanner, with 30 ms per library
    // call, so checks arrive while a read holds the port.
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
    // Construction with a missing library succeeds; the load fails at the first ReadGuest, which
    // throws std::runtime_error and logs a message naming the path.
    TCorvanePolice absent(option, log, dir.File("libtermb.so"));
    EXPECT_THROW(absent.ReadGuest(), std::runtime_error);
    EXPECT_NE(std::string::npos, Log().find("libtermb.so")) << Log();
}

TEST_F(CorvanePoliceTest, TheLoadersMessageIsLoggedInGbkWithTheChinesePathIntact) {
    const std::string path = dir.File("读卡器/libtermb.so");
    TCorvanePolice absent(option, log, path);
    EXPECT_THROW(absent.ReadGuest(), std::runtime_error);
    // The loader's message follows the prefix unchanged and is converted to GBK together with the
    // Chinese path; the stamp is ASCII and needs no conversion.
    EXPECT_EQ(Log(), kStamp +
                         Gbk("无法加载身份证阅读器库: " + path +
                             ": cannot open shared object file: No such file or directory") +
                         "\r\n");
}

TEST_F(CorvanePoliceTest, ShowOptionDialogOpensTheGivenDialog) {
    int shown = 0;
    // The fourth argument is the dialog to show; police was built without one.
    TCorvanePolice withDialog(option, log, TERMB_LIBRARY_PATH, [&] { ++shown; });
    withDialog.ShowOptionDialog();
    police.ShowOptionDialog(); // none given: nothing happens
    EXPECT_EQ(1, shown);
}

struct RemovalCase {
    const char* name;
    std::function<void(const TempDir&)> arrange; // puts the card and card file in place
    bool guest;
    bool throws;
    std::string log;
};

class CardFileRemoval : public CorvanePoliceTest,
                        public ::testing::WithParamInterface<RemovalCase> {};

// With the card file removed after each read, wz.txt is gone whatever the
// read gave; the rest of the read is as without.
TEST_P(CardFileRemoval, LeavesNoCardFileBehind) {
    // The fifth argument, true, removes wz.txt after each read. Each case arranges the scanner
    // only after this instance is built, just before it reads.
    TCorvanePolice removing(option, log, TERMB_LIBRARY_PATH, {}, true);
    GetParam().arrange(dir);
    std::unique_ptr<TGuest> guest;
    if (GetParam().throws)
        EXPECT_THROW(removing.ReadGuest(), std::invalid_argument);
    else
        guest = removing.ReadGuest();
    EXPECT_EQ(GetParam().guest, guest != nullptr);
    if (guest) {
        EXPECT_EQ(Gbk("张三"), guest->Name);
    }
    // Removal also happens when the parse threw and when the file was left by an earlier read.
    EXPECT_FALSE(FileExists(dir.File("wz.txt")));
    EXPECT_EQ(Gbk(GetParam().log), Log());
    EXPECT_TRUE(Trace().ends_with("CloseComm -> 1\n")) << Trace();
}

INSTANTIATE_TEST_SUITE_P(
    Reads, CardFileRemoval,
    ::testing::Values(RemovalCase{"ACardRead", [](const TempDir&) {}, true, false, ""},
                      RemovalCase{"AnUnreadableCard",
                                  [](const TempDir& dir) {
                                      CardFields fields;
                                      fields.gender.assign(1, u'M');
                                      WriteFile(dir.File("card.wz"), CardBytes(fields));
                                  },
                                  false, true, ""},
                      RemovalCase{"NoCardWithAnEarlierCardFileLeft",
                                  [](const TempDir& dir) {
                                      unsetenv("TERMB_SIM_CARD");
                                      WriteFile(dir.File("wz.txt"), CardBytes({}));
                                  },
                                  false, false, kStamp + "读卡内信息失败: \r\n"},
                      RemovalCase{"NoCardAndNoCardFile",
                                  [](const TempDir&) { unsetenv("TERMB_SIM_CARD"); }, false, false,
                                  kStamp + "读卡内信息失败: \r\n"}),
    RowName());

TEST_F(CorvanePoliceTest, ACardFileThatCannotBeRemovedIsLogged) {
    TCorvanePolice removing(option, log, TERMB_LIBRARY_PATH, {}, true);
    ASSERT_EQ(0, mkdir(dir.File("wz.txt").c_str(), 0700)); // the library cannot write it either
    EXPECT_EQ(nullptr, removing.ReadGuest());
    // The read fails first, and then the removal fails with the system's error text for a
    // directory.
    EXPECT_EQ(
        Gbk(kStamp + "读卡内信息失败: \r\n" + kStamp + "删除文件失败: wz.txt (Is a directory)\r\n"),
        Log());
}

} // namespace
