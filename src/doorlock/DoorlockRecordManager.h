#pragma once

#include "common/DateTime.h"

#include <memory>
#include <string>

class TLogFile;

// The door-lock record store in Client.db: each room's card check-in time
// (T_Room) and one row per card issue (T_IssueCardRecord). Every database
// error is written to the log as its message alone and never reaches the
// caller. Operations may come from any thread: each one holds the store's
// lock from start to end, so they never overlap on the one connection.
// Texts arrive as GBK and are kept as UTF-8; date-times are kept as text
// "yyyy-mm-dd hh:nn:ss.zzz"; booleans as 0 or 1. Every value is a bound
// parameter, never part of the statement text.
class TDoorlockRecordManager {
public:
    TDoorlockRecordManager(std::string databasePath, std::shared_ptr<TLogFile> log);
    ~TDoorlockRecordManager();
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Opens the existing database (never creates one: a missing file is an
    // error); an error is logged and every later operation tries again.
    void Open();

    // The room's stored time, 0 when it has none, when it is empty, or on
    // any error.
    TDateTime GetLastCheckInTime(const std::string& RoomNo);
    // Stores the time for the room; a room without a row gets one (through
    // InsertRoom, within the same operation).
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime);
    // Adds the room's row and logs "新建房间" + RoomNo once it is added. A
    // room key is unique: a second row for it fails and is logged.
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
