// Member-card requests from the PMS's socket to the stand-in device and
// back, through the real listener.

#include "support/Adapters.h"
#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include "host/HostServices.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

using namespace testing_support;
using namespace std::string_literals;

namespace {

// Starts a member-card listener on an ephemeral port with the stand-in
// device, which takes its environment at creation.
struct MemberHost {
    explicit MemberHost(const TempDir& dir)
        : clock(std::make_shared<FixedClock>(At(2026, 12, 17, 10, 0, 0))),
          services(std::make_shared<THostServices>()) {
        services->ExeDir = dir.Path();
        services->Clock = clock;
        services->Log = std::make_shared<TLogFile>(dir.Path() + "test.LOG", clock);
        auto option = std::make_shared<TSysOption>(dir.Path() + "Option.ini");
        // Port 0 lets the system choose a free port; Send asks the listener for the port it
        // actually bound.
        option->MemberPortNo = 0;
        services->SysOption = option;
        // The simulated device takes its MEMBER_SIM_* variables here, at load, so tests set them
        // before building MemberHost.
        services->Member =
            LoadAdapter<TMemberAdapter>(SIM_MEMBERCARD_PATH, dir.Path(), services->Log);
        services->InterfaceMode = imMember;
        listener = std::make_unique<TRequestListener>(services, memo);
        listener->StartListener();
    }
    std::string Send(const std::string& request) {
        return SendToHost(listener->BoundPort(), Wire(request));
    }

    std::shared_ptr<FixedClock> clock;
    std::shared_ptr<THostServices> services;
    RecordingStatusLines memo;
    // Declared last, so it is destroyed first, before the memo and services it was handed.
    std::unique_ptr<TRequestListener> listener;
};

TEST(MemberRoad, EveryCardTextIsReadUpToItsFirstNul) {
    TempDir dir;
    // The literals are split after a NUL so that a following digit is not swallowed by the octal
    // escape (\05 would be one byte), and the s suffix keeps the NULs. Each line holds text after
    // a NUL; for example, 12\0 followed by 5 yields Score 12.
    WriteFile(dir.File("card.txt"), "VIP\0"
                                    "99\npw\0x\n2027-01-01\0!\n张\0三\n12\0"
                                    "5\n"s);
    // Cleared right after the load: the device already holds the path and reads the file at each
    // call.
    setenv("MEMBER_SIM_CARD", dir.File("card.txt").c_str(), 1);
    MemberHost host(dir);
    unsetenv("MEMBER_SIM_CARD");

    // Card-file lines map in order to number, password, expiry date, guest name and score; the
    // reply lists them in its own order, with the password last.
    EXPECT_EQ(host.Send(R"(<r type="ReadMemberCard"><a/><f>1</f></r>)"),
              Wire("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                   "<ResultMessage>读卡成功</ResultMessage><CardNo>VIP</CardNo><ExpireDate>"
                   "2027-01-01</ExpireDate><GuestName>张</GuestName><Score>12</Score><Password>"
                   "pw</Password></DoorResponse>"));
    host.listener->StopListener();
    EXPECT_TRUE(ReadFile(dir.File("test.LOG")).ends_with(Gbk(" 读卡成功，卡号为：VIP\r\n")));
}

TEST(MemberRoad, WriteThenReadOverTheWire) {
    TempDir dir;
    setenv("MEMBER_SIM_TRACE", (dir.Path() + "trace.txt").c_str(), 1);
    MemberHost host(dir);
    unsetenv("MEMBER_SIM_TRACE");
    auto send = [&](const std::string& request) { return host.Send(request); };

    // With nothing written, the read fails with code 500 and empty fields; a request without <c>
    // is traced as Channel=-1.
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
    // The device gives back VIP-88 01, as the trace shows, but the read reply carries VIP8801
    // without the hyphen and blank, which the write reply above kept.
    EXPECT_EQ(send(R"(<r type="ReadMemberCard"><a/><f>0</f><c>11</c></r>)"),
              Wire("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                   "<ResultMessage>读卡成功</ResultMessage><CardNo>VIP8801</CardNo>"
                   "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password>"
                   "</Password></DoorResponse>"));
    // A flag that is not a number gets an empty answer and never reaches the device: the trace has
    // no line for it.
    EXPECT_EQ(send(R"(<r type="ReadMemberCard"><a/><f>x</f></r>)"), "");
    host.listener->StopListener();

    // The trace shows the text the device received in UTF-8, and the flags as 0 or 1.
    EXPECT_EQ(ReadFile(dir.Path() + "trace.txt"),
              "ApplySettings PortName=COM1|Sector=1 -> 1\n"
              "ReadCard Flag=1|Channel=-1 -> 0\n"
              "WriteCard CardNo=VIP-88 01|Extra1=会员|Extra2=|Extra3=|Channel=3 -> 1\n"
              "ReadCard Flag=0|Channel=11 -> 1 CardNo=VIP-88 01|Password=|ExpireDate=|"
              "GuestName=|Score=\n");
}

} // namespace
