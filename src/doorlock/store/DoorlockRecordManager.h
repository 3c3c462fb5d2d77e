#pragma once

#include "common/DateTime.h"

#include <exception>
#include <memory>
#include <string>

class TLogFile;

// The door-lock record store: each room's card check-in time (T_Room) and
// one row per card issue (T_IssueCardRecord), kept by one of two engines:
// the desk's own SQLite file Client.db, or a PostgreSQL database that
// several desks share. Every database error is written to the log as its
// message alone and never reaches the caller. Operations may come from any
// thread; an engine never lets two of them overlap on its connection.
class TDoorlockRecordManager {
public:
    virtual ~TDoorlockRecordManager() = default;
    TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
    TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

    // Connects to the existing database (never creates one); an error is
    // logged and every later operation tries again.
    virtual void Open() = 0;

    // The room's stored time, 0 when it has none, when it is empty, or on
    // any error.
    virtual TDateTime GetLastCheckInTime(const std::string& RoomNo) = 0;
    // Stores the time for the room; a room without a row gets one, with the
    // "新建房间" log line of InsertRoom.
    virtual void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
    // Adds the room's row and logs "新建房间" + RoomNo once it is added. A
    // room key is unique: a second row for it fails and is logged.
    virtual void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) = 0;
    virtual void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                       const std::string& RoomNo, int CardType,
                                       TDateTime LastCheckInTime, TDateTime CheckInTime,
                                       TDateTime CheckOutTime, bool IsCopy,
                                       const std::string& GuestName, TDateTime OpratingTime) = 0;
    // Deletes the issue records whose OpratingTime lies before `cutoff`
    // (one statement, the time a bound parameter) and logs the count with
    // LogPurgedRecords. T_Room is never touched: copy cards need it.
    // Returns the count, 0 after an error (which is logged).
    virtual int DeleteIssueCardRecordsBefore(TDateTime cutoff) = 0;

    // Module shut-down, while connection threads may still hold the store:
    // an engine that keeps writes in memory puts them where the next start
    // finds them. The PostgreSQL engine's queue is on disk already.
    virtual void Stop() {}

    // Where the records live: the file's path, or the server's connection
    // text with any password masked.
    const std::string DatabasePath;

protected:
    TDoorlockRecordManager(std::string databasePath, std::shared_ptr<TLogFile> log);

    // The error's text (UTF-8) as one log line.
    void LogError(const std::exception& error) const;
    // "新建房间" + the room key (GBK), once a room's row is added.
    void LogNewRoom(const std::string& RoomNo) const;
    // "删除过期发卡记录: " + the count, once old issue records are deleted.
    void LogPurgedRecords(int count) const;

    const std::shared_ptr<TLogFile> Log;
};
