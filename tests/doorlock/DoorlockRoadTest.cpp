// Door-lock requests from the PMS's socket to the stand-in encoder, the
// record store and back, through the real listener.

#include "DoorlockHandlerFixture.h"
#include "DoorlockHost.h"
#include "host/RequestListener.h"
#include "support/PmsClient.h"

using namespace testing_support;

namespace {

// Runs the whole door-lock host behind a real listener on the port it binds. A fixed clock keeps
// the check-in and operating times predictable.
class TDoorlockRoadTest : public testing::Test {
protected:
    TDoorlockRoadTest() {
        auto services = DoorlockHost(dir_.Path(), clock_, SIM_DOORLOCK_PATH);
        // Record saving is on, so issued cards reach Client.db. With DelayMinutes 10, the traced
        // check-in is 09:50, ten minutes before the clock's 10:00.
        services->SysOption->SaveDoorlockRecord = true;
        services->SysOption->DelayMinutes = 10;
        services->SysOption->DelayMinutes2 = 30;
        listener_ = std::make_unique<TRequestListener>(services, memo_);
        listener_->StartListener();
    }
    // Stops the listener before the clock and directory members are destroyed.
    ~TDoorlockRoadTest() override { listener_->StopListener(); }

    std::string Send(const std::string& utf8Request) {
        // Wire frames the UTF-8 request as the host reads it; the reply comes back as the host
        // sent it.
        return SendToHost(listener_->BoundPort(), Wire(utf8Request));
    }

    TempDir dir_;
    std::shared_ptr<FixedClock> clock_ = std::make_shared<FixedClock>(At(2026, 12, 17, 10, 0, 0));
    RecordingStatusLines memo_;
    std::unique_ptr<TRequestListener> listener_;
};

TEST_F(TDoorlockRoadTest, IssueCopyReadEraseOverTheWire) {
    IssueRequest issue;
    EXPECT_EQ(Send(issue.Xml()), DoorAnswer("200", "发卡成功", "1000001"));
    // The copy an hour later keeps the 09:50 check-in, but its operating time becomes 11:00.
    clock_->Set(At(2026, 12, 17, 11, 0, 0));
    issue.IsCopy = "True";
    issue.RegisterId = "R2";
    EXPECT_EQ(Send(issue.Xml()), DoorAnswer("200", "发卡成功", "1000002"));
    // Spaces around the type name are accepted.
    EXPECT_EQ(Send(R"(<DoorRequest type=" ReadCard "/>)"),
              DoorAnswer("200", "读卡成功", "1000002"));
    EXPECT_EQ(Send(R"(<DoorRequest type="EraseCard"/>)"), DoorAnswer("200", "注销卡成功 ", "0"));
    // The second erase fails because the encoder reports 0.
    EXPECT_EQ(Send(R"(<DoorRequest type="EraseCard"/>)"), DoorAnswer("500", "注销卡失败 ", "0"));
    // A lower-case type and a cut-off document both get an empty reply.
    EXPECT_EQ(Send(R"(<DoorRequest type="readcard"/>)"), "");
    EXPECT_EQ(Send("<DoorRequest"), "");

    // The encoder trace shows the settings applied once, before the first card.
    EXPECT_EQ(ReadFile(dir_.Path() + "trace.txt"),
              "ApplySettings PortName=COM1|BaudRate=9600|HotelCode=0001 -> 1\n"
              "IssueCard RegisterId=R1|Building=00|Floor=01|Room=01|Guest=张三|"
              "CheckIn=2026-12-17 09:50:00|CheckOut=2008-06-03 12:30:00|IsCopy=0 -> 1 "
              "CardNo=1000001\n"
              "IssueCard RegisterId=R2|Building=00|Floor=01|Room=01|Guest=张三|"
              "CheckIn=2026-12-17 09:50:00|CheckOut=2008-06-03 12:30:00|IsCopy=1 -> 1 "
              "CardNo=1000002\n"
              "ReadCard -> 1 CardNo=1000002\n"
              "EraseCard -> 1\n"
              "EraseCard -> 0\n");
    DbProbe db(dir_.Path() + "Client.db");
    EXPECT_EQ(db.Rows("select * from T_Room"),
              (std::vector<std::vector<std::string>>{{"000101", "2026-12-17 09:50:00.000"}}));
    EXPECT_EQ(db.Rows("select RegisterId, CardNo, LastCheckInTime, CheckInTime, IsCopy, "
                      "OpratingTime from T_IssueCardRecord order by rowid"),
              (std::vector<std::vector<std::string>>{
                  {"R1", "1000001", "2026-12-17 09:50:00.000", "2008-06-01 11:50:00.000", "0",
                   "2026-12-17 10:00:00.000"},
                  {"R2", "1000002", "2026-12-17 09:50:00.000", "2008-06-01 11:50:00.000", "1",
                   "2026-12-17 11:00:00.000"}}));
}

} // namespace
