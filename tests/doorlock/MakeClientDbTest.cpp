/*
 * Runs the make-client-db tool as a child process in a temporary directory and checks what it
 * leaves. A good schema yields two empty tables, with the issue-card columns in order and no
 * Client.db.new left behind. A second run leaves an existing database and its rows as they were. A
 * bad or missing schema makes the tool fail and leaves no file at all.
 */
#include "ClientDb.h"
#include "support/TestSupport.h"

#include <sys/wait.h>

using namespace testing_support;

namespace {

// Quotes each path for the shell and discards stderr. Returns the exit code, or -1 if the tool did
// not exit normally, for example when killed by a signal.
int RunTool(const std::string& schema, const std::string& db) {
    const std::string command =
        std::string("'") + MAKE_CLIENT_DB_EXE + "' '" + schema + "' '" + db + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MakeClientDb, CreatesBothTablesEmpty) {
    TempDir dir;
    ASSERT_EQ(RunTool(CLIENT_DB_SCHEMA, dir.Path() + "Client.db"), 0);
    DbProbe db(dir.Path() + "Client.db");
    EXPECT_EQ(db.Rows("select name from sqlite_master where type='table' order by name"),
              (std::vector<std::vector<std::string>>{{"T_IssueCardRecord"}, {"T_Room"}}));
    EXPECT_EQ(db.Scalar("select count(*) from T_Room"), "0");
    EXPECT_EQ(db.Rows("select name from pragma_table_info('T_IssueCardRecord')"),
              (std::vector<std::vector<std::string>>{{"RegisterId"},
                                                     {"CardNo"},
                                                     {"RoomNo"},
                                                     {"CardType"},
                                                     {"LastCheckInTime"},
                                                     {"CheckInTime"},
                                                     {"CheckOutTime"},
                                                     {"IsCopy"},
                                                     {"GuestName"},
                                                     {"OpratingTime"}}));
    // No Client.db.new remains after a successful run.
    EXPECT_FALSE(FileExists(dir.Path() + "Client.db.new"));
}

TEST(MakeClientDb, LeavesAnExistingDatabaseAlone) {
    TempDir dir;
    const std::string path = dir.Path() + "Client.db";
    ASSERT_EQ(RunTool(CLIENT_DB_SCHEMA, path), 0);
    DbProbe(path).Exec("insert into T_Room values ('000101', '2026-01-01 00:00:00.000')");
    // A second run over an existing file succeeds and keeps its row.
    ASSERT_EQ(RunTool(CLIENT_DB_SCHEMA, path), 0);
    EXPECT_EQ(DbProbe(path).Scalar("select count(*) from T_Room"), "1");
}

TEST(MakeClientDb, BadSchemaFailsAndLeavesNoFile) {
    TempDir dir;
    WriteFile(dir.Path() + "bad.sql", "create tabel nonsense;");
    // An unparsable schema and an absent one both give a nonzero exit.
    EXPECT_NE(RunTool(dir.Path() + "bad.sql", dir.Path() + "Client.db"), 0);
    EXPECT_NE(RunTool(dir.Path() + "missing.sql", dir.Path() + "Client.db"), 0);
    EXPECT_FALSE(FileExists(dir.Path() + "Client.db"));
    EXPECT_FALSE(FileExists(dir.Path() + "Client.db.new"));
}

} // namespace
