#pragma once

#include "common/DateTime.h"

#include <sqlite3.h>

#include <stdexcept>
#include <string>

// An error of the SQLite library; its text alone goes to the log.
class TSqliteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens an existing database file for reading and writing. Neither the file
// nor its journal is followed through a symbolic link, so the program's
// records never reach a file someone else put there: such a link is
// refused with "<path>: 是符号链接, 拒绝打开". Throws TSqliteError.
sqlite3* OpenSqliteFile(const std::string& path);

// One prepared statement of a record-store database, finalized on every
// path. Texts arrive as GBK and are kept as UTF-8; date-times are kept as
// text "yyyy-mm-dd hh:nn:ss.zzz"; booleans as 0 or 1. Every value is a bound
// parameter, never part of the statement text. Errors throw TSqliteError.
class TSqliteStatement {
public:
    TSqliteStatement(sqlite3* db, const char* sql);
    ~TSqliteStatement();
    TSqliteStatement(const TSqliteStatement&) = delete;
    TSqliteStatement& operator=(const TSqliteStatement&) = delete;

    // GBK text, stored as UTF-8 so that other tools read it.
    void BindText(const char* name, const std::string& gbk);
    void BindInteger(const char* name, long long value);
    void BindBoolean(const char* name, bool value) { BindInteger(name, value ? 1 : 0); }
    // "yyyy-mm-dd hh:nn:ss.zzz": exact to the millisecond, sorts in time
    // order and is understood by SQLite's own date functions.
    void BindDateTime(const char* name, TDateTime value);

    // One step; true while it yields a row.
    bool Step();

    // A text column as GBK; NULL reads as empty.
    std::string ColumnText(int column);
    long long ColumnInteger(int column);
    // A date-time column; NULL, empty or unreadable text reads as 0.
    TDateTime ColumnDateTime(int column);

private:
    int Index(const char* name);
    void Check(int rc);
    [[noreturn]] void Fail();

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};
