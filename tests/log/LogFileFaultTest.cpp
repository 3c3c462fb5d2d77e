// The log on a file system that fills up or turns read-only: a small tmpfs
// mounted for the test, which needs root; without it the tests are skipped.

#include "log/LogFile.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testing_support;

class LogFileFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk_.Mounted())
            GTEST_SKIP() << kNeedsRoot;
    }
    std::string Entry(const std::string& message) const {
        return "2026-12-17 09:05:07 " + message + "\r\n";
    }

    SmallFileSystem disk_{"256k"};
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(At(2026, 12, 17, 9, 5, 7));
    TLogFile log_{disk_.File("20261217.LOG"), clock_};
};

// An entry that does not fit leaves no torn piece behind, and the log
// writes again once there is room, first the count of entries lost.
TEST_F(LogFileFaultTest, AFullDiskLosesWholeEntriesOnlyAndWritesAgainOnceThereIsRoom) {
    // The first entry ends short of its 4 KiB page, so the next one starts
    // in the page and can only partly fit once the disk is full.
    const std::string first(4000 - Entry("").size(), 'a');
    log_.WriteLog(first);
    disk_.Fill();
    log_.WriteLog(std::string(300, 'b'));
    EXPECT_EQ(Entry(first), ReadFile(log_.FileName()));

    disk_.Unfill();
    log_.WriteLog("room again");
    EXPECT_EQ(Entry(first) + Entry(Gbk("日志写入失败, 丢失 1 条记录")) + Entry("room again"),
              ReadFile(log_.FileName()));
}

TEST_F(LogFileFaultTest, AReadOnlyFileSystemKeepsNoLogUntilItIsWritableAgain) {
    ASSERT_TRUE(disk_.ReadOnly(true));
    log_.WriteLog("lost");
    EXPECT_FALSE(FileExists(log_.FileName()));

    ASSERT_TRUE(disk_.ReadOnly(false));
    log_.WriteLog("kept");
    EXPECT_EQ(Entry(Gbk("日志写入失败, 丢失 1 条记录")) + Entry("kept"), ReadFile(log_.FileName()));
}

} // namespace
