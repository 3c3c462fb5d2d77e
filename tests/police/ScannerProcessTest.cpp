// The scanner library in its device process: a read that crashes or hangs
// there fails that read as a read without a card does, and the next read
// runs in a fresh process, with a library replaced meanwhile.
#include "CardFixture.h"
#include "log/LogFile.h"
#include "police/CorvanePolice.h"
#include "settings/Option.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Each test runs with a fresh directory as its working directory, a simulated card file named by
// TERMB_SIM_CARD, and the port name COM1. The log's clock is fixed, so Logged can build the
// expected bytes.
class ScannerProcessTest : public ::testing::Test {
protected:
    // cwd is initialized from dir, which is declared first, so the directory exists before the
    // working directory moves into it.
    ScannerProcessTest() : cwd(dir.Path()) {
        LetDeviceProcessesCrashPlainly();
        WriteFile(dir.File("card.wz"), CardBytes({}));
        setenv("TERMB_SIM_CARD", dir.File("card.wz").c_str(), 1);
        option->SetPortName("COM1");
    }
    // Removes the card variable so later tests do not inherit it.
    ~ScannerProcessTest() override { unsetenv("TERMB_SIM_CARD"); }

    std::string Library() const { return dir.File("libtermb.so"); }
    std::string Log() const { return ReadFile(log->FileName()); }
    std::string Logged(const std::vector<std::string>& utf8Messages) const {
        return LogBytes(At(2026, 12, 17, 10), utf8Messages);
    }

    TempDir dir;
    ScopedWorkingDir cwd;
    std::shared_ptr<TOption> option = std::make_shared<TOption>(dir.File("Option.ini"));
    std::shared_ptr<TLogFile> log = std::make_shared<TLogFile>(
        dir.File("test.LOG"), std::make_shared<FixedClock>(At(2026, 12, 17, 10)));
};

// Skipped when the build provides no i386 device program. Otherwise a clean read returns the
// guest, leaves the log empty and reports ready on COM1.
TEST_F(ScannerProcessTest, A32BitLibraryReadsTheCardInTheI386DeviceProgram) {
#ifndef TERMB_I386_PATH
    GTEST_SKIP() << kI386NotBuilt;
#else
    std::filesystem::copy_file(TERMB_I386_PATH, Library());
    TCorvanePolice police(option, log, Library());
    const auto guest = police.ReadGuest();
    ASSERT_NE(nullptr, guest);
    EXPECT_EQ(Gbk("张三"), guest->Name);
    EXPECT_EQ((TReadiness{TReadiness::rsReady, "COM1", {}}), police.LastKnown());
    EXPECT_EQ("", Log());
#endif
}

// The crashing library dies with signal 11 inside Read_Content. The read returns null, as a read
// without a card does, and logs the crash and then the failed read.
TEST_F(ScannerProcessTest, ACrashInTheReadFailsItAndALibraryCopiedOverIsLoadedAfresh) {
    std::filesystem::copy_file(CRASHING_TERMB_PATH, Library());
    TCorvanePolice police(option, log, Library());
    EXPECT_EQ(nullptr, police.ReadGuest());
    EXPECT_EQ(Logged({"扫描仪进程异常结束: Read_Content, 信号 11", "读卡内信息失败: "}), Log());
    EXPECT_EQ((TReadiness{TReadiness::rsProcessEnded, "Read_Content", "信号 11"}),
              police.LastKnown());

    // As `cp` does it: the same file, new contents.
    std::filesystem::copy_file(TERMB_LIBRARY_PATH, Library(),
                               std::filesystem::copy_options::overwrite_existing);
    // The next read loads the overwritten library from the same path, reads the card and sets the
    // readiness back to ready on COM1.
    const auto guest = police.ReadGuest();
    ASSERT_NE(nullptr, guest);
    EXPECT_EQ(Gbk("张三"), guest->Name);
    EXPECT_EQ((TReadiness{TReadiness::rsReady, "COM1", {}}), police.LastKnown());
    EXPECT_EQ(Logged({"扫描仪进程异常结束: Read_Content, 信号 11", "读卡内信息失败: "}), Log())
        << "a library loaded afresh after a crash says nothing more";
}

TEST_F(ScannerProcessTest, AReadThatOutlastsTheLimitIsEndedAndFailed) {
    std::filesystem::copy_file(SLEEPING_TERMB_PATH, Library());
    // The last constructor argument is the call limit in seconds, as the logged value and the
    // timing bounds show. The read must take at least 2 s and end well before 8 s.
    TCorvanePolice police(option, log, Library(), {}, false, 2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, police.ReadGuest());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(Logged({"设备调用超时: Read_Content, 2 秒", "读卡内信息失败: "}), Log());
    EXPECT_EQ((TReadiness{TReadiness::rsCallTimedOut, "Read_Content", "2 秒"}), police.LastKnown());

    // As `install` does it: a new file in the library's place.
    std::filesystem::remove(Library());
    // After the timeout, a library put in place as a new file is read successfully and adds no log
    // lines.
    std::filesystem::copy_file(TERMB_LIBRARY_PATH, Library());
    EXPECT_NE(nullptr, police.ReadGuest());
    EXPECT_EQ(Logged({"设备调用超时: Read_Content, 2 秒", "读卡内信息失败: "}), Log());
}

TEST_F(ScannerProcessTest, ALibraryInstalledOverTheLoadedOneIsLoadedAfresh) {
    std::filesystem::copy_file(SLEEPING_TERMB_PATH, Library());
    // The sleeping library is loaded with a 30-second limit. With no card variable set,
    // CheckScanner must still report ready.
    TCorvanePolice police(option, log, Library(), {}, false, 30);
    unsetenv("TERMB_SIM_CARD");
    EXPECT_EQ(TCorvanePolice::ssReady, police.CheckScanner());
    std::filesystem::remove(Library());
    std::filesystem::copy_file(TERMB_LIBRARY_PATH, Library());
    setenv("TERMB_SIM_CARD", dir.File("card.wz").c_str(), 1); // the fresh process reads it
    EXPECT_NE(nullptr, police.ReadGuest());
    // The replacement is logged once with the library's path, and no read failure is logged.
    EXPECT_EQ(Logged({"身份证阅读器库已更换: " + Library()}), Log());
}

} // namespace
