#pragma once

#include "common/DateTime.h"

#include <memory>
#include <string>

class TLogFile;

// The door-lock record store in Client.db: each room's card check-in time
// (T_Room) and one row per card issue (T_IssueCardRecord). Every database
// error is written to the log and never reaches the caller.
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager(std::string databasePath, std::shared_ptr<TLogFile> log);
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens the existing database; an error is logged and later operations
    // try again.
    void Open();

    // The room's stored time, 0 when it has none (or on any error).
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime);
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, int CardType, TDateTime LastCheckInTime,
                               TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                               const std::string& GuestName, TDateTime OpratingTime);

    const std::string DatabasePath;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Module start-up: the store for exeDir + "Client.db", opened.
std::shared_ptr<TDoorlockRecordManager> OpenRecordStore(const std::string& exeDir,
                                                        std::shared_ptr<TLogFile> log);
// Module shut-down: releases the process's hold on the store.
void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store);
