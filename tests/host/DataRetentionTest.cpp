/*
 * Checks that TDataRetention deletes date-named log files and issue-card records that are older
 * than its two day counts, writes one log entry per deletion, and leaves other files and the
 * T_Room table alone. The fixture creates the database through DbProbe before a TSqliteRecordStore
 * opens it, then seeds seventeen records. The tests either call RunPass directly, start the
 * retention's own thread and poll, or go through StartUpModules, which builds a retention only
 * when Option.ini gives the retention settings. A day count of zero or below turns that kind of
 * deletion off.
 */
#include "ClientDb.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include "doorlock/store/SqliteRecordStore.h"
#include "host/DataRetention.h"
#include "host/ModuleStartUp.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testing_support;

namespace {

// A log in test.LOG and a Client.db beside it, the clock at 2026-12-17
// 10:00; issue records operated at noon on each day of December.
class DataRetentionTest : public LoggedTest {
protected:
    // db_ is declared before store_, so MakeClientDb lays down Client.db before the store member
    // is built over the same file and opened.
    DataRetentionTest() : db_(MakeClientDb(dir_.Path())) {
        store_->Open();
        // Records R1 to R17 are stamped at noon on days 1 to 17, so a cutoff at 10:00 on a given
        // day keeps that day's record.
        for (int day = 1; day <= 17; ++day)
            store_->InsertIssueCardRecord("R" + std::to_string(day), "1", "000101", 1, 0, 0, 0,
                                          false, Gbk("张三"), At(2026, 12, day, 12));
        // This room row is as old as R1, so the last check of the first test shows that a pass
        // passes over T_Room.
        db_.Exec("insert into T_Room values ('000101', '2026-12-01 12:00:00.000')");
    }

    // Returns RegisterIds in insertion order, each followed by a space, so "R14 R15 " also fixes
    // the order and trailing space.
    std::string Records() {
        std::string days;
        for (const auto& row : db_.Rows("select RegisterId from T_IssueCardRecord order by rowid"))
            days += row[0] + " ";
        return days;
    }

    DbProbe db_;
    std::shared_ptr<TSqliteRecordStore> store_ =
        std::make_shared<TSqliteRecordStore>(dir_.File("Client.db"), log_);
};

TEST_F(DataRetentionTest, EachPassKeepsWhatIsYoungerThanTheDays) {
    for (int day = 10; day <= 17; ++day)
        WriteFile(dir_.File("202612" + std::to_string(day) + ".LOG"), "x\r\n");
    // Logs are kept 5 days and records 3. With the clock at day 17, 10:00, the record cutoff is
    // day 14, 10:00, so R1 to R13 go (13) and R14 stays; log files for days 10 and 11 go, days 12
    // to 17 stay, and test.LOG, not named by a date, stays.
    TDataRetention retention(log_, store_, clock_, 5, 3);

    retention.RunPass();
    EXPECT_EQ("R14 R15 R16 R17 ", Records()) << "R14 at 12:00 is younger than 3 days";
    EXPECT_EQ("20261212.LOG 20261213.LOG 20261214.LOG 20261215.LOG 20261216.LOG 20261217.LOG "
              "Client.db test.LOG",
              ListDir(dir_.Path()));
    std::string expected = ExpectedLog(
        {"删除过期日志: 20261210.LOG", "删除过期日志: 20261211.LOG", "删除过期发卡记录: 13"});
    EXPECT_EQ(expected, Log());

    // A day later the record cutoff is day 15, 10:00, which removes only R14, and the day-12 log
    // goes; each entry counts only what this pass removed.
    clock_->Set(At(2026, 12, 18, 10));
    retention.RunPass();
    EXPECT_EQ("R15 R16 R17 ", Records());
    EXPECT_EQ("20261213.LOG 20261214.LOG 20261215.LOG 20261216.LOG 20261217.LOG Client.db "
              "test.LOG",
              ListDir(dir_.Path()));
    expected += ExpectedLog({"删除过期日志: 20261212.LOG", "删除过期发卡记录: 1"});
    EXPECT_EQ(expected, Log());
    EXPECT_EQ("1", db_.Scalar("select count(*) from T_Room")) << "rooms are never purged";
}

struct DaysCase {
    const char* name;
    int logDays;
    int recordDays;
    std::string files;
    std::string records;
    std::vector<std::string> log;
};

// Each case starts from one log file for the first of the previous month, alongside the seventeen
// seeded records.
class RetentionDays : public DataRetentionTest, public ::testing::WithParamInterface<DaysCase> {};

TEST_P(RetentionDays, ZeroKeepsThatKind) {
    WriteFile(dir_.File("20261101.LOG"), "x\r\n");
    TDataRetention retention(log_, store_, clock_, GetParam().logDays, GetParam().recordDays);
    retention.RunPass();
    EXPECT_EQ(GetParam().files, ListDir(dir_.Path()));
    EXPECT_EQ(GetParam().records, Records());
    EXPECT_EQ(ExpectedLog(GetParam().log), Log());
}

const std::string kAllRecords = "R1 R2 R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 R16 R17 ";

// LogsOnly: 30 days before day 17 reaches back past the first of the previous month, so that file
// goes. RecordsOnly: 15 days put the cutoff at day 2, 10:00, so only R1 goes. Neither: nothing is
// deleted, nothing is logged, and so test.LOG is never created.
INSTANTIATE_TEST_SUITE_P(
    Settings, RetentionDays,
    ::testing::Values(
        DaysCase{
            "LogsOnly", 30, 0, "Client.db test.LOG", kAllRecords, {"删除过期日志: 20261101.LOG"}},
        DaysCase{"RecordsOnly",
                 0,
                 15,
                 "20261101.LOG Client.db test.LOG",
                 "R2 R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 R16 R17 ",
                 {"删除过期发卡记录: 1"}},
        DaysCase{"Neither", 0, -1, "20261101.LOG Client.db", kAllRecords, {}}),
    RowName());

// The daily passes run on the retention's own thread: once the clock shows
// a day since the last pass, the next one follows.
TEST_F(DataRetentionTest, TheThreadRunsAPassOnceADayHasGoneBy) {
    // Logs are kept regardless (0); the direct pass first brings the records down to R14 onward,
    // so the thread's pass has exactly one record to remove.
    TDataRetention retention(log_, store_, clock_, 0, 3);
    retention.RunPass();
    ASSERT_EQ("R14 R15 R16 R17 ", Records());
    clock_->Set(At(2026, 12, 18, 10));
    // Start follows the clock move, so the thread sees a full day since the direct pass and runs
    // its own.
    retention.Start();
    // Polls every 10 ms for up to a minute, because when the thread's pass lands is not fixed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Records() != "R15 R16 R17 " && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ("R15 R16 R17 ", Records());
}

TEST(ModuleStartUpRetention, RunsAPassAtStartUpAndStopsAtShutDown) {
    TempDir dir;
    MakeClientDb(dir.Path());
    WriteOwnerFile(dir.File("20261116.LOG"), "x\r\n");
    // Keeps logs 30 days and records 1 day; the log file is 31 days older than the clock below.
    WriteOwnerFile(dir.File("Option.ini"),
                   "[SysOption]\r\nLogRetentionDays=30\r\nRecordRetentionDays=1\r\n");
    const TDateTime now = At(2026, 12, 17, 10);
    // The listing is checked right after start-up, so the pass has already run: the old log is
    // gone and the day's 20261217.LOG exists because the pass wrote its entries there.
    auto services = StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(now));
    EXPECT_NE(nullptr, services->Retention);
    EXPECT_EQ("20261217.LOG Client.db Option.ini", ListDir(dir.Path()));
    // The records entry is written even with a count of 0, since MakeClientDb leaves
    // T_IssueCardRecord empty.
    EXPECT_EQ(LogBytes(now, {"删除过期日志: 20261116.LOG", "删除过期发卡记录: 0"}),
              ReadFile(dir.File("20261217.LOG")));
    ShutDownModules(*services);
    EXPECT_EQ(nullptr, services->Retention);
}

TEST(ModuleStartUpRetention, WithoutTheSettingsNothingIsDeletedOrLogged) {
    TempDir dir;
    MakeClientDb(dir.Path());
    DbProbe(dir.File("Client.db"))
        .Exec("insert into T_IssueCardRecord(OpratingTime) values ('2000-01-01 00:00:00.000')");
    WriteOwnerFile(dir.File("20000101.LOG"), "x\r\n");
    // No Option.ini is written here, so neither day count is set.
    auto services =
        StartUpModules(dir.Path(), dir.Path(), std::make_shared<FixedClock>(At(2026, 12, 17)));
    EXPECT_EQ(nullptr, services->Retention);
    // There is no day's log file in the listing because nothing was written at all.
    EXPECT_EQ("20000101.LOG Client.db", ListDir(dir.Path()));
    EXPECT_EQ("1", DbProbe(dir.File("Client.db")).Scalar("select count(*) from T_IssueCardRecord"));
    ShutDownModules(*services);
}

} // namespace
