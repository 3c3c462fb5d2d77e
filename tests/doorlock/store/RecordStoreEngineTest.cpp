// The same behaviour of the record store on both engines: the desk's own
// SQLite file and a shared PostgreSQL database on a private test server.

#include "ClientDb.h"
#include "PgTestServer.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include "doorlock/store/PgRecordStore.h"
#include "doorlock/store/SqliteRecordStore.h"

#include <atomic>
#include <thread>

using namespace testing_support;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One engine as the tests see it: a fresh empty store, direct SQL on it,
// and the few SQL spellings that differ between the engines.
class Backend {
public:
    // Each engine makes its store fresh in its constructor, so each parameterised test starts
    // empty.
    virtual ~Backend() = default;
    virtual std::unique_ptr<TDoorlockRecordManager> Open(std::shared_ptr<TLogFile> log) = 0;
    virtual Rows Query(const std::string& sql) = 0;
    virtual void Exec(const std::string& sql) = 0;
    // A date-time column read back as "yyyy-mm-dd hh:nn:ss.zzz".
    virtual std::string Time(const std::string& column) const = 0;
    // A boolean column read back as 0 or 1.
    virtual std::string Boolean(const std::string& column) const = 0;
    // A date-time column one second later, read as a time by SQL itself.
    virtual std::string PlusOneSecond(const std::string& column) const = 0;
    // The error logged for a second row of one room.
    virtual std::string DuplicateRoomError() const = 0;
};

class SqliteBackend final : public Backend {
public:
    // path_ is declared before probe_, so it is set before probe_ opens it.
    explicit SqliteBackend(const std::string& dir) : path_(MakeClientDb(dir)), probe_(path_) {}
    std::unique_ptr<TDoorlockRecordManager> Open(std::shared_ptr<TLogFile> log) override {
        auto store = std::make_unique<TSqliteRecordStore>(path_, std::move(log));
        store->Open();
        return store;
    }
    Rows Query(const std::string& sql) override { return probe_.Rows(sql); }
    void Exec(const std::string& sql) override { probe_.Exec(sql); }
    // The test expects SQLite columns already to read as "yyyy-mm-dd hh:nn:ss.zzz", so the column
    // is used as it stands.
    std::string Time(const std::string& column) const override { return column; }
    std::string Boolean(const std::string& column) const override { return column; }
    // datetime() drops the fraction: 23:59:58.999 plus one second reads as 23:59:59.
    std::string PlusOneSecond(const std::string& column) const override {
        return "datetime(" + column + ", '+1 second')";
    }
    std::string DuplicateRoomError() const override {
        return "UNIQUE constraint failed: T_Room.RoomNo";
    }

private:
    std::string path_;
    DbProbe probe_;
};

class PgBackend final : public Backend {
public:
    // Every test drops and remakes the "store" database, so no rows carry over between tests.
    explicit PgBackend(std::string queuePath) : queuePath_(std::move(queuePath)) {
        SharedPgServer().MakeStoreDatabase(kDatabase);
    }
    std::unique_ptr<TDoorlockRecordManager> Open(std::shared_ptr<TLogFile> log) override {
        auto store = std::make_unique<TPgRecordStore>(SharedPgServer().ConnectionText(kDatabase),
                                                      queuePath_, std::move(log));
        store->Open();
        return store;
    }
    Rows Query(const std::string& sql) override { return SharedPgServer().Rows(sql, kDatabase); }
    void Exec(const std::string& sql) override { SharedPgServer().Exec(sql, kDatabase); }
    std::string Time(const std::string& column) const override {
        return "to_char(" + column + ", 'YYYY-MM-DD HH24:MI:SS.MS')";
    }
    // The cast turns true into 1 and false into 0.
    std::string Boolean(const std::string& column) const override { return column + "::integer"; }
    std::string PlusOneSecond(const std::string& column) const override {
        return "to_char(" + column + " + interval '1 second', 'YYYY-MM-DD HH24:MI:SS')";
    }
    std::string DuplicateRoomError() const override {
        return "duplicate key value violates unique constraint \"t_room_pkey\"";
    }

private:
    static constexpr const char* kDatabase = "store";
    std::string queuePath_;
};

struct EngineCase {
    const char* name;
};

class RecordStoreEngineTest : public LoggedTest, public testing::WithParamInterface<EngineCase> {
protected:
    // The SQLite engine uses the desk file in this test's directory. The PostgreSQL engine uses
    // its queue file there.
    RecordStoreEngineTest() {
        if (std::string(GetParam().name) == "SQLite")
            backend_ = std::make_unique<SqliteBackend>(dir_.Path());
        else
            backend_ = std::make_unique<PgBackend>(dir_.File("RecordQueue.db"));
    }

    std::unique_ptr<Backend> backend_;
};

INSTANTIATE_TEST_SUITE_P(Engines, RecordStoreEngineTest,
                         testing::Values(EngineCase{"SQLite"}, EngineCase{"PostgreSQL"}),
                         RowName());

// A missing room and a NULL time both read as 0, and neither is logged.
TEST_P(RecordStoreEngineTest, NoRowAndNullTimeReadAsZero) {
    backend_->Exec("insert into T_Room values ('null', NULL)");
    auto store = backend_->Open(log_);
    EXPECT_EQ(store->GetLastCheckInTime("none"), 0);
    EXPECT_EQ(store->GetLastCheckInTime("null"), 0);
    EXPECT_EQ(Log(), "");
}

// The keys include quotes, an SQL comment, a GBK room name and "$1", all of which must be stored
// unchanged. Key i gets minute i, so a mixed-up key would read back the wrong time.
TEST_P(RecordStoreEngineTest, RoomKeysWithQuotesAndChineseAreStoredUnchanged) {
    auto store = backend_->Open(log_);
    const std::vector<std::string> keys{"A'B", "x\"y", "'; drop table T_Room; --", Gbk("东楼0101"),
                                        "$1"};
    for (size_t i = 0; i < keys.size(); ++i)
        store->InsertRoom(keys[i], At(2026, 1, 1, 0, static_cast<int>(i)));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(store->GetLastCheckInTime(keys[i]), At(2026, 1, 1, 0, static_cast<int>(i)));
    // "A" is a prefix of "A'B" and must not match it.
    EXPECT_EQ(store->GetLastCheckInTime("A"), 0);
    EXPECT_EQ(backend_->Query("select count(*) from T_Room where RoomNo='东楼0101'"), (Rows{{"1"}}))
        << "texts are kept as UTF-8";
}

// 23:59:58.999 must come back exactly, and SQL must read the stored value as a time and add a
// second to it.
TEST_P(RecordStoreEngineTest, TimesRoundTripToTheMillisecondAndReadAsTimesInSql) {
    auto store = backend_->Open(log_);
    const TDateTime time = At(2026, 12, 17, 23, 59, 58, 999);
    store->InsertRoom("R", time);
    EXPECT_EQ(store->GetLastCheckInTime("R"), time);
    EXPECT_EQ(backend_->Query("select " + backend_->Time("LastCheckInTime") + ", " +
                              backend_->PlusOneSecond("LastCheckInTime") + " from T_Room"),
              (Rows{{"2026-12-17 23:59:58.999", "2026-12-17 23:59:59"}}));
}

// The first update adds the missing room and logs it. The second only changes the time and logs
// nothing.
TEST_P(RecordStoreEngineTest, UpdateAddsANewRoomAndChangesAnExistingOneSilently) {
    auto store = backend_->Open(log_);
    store->UpdateLastCheckInTime("000101", At(2026, 1, 1, 8, 0));
    store->UpdateLastCheckInTime("000101", At(2026, 1, 2, 9, 30));
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 1, 2, 9, 30));
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101"}));
}

// The second insert fails on the key: the engine's error is logged and the first time stays.
TEST_P(RecordStoreEngineTest, SecondInsertOfARoomIsLoggedAndChangesNothing) {
    auto store = backend_->Open(log_);
    store->InsertRoom("000101", At(2026, 1, 1, 8, 0));
    store->InsertRoom("000101", At(2026, 1, 2, 8, 0));
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 1, 1, 8, 0));
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101", backend_->DuplicateRoomError()}));
}

TEST_P(RecordStoreEngineTest, IssueRecordKeepsEveryValueAndType) {
    auto store = backend_->Open(log_);
    // The card number is kept as text, down to the smallest 64-bit value.
    store->InsertIssueCardRecord("R'1", "-9223372036854775808", "000101", 1,
                                 At(2026, 1, 1, 1, 1, 1, 1), At(2026, 1, 2, 2, 2, 2, 2),
                                 At(2026, 1, 3, 3, 3, 3, 3), true, Gbk("王小明"),
                                 At(2026, 1, 4, 4, 4, 4, 4));
    // Zero times are the TDateTime epoch and read as 1899-12-30 00:00:00.000.
    store->InsertIssueCardRecord("", "0", "", 1, 0, 0, 0, false, "", 0);
    const Backend& b = *backend_;
    EXPECT_EQ(backend_->Query("select RegisterId, CardNo, RoomNo, CardType, " +
                              b.Time("LastCheckInTime") + ", " + b.Time("CheckInTime") + ", " +
                              b.Time("CheckOutTime") + ", " + b.Boolean("IsCopy") +
                              ", GuestName, " + b.Time("OpratingTime") +
                              " from T_IssueCardRecord order by RegisterId desc"),
              (Rows{{"R'1", "-9223372036854775808", "000101", "1", "2026-01-01 01:01:01.001",
                     "2026-01-02 02:02:02.002", "2026-01-03 03:03:03.003", "1", "王小明",
                     "2026-01-04 04:04:04.004"},
                    {"", "0", "", "1", "1899-12-30 00:00:00.000", "1899-12-30 00:00:00.000",
                     "1899-12-30 00:00:00.000", "0", "", "1899-12-30 00:00:00.000"}}));
    EXPECT_EQ(Log(), "");
}

// The limit is 10:00. R0 (09:59:59.999) and R3 (2020) fall before it and are deleted. R1, exactly
// at 10:00, is kept, as is R2 one millisecond later. The 2020 room is never touched.
TEST_P(RecordStoreEngineTest, PurgeDeletesIssueRecordsBeforeTheLimitAndNoRoom) {
    auto store = backend_->Open(log_);
    const std::vector<TDateTime> times{At(2026, 11, 17, 9, 59, 59, 999), At(2026, 11, 17, 10),
                                       At(2026, 11, 17, 10, 0, 0, 1), At(2020, 1, 1)};
    for (size_t i = 0; i < times.size(); ++i)
        store->InsertIssueCardRecord("R" + std::to_string(i), "1", "000101", 1, 0, 0, 0, false,
                                     Gbk("张三"), times[i]);
    store->InsertRoom("000101", At(2020, 1, 1));
    EXPECT_EQ(2, store->DeleteIssueCardRecordsBefore(At(2026, 11, 17, 10)));
    EXPECT_EQ(backend_->Query("select RegisterId from T_IssueCardRecord order by RegisterId"),
              (Rows{{"R1"}, {"R2"}}));
    EXPECT_EQ(backend_->Query("select count(*) from T_Room"), (Rows{{"1"}}));
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101", "删除过期发卡记录: 2"}));
}

// 8 threads each update and read the same new room 20 times, with hour t and minute i. Only one
// row and one creation entry may result.
TEST_P(RecordStoreEngineTest, ConcurrentUpdatesOfOneNewRoomAddItOnce) {
    auto store = backend_->Open(log_);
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
    EXPECT_EQ(backend_->Query("select count(*) from T_Room"), (Rows{{"1"}}));
    EXPECT_EQ(Log(), ExpectedLog({"新建房间000101"}));
}

} // namespace
