/*
 * Tests the simulated member-card device through TMemberAdapter, steered by environment variables.
 * MEMBER_SIM_TRACE names a file that gets one line per device call with its arguments and result.
 * MEMBER_SIM_CARD names a card file that is read again at each ReadCard, and MEMBER_SIM_FAIL makes
 * reads and writes fail. A load reads these variables as they stand, so each test sets them before
 * Load. The fixture sets the trace and clears the other two when built, and clears all three when
 * destroyed. Every test compares the whole trace, which opens with the load's ApplySettings line.
 */
#include "support/TestSupport.h"

#include "log/LogFile.h"
#include "support/Adapters.h"

using namespace testing_support;

namespace {

// The first call of every load: the declared settings' defaults.
const std::string kApplied = "ApplySettings PortName=COM1|Sector=1 -> 1\n";

class TSimMemberTest : public testing::Test {
protected:
    // dir_ is declared before the two paths, and members initialize in declaration order, so dir_
    // already exists when its path is taken here.
    TSimMemberTest() : tracePath_(dir_.Path() + "trace.txt"), cardPath_(dir_.Path() + "card.txt") {
        setenv("MEMBER_SIM_TRACE", tracePath_.c_str(), 1);
        unsetenv("MEMBER_SIM_FAIL");
        unsetenv("MEMBER_SIM_CARD");
    }
    ~TSimMemberTest() override {
        unsetenv("MEMBER_SIM_TRACE");
        unsetenv("MEMBER_SIM_FAIL");
        unsetenv("MEMBER_SIM_CARD");
    }
    std::string Trace() const { return ReadFile(tracePath_); }

    struct Card {
        bool Read;
        std::string CardNo, Password, ExpireDate, GuestName, Score;
    };
    static Card ReadCard(TMemberAdapter& device, bool flag, int channel) {
        Card card;
        card.Read = device.ReadCard(flag, card.CardNo, card.Password, card.ExpireDate,
                                    card.GuestName, card.Score, channel);
        return card;
    }

    // A fresh load of the simulated device, reading the environment as it is.
    std::shared_ptr<TMemberAdapter> Load() {
        return LoadAdapter<TMemberAdapter>(SIM_MEMBERCARD_PATH, dir_.Path(), log_);
    }

    TempDir dir_;
    std::shared_ptr<TLogFile> log_ = std::make_shared<TLogFile>(
        dir_.Path() + "test.LOG", std::make_shared<FixedClock>(At(2026, 12, 17)));
    const std::string tracePath_;
    const std::string cardPath_;
};

TEST_F(TSimMemberTest, ReadsBackTheLastWrittenNumber) {
    auto adapter = Load();
    TMemberAdapter& device = *adapter;
    device.OpenPort();
    // With no card file and nothing written yet, the read fails; false is traced as Flag=0.
    EXPECT_FALSE(ReadCard(device, false, -1).Read);
    EXPECT_TRUE(device.WriteCard("8001", "a", "b", "c", 3));
    const Card card = ReadCard(device, true, 11);
    EXPECT_TRUE(card.Read);
    EXPECT_EQ(card.CardNo, "8001");
    // Only the card number comes back: the three extras written alongside it are not read as
    // password, date or name.
    EXPECT_EQ(card.Password + card.ExpireDate + card.GuestName + card.Score, "");
    device.Beep();
    device.ClosePort();
    EXPECT_EQ(Trace(), kApplied +
                           "OpenPort\n"
                           "ReadCard Flag=0|Channel=-1 -> 0\n"
                           "WriteCard CardNo=8001|Extra1=a|Extra2=b|Extra3=c|Channel=3 -> 1\n"
                           "ReadCard Flag=1|Channel=11 -> 1 CardNo=8001|Password=|ExpireDate=|"
                           "GuestName=|Score=\n"
                           "Beep\n"
                           "ClosePort\n");
}

TEST_F(TSimMemberTest, CardFileGivesTheCardReadAtEveryCall) {
    setenv("MEMBER_SIM_CARD", cardPath_.c_str(), 1);
    auto adapter = Load();
    TMemberAdapter& device = *adapter;
    EXPECT_FALSE(ReadCard(device, true, -1).Read) << "no file yet: no card";
    // The lines end in CRLF and the values come back without the CR. The name is returned in GBK,
    // while the trace shows it in UTF-8.
    WriteFile(cardPath_, "12-34 AB\r\npw\r\n2027-01-01\r\n李四\r\n100\r\n");
    Card card = ReadCard(device, true, -1);
    EXPECT_TRUE(card.Read);
    EXPECT_EQ(card.CardNo, "12-34 AB");
    EXPECT_EQ(card.Password, "pw");
    EXPECT_EQ(card.ExpireDate, "2027-01-01");
    EXPECT_EQ(card.GuestName, Gbk("李四"));
    EXPECT_EQ(card.Score, "100");
    // A single line with no line end gives only the card number and leaves the other values empty;
    // flag false and channel 11 do not change what is read.
    WriteFile(cardPath_, "9");
    card = ReadCard(device, false, 11);
    EXPECT_EQ(card.CardNo + "|" + card.Password + "|" + card.Score, "9||");
    EXPECT_EQ(Trace(), kApplied + "ReadCard Flag=1|Channel=-1 -> 0\n"
                                  "ReadCard Flag=1|Channel=-1 -> 1 CardNo=12-34 AB|Password=pw|"
                                  "ExpireDate=2027-01-01|GuestName=李四|Score=100\n"
                                  "ReadCard Flag=0|Channel=11 -> 1 CardNo=9|Password=|ExpireDate=|"
                                  "GuestName=|Score=\n");
}

TEST_F(TSimMemberTest, FailSwitchFailsEveryCardOperation) {
    setenv("MEMBER_SIM_FAIL", "1", 1);
    setenv("MEMBER_SIM_CARD", cardPath_.c_str(), 1);
    // A full card file is in place, yet with MEMBER_SIM_FAIL set the read still fails and the card
    // number stays empty; the trace records both calls with result 0.
    WriteFile(cardPath_, "1\n2\n3\n4\n5\n");
    auto adapter = Load();
    TMemberAdapter& device = *adapter;
    EXPECT_FALSE(device.WriteCard(Gbk("卡1"), "", "", "", -1));
    const Card card = ReadCard(device, true, -1);
    EXPECT_FALSE(card.Read);
    EXPECT_EQ(card.CardNo, "");
    EXPECT_EQ(Trace(), kApplied + "WriteCard CardNo=卡1|Extra1=|Extra2=|Extra3=|Channel=-1 -> 0\n"
                                  "ReadCard Flag=1|Channel=-1 -> 0\n");
}

} // namespace
