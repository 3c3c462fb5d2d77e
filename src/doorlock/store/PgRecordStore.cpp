/*
 * Keeps the door-lock records in a shared PostgreSQL database and falls back to a local queue when
 * the server cannot be reached. Every public operation takes lock_ and goes through Run, which
 * first replays queued writes through Flush and Apply, then runs its statement on the connection
 * that Live hands out. A lost connection is retried once on a fresh connection, and otherwise the
 * server is marked down. Writes lost that way are pushed to queue_, and the Reconnect thread
 * reconnects every kRetryInterval and flushes the queue. Replayed writes use
 * StoreRoomTimeUnlessNewer and AddIssueRecordOnce, so a replay neither overwrites a newer room
 * time nor duplicates a record.
 */
#include "doorlock/store/PgRecordStore.h"

#include "common/TextCodec.h"
#include "doorlock/store/PgConnection.h"
#include "doorlock/store/SqliteStatement.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

// How often the background thread tries a server that is down.
constexpr auto kRetryInterval = std::chrono::seconds(1);

// Times travel as "yyyy-mm-dd hh:nn:ss.zzz" both ways, so both engines give
// back the same millisecond.
constexpr const char* kTimeColumn = "to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS.MS')";

std::optional<std::string> Text(const std::string& gbk) {
    return text::GbkToUtf8(gbk);
}

// Keeps milliseconds in the text, so the ::timestamp casts below store the full precision.
std::optional<std::string> Time(TDateTime value) {
    return datetime::FormatWithMilliseconds(value);
}

// Spelled as PostgreSQL boolean literals to match the $8::boolean cast.
std::optional<std::string> Boolean(bool value) {
    return value ? "true" : "false";
}

// Whether the statement's one row says the room's row was added.
bool RowAdded(const TPgResult& result) {
    // A freshly inserted row has xmax 0, so `returning (xmax = 0)` gives "t" for an insert and "f"
    // for an on-conflict update; `returning true` also gives "t". No row, as after `do nothing` or
    // a failed update condition, counts as not added.
    return result.Rows() == 1 && result.Value(0, 0) == "t";
}

// Ten parameters in T_IssueCardRecord's column order; the casts turn the text parameters into the
// integer, timestamp and boolean column types.
const std::string kRecordValues = "($1, $2, $3, $4::integer, $5::timestamp, $6::timestamp, "
                                  "$7::timestamp, $8::boolean, $9, $10::timestamp)";

// The order must match kRecordValues: $4 is CardType as decimal text, $5 to $7 and $10 are times,
// and $8 is IsCopy.
std::vector<std::optional<std::string>> RecordParams(const TQueuedWrite& record) {
    return {Text(record.RegisterId),         Text(record.CardNo),          Text(record.RoomNo),
            std::to_string(record.CardType), Time(record.LastCheckInTime), Time(record.CheckInTime),
            Time(record.CheckOutTime),       Boolean(record.IsCopy),       Text(record.GuestName),
            Time(record.OpratingTime)};
}

} // namespace

// The update runs only when the stored time is null or strictly older. For example, with
// 10:00:00.000 stored, a time of 09:00 or 10:00 returns no row and gives kRoomKept. A time of
// 11:00 returns an updated row with non-zero xmax and gives kRoomAdvanced. A room with no row is
// inserted and gives kRoomAdded.
ERoomTimeResult StoreRoomTimeUnlessNewer(TPgConnection& connection, const std::string& RoomNo,
                                         TDateTime LastCheckInTime) {
    const TPgResult result = connection.Exec(
        "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2::timestamp) "
        "on conflict (RoomNo) do update set LastCheckInTime=excluded.LastCheckInTime "
        "where T_Room.LastCheckInTime is null or T_Room.LastCheckInTime < excluded.LastCheckInTime "
        "returning (xmax = 0)",
        {Text(RoomNo), Time(LastCheckInTime)});
    if (result.Rows() == 0)
        return kRoomKept;
    return RowAdded(result) ? kRoomAdded : kRoomAdvanced;
}

// Inserts only when no row has all ten columns equal. `is not distinct from` makes NULLs compare
// equal, so a record with a null column still counts as present. Returns true only when the one
// row was inserted.
bool AddIssueRecordOnce(TPgConnection& connection, const TQueuedWrite& record) {
    const TPgResult result = connection.Exec(
        "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
        "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
        "select * from (values " +
            kRecordValues +
            ") as r "
            "where not exists (select 1 from T_IssueCardRecord t where "
            "(t.RegisterId, t.CardNo, t.RoomNo, t.CardType, t.LastCheckInTime, t.CheckInTime, "
            "t.CheckOutTime, t.IsCopy, t.GuestName, t.OpratingTime) is not distinct from "
            "(r.column1, r.column2, r.column3, r.column4, r.column5, r.column6, r.column7, "
            "r.column8, r.column9, r.column10)) returning 1",
        RecordParams(record));
    return result.Rows() == 1;
}

// The base class gets the masked connection text; the unmasked text stays in connectionText_ for
// connecting. downReason_ starts as "not connected", so Live fails with that text until a
// connection exists.
TPgRecordStore::TPgRecordStore(std::string connectionText, std::string queuePath,
                               std::shared_ptr<TLogFile> log)
    : TDoorlockRecordManager(MaskedConnectionText(connectionText), std::move(log)),
      connectionText_(std::move(connectionText)), queue_(std::move(queuePath)),
      downReason_("not connected") {}

TPgRecordStore::~TPgRecordStore() {
    {
        std::lock_guard guard(lock_);
        // Set under lock_, so Reconnect cannot miss it between checking stopping_ and waiting on
        // wake_.
        stopping_ = true;
    }
    wake_.notify_all();
    // Reconnect exits at its next check of stopping_. That check may come only after a connect
    // attempt that runs to its own limit.
    if (reconnector_.joinable())
        reconnector_.join();
}

void TPgRecordStore::Connect() {
    try {
        // Replaces any current connection. On failure, MarkDown drops the old connection too, and
        // the error still reaches the caller.
        connection_ = std::make_unique<TPgConnection>(connectionText_);
    } catch (const TPgError& error) {
        MarkDown(error.what());
        throw;
    }
}

// Wakes Reconnect, whose wait ends once connection_ is null.
void TPgRecordStore::MarkDown(const std::string& reason) {
    connection_.reset();
    downReason_ = reason;
    wake_.notify_all();
}

TPgConnection& TPgRecordStore::Live() {
    // Throws at once while the server is marked down, carrying the last failure's text, so callers
    // never wait for a connect.
    if (!connection_)
        throw TPgError(downReason_, true);
    return *connection_;
}

// Writes what waited first, then runs the statement; a lost connection
// marks the server down.
template <typename Statement> auto TPgRecordStore::Run(Statement&& statement) {
    // Flush runs first, so queued writes reach the server before this one and each desk's writes
    // keep their order.
    auto attempt = [&] {
        try {
            Flush();
            return statement(Live());
        } catch (const TPgError& error) {
            if (error.ConnectionLost)
                MarkDown(error.what());
            throw;
        }
    };
    // Fails before any flush or reconnect while the server is marked down.
    Live();
    try {
        return attempt();
    } catch (const TPgError& error) {
        // Errors raised by the server itself are not retried, and neither are timeouts, since a
        // timed-out statement would cost its limit a second time.
        if (!error.ConnectionLost || error.TimedOut)
            throw;
    }
    // A connection left idle across a server restart fails at once: one
    // fresh connection is tried before the server counts as down.
    Connect();
    // If Connect throws, the server is already marked down; a second loss here marks it down
    // through attempt. In both cases the error propagates.
    return attempt();
}

void TPgRecordStore::Flush() {
    // queueEmpty_ starts false, so the first Flush reads the file for writes left by an earlier
    // run. Write clears the flag whenever it pushes.
    if (queueEmpty_)
        return;
    for (;;) {
        std::optional<TQueuedWrite> write;
        try {
            write = queue_.Oldest();
        } catch (const TSqliteError& error) {
            // A queue that cannot be read must not stop the server's writes.
            LogError(error);
            break;
        }
        if (!write)
            break;
        try {
            // queued=true selects the guarded statements, because the server may have changed
            // since the write was made.
            Apply(Live(), *write, true);
        } catch (const TPgError& error) {
            // The write stays queued: Remove is skipped, and the write is tried again after
            // reconnection.
            if (error.ConnectionLost)
                throw;
            // Refused by the server, as it would have been at the time.
            LogError(error);
        }
        // Reached after the write was applied or refused by the server; a refused write is
        // dropped, not retried.
        queue_.Remove(write->Seq);
    }
    queueEmpty_ = true;
}

// A write now, or one that waited in the queue: a waiting one must not undo
// what other desks stored meanwhile, nor repeat itself.
void TPgRecordStore::Apply(TPgConnection& connection, const TQueuedWrite& write, bool queued) {
    switch (write.Kind) {
    // A live insert of an existing room fails with the server's error. A queued one hits `do
    // nothing`, returns no row and logs no new room.
    case TQueuedWrite::InsertRoom:
        if (RowAdded(connection.Exec(
                std::string(
                    "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2::timestamp)") +
                    (queued ? " on conflict (RoomNo) do nothing" : "") + " returning true",
                {Text(write.RoomNo), Time(write.LastCheckInTime)})))
            LogNewRoom(write.RoomNo);
        break;
    // Queued writes only move the stored time forward and log a new room only on kRoomAdded. A
    // live write sets the time whatever was stored.
    case TQueuedWrite::UpdateLastCheckInTime:
        // One statement: desks racing for a new room add one row.
        if (queued ? StoreRoomTimeUnlessNewer(connection, write.RoomNo, write.LastCheckInTime) ==
                         kRoomAdded
                   : RowAdded(connection.Exec(
                         "insert into T_Room(RoomNo, LastCheckInTime) values($1, $2::timestamp) "
                         "on conflict (RoomNo) do update set "
                         "LastCheckInTime=excluded.LastCheckInTime returning (xmax = 0)",
                         {Text(write.RoomNo), Time(write.LastCheckInTime)})))
            LogNewRoom(write.RoomNo);
        break;
    case TQueuedWrite::InsertIssueCardRecord:
        // A queued record is skipped when an identical row exists, so a record that reached the
        // server before the connection was lost is added once.
        if (queued)
            AddIssueRecordOnce(connection, write);
        else
            connection.Exec("insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                            "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, "
                            "OpratingTime) values" +
                                kRecordValues,
                            RecordParams(write));
        break;
    }
}

// Only a lost connection queues the write; a statement the server refuses is logged and dropped.
// No error reaches the caller.
void TPgRecordStore::Write(const TQueuedWrite& write) {
    std::lock_guard guard(lock_);
    try {
        Run([&](TPgConnection& connection) { Apply(connection, write, false); });
    } catch (const TPgError& error) {
        LogError(error);
        if (error.ConnectionLost)
            try {
                queue_.Push(write);
                // Makes the next Flush look at the file again.
                queueEmpty_ = false;
            } catch (const std::exception& queueError) {
                LogError(queueError);
            }
    } catch (const std::exception& error) {
        LogError(error);
    }
}

// Loop of the background thread. It connects while down, flushes the queue, then sleeps until the
// connection is dropped or kRetryInterval passes. It ends when stopping_ is set.
void TPgRecordStore::Reconnect() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
        if (!connection_) {
            // Connecting may take its whole limit: operations meanwhile fail
            // at once instead of waiting for it.
            guard.unlock();
            std::unique_ptr<TPgConnection> fresh;
            std::string error;
            try {
                fresh = std::make_unique<TPgConnection>(connectionText_);
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            guard.lock();
            // The destructor may have run during the connect; breaking out discards the fresh
            // connection.
            if (stopping_)
                break;
            // An operation may have connected meanwhile through Run. That connection is kept, and
            // fresh is destroyed at the end of the block.
            if (fresh && !connection_)
                connection_ = std::move(fresh);
            else if (!fresh)
                downReason_ = error;
        }
        // Flushes here, so queued writes reach the server without waiting for the next operation.
        if (connection_)
            try {
                Flush();
            } catch (const TPgError& error) {
                if (error.ConnectionLost)
                    MarkDown(error.what());
            } catch (const std::exception& error) {
                LogError(error);
            }
        // While connected, sleeps until MarkDown or stop. While down, wakes after kRetryInterval
        // to try again.
        if (connection_)
            wake_.wait(guard, [&] { return stopping_ || !connection_; });
        else
            wake_.wait_for(guard, kRetryInterval, [&] { return stopping_; });
    }
}

// Under lock_, Connect and an empty Run flush writes queued by an earlier run. Failures are only
// logged, and the thread starts anyway and takes over connecting.
void TPgRecordStore::Open() {
    // libpq tells this on standard error only, and only when the server
    // asks for a password: a headless operator and the log both hear it.
    if (const std::string loose = LoosePasswordFile(connectionText_); !loose.empty()) {
        const std::string message =
            "密码文件 " + loose + " 可被组或其他用户访问, libpq 不使用它 (权限应为 0600)";
        std::fprintf(stderr, "interface-host: %s\n", message.c_str());
        LogError(std::runtime_error(message));
    }
    {
        std::lock_guard guard(lock_);
        try {
            Connect();
            Run([](TPgConnection&) {});
        } catch (const std::exception& error) {
            LogError(error);
        }
    }
    reconnector_ = std::thread([this] { Reconnect(); });
}

// Returns 0 for no row, a NULL time or text that does not parse. The formatted column keeps the
// milliseconds.
TDateTime TPgRecordStore::GetLastCheckInTime(const std::string& RoomNo) {
    std::lock_guard guard(lock_);
    try {
        const TPgResult result = Run([&](TPgConnection& connection) {
            return connection.Exec(std::string("select ") + kTimeColumn +
                                       " from T_Room where RoomNo=$1",
                                   {Text(RoomNo)});
        });
        if (result.Rows() == 0)
            return 0;
        const std::optional<std::string> value = result.Value(0, 0);
        return value ? datetime::TryParse(*value).value_or(0) : 0;
    } catch (const TPgError& error) {
        LogError(error);
        // Only a lost connection falls through to the queue; any other server error gives 0.
        if (!error.ConnectionLost)
            return 0;
    } catch (const std::exception& error) {
        LogError(error);
        return 0;
    }
    // The server cannot be asked: a time this desk stored meanwhile still
    // serves its copy cards.
    try {
        // The newest time among this desk's queued room writes; it may be older than a time
        // another desk stored on the server.
        return queue_.LatestRoomTime(RoomNo).value_or(0);
    } catch (const std::exception& error) {
        LogError(error);
        return 0;
    }
}

void TPgRecordStore::UpdateLastCheckInTime(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Write({.Kind = TQueuedWrite::UpdateLastCheckInTime,
           .RoomNo = RoomNo,
           .LastCheckInTime = LastCheckInTime});
}

void TPgRecordStore::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    Write({.Kind = TQueuedWrite::InsertRoom, .RoomNo = RoomNo, .LastCheckInTime = LastCheckInTime});
}

void TPgRecordStore::InsertIssueCardRecord(const std::string& RegisterId, const std::string& CardNo,
                                           const std::string& RoomNo, int CardType,
                                           TDateTime LastCheckInTime, TDateTime CheckInTime,
                                           TDateTime CheckOutTime, bool IsCopy,
                                           const std::string& GuestName, TDateTime OpratingTime) {
    // Positional: the values follow TQueuedWrite's field order (Seq, Kind, RoomNo,
    // LastCheckInTime, RegisterId, ...), not this method's parameter order. Reordering the
    // struct's fields would silently swap values of the same type.
    Write({0, TQueuedWrite::InsertIssueCardRecord, RoomNo, LastCheckInTime, RegisterId, CardNo,
           CardType, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime});
}

// Run flushes the queue before the delete, so flushed records older than cutoff are purged too.
int TPgRecordStore::DeleteIssueCardRecordsBefore(TDateTime cutoff) {
    std::lock_guard guard(lock_);
    try {
        const TPgResult result = Run([&](TPgConnection& connection) {
            return connection.Exec("with purged as (delete from T_IssueCardRecord where "
                                   "OpratingTime<$1 returning 1) select count(*) from purged",
                                   {Time(cutoff)});
        });
        // count(*) always yields one row, and value_or covers a NULL. Any error, the server being
        // down included, returns 0.
        const int deleted = std::stoi(result.Value(0, 0).value_or("0"));
        LogPurgedRecords(deleted);
        return deleted;
    } catch (const std::exception& error) {
        LogError(error);
        return 0;
    }
}
