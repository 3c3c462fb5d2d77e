// Issued cards whose records cannot reach Client.db at once: the door-lock
// program stopped or killed while another program holds the file locked,
// and the disk full. Every issue the encoder made has its record once the
// file can take it, also after a restart.

#include "ClientDb.h"
#include "DoorlockHandlerFixture.h"
#include "LockingProcess.h"

#include "support/HeadlessHost.h"
#include "support/PmsClient.h"
#include "support/SmallFileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace testing_support;

// Only the RegisterId is set. Every other field keeps the IssueRequest default, so one request
// differs from the next only by its id.
std::string IssueXml(const std::string& registerId) {
    IssueRequest request;
    request.RegisterId = registerId;
    return request.Xml();
}

// How many times `text` stands in `in`.
size_t Count(const std::string& in, const std::string& text) {
    // The next search starts one byte past each hit, so overlapping hits count: "aa" in "aaa"
    // gives 2. An empty `in` gives 0.
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1))
        ++count;
    return count;
}

// The door-lock program, headless, in `dir` with the simulated encoder.
class DoorlockProgram {
public:
    // `dir` is joined to file names by plain concatenation, so it must end in a separator. The
    // fresh Client.db and the Option.ini with DoorlockPortNo=0, which lets the system choose the
    // port, and SaveDoorlockRecord=1 are made before any start.
    explicit DoorlockProgram(const std::string& dir) : dir_(dir) {
        program_ = CopyProgramInto(dir, INTERFACE_HOST_PATH);
        CopyInto(dir, SIM_DOORLOCK_PATH, "libdoorlock.so");
        MakeClientDb(dir);
        WriteOwnerFile(dir + "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\n"
                                           "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    }

    // A port of 0 means the program never listened. Throwing with its standard error stops the
    // test here, so it does not go on to talk to port 0.
    std::unique_ptr<HeadlessHost> Start() const {
        auto host = std::make_unique<HeadlessHost>(
            program_, std::vector<std::string>{"--mode", "doorlock"}, dir_);
        if (host->Port() == 0)
            throw std::runtime_error("the program does not listen: " + host->process.Err());
        return host;
    }

    size_t Records() const {
        // Each call opens its own probe, so it sees what the program has committed by then. The
        // count comes back as text and is parsed with stoul.
        return std::stoul(
            DbProbe(dir_ + "Client.db").Scalar("select count(*) from T_IssueCardRecord"));
    }

    // Waits up to 30 s for `count` records.
    size_t AwaitRecords(size_t count) const {
        // It polls every 100 ms and returns the count it ends with, not a flag, so a failing
        // EXPECT_EQ shows how many records did arrive.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Records() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return Records();
    }

private:
    std::string dir_;
    std::string program_;
};

struct StopRow {
    const char* name;
    bool kill; // SIGKILL after the answers, else SIGTERM
};

void PrintTo(const StopRow& row, std::ostream* out) {
    *out << row.name;
}

class StopWhileLockedTest : public testing::TestWithParam<StopRow> {};

TEST_P(StopWhileLockedTest, EveryIssueHasItsRecordAfterTheNextStart) {
    TempDir dir;
    DoorlockProgram program(dir.Path());
    auto host = program.Start();
    auto locker = std::make_unique<LockingProcess>(dir.File("Client.db"));
    // The lock must be confirmed before any issue is sent. Otherwise records could reach Client.db
    // directly and the pending-file checks below would not hold.
    ASSERT_TRUE(WriteLocked(dir.File("Client.db")));
    constexpr size_t kIssues = 6;
    std::vector<std::future<std::string>> answers;
    for (size_t i = 0; i < kIssues; ++i)
        answers.push_back(std::async(std::launch::async, [&host, i] {
            return host->Ask(IssueXml("R" + std::to_string(i)));
        }));
    for (auto& answer : answers)
        EXPECT_TRUE(answer.get().find("<ResultCode>200</ResultCode>") != std::string::npos);
    if (GetParam().kill) {
        host->process.Kill();
    } else {
        EXPECT_EQ(0, host->process.Stop());
        // The message is counted exactly once, and only on the orderly stop. It names all 6
        // records and the pending file's path.
        EXPECT_EQ(1u, Count(LogWithoutStamps(dir.Path()),
                            "未写入 Client.db 的记录已保存, 下次启动时写入: 6 条 (" +
                                dir.File("Client.db.pending") + ")"));
    }
    // This check runs after the kill too. So the six records were already in the pending file, as
    // Kind 3 rows, before the program ended.
    EXPECT_EQ("6", DbProbe(dir.File("Client.db.pending"))
                       .Scalar("select count(*) from T_PendingWrite where Kind=3"));
    EXPECT_EQ(0600, FileMode(dir.File("Client.db.pending")));

    // The lock must end before the restart, so the records kept aside can be written at start.
    locker.reset();
    host = program.Start();
    EXPECT_EQ(kIssues, program.AwaitRecords(kIssues));
    EXPECT_EQ(0, host->process.Stop());
    // The count stays at six after the stop, so replaying the pending file added no duplicates.
    // The file itself is gone.
    EXPECT_EQ(kIssues, program.Records());
    EXPECT_FALSE(FileExists(dir.File("Client.db.pending")));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopWhileLockedTest,
                         testing::Values(StopRow{"Stopped", false}, StopRow{"Killed", true}),
                         RowName());

// The lock ends while the program runs and nobody issues a card: the kept
// records reach the file on their own.
TEST(RecordLossTest, KeptRecordsReachTheFileSoonAfterTheLockEnds) {
    TempDir dir;
    DoorlockProgram program(dir.Path());
    auto host = program.Start();
    auto locker = std::make_unique<LockingProcess>(dir.File("Client.db"));
    for (int i = 0; i < 3; ++i)
        host->Ask(IssueXml("R" + std::to_string(i)));
    // No issue follows the unlock, so the three records must be written by the running program on
    // its own within AwaitRecords' 30 s.
    locker.reset();
    EXPECT_EQ(3u, program.AwaitRecords(3));
    EXPECT_EQ(0, host->process.Stop());
}

TEST(RecordLossTest, AFullDiskKeepsRecordsTellsTheOperatorAndCountsTheLostLogEntries) {
    SmallFileSystem disk("64m");
    if (!disk.Mounted())
        GTEST_SKIP() << kNeedsRoot;
    DoorlockProgram program(disk.Path());
    auto host = program.Start();
    // The disk is filled only after the start, so the program starts normally and only the issues
    // meet the full disk.
    disk.Fill();
    constexpr size_t kIssues = 50;
    for (size_t i = 0; i < kIssues; ++i)
        EXPECT_NE(
            std::string::npos,
            host->Ask(IssueXml("R" + std::to_string(i))).find("<ResultCode>200</ResultCode>"));
    // disk.Path() ends in a separator, and the messages name the directory without it, so its last
    // character is dropped.
    const std::string dirName = disk.Path().substr(0, disk.Path().size() - 1);
    EXPECT_EQ(1u, Count(host->process.Err(), "磁盘空间不足: " + dirName + "\n"))
        << host->process.Err();

    disk.Unfill();
    EXPECT_EQ(kIssues, program.AwaitRecords(kIssues));
    EXPECT_NE(std::string::npos, host->Ask(IssueXml("after")).find("<ResultCode>200</ResultCode>"));
    EXPECT_EQ(0, host->process.Stop());
    EXPECT_EQ(1u, Count(host->process.Err(), "磁盘空间已恢复: " + dirName + "\n"))
        << host->process.Err();
    EXPECT_EQ(kIssues + 1, program.Records());
    // Counting the bare prefix over all of standard error shows the shortage was reported once,
    // although 50 issues met it.
    EXPECT_EQ(1u, Count(host->process.Err(), "磁盘空间不足: ")) << "told once";
    EXPECT_EQ(1u, Count(LogWithoutStamps(disk.Path()), "日志写入失败, 丢失 "));
}

} // namespace
