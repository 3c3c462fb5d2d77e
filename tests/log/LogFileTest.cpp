/*
 * Checks the daily log file: its name comes from the clock's date, and the file is created only by
 * the first write. Each entry is a GBK line of "YYYY-MM-DD HH:MM:SS ", the message and CRLF,
 * appended after whatever the file already holds. A write that fails or stops part way loses whole
 * entries only, and the next entry that fits is preceded by a count of those lost. The second
 * group uses the LoggedTest fixture to check DeleteOldFiles. It deletes only files named as a real
 * date plus ".LOG" that are older than the given number of days, and logs each deletion or
 * failure.
 */
#include "log/LogFile.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

class LogFileTest : public ::testing::Test {
protected:
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(At(2026, 12, 17, 9, 5, 7));
    TempDir dir;
};

TEST_F(LogFileTest, TheFileIsNamedAfterTheStartDate) {
    // PathFor joins the directory, which ends with its separator, to the clock's date as
    // YYYYMMDD.LOG.
    EXPECT_EQ(dir.Path() + "20261217.LOG", TLogFile::PathFor(dir.Path(), *clock));
}

TEST_F(LogFileTest, CreatingTheObjectCreatesNoFile) {
    TLogFile log(dir.File("20261217.LOG"), clock);
    EXPECT_FALSE(FileExists(log.FileName()));
}

TEST_F(LogFileTest, EntriesAreStampedGbkLinesEndedByCrLf) {
    TLogFile log(dir.File("20261217.LOG"), clock);
    log.WriteLog(Gbk("读卡内信息失败: "));
    // An empty message still gets its stamp and the blank that follows it.
    log.WriteLog("");
    EXPECT_EQ(Gbk("2026-12-17 09:05:07 读卡内信息失败: \r\n") + "2026-12-17 09:05:07 \r\n",
              ReadFile(log.FileName()));
}

TEST_F(LogFileTest, AReceivedMessageStartsOnTheLineAfterItsStamp) {
    TLogFile log(dir.File("x.LOG"), clock);
    // LogReceivedMessage takes UTF-16 text. Its stamp line ends after the label, and the message
    // follows on a line of its own, both written in GBK.
    LogReceivedMessage(log, u"<a>张三</a>");
    EXPECT_EQ(Gbk("2026-12-17 09:05:07 收到消息: \r\n<a>张三</a>\r\n"), ReadFile(log.FileName()));
}

TEST_F(LogFileTest, EntriesFollowAnEarlierStartsLinesAndAfterMidnightStayInTheSameFile) {
    const std::string path = dir.File("20261217.LOG");
    WriteFile(path, "earlier\r\n");
    TLogFile log(path, clock);
    // The clock moves past midnight after the file was chosen. The stamp shows the new day, but
    // the entry stays in the file of the start date, after the earlier line.
    clock->Set(At(2026, 12, 18, 0, 30, 0));
    log.WriteLog("after midnight");
    EXPECT_EQ("earlier\r\n2026-12-18 00:30:00 after midnight\r\n", ReadFile(path));
}

TEST_F(LogFileTest, ANewFileIsReadableByItsOwnerOnly) {
    TLogFile log(dir.File("x.LOG"), clock);
    log.WriteLog("x");
    struct stat info {};
    ASSERT_EQ(0, stat(log.FileName().c_str(), &info));
    // Only the permission bits are compared: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(LogFileTest, AnUnwritablePlaceLosesTheEntryQuietly) {
    TLogFile log(dir.File("no-such-dir/x.LOG"), clock);
    // A directory that does not exist makes the write fail without an exception and without
    // creating anything.
    EXPECT_NO_THROW(log.WriteLog("lost"));
    EXPECT_FALSE(FileExists(log.FileName()));
}

TEST_F(LogFileTest, AnEntryCutShortByAFullDiskIsTakenBackWhole) {
    TLogFile log(dir.File("x.LOG"), clock);
    log.WriteLog("before");
    const std::string before = ReadFile(log.FileName());
    // A file size limit stands in for a full disk: the write stops part way.
    rlimit previous{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &previous));
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns short instead.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // This leaves room for 30 more bytes. The 122-byte entry (20-byte stamp, 100 characters, CRLF)
    // can only partly fit, so the log has to cut the file back to its earlier size.
    limited.rlim_cur = before.size() + 30;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    log.WriteLog(std::string(100, 'x'));
    const std::string afterShortWrite = ReadFile(log.FileName());
    // The limit and the handler are restored before the next entry, so that entry can be written.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &previous));
    signal(SIGXFSZ, previousHandler);
    log.WriteLog("fits");

    // The file read while the limit still held already equals the content from before the
    // cut-short entry.
    EXPECT_EQ(afterShortWrite, before);
    // The entry that fits again follows the count of those lost.
    EXPECT_EQ(ReadFile(log.FileName()),
              before + Gbk("2026-12-17 09:05:07 日志写入失败, 丢失 1 条记录\r\n") +
                  "2026-12-17 09:05:07 fits\r\n");
}

// Another user's link in the log's place would take the guests' data to a
// file of theirs.
TEST_F(LogFileTest, ALinkInTheLogsPlaceIsNotFollowed) {
    const std::string theirs = dir.File("theirs");
    WriteFile(theirs, "theirs\n");
    // The link is in place before the log exists. After the write, its target must still hold only
    // its own text.
    ASSERT_EQ(0, symlink(theirs.c_str(), dir.File("x.LOG").c_str()));
    TLogFile log(dir.File("x.LOG"), clock);
    log.WriteLog("guest");
    EXPECT_EQ("theirs\n", ReadFile(theirs));
}

TEST_F(LogFileTest, ConcurrentWritersLoseNoEntryAndNeverInterleave) {
    TLogFile log(dir.File("x.LOG"), clock);
    constexpr int kThreads = 8;
    constexpr int kEntries = 200;
    const std::string message(300, 'm');
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < kEntries; ++i)
                log.WriteLog(message);
        });
    for (auto& writer : writers)
        writer.join();
    // Each entry is 322 bytes (20-byte stamp, 300 characters, CRLF), so any interleaving or lost
    // entry changes the file. All entries are alike, so thread order does not matter; only 1600
    // whole copies do.
    const std::string entry = "2026-12-17 09:05:07 " + message + "\r\n";
    std::string expected;
    for (int i = 0; i < kThreads * kEntries; ++i)
        expected += entry;
    EXPECT_EQ(expected, ReadFile(log.FileName()));
}

} // namespace

namespace {

using namespace testing_support;

// Daily log files kept for 30 days, the clock at 2026-12-17 10:00 and the
// log writing to test.LOG.
class LogRetentionTest : public LoggedTest {
protected:
    // Thirty kept days means that, counted from the 17th, the 17th of November is exactly 30 days
    // old.
    static constexpr int kDays = 30;
};

struct NameCase {
    const char* name;
    const char* file;
    bool deleted;
};

class LogRetentionNames : public LogRetentionTest,
                          public ::testing::WithParamInterface<NameCase> {};

// A file that stays is not mentioned in the log at all. Each deleted file gets a single 删除过期日志
// entry with its name.
TEST_P(LogRetentionNames, DeleteOnlyDailyLogsOlderThanTheDays) {
    WriteFile(dir_.File(GetParam().file), "old entries\r\n");
    log_->DeleteOldFiles(kDays);
    EXPECT_EQ(!GetParam().deleted, FileExists(dir_.File(GetParam().file)));
    EXPECT_EQ(GetParam().deleted ? ExpectedLog({std::string("删除过期日志: ") + GetParam().file})
                                 : "",
              Log());
}

// Only eight digits that form a real date, followed by exactly ".LOG", count. So 20261131 stays
// because it is not a date, a date 31 days back is deleted, and one 30 days back stays.
INSTANTIATE_TEST_SUITE_P(Files, LogRetentionNames,
                         ::testing::Values(NameCase{"ThirtyOneDaysOld", "20261116.LOG", true},
                                           NameCase{"ThirtyDaysOldIsKept", "20261117.LOG", false},
                                           NameCase{"LastYear", "20251231.LOG", true},
                                           NameCase{"Today", "20261217.LOG", false},
                                           NameCase{"Tomorrow", "20261218.LOG", false},
                                           NameCase{"DateThatDoesNotExist", "20261131.LOG", false},
                                           NameCase{"MonthThirteen", "20251301.LOG", false},
                                           NameCase{"SevenDigits", "2026111.LOG", false},
                                           NameCase{"NineDigits", "202611160.LOG", false},
                                           NameCase{"LowerCaseExtension", "20261116.log", false},
                                           NameCase{"OtherExtension", "20261116.TXT", false},
                                           NameCase{"LongerName", "20261116.LOG.bak", false},
                                           NameCase{"Prefixed", "x20261116.LOG", false},
                                           NameCase{"SignInTheDate", "+2026111.LOG", false}),
                         RowName());

TEST_F(LogRetentionTest, WalksThroughTheDaysDeletingEachFileOnceItIsTooOld) {
    // One file per day from the 10th to the 17th. The day numbers all have two digits, so every
    // name has eight digits.
    for (int day = 10; day <= 17; ++day)
        WriteFile(dir_.File("202612" + std::to_string(day) + ".LOG"), "x\r\n");
    std::string expectedLog;
    // Keeping 3 days at 23:59:59 on the 17th keeps the 14th onward, so age is counted by date, not
    // by hours. Running twice on the 18th deletes and logs nothing the second time.
    const std::vector<std::pair<int, std::string>> steps{
        {17, "20261214.LOG 20261215.LOG 20261216.LOG 20261217.LOG test.LOG"},
        {18, "20261215.LOG 20261216.LOG 20261217.LOG test.LOG"},
        {18, "20261215.LOG 20261216.LOG 20261217.LOG test.LOG"},
        {20, "20261217.LOG test.LOG"}};
    const std::vector<std::vector<std::string>> deletions{
        {"20261210.LOG", "20261211.LOG", "20261212.LOG", "20261213.LOG"},
        {"20261214.LOG"},
        {},
        {"20261215.LOG", "20261216.LOG"}};
    for (size_t i = 0; i < steps.size(); ++i) {
        clock_->Set(At(2026, 12, steps[i].first, 23, 59, 59));
        log_->DeleteOldFiles(3);
        EXPECT_EQ(steps[i].second, ListDir(dir_.Path())) << "day " << steps[i].first;
        for (const std::string& name : deletions[i])
            expectedLog += LogBytes(clock_->Now(), {"删除过期日志: " + name});
        EXPECT_EQ(expectedLog, Log()) << "day " << steps[i].first;
    }
}

TEST_F(LogRetentionTest, AFileThatCannotBeDeletedIsLoggedAndLeft) {
    // A directory with a log's name cannot be deleted as a file. The failure is logged with the
    // system's reason, and the run goes on to the next name.
    ASSERT_EQ(0, mkdir(dir_.File("20200101.LOG").c_str(), 0700));
    WriteFile(dir_.File("20200102.LOG"), "x");
    log_->DeleteOldFiles(kDays);
    EXPECT_EQ("20200101.LOG test.LOG", ListDir(dir_.Path()));
    EXPECT_EQ(
        ExpectedLog({"删除文件失败: 20200101.LOG (Is a directory)", "删除过期日志: 20200102.LOG"}),
        Log());
}

TEST_F(LogRetentionTest, TheFileBeingWrittenIsNeverDeleted) {
    // A process started long ago still writes to the file of its start date.
    TLogFile log(dir_.File("20261001.LOG"), clock_);
    log.WriteLog("still running");
    log.DeleteOldFiles(kDays);
    log.WriteLog("and on");
    EXPECT_EQ(LogBytes(clock_->Now(), {"still running", "and on"}),
              ReadFile(dir_.File("20261001.LOG")));
}

TEST_F(LogRetentionTest, ZeroOrNegativeDaysKeepEveryFile) {
    WriteFile(dir_.File("19991231.LOG"), "x");
    // Zero and negative days delete nothing and log nothing, so test.LOG is never even created.
    log_->DeleteOldFiles(0);
    log_->DeleteOldFiles(-1);
    EXPECT_EQ("19991231.LOG", ListDir(dir_.Path()));
}

} // namespace
