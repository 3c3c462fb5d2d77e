// A vendor's door-lock adapter built for i386 only: the host loads it in the
// i386 device program, and a room card is issued through it over the PMS's
// socket as through a 64-bit one.

#include "DoorlockHandlerFixture.h"
#include "DoorlockHost.h"
#include "common/TextCodec.h"
#include "host/RequestListener.h"
#include "support/PmsClient.h"

using namespace testing_support;

namespace {

TEST(DoorlockI386Road, ARoomCardIsIssuedThroughA32BitAdapter) {
#ifndef SIM_DOORLOCK_I386_PATH
    GTEST_SKIP() << kI386NotBuilt;
#else
    TempDir dir;
    auto clock = std::make_shared<FixedClock>(At(2026, 12, 17, 10, 0, 0));
    auto services = DoorlockHost(dir.Path(), clock, SIM_DOORLOCK_I386_PATH);
    RecordingStatusLines memo;
    TRequestListener listener(services, memo);
    listener.StartListener();

    IssueRequest issue;
    EXPECT_EQ(DoorAnswer("200", "发卡成功", "1000001"),
              SendToHost(listener.BoundPort(), Wire(issue.Xml())));
    EXPECT_EQ(DoorAnswer("200", "读卡成功", "1000001"),
              SendToHost(listener.BoundPort(), Wire(R"(<DoorRequest type="ReadCard"/>)")));
    listener.StopListener();

    EXPECT_EQ("ApplySettings PortName=COM1|BaudRate=9600|HotelCode=0001 -> 1\n"
              "IssueCard RegisterId=R1|Building=00|Floor=01|Room=01|Guest=张三|"
              "CheckIn=2026-12-17 10:00:00|CheckOut=2008-06-03 12:00:00|IsCopy=0 -> 1 "
              "CardNo=1000001\n"
              "ReadCard -> 1 CardNo=1000001\n",
              ReadFile(dir.File("trace.txt")));
    const std::string log = ReadFile(dir.File("test.LOG"));
    EXPECT_EQ(std::string::npos, log.find(text::Utf8ToGbk("门锁设备"))) << "nothing went wrong";
#endif
}

} // namespace
