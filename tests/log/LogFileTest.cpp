#include "log/LogFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

class LogFileTest : public ::testing::Test {
protected:
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(At(2026, 12, 17, 9, 5, 7));
    TempDir dir;
};

TEST_F(LogFileTest, TheFileIsNamedAfterTheStartDate) {
    EXPECT_EQ(dir.Path() + "20261217.LOG", TLogFile::PathFor(dir.Path(), *clock));
}

TEST_F(LogFileTest, CreatingTheObjectCreatesNoFile) {
    TLogFile log(dir.File("20261217.LOG"), clock);
    EXPECT_FALSE(FileExists(log.FileName()));
}

TEST_F(LogFileTest, EntriesAreStampedGbkLinesEndedByCrLf) {
    TLogFile log(dir.File("20261217.LOG"), clock);
    log.WriteLog(Gbk("读卡内信息失败: "));
    log.WriteLog("");
    EXPECT_EQ(Gbk("2026-12-17 09:05:07 读卡内信息失败: \r\n") + "2026-12-17 09:05:07 \r\n",
              ReadFile(log.FileName()));
}

TEST_F(LogFileTest, AReceivedMessageStartsOnTheLineAfterItsStamp) {
    TLogFile log(dir.File("x.LOG"), clock);
    LogReceivedMessage(log, u"<a>张三</a>");
    EXPECT_EQ(Gbk("2026-12-17 09:05:07 收到消息: \r\n<a>张三</a>\r\n"), ReadFile(log.FileName()));
}

TEST_F(LogFileTest, EntriesFollowAnEarlierStartsLinesAndAfterMidnightStayInTheSameFile) {
    const std::string path = dir.File("20261217.LOG");
    WriteFile(path, "earlier\r\n");
    TLogFile log(path, clock);
    clock->Set(At(2026, 12, 18, 0, 30, 0));
    log.WriteLog("after midnight");
    EXPECT_EQ("earlier\r\n2026-12-18 00:30:00 after midnight\r\n", ReadFile(path));
}

TEST_F(LogFileTest, ANewFileIsReadableByItsOwnerOnly) {
    TLogFile log(dir.File("x.LOG"), clock);
    log.WriteLog("x");
    struct stat info {};
    ASSERT_EQ(0, stat(log.FileName().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(LogFileTest, AnUnwritablePlaceLosesTheEntryQuietly) {
    TLogFile log(dir.File("no-such-dir/x.LOG"), clock);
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
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = before.size() + 30;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
    log.WriteLog(std::string(100, 'x'));
    const std::string afterShortWrite = ReadFile(log.FileName());
    log.WriteLog("fits");
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &previous));
    signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(afterShortWrite, before);
    EXPECT_EQ(ReadFile(log.FileName()), before + "2026-12-17 09:05:07 fits\r\n");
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
    const std::string entry = "2026-12-17 09:05:07 " + message + "\r\n";
    std::string expected;
    for (int i = 0; i < kThreads * kEntries; ++i)
        expected += entry;
    EXPECT_EQ(expected, ReadFile(log.FileName()));
}

} // namespace
