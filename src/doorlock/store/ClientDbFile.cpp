/*
 * Creates the SQLite record file from a schema text when no entry exists at the path. It lays down
 * an owner-only empty file under a ".new" name, runs the schema into it through a connection of
 * its own, then renames it onto the final path. Any failure removes the temporary file and throws
 * a runtime_error whose text starts with the file's path.
 */
#include "doorlock/store/ClientDbFile.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace clientdb {

namespace {

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw std::runtime_error(path + ": " + reason);
}

// An empty file is an empty SQLite database; laying it down first gives it
// owner-only permissions whatever the umask.
void CreateOwnerOnlyFile(const std::string& path) {
    // Clears a ".new" left by an interrupted run; without this, O_EXCL would make every later
    // attempt fail.
    unlink(path.c_str());
    // O_EXCL refuses a name that reappeared after the unlink. The umask can only remove bits from
    // 0600, so the file never gets more than owner read and write.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        Fail(path, std::strerror(errno));
    close(fd);
}

void RunSchema(const std::string& schema, const std::string& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // The error text is taken before the schema runs, so an open failure reports the open's own
    // message.
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (rc == SQLITE_OK) {
        char* message = nullptr;
        rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK)
            error = message != nullptr ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
    }
    // A close failure counts only when everything before it succeeded, so the first error is the
    // one reported.
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) {
        rc = SQLITE_ERROR;
        error = "cannot close";
    }
    if (rc != SQLITE_OK)
        Fail(path, error);
}

} // namespace

bool CreateIfMissing(const std::string& schema, const std::string& databasePath) {
    struct stat info {};
    // Any entry at the path, whatever it holds, counts as present and is left untouched.
    if (stat(databasePath.c_str(), &info) == 0)
        return false;
    const std::string temporaryPath = databasePath + ".new";
    CreateOwnerOnlyFile(temporaryPath);
    try {
        RunSchema(schema, temporaryPath);
    } catch (...) {
        unlink(temporaryPath.c_str());
        throw;
    }
    if (rename(temporaryPath.c_str(), databasePath.c_str()) != 0) {
        // The reason is read before unlink, which may change errno.
        const std::string reason = std::strerror(errno);
        unlink(temporaryPath.c_str());
        Fail(databasePath, reason);
    }
    return true;
}

} // namespace clientdb
