// The SQLite engine alone: its file, its tables and other programs using
// it. What both engines do alike is tested in RecordStoreEngineTest.

#include "ClientDb.h"
#include "doorlock/store/RecordStoreFactory.h"
#include "doorlock/store/SqliteRecordStore.h"
#include "log/LogFile.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

// Builds on LoggedTest's directory dir_ and log_; each test compares the lines logged by the store
// against ExpectedLog.
class TRecordStoreTest : public LoggedTest {
protected:
    // Opens a store on Client.db in the test directory with the default lock wait. Open does not
    // throw when the file is absent; its error goes to the log, which is why several tests expect
    // one more error line than operations.
    std::unique_ptr<TSqliteRecordStore> OpenStore() {
        auto store = std::make_unique<TSqliteRecordStore>(dir_.Path() + "Client.db", log_);
        store->Open();
        return store;
    }
};

// Five errors are expected: one from OpenRecordStore's own open and one from each of the four
// operations, so no operation creates the file. CloseRecordStore leaves the caller's pointer null.
TEST_F(TRecordStoreTest, MissingDatabaseIsLoggedByEveryOperationAndNeverCreated) {
    auto store = OpenRecordStore(dir_.Path(), log_);
    EXPECT_EQ(store->DatabasePath, dir_.Path() + "Client.db");
    // A failed read answers 0, the same as a room that has no time.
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

// The file appears only after Open has failed. The next insert tries the open again rather than
// keeping the failure, so the log holds Open's error and then the new-room line.
TEST_F(TRecordStoreTest, LaterOperationsOpenTheDatabaseOnceItIsThere) {
    auto store = OpenStore();
    MakeClientDb(dir_.Path());
    store->InsertRoom("000101", At(2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(Log(), ExpectedLog({"unable to open database file", "新建房间000101"}));
}

TEST_F(TRecordStoreTest, MissingTableIsAnErrorOfTheOperation) {
    // An empty file opens as a database with no tables, so opening works and each statement fails
    // on its own table, logged with SQLite's message.
    WriteFile(dir_.Path() + "Client.db", ""); // an empty database: no tables
    auto store = OpenStore();
    // The failed read still answers 0.
    EXPECT_EQ(store->GetLastCheckInTime("000101"), 0);
    store->InsertIssueCardRecord("R", "1", "000101", 1, 1, 1, 1, false, "G", 1);
    EXPECT_EQ(Log(), ExpectedLog({"no such table: T_Room", "no such table: T_IssueCardRecord"}));
}

// A link in Client.db's place, or in its journal's, is never followed.
TEST_F(TRecordStoreTest, ALinkInPlaceOfTheFileOrItsJournalIsRefused) {
    TempDir elsewhere;
    const std::string theirs = MakeClientDb(elsewhere.Path());
    // First case: Client.db itself is a link to a real database elsewhere. Open and the insert
    // must both refuse it, and the other database stays without a room.
    ASSERT_EQ(0, symlink(theirs.c_str(), dir_.File("Client.db").c_str()));
    OpenStore()->InsertRoom("000101", At(2026, 1, 1));
    unlink(dir_.File("Client.db").c_str());
    MakeClientDb(dir_.Path());
    // Second case: Client.db is real, but its journal name links to a path in the other directory
    // that does not exist yet. Refusal means that file is never created through the link.
    ASSERT_EQ(0, symlink((theirs + "-journal").c_str(), dir_.File("Client.db-journal").c_str()));
    OpenStore()->InsertRoom("000101", At(2026, 1, 1));
    EXPECT_FALSE(FileExists(theirs + "-journal"));
    EXPECT_EQ(DbProbe(theirs).Scalar("select count(*) from T_Room"), "0");
    const std::string client = dir_.File("Client.db") + ": 是符号链接, 拒绝打开";
    const std::string journal = dir_.File("Client.db-journal") + ": 是符号链接, 拒绝打开";
    // Each case logs twice, once from Open and once from the insert, in the order the cases ran.
    EXPECT_EQ(Log(), ExpectedLog({client, client, journal, journal}));
}

TEST_F(TRecordStoreTest, NoRowEmptyTimeAndNullTimeReadAsZero) {
    DbProbe db(MakeClientDb(dir_.Path()));
    // Rows are written as raw values so the store meets an empty string and a NULL in
    // LastCheckInTime.
    db.Exec("insert into T_Room values ('empty', ''), ('null', NULL)");
    auto store = OpenStore();
    EXPECT_EQ(store->GetLastCheckInTime("none"), 0);
    EXPECT_EQ(store->GetLastCheckInTime("empty"), 0);
    EXPECT_EQ(store->GetLastCheckInTime("null"), 0);
    // Absent rows, empty text and NULL all read as 0 without logging anything.
    EXPECT_EQ(Log(), "");
}

TEST_F(TRecordStoreTest, WaitsForAnotherProgramsWriteLock) {
    DbProbe other(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    // Another connection takes the write lock before the store writes.
    other.Exec("begin exclusive");
    auto release = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        other.Exec("commit");
    });
    // This insert blocks until the commit 300 ms later, which is within the default wait. So no
    // lock error is logged, only the new-room line.
    store->InsertRoom("000101", At(2026, 1, 1, 8, 0));
    // get() joins the releasing thread and rethrows anything it threw.
    release.get();
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101"}));
}

// Another program keeps the file locked past the store's wait (50 ms here).
class TLockedRecordStoreTest : public TRecordStoreTest {
protected:
    // SetUp runs after the members below are built. other_ has already made Client.db and the
    // store exists unopened when the exclusive lock is taken.
    void SetUp() override { other_.Exec("begin exclusive"); }

    // Issues one card record under RegisterId with fixed times; RegisterId is the only column
    // these tests read back.
    void Issue(const std::string& RegisterId) {
        store_->InsertIssueCardRecord(RegisterId, "1000001", "000101", 0, At(2026, 1, 1, 8, 0),
                                      At(2026, 1, 1, 8, 0), At(2026, 1, 2, 12, 0), false, "Guest",
                                      At(2026, 1, 1, 8, 5));
    }
    // Reads through other_'s own connection, the one holding the lock, in rowid order, which is
    // insertion order.
    std::vector<std::vector<std::string>> Records() {
        return other_.Rows("select RegisterId from T_IssueCardRecord order by rowid");
    }

    // Declared before store_, so Client.db exists by the time the store is built with its 50 ms
    // wait.
    DbProbe other_{MakeClientDb(dir_.Path())};
    std::unique_ptr<TSqliteRecordStore> store_ =
        std::make_unique<TSqliteRecordStore>(dir_.Path() + "Client.db", log_, 50);
};

// While the file is locked, writes are kept and a read returns the kept time. After the commit,
// the next write flushes R1 before R2, along with the room's time.
TEST_F(TLockedRecordStoreTest, WritesMeanwhileAreKeptReadBackAndWrittenInOrderOnceItLetsGo) {
    store_->UpdateLastCheckInTime("000101", At(2026, 1, 1, 8, 0));
    Issue("R1");
    EXPECT_EQ(store_->GetLastCheckInTime("000101"), At(2026, 1, 1, 8, 0)) << "the kept time";
    other_.Exec("commit");
    Issue("R2");
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"R1"}, {"R2"}}));
    EXPECT_EQ(other_.Scalar("select LastCheckInTime from T_Room where RoomNo='000101'"),
              "2026-01-01 08:00:00.000");
    // One line for the write that found the file locked: the later ones
    // joined the kept ones without waiting again.
    EXPECT_EQ(Log(), ExpectedLog({"database is locked", "新建房间000101"}));
}

// Closing the store, here by reset, writes what was kept once the lock is gone, with no further
// operation.
TEST_F(TLockedRecordStoreTest, KeptWritesAreWrittenWhenTheStoreCloses) {
    Issue("R1");
    other_.Exec("commit");
    store_.reset();
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"R1"}}));
}

// The pending file's writes, as the next start reads them.
std::vector<std::vector<std::string>> PendingRecords(const std::string& path) {
    // Opens its own connection on the pending file and orders by Seq, the order in which the
    // writes were kept.
    return DbProbe(path).Rows("select Kind, RegisterId from T_PendingWrite order by Seq");
}

TEST_F(TLockedRecordStoreTest, EachKeptWriteIsInTheOwnerOnlyPendingFileBeforeTheCallReturns) {
    // For Client.db the pending file is Client.db.pending beside it.
    const std::string pending = TSqliteRecordStore::PendingPath(dir_.File("Client.db"));
    EXPECT_EQ(pending, dir_.File("Client.db.pending"));
    store_->UpdateLastCheckInTime("000101", At(2026, 1, 1, 8, 0));
    Issue("R1");
    // The check-in update is kept as Kind 2 with an empty RegisterId, and the card as Kind 3 with
    // its RegisterId.
    EXPECT_EQ(PendingRecords(pending),
              (std::vector<std::vector<std::string>>{{"2", ""}, {"3", "R1"}}));
    // Only the owner may read or write the pending file.
    EXPECT_EQ(FileMode(pending), 0600);
}

TEST_F(TLockedRecordStoreTest, AStopLeavesKeptWritesForTheNextStartWhichWritesThemOnce) {
    const std::string pending = dir_.File("Client.db.pending");
    store_->Open();
    store_->UpdateLastCheckInTime("000101", At(2026, 1, 1, 8, 0));
    Issue("R1");
    Issue("R2");
    // The lock is still held when the store closes. The three kept writes (the time and two cards)
    // stay in the pending file, and their count is logged.
    store_.reset();
    EXPECT_EQ(Log(), ExpectedLog({"database is locked",
                                  "未写入 Client.db 的记录已保存, 下次启动时写入: 3 条 (" +
                                      pending + ")"}));
    EXPECT_EQ(PendingRecords(pending).size(), 3u);

    // A record the file took just before a crash is not added twice.
    other_.Exec("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, OpratingTime) values "
                "('R1', '1000001', '000101', '2026-01-01 08:05:00.000')");
    other_.Exec("commit");
    // Remembers the log length so only the lines from the second start are compared.
    const size_t logBefore = Log().size();
    store_ = std::make_unique<TSqliteRecordStore>(dir_.File("Client.db"), log_, 50);
    // Open reads the pending file. It writes the kept time and R2, skips R1 because it is already
    // in the table, and then removes the pending file.
    store_->Open();
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"R1"}, {"R2"}}));
    EXPECT_EQ(other_.Scalar("select LastCheckInTime from T_Room where RoomNo='000101'"),
              "2026-01-01 08:00:00.000");
    EXPECT_FALSE(FileExists(pending));
    EXPECT_EQ(Log().substr(logBefore),
              ExpectedLog({"读入待写入的记录: 3 条 (" + pending + ")", "新建房间000101"}));
}

// Nothing is called after the commit, so the store must retry on its own. The loops poll every 50
// ms, for up to 30 s in all, first for the row and then for the pending file's removal.
TEST_F(TLockedRecordStoreTest, KeptWritesAreWrittenSoonAfterTheLockEndsWithoutAnotherOperation) {
    store_->Open();
    Issue("R1");
    other_.Exec("commit");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Records().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{{"R1"}}));
    while (FileExists(dir_.File("Client.db.pending")) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(FileExists(dir_.File("Client.db.pending")));
    // Only the first lock error is logged; the later flush adds no line.
    EXPECT_EQ(Log(), ExpectedLog({"database is locked"}));
}

// Ten writes at once while the file is locked: only the first waits for
// the lock (2 s here); the others join it, where they would have waited 2 s
// each, one after the other.
TEST_F(TRecordStoreTest, WritesWhileTheFileIsLockedWaitForTheLockOnceInAll) {
    DbProbe other(MakeClientDb(dir_.Path()));
    other.Exec("begin exclusive");
    // A 2000 ms wait; all ten threads share this one store.
    TSqliteRecordStore store(dir_.File("Client.db"), log_, 2000);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<void>> writes;
    for (int i = 0; i < 10; ++i)
        writes.push_back(std::async(std::launch::async, [&store, i] {
            store.InsertIssueCardRecord("R" + std::to_string(i), "1", "000101", 0, 0, 0, 0, false,
                                        "G", 0);
        }));
    for (auto& write : writes)
        write.get();
    // The 10 s bound lies between one 2 s wait and ten of them in a row, which would take about 20
    // s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The nine writes that joined the first log nothing of their own.
    EXPECT_EQ(Log(), ExpectedLog({"database is locked"}));
    other.Exec("commit");
}

// One row of the purge table: the stored OpratingTime text and whether the purge should delete it.
struct PurgeCase {
    const char* name;
    std::string operatingTime; // as stored
    bool deleted;
};

class TRecordPurge : public TRecordStoreTest, public ::testing::WithParamInterface<PurgeCase> {};

// Records of 30 days at 2026-12-17 10:00: the limit is 2026-11-17 10:00.
TEST_P(TRecordPurge, DeletesRecordsOperatedBeforeTheLimitOnly) {
    DbProbe db(MakeClientDb(dir_.Path()));
    // The time goes in as raw text, so the purge compares against the stored value to the
    // millisecond.
    db.Exec("insert into T_IssueCardRecord(RegisterId, GuestName, OpratingTime) values ('R', "
            "'张三', '" +
            GetParam().operatingTime + "')");
    db.Exec("insert into T_Room values ('000101', '2020-01-01 00:00:00.000')");
    auto store = OpenStore();
    EXPECT_EQ(GetParam().deleted ? 1 : 0,
              store->DeleteIssueCardRecordsBefore(At(2026, 11, 17, 10, 0, 0)));
    EXPECT_EQ(db.Scalar("select count(*) from T_IssueCardRecord"), GetParam().deleted ? "0" : "1");
    EXPECT_EQ(db.Scalar("select count(*) from T_Room"), "1") << "rooms are never purged";
    EXPECT_EQ(Log(),
              ExpectedLog({GetParam().deleted ? "删除过期发卡记录: 1" : "删除过期发卡记录: 0"}));
}

// Cases one millisecond on either side of the limit, plus rows from years before, the same day and
// the zero time.
INSTANTIATE_TEST_SUITE_P(
    Times, TRecordPurge,
    ::testing::Values(PurgeCase{"OneMillisecondBeforeTheLimit", "2026-11-17 09:59:59.999", true},
                      PurgeCase{"AtTheLimit", "2026-11-17 10:00:00.000", false},
                      PurgeCase{"AfterTheLimit", "2026-11-17 10:00:00.001", false},
                      PurgeCase{"YearsBefore", "2019-01-01 00:00:00.000", true},
                      PurgeCase{"Today", "2026-12-17 09:00:00.000", false},
                      PurgeCase{"ZeroTime", "1899-12-30 00:00:00.000", true}),
    RowName());

// Five records at noon on 1 to 5 December. A limit of 4 December 00:00 deletes days 1 to 3, so 3
// is returned and R4 and R5 remain.
TEST_F(TRecordStoreTest, PurgeCountsEveryDeletedRecordAndLeavesTheRest) {
    DbProbe db(MakeClientDb(dir_.Path()));
    auto store = OpenStore();
    for (int day = 1; day <= 5; ++day)
        store->InsertIssueCardRecord("R" + std::to_string(day), "1", "000101", 1, 0, 0, 0, false,
                                     Gbk("张三"), At(2026, 12, day, 12));
    EXPECT_EQ(3, store->DeleteIssueCardRecordsBefore(At(2026, 12, 4)));
    EXPECT_EQ(db.Rows("select RegisterId from T_IssueCardRecord order by rowid"),
              (std::vector<std::vector<std::string>>{{"R4"}, {"R5"}}));
    EXPECT_EQ(Log(), ExpectedLog({"删除过期发卡记录: 3"}));
}

// Two errors, one from Open and one from the purge, which returns 0.
TEST_F(TRecordStoreTest, PurgeWithoutADatabaseLogsTheErrorAndCountsNothing) {
    auto store = OpenStore();
    EXPECT_EQ(0, store->DeleteIssueCardRecordsBefore(At(2026, 12, 4)));
    EXPECT_EQ(Log(), ExpectedLog({"unable to open database file", "unable to open database file"}));
}

} // namespace
