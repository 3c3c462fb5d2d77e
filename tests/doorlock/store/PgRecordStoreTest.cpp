// The shared store when its server cannot be reached: bounded waits, the
// desk's local queue, reconnection, and a connection text's password.

#include "PgTestServer.h"
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include "doorlock/store/PgRecordStore.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testing_support;

namespace {

using Rows = std::vector<std::vector<std::string>>;

class PgRecordStoreTest : public LoggedTest {
protected:
    // Both databases are dropped so that each test starts with the store's database missing and
    // every connection attempt failing.
    PgRecordStoreTest() {
        server_.Exec("drop database if exists later");
        server_.Exec("drop database if exists staging");
    }

    // The queue file sits in the test's own directory, and Open runs before the store is handed
    // back.
    std::unique_ptr<TPgRecordStore> OpenStore(const std::string& database = "later") {
        auto store = std::make_unique<TPgRecordStore>(server_.ConnectionText(database),
                                                      dir_.File("RecordQueue.db"), log_);
        store->Open();
        return store;
    }

    // The database "later" appears at once, with whatever `fill` put into
    // it beforehand: the store's reconnection cannot see it half-made.
    void BringBack(const std::string& fill = "") {
        server_.MakeStoreDatabase("staging");
        // The fill runs before the rename, so the store first sees its database with these rows
        // already in it.
        if (!fill.empty())
            server_.Exec(fill, "staging");
        server_.Exec("alter database staging rename to later");
    }

    // The error libpq reports for the missing database over the server's unix socket. 5432 is the
    // default port, since the connection text names none.
    std::string Missing() const {
        return "connection to server on socket \"" + ServerDir() +
               "/.s.PGSQL.5432\" failed: FATAL:  database \"later\" does not exist";
    }
    // The connection text begins with "host=", five characters, and the directory runs up to the
    // first space. For example, "host=/tmp/pgtest.XXXXXX user=…" gives "/tmp/pgtest.XXXXXX".
    std::string ServerDir() const {
        const std::string text = server_.ConnectionText();
        return text.substr(5, text.find(' ') - 5);
    }

    PgTestServer& server_ = SharedPgServer();
};

TEST_F(PgRecordStoreTest, WritesWaitInTheQueueAndArriveOldestFirstOnceTheServerAnswers) {
    auto store = OpenStore();
    store->UpdateLastCheckInTime("000101", At(2026, 12, 17, 9, 50));
    store->InsertIssueCardRecord("R1", "1000001", "000101", 1, At(2026, 12, 17, 9, 50), 0, 0, false,
                                 Gbk("张三"), At(2026, 12, 17, 10));
    store->InsertIssueCardRecord("R2", "1000002", "000101", 1, At(2026, 12, 17, 9, 50), 0, 0, true,
                                 Gbk("张三"), At(2026, 12, 17, 10, 1));
    // The server is unreachable, so this read is answered from the update still waiting in the
    // local queue.
    EXPECT_EQ(store->GetLastCheckInTime("000101"), At(2026, 12, 17, 9, 50))
        << "the desk's own waiting time serves its copies";
    // A room with nothing queued and no server reads as 0.
    EXPECT_EQ(store->GetLastCheckInTime("000102"), 0);
    EXPECT_EQ(Log(),
              ExpectedLog({Missing(), Missing(), Missing(), Missing(), Missing(), Missing()}));

    BringBack();
    // Queued writes land in their own time, so the count is polled for up to a minute.
    EXPECT_TRUE(Eventually(
        [&] { return server_.Scalar("select count(*) from T_IssueCardRecord", "later") == "2"; }));
    // ctid follows insertion order for fresh rows in a table with no deletes. R1 before R2
    // therefore shows that the queue was written oldest first.
    EXPECT_EQ(
        server_.Rows("select RegisterId, GuestName from T_IssueCardRecord order by ctid", "later"),
        (Rows{{"R1", "张三"}, {"R2", "张三"}}));
    EXPECT_EQ(server_.Rows("select RoomNo, LastCheckInTime from T_Room", "later"),
              (Rows{{"000101", "2026-12-17 09:50:00"}}));
    // The room-creation entry is logged only when the queued update lands on the server.
    EXPECT_EQ(Log(), ExpectedLog({Missing(), Missing(), Missing(), Missing(), Missing(), Missing(),
                                  "新建房间000101"}));

    // Once the queue has drained, a write reaches the server at once, so no polling is needed
    // here.
    store->InsertIssueCardRecord("R3", "1000003", "000101", 1, 0, 0, 0, false, "", 0);
    EXPECT_EQ(server_.Scalar("select count(*) from T_IssueCardRecord", "later"), "3")
        << "stored at once again";
}

// A's queued 10:00 is older than the server's 11:00 and is not applied. B's 12:00 advances its
// 11:00. C's queued insert finds a row and leaves it at 11:00. D is absent and is added, with a
// creation entry.
TEST_F(PgRecordStoreTest, AQueuedRoomTimeNeverReplacesANewerOneButAddsAndAdvances) {
    auto store = OpenStore();
    store->UpdateLastCheckInTime("A", At(2026, 12, 17, 10));
    store->UpdateLastCheckInTime("B", At(2026, 12, 17, 12));
    store->InsertRoom("C", At(2026, 12, 17, 12));
    store->UpdateLastCheckInTime("D", At(2026, 12, 17, 12));
    BringBack("insert into T_Room values ('A', '2026-12-17 11:00'), ('B', '2026-12-17 11:00'), "
              "('C', '2026-12-17 11:00')");
    EXPECT_TRUE(
        Eventually([&] { return server_.Scalar("select count(*) from T_Room", "later") == "4"; }));
    EXPECT_EQ(server_.Rows("select RoomNo, LastCheckInTime from T_Room order by RoomNo", "later"),
              (Rows{{"A", "2026-12-17 11:00:00"},
                    {"B", "2026-12-17 12:00:00"},
                    {"C", "2026-12-17 11:00:00"},
                    {"D", "2026-12-17 12:00:00"}}));
    EXPECT_EQ(Log(),
              ExpectedLog({Missing(), Missing(), Missing(), Missing(), Missing(), "新建房间D"}));
}

TEST_F(PgRecordStoreTest, TheQueueOutlivesTheProgram) {
    // The first store is destroyed at the end of this statement, and its write stays behind in the
    // queue file.
    OpenStore()->InsertIssueCardRecord("R1", "1", "000101", 1, 0, 0, 0, false, "", 0);
    BringBack();
    // The rows are checked without polling, so Open itself must have written the queued record.
    OpenStore(); // a later start writes what the earlier one left, as it opens
    EXPECT_EQ(server_.Rows("select RegisterId from T_IssueCardRecord", "later"), (Rows{{"R1"}}));
    EXPECT_EQ(Log(), ExpectedLog({Missing(), Missing()}));
}

// Another session holds an exclusive lock on T_Room inside an open transaction. The store's read
// waits, is cancelled by the statement timeout and reads as 0. After the rollback its next write
// succeeds and logs the new room.
TEST_F(PgRecordStoreTest, AStatementKeptWaitingIsCutOffAndTheNextOneRunsAgain) {
    server_.MakeStoreDatabase("later");
    auto store = OpenStore();
    TPgConnection other(server_.ConnectionText("later"));
    other.Exec("begin");
    other.Exec("lock table T_Room in access exclusive mode");
    EXPECT_EQ(store->GetLastCheckInTime("000101"), 0);
    other.Exec("rollback");
    store->UpdateLastCheckInTime("000101", At(2026, 12, 17, 9, 50));
    EXPECT_EQ(Log(),
              ExpectedLog({"canceling statement due to statement timeout", "新建房间000101"}));
}

TEST_F(PgRecordStoreTest, AServerThatNeverAnswersCostsOneConnectTimeoutThenFailsAtOnce) {
    // Accepts connections (the kernel does) and never says a word.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at zero, so bind takes any free port, and getsockname then reads back which
    // one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections complete in the kernel's backlog without any accept, so the client connects but
    // never receives a reply.
    ASSERT_EQ(listen(listener, 16), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    TPgRecordStore store("host=127.0.0.1 port=" + port + " dbname=hotel",
                         dir_.File("RecordQueue.db"), log_);
    store.Open();
    store.InsertIssueCardRecord("R1", "1", "000101", 1, 0, 0, 0, false, "", 0);
    const std::string timeout =
        "connection to server at \"127.0.0.1\", port " + port + " failed: timeout expired";
    EXPECT_EQ(Log(), ExpectedLog({timeout, timeout}));
    // The listener is closed only after the store's timeouts have been logged.
    close(listener);
}

struct MaskCase {
    const char* name;
    const char* text;
    const char* shown;
};

class MaskedConnectionTextTest : public testing::TestWithParam<MaskCase> {};

// Texts without a password come back unchanged. With a password, both the key=value form and the
// URI form are rewritten as key=value in the order user, password, dbname, host. An unterminated
// quote yields only a fixed placeholder.
INSTANTIATE_TEST_SUITE_P(
    Texts, MaskedConnectionTextTest,
    testing::Values(
        MaskCase{"KeyValueWithoutPassword", "host=db user=desk dbname=hotel",
                 "host=db user=desk dbname=hotel"},
        MaskCase{"UriWithoutPassword", "postgresql://desk@db/hotel?connect_timeout=3",
                 "postgresql://desk@db/hotel?connect_timeout=3"},
        MaskCase{"BareDatabaseName", "hotel", "hotel"},
        MaskCase{"KeyValueWithPassword", "host=db user=desk password=s3cret dbname=hotel",
                 "user=desk password=******** dbname=hotel host=db"},
        MaskCase{"UriWithPassword", "postgresql://desk:s3cret@db/hotel",
                 "user=desk password=******** dbname=hotel host=db"},
        MaskCase{"Unreadable", "host=db password='s3cret", "(unreadable connection text)"}),
    RowName());

TEST_P(MaskedConnectionTextTest, ShowsNoPassword) {
    EXPECT_EQ(MaskedConnectionText(GetParam().text), GetParam().shown);
}

// Both stores share one queue path. The first store cannot reach "later" and logs the usual
// missing-database error, and that logged text must carry no password.
TEST_F(PgRecordStoreTest, APasswordInTheConnectionTextReachesNeitherTheLogNorThePath) {
    TPgRecordStore store(server_.ConnectionText("later") + " password=s3cret",
                         dir_.File("RecordQueue.db"), log_);
    store.Open();
    TPgRecordStore unreadable("host=db password='s3cret", dir_.File("RecordQueue.db"), log_);
    unreadable.Open();
    // DatabasePath is a public field and must not show the password either.
    EXPECT_EQ(store.DatabasePath.find("s3cret"), std::string::npos) << store.DatabasePath;
    EXPECT_EQ(Log(), ExpectedLog({Missing(), "RecordStore: unreadable connection text"}));
}

// libpq ignores a password file others can read and tells only standard
// error, and only when the server asks for a password.
class PgPasswordFileTest : public LoggedTest {};

// The host is a path named "none" inside the test directory.
TEST_F(PgPasswordFileTest, APasswordFileOpenToOthersIsLoggedAndToldOnStandardError) {
    const std::string passfile = dir_.File("pgpass");
    WriteFile(passfile, "*:*:*:desk:secret\n");
    // The permissions are set after writing so that group and others can read the file.
    chmod(passfile.c_str(), 0644);
    // Standard error is captured before Open because libpq writes its warning there, not to the
    // log.
    testing::internal::CaptureStderr();
    {
        TPgRecordStore store("host=" + dir_.Path() + "none passfile=" + passfile,
                             dir_.File("RecordQueue.db"), log_);
        store.Open();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string message =
        "密码文件 " + passfile + " 可被组或其他用户访问, libpq 不使用它 (权限应为 0600)";
    EXPECT_NE(std::string::npos, err.find("interface-host: " + message + "\n")) << err;
    // starts_with allows for further entries, such as the connection failure, after the
    // password-file entry.
    EXPECT_TRUE(Log().starts_with(ExpectedLog({message}))) << Log();
}

TEST_F(PgPasswordFileTest, AnOwnerOnlyPasswordFileSaysNothing) {
    const std::string passfile = dir_.File("pgpass");
    WriteOwnerFile(passfile, "*:*:*:desk:secret\n");
    {
        TPgRecordStore store("host=" + dir_.Path() + "none passfile=" + passfile,
                             dir_.File("RecordQueue.db"), log_);
        store.Open();
    }
    // Not one log entry may mention the password file.
    EXPECT_EQ(std::string::npos, Log().find("密码文件")) << Log();
}

} // namespace
