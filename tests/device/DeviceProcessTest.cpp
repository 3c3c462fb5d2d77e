// Adapters in their device process: a crash, a hang or a replaced library
// fails the call it hits and nothing else.
#include "common/Paths.h"
#include "device/DoorlockAdapter.h"
#include "log/LogFile.h"
#include "support/Adapters.h"
#include "support/LivingChildren.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Path of the adapter built for one misbehaviour, as a file in BROKEN_ADAPTERS_DIR.
std::string Broken(const std::string& fault) {
    return std::string(BROKEN_ADAPTERS_DIR) + "libbroken-" + fault + ".so";
}

// The fixture is like the loader's, except that each encoder carries a per-call time limit and its
// adapter runs in a separate device process.
class DeviceProcessTest : public testing::Test {
protected:
    DeviceProcessTest() { LetDeviceProcessesCrashPlainly(); }

    // A door-lock encoder on `library`, installed in the directory as
    // libdoorlock.so.
    std::unique_ptr<TDoorlockAdapter> Encoder(const std::string& library, int timeoutSeconds = 30) {
        // Installs the library, then builds a door-lock encoder whose calls are cut off after
        // timeoutSeconds.
        Install(library);
        auto device = std::make_shared<TAdapterDevice>(
            TDoorlockAdapter::Kind(), Path(), dir.File("Option.ini"), log, false, timeoutSeconds);
        return std::make_unique<TDoorlockAdapter>(device, std::function<void()>());
    }
    std::string Path() const { return dir.File("libdoorlock.so"); }
    // As `install` does it: a new file in the library's place.
    void Install(const std::string& library) {
        // Removing before copying gives the path a new file with a new inode, unlike an overwrite
        // in place, which keeps the inode.
        std::filesystem::remove(Path());
        std::filesystem::copy_file(library, Path());
    }
    ino_t Inode() const {
        // Zero-initialised, so a failed stat yields inode 0.
        struct stat info {};
        stat(Path().c_str(), &info);
        return info.st_ino;
    }
    std::string Log() const { return ReadFile(dir.File("test.LOG")); }
    std::string Logged(const std::vector<std::string>& utf8Messages) const {
        return LogBytes(now, utf8Messages);
    }
    static bool Issue(TDoorlockAdapter& encoder, std::int64_t& cardNo, const char* room = "01") {
        return encoder.IssueCard("R1", "00", "01", room, "G", 1, 1, 2, 2, false, cardNo);
    }

    TempDir dir;
    TDateTime now = At(2026, 12, 17, 10);
    std::shared_ptr<TLogFile> log =
        std::make_shared<TLogFile>(dir.File("test.LOG"), std::make_shared<FixedClock>(now));
};

struct CrashRow {
    const char* name;
    std::string fault;
    std::string signal; // after "信号 "; empty: whichever ended it
};

class DeviceCrashTest : public DeviceProcessTest, public testing::WithParamInterface<CrashRow> {};

TEST_P(DeviceCrashTest, FailsTheCallNamesTheSignalAndTheNextCallRunsAfresh) {
    const CrashRow& row = GetParam();
    auto encoder = Encoder(Broken(row.fault));
    // 5 is a marker value: a failed call must leave it unchanged.
    std::int64_t cardNo = 5;
    EXPECT_FALSE(Issue(*encoder, cardNo));
    EXPECT_EQ(5, cardNo);
    const std::string line = "门锁设备进程异常结束: IssueCard, 信号 ";
    // When the signal may vary, the expected line is cut short by its last two bytes and matched
    // only as the start of the log.
    if (row.signal.empty())
        EXPECT_TRUE(Log().starts_with(Logged({line}).substr(0, Logged({line}).size() - 2)))
            << Log();
    else
        EXPECT_EQ(Logged({line + row.signal}), Log());
    // The panel shows it until a call succeeds.
    const std::optional<TReadiness> known = encoder->LastKnown();
    // LastKnown keeps the ended process's state, the call it hit and the signal until a call
    // succeeds.
    ASSERT_TRUE(known);
    EXPECT_EQ(TReadiness::rsProcessEnded, known->State);
    EXPECT_EQ("IssueCard", known->Where);
    if (!row.signal.empty()) {
        EXPECT_EQ("信号 " + row.signal, known->Reason);
    }
    // A fresh process loads the adapter again and serves the next call.
    EXPECT_TRUE(encoder->ReadCard(cardNo));
    EXPECT_EQ(4200002, cardNo);
    EXPECT_EQ((TReadiness{TReadiness::rsConnected, {}, {}}), encoder->LastKnown());
}

// Rows: abort gives signal 6, and a write through null gives signal 11. An error text written 64
// KiB past any buffer ends the process by whichever signal results.
INSTANTIATE_TEST_SUITE_P(Rows, DeviceCrashTest,
                         testing::Values(CrashRow{"Abort", "abort", "6"},
                                         CrashRow{"Segfault", "segfault", "11"},
                                         CrashRow{"ErrorTextPastTheBuffer", "overlong-error", ""}),
                         RowName());

struct HangRow {
    const char* name;
    std::string fault;
};

class DeviceHangTest : public DeviceProcessTest, public testing::WithParamInterface<HangRow> {};

// The limit is 2 s. Taking at least 2 s but under 8 s shows the call was ended at its limit, well
// before the sleepy adapter's 10 s.
TEST_P(DeviceHangTest, IsEndedAtTheLimitAndTheNextCallRunsAfresh) {
    auto encoder = Encoder(Broken(GetParam().fault), 2);
    std::int64_t cardNo = 5;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Issue(*encoder, cardNo));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 2s);
    EXPECT_LT(took, 8s);
    EXPECT_EQ(5, cardNo);
    EXPECT_EQ(Logged({"设备调用超时: IssueCard, 2 秒"}), Log());
    EXPECT_EQ((TReadiness{TReadiness::rsCallTimedOut, "IssueCard", "2 秒"}), encoder->LastKnown());
    EXPECT_TRUE(encoder->ReadCard(cardNo));
    EXPECT_EQ(4200002, cardNo);
    EXPECT_EQ((TReadiness{TReadiness::rsConnected, {}, {}}), encoder->LastKnown());
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceHangTest,
                         testing::Values(HangRow{"EndlessLoop", "endless"},
                                         HangRow{"TenSecondSleep", "sleepy"}),
                         RowName());

// After two crashes in a row the next start waits 1 s, and after three it waits 2 s. A single
// crash imposes no wait, as the final pair of calls shows: a crash right after a success is
// followed at once by a working read.
TEST_F(DeviceProcessTest, CrashesInARowWaitLongerAndLongerBeforeARestart) {
    auto encoder = Encoder(Broken("segfault"));
    std::int64_t cardNo = 0;
    EXPECT_FALSE(Issue(*encoder, cardNo));
    EXPECT_FALSE(Issue(*encoder, cardNo));
    // Within the second of waiting nothing is started: the call fails at once.
    const auto start = std::chrono::steady_clock::now();
    // During the wait no process is started, so the read fails at once instead of loading the
    // adapter.
    EXPECT_FALSE(encoder->ReadCard(cardNo));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(Logged({"门锁设备进程异常结束: IssueCard, 信号 11",
                      "门锁设备进程异常结束: IssueCard, 信号 11",
                      "门锁设备进程连续 2 次失败, 1 秒后再启动"}),
              Log());
    std::this_thread::sleep_for(1100ms);
    EXPECT_FALSE(Issue(*encoder, cardNo));
    EXPECT_TRUE(Log().ends_with(Logged(
        {"门锁设备进程异常结束: IssueCard, 信号 11", "门锁设备进程连续 3 次失败, 2 秒后再启动"})));
    std::this_thread::sleep_for(2100ms);
    // A call answered after the wait resets the count of crashes in a row.
    EXPECT_TRUE(encoder->ReadCard(cardNo)) << "a call that is answered ends the waiting";
    EXPECT_FALSE(Issue(*encoder, cardNo));
    EXPECT_TRUE(encoder->ReadCard(cardNo));
}

TEST_F(DeviceProcessTest, ALibraryOverwrittenInPlaceIsLoadedAfresh) {
    auto encoder = Encoder(SIM_DOORLOCK_PATH);
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue(*encoder, cardNo));
    EXPECT_EQ(1000001, cardNo);
    const ino_t inode = Inode();
    // As `cp` does it: the same file, new contents.
    std::filesystem::copy_file(Broken("crash-on-room"), Path(),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(inode, Inode());
    EXPECT_TRUE(Issue(*encoder, cardNo));
    EXPECT_EQ(4200001, cardNo);
    EXPECT_EQ(Logged({"门锁设备库已更换: " + Path()}), Log());
}

TEST_F(DeviceProcessTest, ALibraryInstalledOverTheLoadedOneIsLoadedAfresh) {
    auto encoder = Encoder(Broken("crash-on-room"));
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue(*encoder, cardNo));
    EXPECT_EQ(4200001, cardNo);
    // Installing gives the path a new file; 1000001, the simulated adapter's first number, shows
    // that the new library is in use.
    Install(SIM_DOORLOCK_PATH);
    EXPECT_TRUE(Issue(*encoder, cardNo));
    EXPECT_EQ(1000001, cardNo);
    EXPECT_EQ(Logged({"门锁设备库已更换: " + Path()}), Log());
}

TEST_F(DeviceProcessTest, A32BitLibraryInstalledOverA64BitOneRunsInTheI386DeviceProgram) {
#ifndef SIM_DOORLOCK_I386_PATH
    GTEST_SKIP() << kI386NotBuilt;
#else
    auto encoder = Encoder(SIM_DOORLOCK_PATH);
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue(*encoder, cardNo));
    Install(SIM_DOORLOCK_I386_PATH);
    EXPECT_TRUE(Issue(*encoder, cardNo));
    EXPECT_EQ(1000001, cardNo) << "issued by a fresh process";
    // Exactly one child remains, and it runs the i386 device program found beside the executable.
    const std::vector<pid_t> children = LivingChildren();
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ(paths::ExecutableDir() + "interface-host-device-i386",
              std::filesystem::read_symlink("/proc/" + std::to_string(children[0]) + "/exe"));
    EXPECT_EQ(Logged({"门锁设备库已更换: " + Path()}), Log());
#endif
}

TEST_F(DeviceProcessTest, ALibraryRemovedWhileLoadedStaysInUseUntilTheProcessEnds) {
    auto encoder = Encoder(Broken("crash-on-room"));
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue(*encoder, cardNo));
    // Removing the file does not end the running process: 4200002 is the second number from the
    // same process's counter. The crash on room 666 ends it, and the following call finds nothing
    // to load.
    std::filesystem::remove(Path());
    EXPECT_TRUE(Issue(*encoder, cardNo));
    EXPECT_EQ(4200002, cardNo);
    EXPECT_FALSE(Issue(*encoder, cardNo, "666"));
    // Nothing left to start a fresh process with.
    EXPECT_FALSE(Issue(*encoder, cardNo));
    EXPECT_EQ(Logged({"门锁设备进程异常结束: IssueCard, 信号 11",
                      "门锁设备库未加载: " + Path() +
                          ": cannot open shared object file: No such file or directory"}),
              Log());
}

TEST_F(DeviceProcessTest, TheDeviceProcessGetsNoDescriptorOfTheHost) {
    // A descriptor without close-on-exec, as a careless library of the
    // host could leave one.
    const int open = ::open(dir.File("test.LOG").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(open, 0);
    auto encoder = Encoder(SIM_DOORLOCK_PATH);
    std::int64_t cardNo = 0;
    EXPECT_TRUE(Issue(*encoder, cardNo));
    const std::vector<pid_t> children = LivingChildren();
    ASSERT_EQ(1u, children.size());
    std::vector<int> descriptors;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(children[0]) + "/fd"))
        descriptors.push_back(std::stoi(entry.path().filename().string()));
    std::sort(descriptors.begin(), descriptors.end());
    // The child may hold only descriptors 0 to 3, so the host's open log descriptor must not
    // appear among them.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), descriptors);
    close(open);
    // Destroying the encoder must end its device process, leaving no living child.
    encoder.reset();
    EXPECT_TRUE(LivingChildren().empty()) << "the device process ends with its device";
}

} // namespace
