// Member-card requests from the PMS's socket to the stand-in device and
// back, through the real listener.

#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include "devices/SimMember.h"
#include "host/HostServices.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

using namespace testing_support;

namespace {

TEST(MemberRoad, WriteThenReadOverTheWire) {
    TempDir dir;
    setenv("MEMBER_SIM_TRACE", (dir.Path() + "trace.txt").c_str(), 1);
    auto clock = std::make_shared<FixedClock>(At(2026, 12, 17, 10, 0, 0));
    auto services = std::make_shared<THostServices>();
    services->ExeDir = dir.Path();
    services->Clock = clock;
    services->Log = std::make_shared<TLogFile>(dir.Path() + "test.LOG", clock);
    auto option = std::make_shared<TSysOption>(dir.Path() + "Option.ini");
    option->MemberPortNo = 0;
    services->SysOption = option;
    services->Member = std::make_shared<TSimMember>();
    services->InterfaceMode = imMember;
    unsetenv("MEMBER_SIM_TRACE");
    RecordingStatusLines memo;
    TRequestListener listener(services, memo);
    listener.StartListener();
    auto send = [&](const std::string& request) {
        return SendToHost(listener.BoundPort(), Wire(request));
    };

    EXPECT_EQ(send(R"(<r type="ReadMemberCard"><a/><f>1</f></r>)"),
              Wire("<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode>"
                   "<ResultMessage>读卡失败</ResultMessage><CardNo></CardNo><ExpireDate>"
                   "</ExpireDate><GuestName></GuestName><Score></Score><Password></Password>"
                   "</DoorResponse>"));
    EXPECT_EQ(send(R"(<r type="WriteMemberCard"><a/><n>VIP-88 01</n><x>会员</x><y/><z/>)"
                   "<c>3</c></r>"),
              Wire("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                   "<ResultMessage>写卡成功</ResultMessage><CardNo>VIP-88 01</CardNo>"
                   "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password>"
                   "</Password></DoorResponse>"));
    EXPECT_EQ(send(R"(<r type="ReadMemberCard"><a/><f>0</f><c>11</c></r>)"),
              Wire("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                   "<ResultMessage>读卡成功</ResultMessage><CardNo>VIP8801</CardNo>"
                   "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password>"
                   "</Password></DoorResponse>"));
    EXPECT_EQ(send(R"(<r type="ReadMemberCard"><a/><f>x</f></r>)"), "");
    listener.StopListener();

    EXPECT_EQ(ReadFile(dir.Path() + "trace.txt"),
              "ReadCard Flag=1|Channel=-1 -> 0\n"
              "WriteCard CardNo=VIP-88 01|Extra1=会员|Extra2=|Extra3=|Channel=3 -> 1\n"
              "ReadCard Flag=0|Channel=11 -> 1 CardNo=VIP-88 01|Password=|ExpireDate=|"
              "GuestName=|Score=\n");
}

} // namespace
