#pragma once

#include "common/DateTime.h"
#include "doorlock/store/QueuedWrite.h"

#include <optional>
#include <string>
#include <vector>

struct sqlite3;
class TSqliteStatement;

// The desk's own queue of writes waiting for the shared store's server, in
// an SQLite file that outlives the program (made on first use, readable by
// its owner only). Not thread-safe: the store that owns it serialises its
// calls. Errors throw TSqliteError.
class TRecordQueue {
public:
    explicit TRecordQueue(std::string path);
    ~TRecordQueue();
    TRecordQueue(const TRecordQueue&) = delete;
    TRecordQueue& operator=(const TRecordQueue&) = delete;

    void Push(const TQueuedWrite& write);
    // The write that waited longest, if any.
    std::optional<TQueuedWrite> Oldest();
    // Every write waiting, oldest first.
    std::vector<TQueuedWrite> All();
    void Remove(long long seq);
    // The newest room time waiting for this room, if any.
    std::optional<TDateTime> LatestRoomTime(const std::string& RoomNo);

    const std::string Path;

    // An issue record's ten columns, from `first` on, in T_IssueCardRecord's
    // order.
    static void ReadIssueRecord(TSqliteStatement& statement, int first, TQueuedWrite& record);
    // Binds an issue record's ten columns to the parameters named after them
    // (":RegisterId" and so on).
    static void BindIssueRecord(TSqliteStatement& statement, const TQueuedWrite& record);

private:
    sqlite3* Db();
    std::vector<TQueuedWrite> Select(const char* limit);

    sqlite3* db_ = nullptr;
};
