// make-client-db SCHEMA.sql DATABASE
// make-client-db --shared SCHEMA.sql CONNECTION [Client.db]
//
// Creates an empty door-lock record store from its schema when DATABASE
// does not exist yet; an existing database holds records and is left alone.
// The program only opens an existing Client.db unless it is given a data
// directory, so the build (or an installer) uses this tool to lay down the
// first one.
//
// With --shared, lays the schema on the PostgreSQL database that the libpq
// connection text names (tables already there are kept) and copies the
// rows of a desk's Client.db into it: a room time never replaces a newer
// one, an issue record that is there already is not added again, so a
// second run adds nothing. Prints what it read and added.
#include "common/FileUtil.h"
#include "doorlock/store/ClientDbFile.h"
#include "doorlock/store/PgConnection.h"
#include "doorlock/store/PgRecordStore.h"
#include "doorlock/store/SqliteStatement.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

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
    const std::optional<std::string> schema = fileutil::ReadWholeFile(schemaPath);
    if (!schema)
        return Fail("cannot read " + schemaPath);
    try {
        clientdb::CreateIfMissing(*schema, argv[2]);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    return 0;
}
