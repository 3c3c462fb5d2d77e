// make-client-db SCHEMA.sql DATABASE
//
// Creates an empty door-lock record store from its schema when DATABASE
// does not exist yet; an existing database holds records and is left alone.
// The program itself only ever opens an existing Client.db, so the build
// (or an installer) uses this tool to lay down the first one.
#include "common/FileUtil.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "make-client-db: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Fail("usage: make-client-db SCHEMA.sql DATABASE");
    const std::string schemaPath = argv[1];
    const std::string databasePath = argv[2];

    struct stat info {};
    if (stat(databasePath.c_str(), &info) == 0)
        return 0;

    const std::optional<std::string> schema = fileutil::ReadWholeFile(schemaPath);
    if (!schema)
        return Fail("cannot read " + schemaPath);

    // Built under a temporary name and renamed at the end, so that an
    // interrupted run never leaves a half-made database that the next run
    // would take for a finished one.
    const std::string temporaryPath = databasePath + ".new";
    unlink(temporaryPath.c_str());
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(temporaryPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    if (rc == SQLITE_OK) {
        char* error = nullptr;
        rc = sqlite3_exec(db, schema->c_str(), nullptr, nullptr, &error);
        if (rc != SQLITE_OK) {
            const std::string message = error != nullptr ? error : sqlite3_errstr(rc);
            sqlite3_free(error);
            sqlite3_close(db);
            unlink(temporaryPath.c_str());
            return Fail(schemaPath + ": " + message);
        }
    }
    const std::string openError = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (sqlite3_close(db) != SQLITE_OK || rc != SQLITE_OK) {
        unlink(temporaryPath.c_str());
        return Fail(temporaryPath + ": " + openError);
    }
    if (rename(temporaryPath.c_str(), databasePath.c_str()) != 0) {
        unlink(temporaryPath.c_str());
        return Fail("cannot create " + databasePath);
    }
    return 0;
}
