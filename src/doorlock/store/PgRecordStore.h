#pragma once

#include "doorlock/store/DoorlockRecordManager.h"
#include "doorlock/store/RecordQueue.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class TPgConnection;

// The record store in a PostgreSQL database that several desks share. A
// server that is down costs an operation at most its connect or statement
// limit; from then on operations fail at once (error logged as ever) while
// a background thread reconnects. Writes that could not reach the server
// wait in the desk's local queue and are written, oldest first, as soon as
// the server answers again; a queued room time never replaces a newer one.
// Each operation holds the store's lock, so none overlap on the connection.
class TPgRecordStore final : public TDoorlockRecordManager {
public:
    TPgRecordStore(std::string connectionText, std::string queuePath,
                   std::shared_ptr<TLogFile> log);
    ~TPgRecordStore() override;

    // Connects (errors logged) and starts the background reconnection.
    void Open() override;
    // While the server cannot be reached: the room's newest queued time, if
    // any, else 0.
    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, int CardType, TDateTime LastCheckInTime,
                               TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                               const std::string& GuestName, TDateTime OpratingTime) override;
    // Records still waiting in the local queue are not purged here; they
    // go at the first pass after they have reached the server.
    int DeleteIssueCardRecordsBefore(TDateTime cutoff) override;

private:
    // All below run with lock_ held.
    void Connect();
    void MarkDown(const std::string& reason);
    TPgConnection& Live();
    template <typename Statement> auto Run(Statement&& statement);
    void Write(const TQueuedWrite& write);
    void Flush();
    void Apply(TPgConnection& connection, const TQueuedWrite& write, bool queued);
    void Reconnect();

    const std::string connectionText_;
    TRecordQueue queue_;
    std::mutex lock_;
    std::unique_ptr<TPgConnection> connection_;
    std::string downReason_;
    bool queueEmpty_ = false; // known empty: no need to look

    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread reconnector_;
};

// Statements of the shared store that the move of a desk's records also
// uses: a room time that never replaces a newer one, and an issue record
// added unless the same one is there (true when added).
enum ERoomTimeResult { kRoomKept, kRoomAdded, kRoomAdvanced };
ERoomTimeResult StoreRoomTimeUnlessNewer(TPgConnection& connection, const std::string& RoomNo,
                                         TDateTime LastCheckInTime);
bool AddIssueRecordOnce(TPgConnection& connection, const TQueuedWrite& record);
