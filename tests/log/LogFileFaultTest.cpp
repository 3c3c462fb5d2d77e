// The log on a file system that fills up or turns read-only: a small tmpfs
// mounted for the test, which needs root; without it the tests are skipped.

#include "log/LogFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using namespace testing_support;

// A tmpfs of `size` bytes on a fresh directory, unmounted at the end.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& size)
        : mounted_(mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
    }
    ~SmallFileSystem() {
        if (mounted_)
            umount2(dir_.Path().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    std::string File(const std::string& name) const { return dir_.File(name); }
    bool ReadOnly(bool readOnly) const {
        const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
        return mount("tmpfs", dir_.Path().c_str(), "tmpfs", flags, nullptr) == 0;
    }
    // Writes a filler file until no byte more fits.
    void Fill() const {
        const int fd = open(File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        for (char byte = 'f'; write(fd, &byte, 1) == 1;) {
        }
        close(fd);
    }
    void Unfill() const { unlink(File("filler").c_str()); }

private:
    TempDir dir_;
    bool mounted_;
};

class LogFileFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk_.Mounted())
            GTEST_SKIP() << "mounting a small file system needs root; skipped";
    }
    std::string Entry(const std::string& message) const {
        return "2026-12-17 09:05:07 " + message + "\r\n";
    }

    SmallFileSystem disk_{"256k"};
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(At(2026, 12, 17, 9, 5, 7));
    TLogFile log_{disk_.File("20261217.LOG"), clock_};
};

// An entry that does not fit leaves no torn piece behind, and the log
// writes again once there is room.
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
    EXPECT_EQ(Entry(first) + Entry("room again"), ReadFile(log_.FileName()));
}

TEST_F(LogFileFaultTest, AReadOnlyFileSystemKeepsNoLogUntilItIsWritableAgain) {
    ASSERT_TRUE(disk_.ReadOnly(true));
    log_.WriteLog("lost");
    EXPECT_FALSE(FileExists(log_.FileName()));

    ASSERT_TRUE(disk_.ReadOnly(false));
    log_.WriteLog("kept");
    EXPECT_EQ(Entry("kept"), ReadFile(log_.FileName()));
}

} // namespace
