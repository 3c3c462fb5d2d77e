/*
 * Stores writes waiting for the shared server in an SQLite table, ordered by an auto-incrementing
 * Seq. Db opens the file on the first call and creates T_PendingWrite. Push adds a write, Select
 * reads writes oldest first for Oldest and All, Remove deletes one by Seq, and LatestRoomTime
 * looks up queued room times. BindIssueRecord and ReadIssueRecord map the ten issue columns both
 * ways, and room writes store their unused issue fields as defaults.
 */
#include "doorlock/store/RecordQueue.h"

#include "doorlock/store/SqliteStatement.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// AUTOINCREMENT stops Seq from reusing the numbers of removed rows, so Seq keeps rising with
// arrival order even after the queue empties.
constexpr const char* kSchema = "create table if not exists T_PendingWrite ("
                                "Seq INTEGER PRIMARY KEY AUTOINCREMENT, Kind INTEGER NOT NULL, "
                                "RegisterId TEXT, CardNo TEXT, RoomNo TEXT, CardType INTEGER, "
                                "LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT, "
                                "IsCopy INTEGER, GuestName TEXT, OpratingTime TEXT)";

} // namespace

TRecordQueue::TRecordQueue(std::string path) : Path(std::move(path)) {}

TRecordQueue::~TRecordQueue() {
    sqlite3_close(db_);
}

sqlite3* TRecordQueue::Db() {
    if (db_ != nullptr)
        return db_;
    // Made owner-only before SQLite sees it: it holds guests' names.
    const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw TSqliteError(errno == ELOOP ? Path + ": 是符号链接, 拒绝打开"
                                          : "cannot open " + Path);
    close(fd);
    sqlite3* db = OpenSqliteFile(Path);
    // Waits up to 5000 ms for another holder of the file's lock before an operation fails.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error != nullptr ? error : "cannot prepare " + Path;
        sqlite3_free(error);
        sqlite3_close(db);
        throw TSqliteError(message);
    }
    // Cached only once the schema exists, so a failure leaves db_ null and the next call tries
    // again.
    db_ = db;
    return db_;
}

void TRecordQueue::Push(const TQueuedWrite& write) {
    TSqliteStatement statement(
        Db(), "insert into T_PendingWrite(Kind, RegisterId, CardNo, RoomNo, CardType, "
              "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
              "values(:Kind, :RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
              ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
    statement.BindInteger(":Kind", write.Kind);
    // Room writes bind the issue fields as their defaults: empty texts, 0 and false.
    BindIssueRecord(statement, write);
    statement.Step();
}

void TRecordQueue::BindIssueRecord(TSqliteStatement& statement, const TQueuedWrite& record) {
    statement.BindText(":RegisterId", record.RegisterId);
    statement.BindText(":CardNo", record.CardNo);
    statement.BindText(":RoomNo", record.RoomNo);
    statement.BindInteger(":CardType", record.CardType);
    statement.BindDateTime(":LastCheckInTime", record.LastCheckInTime);
    statement.BindDateTime(":CheckInTime", record.CheckInTime);
    statement.BindDateTime(":CheckOutTime", record.CheckOutTime);
    statement.BindBoolean(":IsCopy", record.IsCopy);
    statement.BindText(":GuestName", record.GuestName);
    statement.BindDateTime(":OpratingTime", record.OpratingTime);
}

// limit is appended after `order by Seq`; the callers pass " limit 1" or "".
std::vector<TQueuedWrite> TRecordQueue::Select(const char* limit) {
    TSqliteStatement statement(
        Db(), (std::string("select Seq, Kind, RegisterId, CardNo, RoomNo, CardType, "
                           "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
                           "OpratingTime from T_PendingWrite order by Seq") +
               limit)
                  .c_str());
    std::vector<TQueuedWrite> writes;
    while (statement.Step()) {
        TQueuedWrite& write = writes.emplace_back();
        write.Seq = statement.ColumnInteger(0);
        write.Kind = static_cast<TQueuedWrite::EKind>(statement.ColumnInteger(1));
        // Columns 2 to 11 come in ReadIssueRecord's order.
        ReadIssueRecord(statement, 2, write);
    }
    return writes;
}

std::optional<TQueuedWrite> TRecordQueue::Oldest() {
    std::vector<TQueuedWrite> oldest = Select(" limit 1");
    if (oldest.empty())
        return std::nullopt;
    return oldest.front();
}

std::vector<TQueuedWrite> TRecordQueue::All() {
    return Select("");
}

void TRecordQueue::ReadIssueRecord(TSqliteStatement& statement, int first, TQueuedWrite& record) {
    record.RegisterId = statement.ColumnText(first);
    record.CardNo = statement.ColumnText(first + 1);
    record.RoomNo = statement.ColumnText(first + 2);
    record.CardType = static_cast<int>(statement.ColumnInteger(first + 3));
    record.LastCheckInTime = statement.ColumnDateTime(first + 4);
    record.CheckInTime = statement.ColumnDateTime(first + 5);
    record.CheckOutTime = statement.ColumnDateTime(first + 6);
    record.IsCopy = statement.ColumnInteger(first + 7) != 0;
    record.GuestName = statement.ColumnText(first + 8);
    record.OpratingTime = statement.ColumnDateTime(first + 9);
}

// A Seq that is no longer present deletes nothing and raises no error.
void TRecordQueue::Remove(long long seq) {
    TSqliteStatement statement(Db(), "delete from T_PendingWrite where Seq=:Seq");
    statement.BindInteger(":Seq", seq);
    statement.Step();
}

// Kinds 1 and 2 are InsertRoom and UpdateLastCheckInTime. max over no rows still returns one row
// holding NULL, which reads as empty text and gives nullopt.
std::optional<TDateTime> TRecordQueue::LatestRoomTime(const std::string& RoomNo) {
    TSqliteStatement statement(Db(), "select max(LastCheckInTime) from T_PendingWrite "
                                     "where RoomNo=:RoomNo and Kind in (1, 2)");
    statement.BindText(":RoomNo", RoomNo);
    if (!statement.Step() || statement.ColumnText(0).empty())
        return std::nullopt;
    return statement.ColumnDateTime(0);
}
