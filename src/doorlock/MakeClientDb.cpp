// make-client-db SCHEMA.sql DATABASE
// make-client-db --shared SCHEMA.sql CONNECTION [Client.db]
//
// Creates an empty door-lock record store from its schema when DATABASE
// does not exist yet; an existing database holds records and is left alone.
// The program itself only ever opens an existing Client.db, so the build
// (or an installer) uses this tool to lay down the first one.
//
// With --shared, lays the schema on the PostgreSQL database that the libpq
// connection text names (tables already there are kept) and copies the
// rows of a desk's Client.db into it: a room time never replaces a newer
// one, an issue record that is there already is not added again, so a
// second run adds nothing. Prints what it read and added.
#include "common/FileUtil.h"
#include "doorlock/PgConnection.h"
#include "doorlock/PgRecordStore.h"
#include "doorlock/SqliteStatement.h"

#include <sqlite3.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "make-client-db: %s\n", message.c_str());
    return 1;
}

// Copies the desk's rows inside the open transaction; returns the summary.
std::string CopyRows(TPgConnection& shared, sqlite3* desk) {
    int rooms = 0;
    int roomCounts[3] = {0, 0, 0};
    TSqliteStatement roomRows(desk, "select RoomNo, LastCheckInTime from T_Room");
    while (roomRows.Step()) {
        ++rooms;
        ++roomCounts[StoreRoomTimeUnlessNewer(shared, roomRows.ColumnText(0),
                                              roomRows.ColumnDateTime(1))];
    }
    int records = 0;
    int recordsAdded = 0;
    TSqliteStatement recordRows(
        desk, "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
              "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
    while (recordRows.Step()) {
        TQueuedWrite record;
        TRecordQueue::ReadIssueRecord(recordRows, 0, record);
        ++records;
        recordsAdded += AddIssueRecordOnce(shared, record) ? 1 : 0;
    }
    return "T_Room: " + std::to_string(rooms) + " read, " + std::to_string(roomCounts[kRoomAdded]) +
           " added, " + std::to_string(roomCounts[kRoomAdvanced]) + " made newer, " +
           std::to_string(roomCounts[kRoomKept]) + " kept as they were\n" +
           "T_IssueCardRecord: " + std::to_string(records) + " read, " +
           std::to_string(recordsAdded) + " added, " + std::to_string(records - recordsAdded) +
           " there already\n";
}

int MakeSharedStore(const std::string& schemaPath, const std::string& connectionText,
                    const std::string& deskPath) {
    const std::optional<std::string> schema = fileutil::ReadWholeFile(schemaPath);
    if (!schema)
        return Fail("cannot read " + schemaPath);
    sqlite3* desk = nullptr;
    if (!deskPath.empty() &&
        sqlite3_open_v2(deskPath.c_str(), &desk, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(desk);
        return Fail("cannot open " + deskPath);
    }
    const std::string target = MaskedConnectionText(connectionText);
    try {
        TPgConnection shared(connectionText);
        // All or nothing: a run that fails half-way leaves no half copy.
        shared.Exec("begin");
        shared.Exec(*schema);
        const std::string summary = desk != nullptr ? CopyRows(shared, desk) : "";
        shared.Exec("commit");
        std::printf("%s: schema in place\n%s", target.c_str(), summary.c_str());
    } catch (const std::exception& error) {
        sqlite3_close(desk);
        return Fail(target + ": " + error.what());
    }
    sqlite3_close(desk);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--shared") {
        if (argc != 4 && argc != 5)
            return Fail("usage: make-client-db --shared SCHEMA.sql CONNECTION [Client.db]");
        return MakeSharedStore(argv[2], argv[3], argc == 5 ? argv[4] : "");
    }
    if (argc != 3)
        return Fail("usage: make-client-db SCHEMA.sql DATABASE\n"
                    "       make-client-db --shared SCHEMA.sql CONNECTION [Client.db]");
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
    // Guest names will live here: the file, and the journal SQLite gives
    // the same permissions, are for the owner only.
    const int fd = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail("cannot create " + temporaryPath);
    close(fd);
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
