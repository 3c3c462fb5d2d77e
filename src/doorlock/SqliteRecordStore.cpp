#include "doorlock/SqliteRecordStore.h"

#include "doorlock/SqliteStatement.h"

namespace {

// A locked database (another program writing) is waited for this long
// before the operation gives up and logs the error.
constexpr int kBusyTimeoutMs = 5000;

} // namespace

TSqliteRecordStore::TSqliteRecordStore(std::string databasePath, std::shared_ptr<TLogFile> log)
    : TDoorlockRecordManager(std::move(databasePath), std::move(log)) {}

TSqliteRecordStore::~TSqliteRecordStore() {
    Close();
}

void TSqliteRecordStore::Close() {
    sqlite3_close(connection_);
    connection_ = nullptr;
}

// Opens the existing database when it is not open yet. The file and its
// tables are never created here: a missing database is an error. A file
// deleted or replaced since it was opened is let go: writes to it would be
// refused or lost, and the file now under its name is the one to use.
void TSqliteRecordStore::EnsureOpen() {
    int moved = 0;
    if (connection_ != nullptr &&
        sqlite3_file_control(connection_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
        moved != 0)
        Close();
    if (connection_ != nullptr)
        return;
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(DatabasePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw TSqliteError(message);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    connection_ = db;
}

template <typename Operation> void TSqliteRecordStore::Run(Operation&& operation) {
    std::lock_guard guard(lock_);
    try {
        EnsureOpen();
        operation();
    } catch (const std::exception& error) {
        LogError(error);
        // Opened afresh by the next operation: a file that was read-only,
        // garbage or locked may be sound by then, and this connection would
        // keep the state it found.
        Close();
    }
}

void TSqliteRecordStore::AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    TSqliteStatement statement(
        connection_,
        "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
    statement.BindText(":RoomNo", RoomNo);
    statement.BindDateTime(":LastCheckInTime", LastCheckInTime);
    statement.Step();
    LogNewRoom(RoomNo);
}

void TSqliteRecordStore::Open() {
    Run([] {});
}

TDateTime TSqliteRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
    TDateTime result = 0;
    Run([&] {
        TSqliteStatement statement(connection_,
                                   "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        statement.BindText(":RoomNo", RoomNo);
        if (statement.Step())
            result = statement.ColumnDateTime(0);
    });
    return result;
}

void TSqliteRecordStore::UpdateLastCheckInTime(const std::string& RoomNo,
                                               TDateTime LastCheckInTime) {
    // The update and the insert of a new room run under one hold of the
    // lock, so two updates of a new room cannot both insert it.
    Run([&] {
        TSqliteStatement statement(
            connection_, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        statement.BindDateTime(":LastCheckInTime", LastCheckInTime);
        statement.BindText(":RoomNo", RoomNo);
        statement.Step();
        if (sqlite3_changes(connection_) == 0)
            AddRoom(RoomNo, LastCheckInTime);
    });
}

void TSqliteRecordStore::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Run([&] { AddRoom(RoomNo, LastCheckInTime); });
}

void TSqliteRecordStore::InsertIssueCardRecord(const std::string& RegisterId,
                                               const std::string& CardNo, const std::string& RoomNo,
                                               int CardType, TDateTime LastCheckInTime,
                                               TDateTime CheckInTime, TDateTime CheckOutTime,
                                               bool IsCopy, const std::string& GuestName,
                                               TDateTime OpratingTime) {
    Run([&] {
        TSqliteStatement statement(
            connection_,
            "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\r\n"
            " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
            ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        statement.BindText(":RegisterId", RegisterId);
        statement.BindText(":CardNo", CardNo);
        statement.BindText(":RoomNo", RoomNo);
        statement.BindInteger(":CardType", CardType);
        statement.BindDateTime(":LastCheckInTime", LastCheckInTime);
        statement.BindDateTime(":CheckInTime", CheckInTime);
        statement.BindDateTime(":CheckOutTime", CheckOutTime);
        statement.BindBoolean(":IsCopy", IsCopy);
        statement.BindText(":GuestName", GuestName);
        statement.BindDateTime(":OpratingTime", OpratingTime);
        statement.Step();
    });
}

int TSqliteRecordStore::DeleteIssueCardRecordsBefore(TDateTime cutoff) {
    int deleted = 0;
    Run([&] {
        TSqliteStatement statement(connection_,
                                   "delete from T_IssueCardRecord where OpratingTime<:Cutoff");
        statement.BindDateTime(":Cutoff", cutoff);
        statement.Step();
        deleted = sqlite3_changes(connection_);
        LogPurgedRecords(deleted);
    });
    return deleted;
}
