// What the listener reports of each request, over real sockets: kind,
// outcome, result code, peer, time, and never any guest data.

#include "doorlock/store/DoorlockRecordManager.h"
#include "doorlock/store/RecordStoreFactory.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"
#include "support/FakeDevices.h"
#include "support/PmsClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace testing_support;

// How a case's fake devices behave: dvSaysNo makes the door-lock and member devices fail and
// leaves the police device without a guest, dvThrows gives the police device an error, and
// dvAbsent leaves all three out of the services.
enum EDevice { dvWorks, dvSaysNo, dvThrows, dvAbsent };

struct EventCase {
    const char* name;
    EInterfaceMode mode;
    EDevice device;
    std::string sent; // the bytes as the PMS sends them
    ERequestKind kind;
    ERequestOutcome outcome;
    std::string resultCode;
    // Closes the client's sending side after the bytes, so the listener reaches end of stream
    // before a NUL.
    bool shutDownSending = false;
    // With 1, an unterminated request ends as roTimedOut.
    int requestTimeoutSeconds = 0; // none
};

// Every request and answer on the wire ends with one NUL, appended here to UTF-8 text.
std::string Nul(std::string_view utf8) {
    return std::string(utf8) + '\0';
}

// A complete IssueCard request, used for both the success case and the failure case.
const std::string kIssue =
    Nul("<DoorRequest type=\"IssueCard\"><RequestID/><RegisterId>R1</RegisterId>"
        "<Building>00</Building><Floor>01</Floor><Room>01</Room><Guest>张三</Guest>"
        "<InDate>2008-06-01</InDate><InTime>12:00:00</InTime><OutDate>2008-06-03</OutDate>"
        "<OutTime>12:00:00</OutTime><IsCopy>0</IsCopy></DoorRequest>");
const std::string kWrite =
    Nul("<MemberRequest type=\"WriteMemberCard\"><RequestID/><CardNo>8001</CardNo><Extra1/>"
        "<Extra2/><Extra3/></MemberRequest>");
const std::string kRead =
    Nul("<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag></MemberRequest>");

TGuest AGuest() {
    TGuest guest;
    guest.Name = Gbk("张三");
    guest.GenderID = "1";
    guest.IdCardNo = "650102199003150021";
    return guest;
}

class RequestEventsTest : public ::testing::TestWithParam<EventCase> {
protected:
    void Start(const EventCase& c, bool reported = true) {
        // A fixed clock makes every event's Time exactly 10:30:05, which the test then expects.
        services->Clock = std::make_shared<FixedClock>(At(2026, 12, 17, 10, 30, 5));
        services->Log = std::make_shared<TLogFile>(dir.File("test.LOG"), services->Clock);
        auto option = std::make_shared<TSysOption>(dir.File("Option.ini"));
        // Port 0 for all three lets the system pick a free port, which Send reads back through
        // BoundPort.
        option->PolicePortNo = option->DoorlockPortNo = option->MemberPortNo = 0;
        option->RequestTimeoutSeconds = c.requestTimeoutSeconds;
        services->SysOption = option;
        // No database there: the settings keep the door-lock handler from it.
        services->RecordStore = OpenRecordStore(dir.Path(), services->Log);
        services->InterfaceMode = c.mode;
        // With dvAbsent all three device pointers stay null, so each handler is exercised without
        // a device.
        if (c.device != dvAbsent) {
            services->Police = police;
            services->Doorlock = doorlock;
            services->Member = member;
        }
        if (c.device == dvWorks)
            police->guest = AGuest();
        if (c.device == dvThrows)
            police->error = "gender code is no number";
        // Only dvSaysNo makes the door-lock and member devices fail; with dvThrows they still
        // succeed.
        doorlock->succeed = member->succeed = c.device != dvSaysNo;
        member->cardNo = "8001";
        listener = std::make_unique<TRequestListener>(services, memo);
        // Without SetRequestEvents nothing receives reports; the last test shows the answers do
        // not change.
        if (reported)
            listener->SetRequestEvents(events);
        listener->StartListener();
    }
    std::string Send(const std::string& bytes, bool shutDownSending = false) {
        PmsExchange exchange;
        exchange.shutDownSending = shutDownSending;
        return SendToHost(listener->BoundPort(), bytes, exchange);
    }

    TempDir dir;
    std::shared_ptr<THostServices> services = std::make_shared<THostServices>();
    std::shared_ptr<FakePolice> police = std::make_shared<FakePolice>();
    std::shared_ptr<FakeDoorlock> doorlock = std::make_shared<FakeDoorlock>();
    std::shared_ptr<FakeMember> member = std::make_shared<FakeMember>();
    std::shared_ptr<RecordingRequestEvents> events = std::make_shared<RecordingRequestEvents>();
    RecordingStatusLines memo;
    std::unique_ptr<TRequestListener> listener;
};

// Door-lock and member handlers report roAnswered even when the device fails, with result code
// 500; police reads carry no result code.
TEST_P(RequestEventsTest, EachRequestIsReportedOnceWithItsKindAndOutcome) {
    const EventCase& c = GetParam();
    Start(c);
    Send(c.sent, c.shutDownSending);
    listener->StopListener();

    TRequestEvent expected;
    expected.Time = At(2026, 12, 17, 10, 30, 5);
    expected.Peer = "127.0.0.1";
    expected.Kind = c.kind;
    expected.Outcome = c.outcome;
    expected.ResultCode = c.resultCode;
    // ASSERT_EQ then rejects anything but exactly one report.
    std::vector<TRequestEvent> reported = events->Wait(1);
    ASSERT_EQ(1u, reported.size());
    EXPECT_LE(0, reported[0].DurationMs);
    // The duration differs from run to run, so it is only checked to be non-negative and then
    // zeroed before the whole event is compared.
    reported[0].DurationMs = 0;
    EXPECT_EQ(expected, reported[0]);
}

// A type padded with spaces is accepted, but one in lower case is not. A request whose kind is
// known but whose fields are missing or malformed is reported with that kind and roBadRequest. A
// door-lock request in member mode is unknown and bad. 16385 bytes before the NUL are too long.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RequestEventsTest,
    ::testing::Values(
        EventCase{"PoliceCardRead", imPolice, dvWorks, Nul("x"), rkIdCardRead, roAnswered, ""},
        EventCase{"PoliceNoCard", imPolice, dvSaysNo, Nul("<PoliceRequest/>"), rkIdCardRead,
                  roNoCard, ""},
        EventCase{"PoliceDeviceFailure", imPolice, dvThrows, Nul("x"), rkIdCardRead,
                  roDeviceFailure, ""},
        EventCase{"PoliceWithoutDeviceHasNoCard", imPolice, dvAbsent, Nul(""), rkIdCardRead,
                  roNoCard, ""},
        EventCase{"TooLong", imPolice, dvWorks, Nul(std::string(16385, 'a')), rkUnknown, roTooLong,
                  ""},
        EventCase{"ClosedBeforeTheNul", imPolice, dvWorks, "no terminator", rkUnknown,
                  roClosedEarly, "", true},
        EventCase{"NoNulInTime", imPolice, dvWorks, "no terminator", rkUnknown, roTimedOut, "",
                  false, 1},
        EventCase{"IssueCard", imDoorlock, dvWorks, kIssue, rkIssueCard, roAnswered, "200"},
        EventCase{"IssueCardFails", imDoorlock, dvSaysNo, kIssue, rkIssueCard, roAnswered, "500"},
        EventCase{"ReadCard", imDoorlock, dvWorks, Nul("<DoorRequest type=\" ReadCard \"/>"),
                  rkReadCard, roAnswered, "200"},
        EventCase{"ReadCardWithoutEncoder", imDoorlock, dvAbsent,
                  Nul("<DoorRequest type=\"ReadCard\"/>"), rkReadCard, roAnswered, "500"},
        EventCase{"EraseCard", imDoorlock, dvWorks, Nul("<DoorRequest type=\"EraseCard\"/>"),
                  rkEraseCard, roAnswered, "200"},
        EventCase{"DoorlockTypeInLowerCase", imDoorlock, dvWorks,
                  Nul("<DoorRequest type=\"readcard\"/>"), rkUnknown, roBadRequest, ""},
        EventCase{"DoorlockNotXml", imDoorlock, dvWorks, Nul("<DoorRequest"), rkUnknown,
                  roBadRequest, ""},
        EventCase{"IssueCardShort", imDoorlock, dvWorks,
                  Nul("<DoorRequest type=\"IssueCard\"><a/></DoorRequest>"), rkIssueCard,
                  roBadRequest, ""},
        EventCase{"MemberCardWrite", imMember, dvWorks, kWrite, rkWriteMemberCard, roAnswered,
                  "200"},
        EventCase{"MemberCardRead", imMember, dvWorks, kRead, rkReadMemberCard, roAnswered, "200"},
        EventCase{"MemberCardReadFails", imMember, dvSaysNo, kRead, rkReadMemberCard, roAnswered,
                  "500"},
        EventCase{"MemberFlagNotANumber", imMember, dvWorks,
                  Nul("<MemberRequest type=\"ReadMemberCard\"><a/><b>x</b></MemberRequest>"),
                  rkReadMemberCard, roBadRequest, ""},
        EventCase{"DoorlockRequestInMemberMode", imMember, dvWorks,
                  Nul("<DoorRequest type=\"ReadCard\"/>"), rkUnknown, roBadRequest, ""}),
    RowName());

// The words the operator reads for each outcome.
struct TextCase {
    const char* name;
    ERequestOutcome outcome;
    std::string resultCode;
    std::string text;
};

class OutcomeTexts : public ::testing::TestWithParam<TextCase> {};

// For roAnswered the result code, when set, follows the text after a space.
TEST_P(OutcomeTexts, SayHowTheRequestEnded) {
    TRequestEvent event;
    event.Outcome = GetParam().outcome;
    event.ResultCode = GetParam().resultCode;
    EXPECT_EQ(GetParam().text, requestevents::OutcomeText(event));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OutcomeTexts,
    ::testing::Values(TextCase{"AnsweredWithCode", roAnswered, "500", "已应答 500"},
                      TextCase{"AnsweredWithoutCode", roAnswered, "", "已应答"},
                      TextCase{"NoCard", roNoCard, "", "已应答: 无卡"},
                      TextCase{"TooLong", roTooLong, "", "无应答: 请求过长"},
                      TextCase{"ClosedEarly", roClosedEarly, "", "无应答: 连接提前关闭"},
                      TextCase{"TimedOut", roTimedOut, "", "无应答: 请求超时"},
                      TextCase{"BadRequest", roBadRequest, "", "无应答: 请求无效"},
                      TextCase{"DeviceFailure", roDeviceFailure, "", "无应答: 设备故障"}),
    RowName());

TEST(RequestKindTexts, NameEachOperation) {
    EXPECT_EQ((std::vector<std::string>{"未知请求", "读身份证", "发卡", "读卡", "注销卡",
                                        "写会员卡", "读会员卡"}),
              (std::vector<std::string>{
                  requestevents::KindText(rkUnknown), requestevents::KindText(rkIdCardRead),
                  requestevents::KindText(rkIssueCard), requestevents::KindText(rkReadCard),
                  requestevents::KindText(rkEraseCard), requestevents::KindText(rkWriteMemberCard),
                  requestevents::KindText(rkReadMemberCard)}));
}

class RequestReportTest : public RequestEventsTest {};

TEST_F(RequestReportTest, TheDurationCoversTheDevicesTime) {
    // A read that takes at least 60 ms and finds no card.
    police->read = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return nullptr;
    };
    // Start reads only the mode, device and timeout of this case; the other fields are unused
    // here.
    Start({"Slow", imPolice, dvSaysNo, "", rkIdCardRead, roNoCard, ""});
    Send(Nul("x"));
    const std::vector<TRequestEvent> reported = events->Wait(1);
    ASSERT_EQ(1u, reported.size());
    // The reported duration includes the device's 60 ms.
    EXPECT_LE(60, reported[0].DurationMs);
}

TEST_F(RequestReportTest, AListenerWithoutReceiverServesAsBefore) {
    // false: no receiver is set, yet the answer is the usual no-card reply.
    Start({"Plain", imPolice, dvSaysNo, "", rkIdCardRead, roNoCard, ""}, false);
    EXPECT_EQ(Nul("<PoliceResponse></PoliceResponse>"), Send(Nul("x")));
    listener->StopListener();
    // The recorder received nothing.
    EXPECT_EQ(0u, events->Wait(0).size());
}

} // namespace
