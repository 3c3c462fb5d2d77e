// Moving a desk to the shared store: make-client-db --shared lays the
// schema on the server and copies the desk's Client.db rows, once.

#include "ClientDb.h"
#include "PgTestServer.h"
#include "support/TestSupport.h"

#include <cstdio>
#include <sys/wait.h>

using namespace testing_support;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// status stays -1 when the tool did not exit normally, for example when it was killed by a signal.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Each argument is wrapped in single quotes so that paths and connection texts with spaces reach
// the tool as one argument. The desk argument is left out when it is empty. 2>&1 puts error output
// into out as well.
ToolRun RunShared(const std::string& connection, const std::string& desk) {
    const std::string command = std::string("'") + MAKE_CLIENT_DB_EXE + "' --shared '" +
                                CLIENT_PG_SCHEMA + "' '" + connection + "' " +
                                (desk.empty() ? "" : "'" + desk + "' ") + "2>&1";
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        run.out.append(buffer, n);
    // pclose returns a wait status, so only a normal exit yields the tool's own exit code.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class MakeSharedStoreTest : public testing::Test {
protected:
    // The server is shared by every test, so "moved" is dropped and made again empty each time.
    // The desk file in this test's directory gets three rooms, one of them with a non-ASCII key,
    // and two issue records.
    MakeSharedStoreTest() {
        server_.Exec("drop database if exists moved");
        server_.Exec("create database moved");
        DbProbe desk(MakeClientDb(dir_.Path()));
        desk.Exec("insert into T_Room values ('000101', '2026-12-01 08:00:00.000'), "
                  "('000102', '2026-12-01 08:00:00.000'), ('东楼0103', '2026-12-01 08:00:00.000')");
        desk.Exec("insert into T_IssueCardRecord values "
                  "('R1', '1000001', '000101', 1, '2026-12-01 08:00:00.000', "
                  "'2026-12-01 12:00:00.000', '2026-12-03 12:00:00.000', 0, '张三', "
                  "'2026-12-01 08:00:01.250'), "
                  "('R2', '1000002', '000101', 1, '2026-12-01 08:00:00.000', "
                  "'2026-12-01 12:00:00.000', '2026-12-03 12:00:00.000', 1, '张三', "
                  "'2026-12-01 09:00:00.000')");
    }

    TempDir dir_;
    // The shared server is started on first use and kept for the whole program.
    PgTestServer& server_ = SharedPgServer();
};

// The server's 000101 (12-02) is newer than the desk's (12-01) and is kept. Its 000102 (11-30) is
// older, so it is raised to 12-01. 东楼0103 is missing there and is added. That gives the counts 1
// added, 1 made newer and 1 kept.
TEST_F(MakeSharedStoreTest, CopiesTheDeskOnceAndNeverMakesARoomOlder) {
    // Another desk got there first: one room newer, one older than here.
    server_.Exec(
        "create table T_Room (RoomNo TEXT NOT NULL PRIMARY KEY, LastCheckInTime TIMESTAMP(3)); "
        "insert into T_Room values ('000101', '2026-12-02 08:00'), ('000102', '2026-11-30 08:00')",
        "moved");
    const std::string connection = server_.ConnectionText("moved");
    const std::string desk = dir_.File("Client.db");

    EXPECT_EQ(RunShared(connection, desk).out,
              connection + ": schema in place\n"
                           "T_Room: 3 read, 1 added, 1 made newer, 1 kept as they were\n"
                           "T_IssueCardRecord: 2 read, 2 added, 0 there already\n");
    // A second run finds every row already present and changes nothing: 0 added, 3 kept and 2
    // records there already, with exit status 0.
    const ToolRun again = RunShared(connection, desk);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, connection + ": schema in place\n"
                                      "T_Room: 3 read, 0 added, 0 made newer, 3 kept as they were\n"
                                      "T_IssueCardRecord: 2 read, 0 added, 2 there already\n");

    // PostgreSQL prints timestamps without a zero fraction, so 08:00:00.000 reads as 08:00:00.
    EXPECT_EQ(server_.Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo", "moved"),
              (Rows{{"000101", "2026-12-02 08:00:00"},
                    {"000102", "2026-12-01 08:00:00"},
                    {"东楼0103", "2026-12-01 08:00:00"}}));
    // IsCopy 0 and 1 come back as the booleans f and t, and the .250 fraction prints as .25.
    EXPECT_EQ(server_.Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                           "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                           "from T_IssueCardRecord order by RegisterId",
                           "moved"),
              (Rows{{"R1", "1000001", "000101", "1", "2026-12-01 08:00:00", "2026-12-01 12:00:00",
                     "2026-12-03 12:00:00", "f", "张三", "2026-12-01 08:00:01.25"},
                    {"R2", "1000002", "000101", "1", "2026-12-01 08:00:00", "2026-12-01 12:00:00",
                     "2026-12-03 12:00:00", "t", "张三", "2026-12-01 09:00:00"}}));
}

// Given no desk path, the tool prints only the schema line. The table names are lower case because
// PostgreSQL folds unquoted identifiers.
TEST_F(MakeSharedStoreTest, WithoutADeskItLaysTheSchemaOnly) {
    const std::string connection = server_.ConnectionText("moved");
    EXPECT_EQ(RunShared(connection, "").out, connection + ": schema in place\n");
    EXPECT_EQ(server_.Rows("select table_name from information_schema.tables where "
                           "table_schema='public' order by table_name",
                           "moved"),
              (Rows{{"t_issuecardrecord"}, {"t_room"}}));
}

// The database "absent" does not exist. The server's own error must still reach the output, with
// the password replaced by eight asterisks and followed by a space because another key comes after
// it.
TEST_F(MakeSharedStoreTest, AServerItCannotReachFailsWithoutShowingThePassword) {
    const ToolRun run =
        RunShared(server_.ConnectionText("absent") + " password=s3cret", dir_.File("Client.db"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("s3cret"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("password=******** "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("database \"absent\" does not exist"), std::string::npos) << run.out;
}

} // namespace
