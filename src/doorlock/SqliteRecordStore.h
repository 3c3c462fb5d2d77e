#pragma once

#include "doorlock/DoorlockRecordManager.h"

#include <mutex>

struct sqlite3;

// The record store in the desk's own SQLite file, Client.db. Each operation
// holds the store's lock from start to end, so operations never overlap on
// the one connection; another program's write lock is waited for a while.
// After a failed operation, or once the file has been deleted or replaced,
// the next operation opens the file afresh, so the store is back as soon
// as the file is sound again.
class TSqliteRecordStore final : public TDoorlockRecordManager {
public:
    TSqliteRecordStore(std::string databasePath, std::shared_ptr<TLogFile> log);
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

private:
    void EnsureOpen();
    void Close();
    // Runs `operation` under the lock on an open connection; any error is
    // logged and swallowed, as no caller can do anything about it.
    template <typename Operation> void Run(Operation&& operation);
    void AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime);

    std::mutex lock_;
    sqlite3* connection_ = nullptr;
};
