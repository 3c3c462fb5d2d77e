#include "doorlock/DoorlockRecordManager.h"

#include "common/TextCodec.h"
#include "log/LogFile.h"

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>

namespace {

// A database error; its text alone goes to the log.
class TDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A locked database (another program writing) is waited for this long
// before the operation gives up and logs the error.
constexpr int kBusyTimeoutMs = 5000;

// One prepared statement, finalized on every path.
class TStatement {
public:
    TStatement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
            Fail();
    }
    ~TStatement() { sqlite3_finalize(stmt_); }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // GBK text, stored as UTF-8 so that other tools read it.
    void BindText(const char* name, const std::string& gbk) {
        const std::string utf8 = text::GbkToUtf8(gbk);
        Check(sqlite3_bind_text(stmt_, Index(name), utf8.data(), static_cast<int>(utf8.size()),
                                SQLITE_TRANSIENT));
    }
    void BindInteger(const char* name, int value) {
        Check(sqlite3_bind_int(stmt_, Index(name), value));
    }
    void BindBoolean(const char* name, bool value) { BindInteger(name, value ? 1 : 0); }
    // "yyyy-mm-dd hh:nn:ss.zzz": exact to the millisecond, sorts in time
    // order and is understood by SQLite's own date functions.
    void BindDateTime(const char* name, TDateTime value) {
        const std::string formatted = datetime::FormatWithMilliseconds(value);
        Check(sqlite3_bind_text(stmt_, Index(name), formatted.data(),
                                static_cast<int>(formatted.size()), SQLITE_TRANSIENT));
    }

    // One step; true while it yields a row.
    bool Step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }

    // A date-time column; NULL, empty or unreadable text reads as 0.
    TDateTime ColumnDateTime(int column) {
        const unsigned char* value = sqlite3_column_text(stmt_, column);
        if (value == nullptr)
            return 0;
        return datetime::TryParse(reinterpret_cast<const char*>(value)).value_or(0);
    }

private:
    int Index(const char* name) {
        const int index = sqlite3_bind_parameter_index(stmt_, name);
        if (index == 0)
            throw TDatabaseError(std::string("no parameter ") + name);
        return index;
    }
    void Check(int rc) {
        if (rc != SQLITE_OK)
            Fail();
    }
    [[noreturn]] void Fail() { throw TDatabaseError(sqlite3_errmsg(db_)); }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

struct TDoorlockRecordManager::Impl {
    std::shared_ptr<TLogFile> Log;
    // Held for the whole of each operation: the connection is shared by the
    // listener threads and the operator's dialog.
    std::mutex Lock;
    sqlite3* Connection = nullptr;

    // Opens the existing database when it is not open yet. The file and its
    // tables are never created here: a missing database is an error.
    void EnsureOpen(const std::string& path) {
        if (Connection != nullptr)
            return;
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close(db);
            throw TDatabaseError(message);
        }
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        Connection = db;
    }

    void LogError(const std::exception& error) {
        if (Log)
            Log->WriteLog(text::Utf8ToGbk(error.what()));
    }

    // Runs `operation` under the lock on an open connection; any error is
    // logged and swallowed, as no caller can do anything about it.
    template <typename Operation> void Run(const std::string& path, Operation&& operation) {
        std::lock_guard guard(Lock);
        try {
            EnsureOpen(path);
            operation(Connection);
        } catch (const std::exception& error) {
            LogError(error);
        }
    }

    void InsertRoom(sqlite3* db, const std::string& RoomNo, TDateTime LastCheckInTime) {
        TStatement statement(
            db, "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)");
        statement.BindText(":RoomNo", RoomNo);
        statement.BindDateTime(":LastCheckInTime", LastCheckInTime);
        statement.Step();
        if (Log)
            Log->WriteLog(text::Utf8ToGbk("新建房间") + RoomNo);
    }
};

TDoorlockRecordManager::TDoorlockRecordManager(std::string databasePath,
                                               std::shared_ptr<TLogFile> log)
    : DatabasePath(std::move(databasePath)), impl_(std::make_unique<Impl>()) {
    impl_->Log = std::move(log);
}

TDoorlockRecordManager::~TDoorlockRecordManager() {
    sqlite3_close(impl_->Connection);
}

void TDoorlockRecordManager::Open() {
    impl_->Run(DatabasePath, [](sqlite3*) {});
}

TDateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& RoomNo) {
    TDateTime result = 0;
    impl_->Run(DatabasePath, [&](sqlite3* db) {
        TStatement statement(db, "select LastCheckInTime from T_Room where RoomNo=:RoomNo");
        statement.BindText(":RoomNo", RoomNo);
        if (statement.Step())
            result = statement.ColumnDateTime(0);
    });
    return result;
}

void TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& RoomNo,
                                                   TDateTime LastCheckInTime) {
    // The update and the insert of a new room run under one hold of the
    // lock, so two updates of a new room cannot both insert it.
    impl_->Run(DatabasePath, [&](sqlite3* db) {
        TStatement statement(
            db, "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo");
        statement.BindDateTime(":LastCheckInTime", LastCheckInTime);
        statement.BindText(":RoomNo", RoomNo);
        statement.Step();
        if (sqlite3_changes(db) == 0)
            impl_->InsertRoom(db, RoomNo, LastCheckInTime);
    });
}

void TDoorlockRecordManager::InsertRoom(const std::string& RoomNo, TDateTime LastCheckInTime) {
    impl_->Run(DatabasePath, [&](sqlite3* db) { impl_->InsertRoom(db, RoomNo, LastCheckInTime); });
}

void TDoorlockRecordManager::InsertIssueCardRecord(
    const std::string& RegisterId, const std::string& CardNo, const std::string& RoomNo,
    int CardType, TDateTime LastCheckInTime, TDateTime CheckInTime, TDateTime CheckOutTime,
    bool IsCopy, const std::string& GuestName, TDateTime OpratingTime) {
    impl_->Run(DatabasePath, [&](sqlite3* db) {
        TStatement statement(
            db, "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, "
                "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\r\n"
                " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, "
                ":CheckInTime, :CheckOutTime, :IsCopy, :GuestName, :OpratingTime)");
        statement.BindText(":RegisterId", RegisterId);
        statement.BindText(":CardNo", CardNo);
        statement.BindText(":RoomNo", RoomNo);
        statement.BindInteger(":CardType", CardType);
        statement.BindDateTime(":LastCheckInTime", LastCheckInTime);
        statement.BindDateTime(":CheckInTime", CheckInTime);
        statement.BindDateTime(":CheckOutTime", CheckOutTime);
        statement.BindBoolean(":IsCopy", IsCopy);
        statement.BindText(":GuestName", GuestName);
        statement.BindDateTime(":OpratingTime", OpratingTime);
        statement.Step();
    });
}

std::shared_ptr<TDoorlockRecordManager> OpenRecordStore(const std::string& exeDir,
                                                        std::shared_ptr<TLogFile> log) {
    auto store = std::make_shared<TDoorlockRecordManager>(exeDir + "Client.db", std::move(log));
    store->Open();
    return store;
}

void CloseRecordStore(std::shared_ptr<TDoorlockRecordManager>& store) {
    store.reset();
}
