/*
 * Wraps one SQLite prepared statement and opens database files. The constructor prepares the SQL,
 * the Bind methods turn each value into what the file keeps and bind it by parameter name, Step
 * walks the result rows, and the Column methods turn the stored values back. Every failing library
 * code becomes a TSqliteError that carries the connection's latest error message. OpenSqliteFile
 * opens an existing file for reading and writing and refuses a symbolic link.
 */
#include "doorlock/store/SqliteStatement.h"

#include "common/FileUtil.h"

#include "common/TextCodec.h"

// A length of -1 makes SQLite read the SQL up to its terminating NUL; a failure throws from the
// constructor.
TSqliteStatement::TSqliteStatement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
        Fail();
}

TSqliteStatement::~TSqliteStatement() {
    sqlite3_finalize(stmt_);
}

void TSqliteStatement::BindText(const char* name, const std::string& gbk) {
    const std::string utf8 = text::GbkToUtf8(gbk);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is destroyed
    // when the method returns.
    Check(sqlite3_bind_text(stmt_, Index(name), utf8.data(), static_cast<int>(utf8.size()),
                            SQLITE_TRANSIENT));
}

void TSqliteStatement::BindInteger(const char* name, long long value) {
    Check(sqlite3_bind_int64(stmt_, Index(name), value));
}

void TSqliteStatement::BindDateTime(const char* name, TDateTime value) {
    const std::string formatted = datetime::FormatWithMilliseconds(value);
    Check(sqlite3_bind_text(stmt_, Index(name), formatted.data(),
                            static_cast<int>(formatted.size()), SQLITE_TRANSIENT));
}

// SQLITE_ROW gives true and SQLITE_DONE gives false; any other code, such as SQLITE_BUSY after the
// busy wait, throws.
bool TSqliteStatement::Step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        Fail();
    return false;
}

std::string TSqliteStatement::ColumnText(int column) {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    // sqlite3_column_text yields null for an SQL NULL, so that case reads as empty text.
    return value == nullptr ? std::string() : text::Utf8ToGbk(reinterpret_cast<const char*>(value));
}

long long TSqliteStatement::ColumnInteger(int column) {
    return sqlite3_column_int64(stmt_, column);
}

TDateTime TSqliteStatement::ColumnDateTime(int column) {
    const unsigned char* value = sqlite3_column_text(stmt_, column);
    if (value == nullptr)
        return 0;
    return datetime::TryParse(reinterpret_cast<const char*>(value)).value_or(0);
}

int TSqliteStatement::Index(const char* name) {
    // sqlite3_bind_parameter_index returns 0 for a name the statement lacks, and the name must
    // include its prefix character. A misspelled name therefore throws with that name, not a bare
    // library code.
    const int index = sqlite3_bind_parameter_index(stmt_, name);
    if (index == 0)
        throw TSqliteError(std::string("no parameter ") + name);
    return index;
}

void TSqliteStatement::Check(int rc) {
    if (rc != SQLITE_OK)
        Fail();
}

void TSqliteStatement::Fail() {
    throw TSqliteError(sqlite3_errmsg(db_));
}

sqlite3* OpenSqliteFile(const std::string& path) {
    // Both the database and its rollback journal are checked before SQLite touches either of them.
    for (const std::string& file : {path, path + "-journal"})
        if (fileutil::IsSymlink(file))
            throw TSqliteError(file + ": 是符号链接, 拒绝打开");
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE, a missing file fails here. SQLITE_OPEN_NOFOLLOW makes SQLite
    // itself refuse a symbolically linked path.
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open may still hand back a connection that holds the message. The message is
        // copied before sqlite3_close, because the text belongs to that connection; closing a null
        // handle does nothing.
        const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw TSqliteError(message);
    }
    return db;
}
