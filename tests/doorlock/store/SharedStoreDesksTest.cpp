// Two front desks, each its own interface-host process in door-lock mode
// with its own simulated encoder, sharing one record store on a PostgreSQL server.

#include "DoorlockHandlerFixture.h"
#include "PgTestServer.h"
#include "support/ChildProcess.h"
#include "support/HeadlessHost.h"
#include "support/PmsClient.h"

#include <filesystem>
#include <future>
#include <thread>

using namespace testing_support;

namespace {

// One desk: the program copied into a directory of its own with its
// Option.ini, started on a port of its choosing, and stopped with SIGTERM.
class Desk {
public:
    // Runs two desks as separate child processes, each writing its own Option.ini that points to
    // one shared PostgreSQL database, and checks what the shared store makes of their card issues.
    // The fixture creates the database before either desk starts. Each Desk constructor copies the
    // program and the simulated encoder into its own directory and waits for a listening port, and
    // Issue sends request XML to that port. Tests compare the answers, the encoder trace read by
    // CheckIns, rows queried on the server and each desk's .LOG file, and each Desk destructor
    // expects its process to exit with 0.
    Desk(const std::string& dir, const std::string& recordStore) : dir_(dir) {
        CopyProgramInto(dir_, INTERFACE_HOST_EXE);
        std::filesystem::copy_file(SIM_DOORLOCK_PATH, dir_ + "libdoorlock.so");
        // DoorlockPortNo=0 leaves the port to the host, and ListeningPort reports it; RecordStore
        // gives both desks the same connection text.
        WriteFile(dir_ + "Option.ini", "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\n"
                                       "UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n"
                                       "RecordStore=" +
                                           recordStore + "\r\n");
        // DOORLOCK_SIM_TRACE makes the simulated encoder write its trace into this desk's
        // directory, where CheckIns reads it.
        process_ = std::make_unique<ChildProcess>(
            dir_ + "interface-host", std::vector<std::string>{"--mode", "doorlock"}, dir_,
            std::vector<std::string>{"QT_QPA_PLATFORM=offscreen",
                                     "DOORLOCK_SIM_TRACE=" + dir_ + "trace.txt"});
        port_ = process_->ListeningPort();
        // A port of 0 means no listener was found; the failure is recorded, construction goes on,
        // and port_ stays 0 for later calls to Issue.
        if (port_ == 0)
            ADD_FAILURE() << "desk in " << dir_ << " never listened: " << process_->Err();
    }
    ~Desk() { EXPECT_EQ(process_->Stop(), 0) << "a desk shuts down cleanly"; }

    std::string Issue(const IssueRequest& request) const {
        return SendToHost(port_, Wire(request.Xml()));
    }
    // The card check-in time the encoder was given, per issue.
    std::vector<std::string> CheckIns() const {
        std::vector<std::string> times;
        const std::string trace = ReadFile(dir_ + "trace.txt");
        // Each match yields the 19 characters after the 8-character "CheckIn=" marker, which is
        // the length of a time formatted as 'YYYY-MM-DD HH24:MI:SS'.
        for (size_t at = trace.find("CheckIn="); at != std::string::npos;
             at = trace.find("CheckIn=", at + 1))
            times.push_back(trace.substr(at + 8, 19));
        return times;
    }
    std::string Log() const {
        // Returns the first file, in directory iteration order, whose extension is exactly ".LOG",
        // or an empty string if there is none.
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            if (entry.path().extension() == ".LOG")
                return ReadFile(entry.path());
        return {};
    }

private:
    std::string dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    // The search resumes one character past each match, so overlapping matches count; for example,
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class SharedStoreDesksTest : public testing::Test {
protected:
    SharedStoreDesksTest() {
        server_.MakeStoreDatabase("hotel");
        std::filesystem::create_directory(root_.File("a"));
        std::filesystem::create_directory(root_.File("b"));
        // Both desks get the same connection text, so their records and rooms meet in the "hotel"
        // database.
        deskA_ = std::make_unique<Desk>(root_.File("a/"), server_.ConnectionText("hotel"));
        deskB_ = std::make_unique<Desk>(root_.File("b/"), server_.ConnectionText("hotel"));
    }

    std::string Records() {
        return server_.Scalar("select count(*) from T_IssueCardRecord", "hotel");
    }

    PgTestServer server_; // its own: these tests stop it
    TempDir root_;
    std::unique_ptr<Desk> deskA_;
    std::unique_ptr<Desk> deskB_;
};

TEST_F(SharedStoreDesksTest, ACopyAtOneDeskCarriesTheTimeOfTheCardIssuedAtTheOther) {
    IssueRequest card;
    EXPECT_EQ(deskA_->Issue(card), DoorAnswer("200", "发卡成功", "1000001"));
    card.IsCopy = "1";
    card.RegisterId = "R2";
    // The copy is issued at the other desk under register R2, and it must still answer with A's
    // card number 1000001.
    EXPECT_EQ(deskB_->Issue(card), DoorAnswer("200", "发卡成功", "1000001"));

    ASSERT_EQ(deskA_->CheckIns().size(), 1u);
    // B's encoder must be given the check-in time that A stored, and the room and both records
    // must carry that same time.
    EXPECT_EQ(deskB_->CheckIns(), deskA_->CheckIns());
    const std::string stored = deskA_->CheckIns()[0];
    EXPECT_EQ(server_.Rows("select RoomNo, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS') "
                           "from T_Room",
                           "hotel"),
              (std::vector<std::vector<std::string>>{{"000101", stored}}));
    EXPECT_EQ(server_.Rows("select RegisterId, to_char(LastCheckInTime, 'YYYY-MM-DD HH24:MI:SS'), "
                           "IsCopy from T_IssueCardRecord order by RegisterId",
                           "hotel"),
              (std::vector<std::vector<std::string>>{{"R1", stored, "f"}, {"R2", stored, "t"}}));
    // The room row is shared, so only one of the two desks logs creating room 000101.
    EXPECT_EQ(Count(deskA_->Log() + deskB_->Log(), Gbk("新建房间000101")), 1u);
}

TEST_F(SharedStoreDesksTest, WithTheServerDownCardsAreStillIssuedAndTheRecordsFollowLater) {
    IssueRequest card;
    EXPECT_EQ(deskA_->Issue(card), DoorAnswer("200", "发卡成功", "1000001"));
    server_.Stop();
    card.RegisterId = "R2";
    // With the server stopped, cards are still issued, and A's numbering continues at 1000002.
    EXPECT_EQ(deskA_->Issue(card), DoorAnswer("200", "发卡成功", "1000002"));
    card.RegisterId = "R3";
    card.IsCopy = "1";
    EXPECT_EQ(deskB_->Issue(card), DoorAnswer("200", "发卡成功", "1000001"));
    // The socket directory is taken from the connection text, running from its sixth character to
    // its first space; both logs must name the refused socket in it.
    const std::string dir =
        server_.ConnectionText().substr(5, server_.ConnectionText().find(' ') - 5);
    const std::string refused = "connection to server on socket \"" + dir +
                                "/.s.PGSQL.5432\" failed: No such file or directory";
    EXPECT_NE(deskA_->Log().find(refused), std::string::npos) << deskA_->Log();
    EXPECT_NE(deskB_->Log().find(refused), std::string::npos) << deskB_->Log();

    server_.Start();
    // Records kept during the outage reach the server once it is back, and Eventually polls until
    // all three are stored.
    EXPECT_TRUE(Eventually([&] { return Records() == "3"; })) << Records();
    EXPECT_EQ(server_.Rows("select RegisterId from T_IssueCardRecord order by RegisterId", "hotel"),
              (std::vector<std::vector<std::string>>{{"R1"}, {"R2"}, {"R3"}}));
    card.RegisterId = "R4";
    EXPECT_EQ(deskB_->Issue(card), DoorAnswer("200", "发卡成功", "1000002"));
    // Once the server is back, a new record is stored by the time the answer arrives, so the count
    // is 4 with no polling.
    EXPECT_EQ(Records(), "4");
}

TEST_F(SharedStoreDesksTest, ManyIssuesForOneNewRoomFromBothDesksLeaveOneRoom) {
    auto issueMany = [](const Desk& desk) {
        IssueRequest card;
        card.Room = "02";
        for (int i = 0; i < 10; ++i)
            desk.Issue(card);
    };
    // The two desks issue at the same time, ten cards each, for room "02", which is stored as
    // 000102.
    auto a = std::async(std::launch::async, issueMany, std::cref(*deskA_));
    auto b = std::async(std::launch::async, issueMany, std::cref(*deskB_));
    a.get();
    b.get();
    // Even with the issues racing across two processes, exactly one room row, twenty records and
    // one room-creation log line must result.
    EXPECT_EQ(server_.Scalar("select count(*) from T_Room where RoomNo='000102'", "hotel"), "1");
    EXPECT_EQ(Records(), "20");
    EXPECT_EQ(Count(deskA_->Log() + deskB_->Log(), Gbk("新建房间000102")), 1u);
}

} // namespace
