#pragma once

#include "doorlock/store/DoorlockRecordManager.h"
#include "doorlock/store/RecordQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

struct sqlite3;
class TDiskSpace;

// The record store in the desk's own SQLite file, Client.db. Each operation
// holds the store's lock from start to end, so operations never overlap on
// the one connection; another program's write lock is waited for a while.
// After a failed operation, or once the file has been deleted or replaced,
// the next operation opens the file afresh, so the store is back as soon
// as the file is sound again.
//
// A write refused because another program held the file locked past the
// wait, or for want of disk space, is kept: in memory, and in the pending
// file beside Client.db (PendingPath: owner-only, one whole entry per
// write, only ever added to) where it fits. Later writes join the kept
// ones at once instead of waiting again, so an operation waits for the lock
// once at most. A thread tries the kept writes about once a second and
// writes them in order once the file lets it; then the pending file goes.
// A store that stops with writes still kept leaves them in the pending file
// and logs their count; the next store on the same file writes them first.
class TSqliteRecordStore final : public TDoorlockRecordManager {
public:
    static constexpr int kBusyWaitMs = 5000;
    static constexpr int kRetryMs = 1000;

    // Another program's lock is waited for `busyWaitMs` before an operation
    // counts the file as locked. A full disk is reported to `diskSpace`,
    // when given.
    TSqliteRecordStore(std::string databasePath, std::shared_ptr<TLogFile> log,
                       int busyWaitMs = kBusyWaitMs,
                       std::shared_ptr<TDiskSpace> diskSpace = nullptr);
    ~TSqliteRecordStore() override;

    static std::string PendingPath(const std::string& databasePath) {
        return databasePath + ".pending";
    }

    // Takes up the pending file a stopped store left, tries the file and
    // starts the retries.
    void Open() override;
    TDateTime GetLastCheckInTime(const std::string& RoomNo) override;
    void UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) override;
    void InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                               const std::string& RoomNo, int CardType, TDateTime LastCheckInTime,
                               TDateTime CheckInTime, TDateTime CheckOutTime, bool IsCopy,
                               const std::string& GuestName, TDateTime OpratingTime) override;
    int DeleteIssueCardRecordsBefore(TDateTime cutoff) override;
    void Stop() override;

    // Writes kept in memory while the pending file cannot take them, at
    // most kMaxWaiting; one more is lost, with the error logged as always.
    static constexpr size_t kMaxWaiting = 100000;

private:
    enum EAttempt { atDone, atFailed, atKept };

    struct TKept {
        TQueuedWrite write;
        bool inFile;   // in the pending file
        bool replayed; // from a pending file an earlier store left
    };

    // All below run with lock_ held.
    void EnsureOpen();
    void Close();
    // Runs `operation` on an open connection, waiting `waitMs` for another
    // program's lock. Errors are logged and swallowed, as no caller can do
    // anything about them; `quiet` leaves out a lock or a full disk.
    template <typename Operation>
    EAttempt Attempt(Operation&& operation, int waitMs, bool quiet = false);
    // Waits for the lock only while nothing is kept.
    int WaitMs() const;
    void Write(const TQueuedWrite& write);
    void Keep(const TQueuedWrite& write, bool replayed);
    // Adds the kept writes not in the pending file yet to it, in order,
    // until one does not fit.
    void SaveKept();
    void Apply(const TKept& kept);
    // Writes the kept writes in order without waiting; false while the file
    // still refuses them.
    bool WriteKept();
    void ReportDiskSpace(int code);
    void TakeUpPending();
    void RetryKept();
    void AddRoom(const std::string& RoomNo, TDateTime LastCheckInTime);

    std::mutex lock_;
    const int busyWaitMs_;
    const std::shared_ptr<TDiskSpace> diskSpace_;
    sqlite3* connection_ = nullptr;
    std::deque<TKept> kept_;
    std::unique_ptr<TRecordQueue> pending_; // open while it holds kept writes
    bool stopped_ = false;
    std::condition_variable wake_;
    std::thread retrier_;
};
