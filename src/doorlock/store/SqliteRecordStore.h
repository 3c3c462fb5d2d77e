#pragma once

#include "doorlock/store/DoorlockRecordManager.h"
#include "doorlock/store/RecordQueue.h"

#include <deque>
#include <mutex>

struct sqlite3;

// The record store in the desk's own SQLite file, Client.db. Each operation
// holds the store's lock from start to end, so operations never overlap on
// the one connection; another program's write lock is waited for a while.
// After a failed operation, or once the file has been deleted or replaced,
// the next operation opens the file afresh, so the store is back as soon
// as the file is sound again. A write refused because another program held
// the file locked past the wait is kept in memory and written, in order,
// before the next operation and at the latest when the store closes.
class TSqliteRecordStore final : public TDoorlockRecordManager {
public:
    static constexpr int kBusyWaitMs = 5000;

    // Another program's lock is waited for `busyWaitMs` before an operation
    // counts the file as locked.
    TSqliteRecordStore(std::string databasePath, std::shared_ptr<TLogFile> log,
                       int busyWaitMs = kBusyWaitMs);
    ~TSqliteRecordStore() override;

    void Open() override;
    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, int CardType, TDateTime LastCheckInTime,
                               TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                               const std::string& GuestName, TDateTime OpratingTime) override;
    int DeleteIssueCardRecordsBefore(TDateTime cutoff) override;

    // Writes kept because the file was locked, at most kMaxWaiting; one
    // more is lost, with the error logged as always.
    static constexpr size_t kMaxWaiting = 100000;

private:
    enum EAttempt { atDone, atFailed, atLocked };

    void EnsureOpen();
    void Close();
    // Runs `operation` on an open connection, the store's lock held by the
    // caller. Any error is logged and swallowed, as no caller can do
    // anything about it.
    template <typename Operation> EAttempt Attempt(Operation&& operation);
    void Write(const TQueuedWrite& write);
    void Apply(const TQueuedWrite& write);
    // Writes the kept writes in order; false while the file is still locked.
    bool WriteWaiting();
    void AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime);

    std::mutex lock_;
    const int busyWaitMs_;
    sqlite3* connection_ = nullptr;
    std::deque<TQueuedWrite> waiting_;
};
