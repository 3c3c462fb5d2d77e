#include "doorlock/store/SqliteRecordStore.h"

#include "common/DiskSpace.h"
#include "common/TextCodec.h"
#include "doorlock/store/SqliteStatement.h"
#include "log/LogFile.h"

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kIssueRecordColumns =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
    "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\r\n";
constexpr const char* kIssueRecordValues =
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
    ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)";
// A record from a pending file may have reached the file just before a
// crash kept it from being let go: it is added once only.
constexpr const char* kIssueRecordOnce =
    " select :RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime where not exists (select 1 from "
    "T_IssueCardRecord where RegisterId=:RegisterId and CardNo=:CardNo and RoomNo=:RoomNo "
    "and OpratingTime=:OpratingTime)";

bool Kept(int code) {
    return code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_FULL;
}

} // namespace

TSqliteRecordStore::TSqliteRecordStore(std::string databasePath, std::shared_ptr<TLogFile> log,
                                       int busyWaitMs, std::shared_ptr<TDiskSpace> diskSpace)
    : TDoorlockRecordManager(std::move(databasePath), std::move(log)), busyWaitMs_(busyWaitMs),
      diskSpace_(std::move(diskSpace)) {}

TSqliteRecordStore::~TSqliteRecordStore() {
    Stop();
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
    connection_ = OpenSqliteFile(DatabasePath);
}

template <typename Operation>
TSqliteRecordStore::EAttempt TSqliteRecordStore::Attempt(Operation&& operation, int waitMs,
                                                         bool quiet) {
    try {
        EnsureOpen();
        sqlite3_busy_timeout(connection_, waitMs);
        operation();
        ReportDiskSpace(SQLITE_OK);
        return atDone;
    } catch (const std::exception& error) {
        const int code = connection_ != nullptr ? sqlite3_errcode(connection_) : SQLITE_OK;
        if (!quiet || !Kept(code))
            LogError(error);
        ReportDiskSpace(code);
        // Opened afresh by the next operation: a file that was read-only,
        // garbage or locked may be sound by then, and this connection would
        // keep the state it found.
        Close();
        return Kept(code) ? atKept : atFailed;
    }
}

void TSqliteRecordStore::ReportDiskSpace(int code) {
    if (diskSpace_)
        diskSpace_->Report(code == SQLITE_FULL);
}

int TSqliteRecordStore::WaitMs() const {
    return kept_.empty() ? busyWaitMs_ : 0;
}

bool TSqliteRecordStore::WriteKept() {
    while (!kept_.empty()) {
        if (Attempt([this] { Apply(kept_.front()); }, 0, true) == atKept)
            return false;
        kept_.pop_front(); // written, or refused for good and logged
    }
    if (pending_) {
        const std::string path = pending_->Path;
        pending_.reset();
        unlink(path.c_str());
    }
    return true;
}

void TSqliteRecordStore::SaveKept() {
    for (TKept& kept : kept_) {
        if (kept.inFile)
            continue;
        try {
            if (!pending_)
                pending_ = std::make_unique<TRecordQueue>(PendingPath(DatabasePath));
            pending_->Push(kept.write);
            kept.inFile = true;
        } catch (const TSqliteError&) {
            // Kept in memory until the pending file takes it; the disk's
            // state is told by the next attempt on Client.db.
            return;
        }
    }
}

void TSqliteRecordStore::Keep(const TQueuedWrite& write, bool replayed) {
    if (kept_.size() >= kMaxWaiting)
        return;
    kept_.push_back({write, false, replayed});
    SaveKept();
}

// Later writes wait behind kept ones, so the file gets them in order.
void TSqliteRecordStore::Write(const TQueuedWrite& write) {
    const std::lock_guard guard(lock_);
    if (WriteKept() && Attempt([&] { Apply({write, false, false}); }, busyWaitMs_) != atKept)
        return;
    Keep(write, false);
}

void TSqliteRecordStore::Apply(const TKept& kept) {
    const TQueuedWrite& write = kept.write;
    // A room time from a pending file may be there already: stored again.
    const TQueuedWrite::EKind kind = kept.replayed && write.Kind == TQueuedWrite::InsertRoom
                                         ? TQueuedWrite::UpdateLastCheckInTime
                                         : write.Kind;
    switch (kind) {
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
        const std::string sql = std::string(kIssueRecordColumns) +
                                (kept.replayed ? kIssueRecordOnce : kIssueRecordValues);
        TSqliteStatement statement(connection_, sql.c_str());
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

// What a stopped store left is written before anything else.
void TSqliteRecordStore::TakeUpPending() {
    struct stat info {};
    const std::string path = PendingPath(DatabasePath);
    if (stat(path.c_str(), &info) != 0)
        return;
    try {
        pending_ = std::make_unique<TRecordQueue>(path);
        for (const TQueuedWrite& write : pending_->All())
            kept_.push_back({write, true, true});
    } catch (const std::exception& error) {
        LogError(error);
        pending_.reset();
        return;
    }
    if (Log && !kept_.empty())
        Log->WriteLog(text::Utf8ToGbk("读入待写入的记录: " + std::to_string(kept_.size()) +
                                      " 条 (" + path + ")"));
}

void TSqliteRecordStore::Open() {
    const std::lock_guard guard(lock_);
    if (retrier_.joinable() || stopped_)
        return;
    TakeUpPending();
    if (WriteKept())
        Attempt([] {}, busyWaitMs_);
    retrier_ = std::thread([this] { RetryKept(); });
}

void TSqliteRecordStore::RetryKept() {
    std::unique_lock guard(lock_);
    while (!stopped_) {
        wake_.wait_for(guard, std::chrono::milliseconds(kRetryMs));
        if (stopped_)
            break;
        SaveKept();
        WriteKept();
    }
}

void TSqliteRecordStore::Stop() {
    {
        const std::lock_guard guard(lock_);
        if (stopped_)
            return;
        stopped_ = true;
    }
    wake_.notify_all();
    if (retrier_.joinable())
        retrier_.join();
    const std::lock_guard guard(lock_);
    if (WriteKept())
        return;
    SaveKept();
    size_t saved = 0;
    for (const TKept& kept : kept_)
        saved += kept.inFile ? 1 : 0;
    if (!Log)
        return;
    Log->WriteLog(
        text::Utf8ToGbk("未写入 Client.db 的记录已保存, 下次启动时写入: " + std::to_string(saved) +
                        " 条 (" + PendingPath(DatabasePath) + ")"));
    if (saved < kept_.size())
        Log->WriteLog(text::Utf8ToGbk(
            "磁盘空间不足, 未能保存的记录: " + std::to_string(kept_.size() - saved) + " 条"));
}

TDateTime TSqliteRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
    const std::lock_guard guard(lock_);
    WriteKept();
    // A room time still kept is newer than the file's.
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept)
        if (kept->write.Kind != TQueuedWrite::InsertIssueCardRecord && kept->write.RoomNo == RoomNo)
            return kept->write.LastCheckInTime;
    TDateTime result = 0;
    Attempt(
        [&] {
            TSqliteStatement statement(connection_,
                                       "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
            statement.BindText(":RoomNo", RoomNo);
            if (statement.Step())
                result = statement.ColumnDateTime(0);
        },
        WaitMs());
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
    WriteKept();
    int deleted = 0;
    Attempt(
        [&] {
            TSqliteStatement statement(connection_,
                                       "delete from T_IssueCardRecord where OpratingTime<:Cutoff");
            statement.BindDateTime(":Cutoff", cutoff);
            statement.Step();
            deleted = sqlite3_changes(connection_);
            LogPurgedRecords(deleted);
        },
        WaitMs());
    return deleted;
}
