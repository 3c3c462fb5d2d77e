/*
 * Tests load the simulated doorlock library through LoadAdapter, drive its card calls and compare
 * the trace file it writes against the expected lines. The fixture sets DOORLOCK_SIM_TRACE and
 * clears DOORLOCK_SIM_FAIL before each test body runs, so every test sets or clears a variable
 * before its LoadAdapter call. Each trace line reads "Call arguments -> result", and a card number
 * follows when there is one. The last test runs many message handlers at once against one encoder,
 * store and log, then checks the database rows and every log entry.
 */
#include "DoorlockHandlerFixture.h"

#include "common/TextCodec.h"
#include "support/Adapters.h"

#include <set>
#include <thread>

using namespace testing_support;

namespace {

// The first call of every load: the declared settings' defaults.
const std::string kApplied = "ApplySettings PortName=COM1|BaudRate=9600|HotelCode=0001 -> 1\n";

// Sets the stand-in's environment for one test and clears it afterwards.
class TSimDoorlockTest : public TDoorlockHandlerTest {
protected:
    // The trace file lives in the test's own temporary directory. FAIL is cleared because the
    // environment is shared by the whole process, and a value left by an earlier test would
    // otherwise still be set.
    TSimDoorlockTest() : tracePath_(dir_.Path() + "trace.txt") {
        setenv("DOORLOCK_SIM_TRACE", tracePath_.c_str(), 1);
        unsetenv("DOORLOCK_SIM_FAIL");
    }
    // Both variables are cleared so that tests in other fixtures, which load the same library,
    // start with neither set.
    ~TSimDoorlockTest() override {
        unsetenv("DOORLOCK_SIM_TRACE");
        unsetenv("DOORLOCK_SIM_FAIL");
    }
    std::string Trace() const { return ReadFile(tracePath_); }

    const std::string tracePath_;
};

// The library holds a single card. ReadCard and EraseCard fail while no card is held, succeed
// after IssueCard, and ReadCard fails again after an erase. Card numbers count up from 1000001.
TEST_F(TSimDoorlockTest, HoldsOneCardAndTracesEveryCall) {
    auto adapter = LoadAdapter<TDoorlockAdapter>(SIM_DOORLOCK_PATH, dir_.Path(), log_);
    TDoorlockAdapter& encoder = *adapter;
    std::int64_t cardNo = 0;
    encoder.OpenPort();
    encoder.Beep();
    EXPECT_FALSE(encoder.ReadCard(cardNo));
    EXPECT_FALSE(encoder.EraseCard());
    // The check-in pair and the check-out pair are equal here, so the trace shows only CheckIn and
    // CheckOut. The GBK guest name is expected back in the trace as this source spells it.
    EXPECT_TRUE(encoder.IssueCard("R1", "00", "01", "01", Gbk("张三"), At(2008, 6, 1, 11, 50),
                                  At(2008, 6, 1, 11, 50), At(2008, 6, 3, 12, 30),
                                  At(2008, 6, 3, 12, 30), false, cardNo));
    EXPECT_EQ(cardNo, 1000001);
    cardNo = 0;
    EXPECT_TRUE(encoder.ReadCard(cardNo));
    EXPECT_EQ(cardNo, 1000001);
    // Here the two check-in times differ by one second, so the trace adds a CheckInTime field. The
    // check-out pair is still equal and shows once.
    EXPECT_TRUE(encoder.IssueCard("", "A", "B", "C", "Test", At(2008, 6, 1, 0, 0),
                                  At(2008, 6, 1, 0, 0, 1), At(2008, 6, 2, 0, 0),
                                  At(2008, 6, 2, 0, 0), true, cardNo));
    // The second issue overwrites the held card and takes the next number in sequence.
    EXPECT_EQ(cardNo, 1000002);
    EXPECT_TRUE(encoder.EraseCard());
    EXPECT_FALSE(encoder.ReadCard(cardNo));
    encoder.ClosePort();
    EXPECT_EQ(Trace(), kApplied +
                           "OpenPort\n"
                           "Beep\n"
                           "ReadCard -> 0\n"
                           "EraseCard -> 0\n"
                           "IssueCard RegisterId=R1|Building=00|Floor=01|Room=01|Guest=张三|"
                           "CheckIn=2008-06-01 11:50:00|CheckOut=2008-06-03 12:30:00|IsCopy=0 -> 1 "
                           "CardNo=1000001\n"
                           "ReadCard -> 1 CardNo=1000001\n"
                           "IssueCard RegisterId=|Building=A|Floor=B|Room=C|Guest=Test|"
                           "CheckIn=2008-06-01 00:00:00|CheckInTime=2008-06-01 00:00:01|"
                           "CheckOut=2008-06-02 00:00:00|IsCopy=1 -> 1 CardNo=1000002\n"
                           "EraseCard -> 1\n"
                           "ReadCard -> 0\n"
                           "ClosePort\n");
}

// The switch is set before loading, and the kApplied line is still traced.
TEST_F(TSimDoorlockTest, FailSwitchFailsEveryCardOperation) {
    setenv("DOORLOCK_SIM_FAIL", "1", 1);
    auto adapter = LoadAdapter<TDoorlockAdapter>(SIM_DOORLOCK_PATH, dir_.Path(), log_);
    TDoorlockAdapter& encoder = *adapter;
    std::int64_t cardNo = 0;
    // Bare numbers are TDateTime day counts from 1899-12-30. So 1 is traced as 1899-12-31 and 2 as
    // 1900-01-01, each at midnight.
    EXPECT_FALSE(encoder.IssueCard("R1", "00", "01", "01", "G", 1, 1, 2, 2, false, cardNo));
    // A failed issue leaves the caller's card number untouched.
    EXPECT_EQ(cardNo, 0);
    EXPECT_FALSE(encoder.ReadCard(cardNo));
    EXPECT_FALSE(encoder.EraseCard());
    EXPECT_EQ(Trace(),
              kApplied + "IssueCard RegisterId=R1|Building=00|Floor=01|Room=01|Guest=G|"
                         "CheckIn=1899-12-31 00:00:00|CheckOut=1900-01-01 00:00:00|IsCopy=0 -> 0\n"
                         "ReadCard -> 0\n"
                         "EraseCard -> 0\n");
}

TEST_F(TSimDoorlockTest, WithoutTraceFileNothingIsWritten) {
    unsetenv("DOORLOCK_SIM_TRACE");
    auto adapter = LoadAdapter<TDoorlockAdapter>(SIM_DOORLOCK_PATH, dir_.Path(), log_);
    TDoorlockAdapter& encoder = *adapter;
    std::int64_t cardNo = 0;
    // Without a trace path the card calls still succeed, and only the writing of the file is
    // skipped.
    EXPECT_TRUE(encoder.IssueCard("R1", "00", "01", "01", "G", 1, 1, 2, 2, false, cardNo));
    EXPECT_FALSE(FileExists(tracePath_));
}

// Many PMS requests for one room at the same moment, each on its own
// thread with its own handler, sharing the encoder, the store and the log.
TEST_F(TSimDoorlockTest, ConcurrentIssuesForOneRoomKeepStoreAndLogWhole) {
    // Both options are on so that each issue writes the room and an issue record into the store at
    // dbPath_.
    option_.UseNativeDoorlockDb = true;
    option_.SaveDoorlockRecord = true;
    auto adapter = LoadAdapter<TDoorlockAdapter>(SIM_DOORLOCK_PATH, dir_.Path(), log_);
    TDoorlockAdapter& encoder = *adapter;
    {
        TDoorlockMessageHandler handler(memo_, *log_, option_, *store_, &encoder, *clock_);
        RecordingConnection connection;
        handler.HandleMessage(connection, U16(IssueRequest().Xml()));
    }
    // 8 threads times 12 requests gives 96 answers. With the first request that makes 97 issues,
    // the count the checks below expect.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 12;
    std::vector<std::thread> threads;
    std::vector<std::string> answers(kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                IssueRequest request;
                // Even i marks a copy: 6 per thread, 48 in all, which is the sum(IsCopy) expected
                // below.
                request.IsCopy = (i % 2 == 0) ? "1" : "0";
                TDoorlockMessageHandler handler(memo_, *log_, option_, *store_, &encoder, *clock_);
                RecordingConnection connection;
                handler.HandleMessage(connection, U16(request.Xml()));
                // Each answer slot is written by exactly one thread, at index t*12+i, so the
                // vector needs no lock.
                answers[t * kPerThread + i] = connection.Bytes();
            }
        });
    for (auto& thread : threads)
        thread.join();

    // Whole answers are compared. Any two identical answers would collapse in the set and make it
    // smaller than 96.
    std::set<std::string> distinct(answers.begin(), answers.end());
    EXPECT_EQ(distinct.size(), answers.size()) << "every card got its own number";
    DbProbe db(dbPath_);
    // One room row, whose time is the fixed clock's time.
    EXPECT_EQ(db.Rows("select count(*), min(LastCheckInTime) from T_Room"),
              (std::vector<std::vector<std::string>>{{"1", "2026-12-17 10:00:00.000"}}));
    EXPECT_EQ(db.Rows("select count(*), count(distinct CardNo), sum(IsCopy) "
                      "from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"97", "97", "48"}}));

    // Whole entries only: each one stamped, nothing but the expected kinds.
    const std::string log = text::GbkToUtf8(Log());
    // Every stamped entry must begin with this one formatted time, so the clock must give the same
    // second for the whole run.
    const std::string stamp = datetime::Format(clock_->Now()) + " ";
    size_t entries = 0, received = 0, created = 0;
    for (size_t pos = 0; pos < log.size();) {
        const size_t end = log.find("\r\n", pos);
        // A last entry without its closing CRLF fails here, so a half-written entry is caught.
        ASSERT_NE(end, std::string::npos);
        std::string line = log.substr(pos, end - pos);
        pos = end + 2;
        if (line.rfind("<DoorRequest", 0) == 0)
            continue; // the request line of a received-message entry
        // Any line that is neither a request line nor stamped with the expected time fails the
        // test, and the line itself is printed.
        ASSERT_EQ(line.rfind(stamp, 0), 0u) << line;
        line.erase(0, stamp.size());
        ++entries;
        received += line == "收到消息: ";
        created += line == "新建房间000101";
        EXPECT_TRUE(line == "收到消息: " || line == "执行操作->" || line == "完成一次操作" ||
                    line == "房间(01)发卡成功" || line == "新建房间000101")
            << line;
    }
    EXPECT_EQ(received, 97u);
    EXPECT_EQ(created, 1u);
    // Each request makes four stamped entries (received, execute, issued, done) and there is one
    // room creation: 97*4+1 = 389.
    EXPECT_EQ(entries, 97u * 4 + 1);
}

} // namespace
