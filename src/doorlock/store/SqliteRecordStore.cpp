#include "doorlock/store/SqliteRecordStore.h"

#include "doorlock/store/SqliteStatement.h"

TSqliteRecordStore::TSqliteRecordStore(std::string databasePath, std::shared_ptr<TLogFile> log,
                                       int busyWaitMs)
    : TDoorlockRecordManager(std::move(databasePath), std::move(log)), busyWaitMs_(busyWaitMs) {}

TSqliteRecordStore::~TSqliteRecordStore() {
    const std::lock_guard guard(lock_);
    WriteWaiting();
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
    sqlite3_busy_timeout(db, busyWaitMs_);
    connection_ = db;
}

template <typename Operation>
TSqliteRecordStore::EAttempt TSqliteRecordStore::Attempt(Operation&& operation) {
    try {
        EnsureOpen();
        operation();
        return atDone;
    } catch (const std::exception& error) {
        LogError(error);
        const int code = connection_ != nullptr ? sqlite3_errcode(connection_) : SQLITE_OK;
        // Opened afresh by the next operation: a file that was read-only,
        // garbage or locked may be sound by then, and this connection would
        // keep the state it found.
        Close();
        return code == SQLITE_BUSY || code == SQLITE_LOCKED ? atLocked : atFailed;
    }
}

bool TSqliteRecordStore::WriteWaiting() {
    while (!waiting_.empty()) {
        if (Attempt([this] { Apply(waiting_.front()); }) == atLocked)
            return false;
        waiting_.pop_front(); // written, or refused for good and logged
    }
    return true;
}

// Later writes wait behind kept ones, so the file gets them in order.
void TSqliteRecordStore::Write(const TQueuedWrite& write) {
    const std::lock_guard guard(lock_);
    if (WriteWaiting() && Attempt([&] { Apply(write); }) != atLocked)
        return;
    if (waiting_.size() < kMaxWaiting)
        waiting_.push_back(write);
}

void TSqliteRecordStore::Apply(const TQueuedWrite& write) {
    switch (write.Kind) {
    case TQueuedWrite::InsertRoom:
        AddRoom(write.RoomNo, write.LastCheckInTime);
        break;
    case TQueuedWrite::UpdateLastCheckInTime: {
        TSqliteStatement statement(
            connection_, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        statement.BindDateTime(":LastCheckInTime", write.LastCheckInTime);
        statement.BindText(":RoomNo", write.RoomNo);
        statement.Step();
        if (sqlite3_changes(connection_) == 0)
            AddRoom(write.RoomNo, write.LastCheckInTime);
        break;
    }
    case TQueuedWrite::InsertIssueCardRecord: {
        TSqliteStatement statement(
            connection_,
            "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\r\n"
            " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
            ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        TRecordQueue::BindIssueRecord(statement, write);
        statement.Step();
        break;
    }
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
    const std::lock_guard guard(lock_);
    Attempt([] {});
}

TDateTime TSqliteRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
    const std::lock_guard guard(lock_);
    WriteWaiting();
    // A room time still waiting is newer than the file's.
    for (auto kept = waiting_.rbegin(); kept != waiting_.rend(); ++kept)
        if (kept->Kind != TQueuedWrite::InsertIssueCardRecord && kept->RoomNo == RoomNo)
            return kept->LastCheckInTime;
    TDateTime result = 0;
    Attempt([&] {
        TSqliteStatement statement(connection_,
                                   "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        statement.BindText(":RoomNo", RoomNo);
        if (statement.Step())
            result = statement.ColumnDateTime(0);
    });
    return result;
}

// The update and the insert of a new room are one write, under one hold of
// the lock, so two updates of a new room cannot both insert it.
void TSqliteRecordStore::UpdateLastCheckInTime(const std::string& RoomNo,
                                               TDateTime LastCheckInTime) {
    Write({.Kind = TQueuedWrite::UpdateLastCheckInTime,
           .RoomNo = RoomNo,
           .LastCheckInTime = LastCheckInTime});
}

void TSqliteRecordStore::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Write({.Kind = TQueuedWrite::InsertRoom, .RoomNo = RoomNo, .LastCheckInTime = LastCheckInTime});
}

void TSqliteRecordStore::InsertIssueCardRecord(const std::string& RegisterId,
                                               const std::string& CardNo, const std::string& RoomNo,
                                               int CardType, TDateTime LastCheckInTime,
                                               TDateTime CheckInTime, TDateTime CheckOutTime,
                                               bool IsCopy, const std::string& GuestName,
                                               TDateTime OpratingTime) {
    Write({0, TQueuedWrite::InsertIssueCardRecord, RoomNo, LastCheckInTime, RegisterId, CardNo,
           CardType, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime});
}

int TSqliteRecordStore::DeleteIssueCardRecordsBefore(TDateTime cutoff) {
    const std::lock_guard guard(lock_);
    WriteWaiting();
    int deleted = 0;
    Attempt([&] {
        TSqliteStatement statement(connection_,
                                   "delete from T_IssueCardRecord where OpratingTime<:Cutoff");
        statement.BindDateTime(":Cutoff", cutoff);
        statement.Step();
        deleted = sqlite3_changes(connection_);
        LogPurgedRecords(deleted);
    });
    return deleted;
}
