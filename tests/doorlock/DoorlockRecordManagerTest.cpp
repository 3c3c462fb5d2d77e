#include "ClientDb.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include "doorlock/SqliteRecordStore.h"
#include "log/LogFile.h"

#include <chrono>
#include <future>
#include <thread>

using namespace testing_support;

namespace {

class TRecordStoreTest : public LoggedTest {
protected:
    std::unique_ptr<TSqliteRecordStore> OpenStore() {
        auto store = std::make_unique<TSqliteRecordStore>(dir_.Path() + "Client.db", log_);
        store->Open();
        return store;
    }
};

TEST_F(TRecordStoreTest, MissingDatabaseIsLoggedByEveryOperationAndNeverCreated) {
    auto store = OpenRecordStore(dir_.Path(), log_);
    EXPECT_EQ(store->DatabasePath, dir_.Path() + "Client.db");
    EXPECT_EQ(store->GetLastCheckInTime("000101"), 0);
    store->UpdateLastCheckInTime("000101", At(2026, 1, 1, 0, 0));
    store->InsertRoom("000101", At(2026, 1, 1, 0, 0));
    store->InsertIssueCardRecord("R", "1", "000101", 1, 1, 1, 1, false, "G", 1);
    const std::string error = "unable to open database file";
    EXPECT_EQ(Log(), ExpectedLog({error, error, error, error, error}));
    EXPECT_FALSE(FileExists(dir_.Path() + "Client.db"));
    CloseRecordStore(store);
    EXPECT_EQ(store, nullptr);
}

TEST_F(TRecordStoreTest, LaterOperationsOpenTheDatabaseOnceItIsThere) {
    auto store = OpenStore();
    MakeClientDb(dir_.Path());
    store->InsertRoom("000101", At(2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(Log(), ExpectedLog({"unable to open database file", "新建房间000101"}));
}

TEST_F(TRecordStoreTest, MissingTableIsAnErrorOfTheOperation) {
    WriteFile(dir_.Path() + "Client.db", ""); // an empty database: no tables
    auto store = OpenStore();
    EXPECT_EQ(store->GetLastCheckInTime("000101"), 0);
    store->InsertIssueCardRecord("R", "1", "000101", 1, 1, 1, 1, false, "G", 1);
    EXPECT_EQ(Log(), ExpectedLog({"no such table: T_Room", "no such table: T_IssueCardRecord"}));
}

TEST_F(TRecordStoreTest, NoRowEmptyTimeAndNullTimeReadAsZero) {
    DbProbe db(MakeClientDb(dir_.Path()));
    db.Exec("insert into T_Room values ('empty', ''), ('null', NULL)");
    auto store = OpenStore();
    EXPECT_EQ(store->GetLastCheckInTime("none"), 0);
    EXPECT_EQ(store->GetLastCheckInTime("empty"), 0);
    EXPECT_EQ(store->GetLastCheckInTime("null"), 0);
    EXPECT_EQ(Log(), "");
}

TEST_F(TRecordStoreTest, RoomKeysWithQuotesAndChineseAreStoredUnchanged) {
    DbProbe db(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    const std::vector<std::string> keys{"A'B", "x\"y", "'; drop table T_Room; --", Gbk("东楼0101")};
    for (size_t i = 0; i < keys.size(); ++i)
        store->InsertRoom(keys[i], At(2026, 1, 1, 0, static_cast<int>(i)));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(store->GetLastCheckInTime(keys[i]), At(2026, 1, 1, 0, static_cast<int>(i)));
    EXPECT_EQ(store->GetLastCheckInTime("A"), 0);
    EXPECT_EQ(db.Scalar("select count(*) from T_Room where RoomNo='东楼0101'"), "1")
        << "texts are kept as UTF-8";
}

TEST_F(TRecordStoreTest, TimesRoundTripToTheMillisecondAsReadableText) {
    DbProbe db(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    const TDateTime time = At(2026, 12, 17, 23, 59, 58, 999);
    store->InsertRoom("R", time);
    EXPECT_EQ(store->GetLastCheckInTime("R"), time);
    EXPECT_EQ(db.Scalar("select LastCheckInTime from T_Room"), "2026-12-17 23:59:58.999");
    EXPECT_EQ(db.Scalar("select datetime(LastCheckInTime, '+1 second') from T_Room"),
              "2026-12-17 23:59:59");
}

TEST_F(TRecordStoreTest, UpdateAddsANewRoomAndChangesAnExistingOneSilently) {
    MakeClientDb(dir_.Path());
    auto store = OpenStore();
    store->UpdateLastCheckInTime("000101", At(2026, 1, 1, 8, 0));
    store->UpdateLastCheckInTime("000101", At(2026, 1, 2, 9, 30));
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 1, 2, 9, 30));
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101"}));
}

TEST_F(TRecordStoreTest, SecondInsertOfARoomIsLoggedAndChangesNothing) {
    MakeClientDb(dir_.Path());
    auto store = OpenStore();
    store->InsertRoom("000101", At(2026, 1, 1, 8, 0));
    store->InsertRoom("000101", At(2026, 1, 2, 8, 0));
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 1, 1, 8, 0));
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101", "UNIQUE constraint failed: T_Room.RoomNo"}));
}

TEST_F(TRecordStoreTest, IssueRecordKeepsEveryValueAndType) {
    DbProbe db(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    store->InsertIssueCardRecord("R'1", "-9223372036854775808", "000101", 1,
                                 At(2026, 1, 1, 1, 1, 1, 1), At(2026, 1, 2, 2, 2, 2, 2),
                                 At(2026, 1, 3, 3, 3, 3, 3), true, Gbk("王小明"),
                                 At(2026, 1, 4, 4, 4, 4, 4));
    store->InsertIssueCardRecord("", "0", "", 1, 0, 0, 0, false, "", 0);
    const std::vector<std::vector<std::string>> expected{
        {"R'1", "-9223372036854775808", "000101", "1", "2026-01-01 01:01:01.001",
         "2026-01-02 02:02:02.002", "2026-01-03 03:03:03.003", "1", "王小明",
         "2026-01-04 04:04:04.004"},
        {"", "0", "", "1", "1899-12-30 00:00:00.000", "1899-12-30 00:00:00.000",
         "1899-12-30 00:00:00.000", "0", "", "1899-12-30 00:00:00.000"}};
    EXPECT_EQ(db.Rows("select * from T_IssueCardRecord order by rowid"), expected);
    EXPECT_EQ(Log(), "");
}

TEST_F(TRecordStoreTest, WaitsForAnotherProgramsWriteLock) {
    DbProbe other(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    other.Exec("begin exclusive");
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec("commit");
    });
    store->InsertRoom("000101", At(2026, 1, 1, 8, 0));
    release.get();
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101"}));
}

TEST_F(TRecordStoreTest, ConcurrentUpdatesOfOneNewRoomAddItOnce) {
    DbProbe db(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                store->UpdateLastCheckInTime("000101", At(2026, 1, 1, t, i));
                store->GetLastCheckInTime("000101");
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(db.Scalar("select count(*) from T_Room"), "1");
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101"}));
}

} // namespace
