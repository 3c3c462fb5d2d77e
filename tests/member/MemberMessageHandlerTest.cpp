/*
 * Tests the handler for member-card requests. The request is parsed as XML, and its type
 * attribute, trimmed of blanks and matched case-sensitively, selects a card write or a card read;
 * the device's result becomes a DoorResponse sent once on the connection. Children are taken by
 * position, not by tag name. For a write, the second child is the card number, the next three are
 * extras, and an optional sixth is the channel; for a read, the second child is the flag and the
 * third the channel. An unknown or missing type ends with no answer and no device call, while
 * malformed input throws after only the received message is logged.
 */
#include "support/LoggedTest.h"
#include "support/TestSupport.h"

#include "log/LogFile.h"
#include "member/BaseMember.h"
#include "member/MemberMessageHandler.h"

#include <stdexcept>

using namespace testing_support;

namespace {

// A member-card device that remembers its calls and answers as told.
class FakeMemberCard final : public TBaseMember {
public:
    // These hold the arguments of each device call, in the order the calls were made.
    struct WriteCall {
        std::string CardNo, Extra1, Extra2, Extra3;
        int Channel;
    };
    struct ReadCall {
        bool Flag;
        int Channel;
    };

    // This is the value both WriteCard and ReadCard return; false makes the device report failure.
    bool Result = true;
    // What ReadCard hands out (GBK), on success and failure alike.
    std::string CardNo, Password, ExpireDate, GuestName, Score;
    std::vector<WriteCall> Writes;
    std::vector<ReadCall> Reads;

    void ShowOptionDialog() override {}
    void OpenPort() override {}
    void ClosePort() override {}
    void Beep() override {}
    bool WriteCard(const std::string& cardNo, const std::string& extra1, const std::string& extra2,
                   const std::string& extra3, int channel) override {
        Writes.push_back({cardNo, extra1, extra2, extra3, channel});
        return Result;
    }
    bool ReadCard(bool flag, std::string& cardNo, std::string& password, std::string& expireDate,
                  std::string& guestName, std::string& score, int channel) override {
        Reads.push_back({flag, channel});
        cardNo = CardNo;
        password = Password;
        expireDate = ExpireDate;
        guestName = GuestName;
        score = Score;
        return Result;
    }
};

std::string MemberAnswer(const std::string& code, const std::string& message,
                         const std::string& cardNo, const std::string& expireDate = "",
                         const std::string& guestName = "", const std::string& score = "",
                         const std::string& password = "") {
    return Wire("<DoorResponse><RequestID></RequestID><ResultCode>" + code +
                "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
                "</CardNo><ExpireDate>" + expireDate + "</ExpireDate><GuestName>" + guestName +
                "</GuestName><Score>" + score + "</Score><Password>" + password +
                "</Password></DoorResponse>");
}

class TMemberHandlerTest : public LoggedTest {
protected:
    // The card number holds a hyphen and a blank so that the read's filtering shows. The name is
    // in GBK, as a device gives it.
    TMemberHandlerTest() {
        device_.CardNo = "12-34 AB";
        device_.Password = "pw";
        device_.ExpireDate = "2027-01-01";
        device_.GuestName = Gbk("欧阳娜");
        device_.Score = "100";
    }

    // A fresh handler is made for each call, with the device or with none. The UTF-8 request is
    // turned into UTF-16 before HandleMessage sees it.
    void Handle(const std::string& request, bool withDevice = true) {
        TMemberMessageHandler handler(memo_, *log_, withDevice ? &device_ : nullptr);
        handler.HandleMessage(connection_, U16(request));
    }
    FakeMemberCard device_;
    RecordingConnection connection_;
    NoStatusLines memo_;
};

const std::string kWrite = R"(<MemberRequest type="WriteMemberCard"><RequestID>9</RequestID>)"
                           "<CardNo>12-34 AB</CardNo><E1>a</E1><E2>b</E2><E3>c</E3>"
                           "</MemberRequest>";
const std::string kRead = R"(<MemberRequest type="ReadMemberCard"><RequestID/>)"
                          "<Flag>1</Flag></MemberRequest>";

// ---------------------------------------------------------------------------
// Which operation a request selects, and the exact answer and log it gets.

struct RoutingRow {
    std::string Name;
    std::string Request;
    bool DevicePresent;
    bool DeviceResult;
    std::string Answer;           // UTF-8 with its NUL; empty: no answer
    std::vector<std::string> Log; // after the received-message entry
};
// Lets gtest print a row by its name alone.
void PrintTo(const RoutingRow& row, std::ostream* out) {
    *out << row.Name;
}

class MemberRouting : public TMemberHandlerTest, public testing::WithParamInterface<RoutingRow> {};

TEST_P(MemberRouting, AnswersAndLogsExactly) {
    const RoutingRow& row = GetParam();
    device_.Result = row.DeviceResult;
    Handle(row.Request, row.DevicePresent);
    EXPECT_EQ(connection_.Bytes(), row.Answer);
    // A request that gets no answer must not touch the connection at all; one that is answered
    // gets exactly one write.
    EXPECT_EQ(connection_.Writes(), row.Answer.empty() ? 0 : 1);
    std::vector<std::string> log{Received(row.Request)};
    log.insert(log.end(), row.Log.begin(), row.Log.end());
    EXPECT_EQ(Log(), ExpectedLog(log));
}

// Only the first occurrence of from is replaced, and find must succeed for every row that uses
// this.
std::string WithType(const std::string& request, const std::string& from, const std::string& to) {
    std::string changed = request;
    changed.replace(changed.find(from), from.size(), to);
    return changed;
}

// Write answers echo the card number as given, while reads filter it, so "12-34 AB" becomes
// "1234AB". The write log uses an ASCII comma and colon, the read log full-width ones, and the
// bytes are compared exactly. A missing device is answered like a failing one, with 500, and a
// failed read answers with empty fields rather than the device's values.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberRouting,
    testing::Values(
        RoutingRow{"WriteEchoesCardNumberUnfiltered",
                   kWrite,
                   true,
                   true,
                   MemberAnswer("200", "写卡成功", "12-34 AB"),
                   {"写卡成功,卡号为:12-34 AB"}},
        RoutingRow{"WriteTypeWithBlanksAround",
                   WithType(kWrite, "\"WriteMemberCard\"", "\"  WriteMemberCard\t\""),
                   true,
                   true,
                   MemberAnswer("200", "写卡成功", "12-34 AB"),
                   {"写卡成功,卡号为:12-34 AB"}},
        RoutingRow{"WriteFails",
                   kWrite,
                   true,
                   false,
                   MemberAnswer("500", "写卡失败", "12-34 AB"),
                   {"写卡失败,卡号为:12-34 AB"}},
        RoutingRow{"WriteWithoutDevice",
                   kWrite,
                   false,
                   true,
                   MemberAnswer("500", "写卡失败", "12-34 AB"),
                   {"写卡失败,卡号为:12-34 AB"}},
        RoutingRow{"WriteTypeLowerCaseIsUnknown",
                   WithType(kWrite, "WriteMemberCard", "writemembercard"),
                   true,
                   true,
                   "",
                   {}},
        RoutingRow{"ReadFiltersCardNumber",
                   kRead,
                   true,
                   true,
                   MemberAnswer("200", "读卡成功", "1234AB", "2027-01-01", "欧阳娜", "100", "pw"),
                   {"读卡成功，卡号为：1234AB"}},
        RoutingRow{
            "ReadFails", kRead, true, false, MemberAnswer("500", "读卡失败", ""), {"读卡失败"}},
        RoutingRow{"ReadWithoutDevice",
                   kRead,
                   false,
                   true,
                   MemberAnswer("500", "读卡失败", ""),
                   {"读卡失败"}},
        RoutingRow{
            "TypeMissing", "<MemberRequest><a/><b>1</b></MemberRequest>", true, true, "", {}},
        RoutingRow{"TypeOther",
                   R"(<MemberRequest type="ReadCard"><a/><b>1</b></MemberRequest>)",
                   true,
                   true,
                   "",
                   {}}),
    RowName());

// ---------------------------------------------------------------------------
// The read flag and the channel.

struct ArgumentsRow {
    std::string Name;
    std::string Request;
    bool IsRead;
    bool Flag;
    int Channel;
};
void PrintTo(const ArgumentsRow& row, std::ostream* out) {
    *out << row.Name;
}

class MemberArguments : public TMemberHandlerTest,
                        public testing::WithParamInterface<ArgumentsRow> {};

// Exactly one device call must have been made, and the flag and channel parsed from the request
// must reach it.
TEST_P(MemberArguments, ReachTheDevice) {
    const ArgumentsRow& row = GetParam();
    Handle(row.Request);
    if (row.IsRead) {
        ASSERT_EQ(device_.Reads.size(), 1u);
        EXPECT_EQ(device_.Reads[0].Flag, row.Flag);
        EXPECT_EQ(device_.Reads[0].Channel, row.Channel);
    } else {
        ASSERT_EQ(device_.Writes.size(), 1u);
        EXPECT_EQ(device_.Writes[0].Channel, row.Channel);
    }
}

// The first child is skipped, the flag is the second child, and the channel is the third.
std::string Read(const std::string& children) {
    return R"(<r type="ReadMemberCard"><x/>)" + children + "</r>";
}
// Five children up to the extras, followed by the optional channel as the sixth.
std::string Write(const std::string& channelChild) {
    return R"(<r type="WriteMemberCard"><x/><n>1</n><a/><b/><c/>)" + channelChild + "</r>";
}

// The flag is true only for the number 1, with blanks and a plus sign allowed; any other integer
// gives false. A channel that is missing, empty, not an integer or beyond 32 bits becomes -1,
// while a signed integer such as -7 passes as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberArguments,
    testing::Values(ArgumentsRow{"FlagOne", Read("<f>1</f>"), true, true, -1},
                    ArgumentsRow{"FlagPlusOne", Read("<f>+1</f>"), true, true, -1},
                    ArgumentsRow{"FlagOneWithBlanks", Read("<f> 1 </f>"), true, true, -1},
                    ArgumentsRow{"FlagZero", Read("<f>0</f>"), true, false, -1},
                    ArgumentsRow{"FlagTwo", Read("<f>2</f>"), true, false, -1},
                    ArgumentsRow{"FlagMinusOne", Read("<f>-1</f>"), true, false, -1},
                    ArgumentsRow{"ReadChannelEleven", Read("<f>1</f><c>11</c>"), true, true, 11},
                    ArgumentsRow{"ReadChannelNegative", Read("<f>1</f><c>-7</c>"), true, true, -7},
                    ArgumentsRow{"ReadChannelLetters", Read("<f>1</f><c>abc</c>"), true, true, -1},
                    ArgumentsRow{"ReadChannelEmpty", Read("<f>1</f><c></c>"), true, true, -1},
                    ArgumentsRow{"ReadChannelBeyond32Bits", Read("<f>1</f><c>4294967297</c>"), true,
                                 true, -1},
                    ArgumentsRow{"WriteFiveChildren", Write(""), false, false, -1},
                    ArgumentsRow{"WriteChannelThree", Write("<c>3</c>"), false, false, 3},
                    ArgumentsRow{"WriteChannelLetters", Write("<c>x3</c>"), false, false, -1},
                    ArgumentsRow{"WriteChannelDoubleSign", Write("<c>+-3</c>"), false, false, -1}),
    RowName());

// Child 0 is skipped and children past the sixth are ignored. The extras arrive with entities
// decoded, converted to GBK, and with their blanks kept.
TEST_F(TMemberHandlerTest, WritePassesChildrenOneToFourInOrder) {
    const std::string request = R"(<r type="WriteMemberCard"><skip>x</skip><n>8001</n>)"
                                "<e>&lt;1&gt;</e><e>二</e><e> 3 </e><c>3</c><more/></r>";
    Handle(request);
    ASSERT_EQ(device_.Writes.size(), 1u);
    const auto& call = device_.Writes[0];
    EXPECT_EQ(call.CardNo, "8001");
    EXPECT_EQ(call.Extra1, "<1>");
    EXPECT_EQ(call.Extra2, Gbk("二"));
    EXPECT_EQ(call.Extra3, " 3 ");
    EXPECT_EQ(call.Channel, 3);
}

// ---------------------------------------------------------------------------
// Requests that end without an answer and without a device call.

struct AbandonRow {
    std::string Name;
    std::string Request;
};
void PrintTo(const AbandonRow& row, std::ostream* out) {
    *out << row.Name;
}

class MemberAbandon : public TMemberHandlerTest, public testing::WithParamInterface<AbandonRow> {};

// Each of these requests throws runtime_error out of HandleMessage before any device call or
// answer, with the received message already logged.
TEST_P(MemberAbandon, OnlyTheReceivedLineIsLogged) {
    const std::string& request = GetParam().Request;
    EXPECT_THROW(Handle(request), std::runtime_error);
    EXPECT_EQ(connection_.Writes(), 0);
    EXPECT_TRUE(device_.Reads.empty());
    EXPECT_TRUE(device_.Writes.empty());
    EXPECT_EQ(Log(), ExpectedLog({Received(request)}));
}

// Too few children throws: a write needs five and a read two. A flag that is empty, a word or a
// decimal also throws, whereas a bad channel only falls back to -1.
INSTANTIATE_TEST_SUITE_P(
    Table, MemberAbandon,
    testing::Values(AbandonRow{"NotXml", "ReadMemberCard"}, AbandonRow{"EmptyText", ""},
                    AbandonRow{"MismatchedTags", R"(<a type="ReadMemberCard"><x/><f>1</g></a>)"},
                    AbandonRow{"WriteWithFourChildren",
                               R"(<r type="WriteMemberCard"><x/><n>1</n><a/><b/></r>)"},
                    AbandonRow{"ReadWithOneChild", R"(<r type="ReadMemberCard"><x/></r>)"},
                    AbandonRow{"ReadFlagEmpty", Read("<f></f>")},
                    AbandonRow{"ReadFlagWord", Read("<f>yes</f>")},
                    AbandonRow{"ReadFlagDecimal", Read("<f>1.0</f>")}),
    RowName());

// ---------------------------------------------------------------------------

struct FilterRow {
    std::string Name;
    std::string CardNo; // UTF-8, made GBK for the device
    std::string Filtered;
};
void PrintTo(const FilterRow& row, std::ostream* out) {
    *out << row.Name;
}

class MemberCardNoFilter : public testing::TestWithParam<FilterRow> {};

TEST_P(MemberCardNoFilter, KeepsAsciiDigitsAndLetters) {
    // The card number is made GBK first, as a device returns it, so the filter sees the device's
    // bytes.
    EXPECT_EQ(TMemberMessageHandler::FilterCardNo(Gbk(GetParam().CardNo)), GetParam().Filtered);
}

INSTANTIATE_TEST_SUITE_P(Table, MemberCardNoFilter,
                         testing::Values(FilterRow{"HyphenAndBlank", "12-34 AB", "1234AB"},
                                         FilterRow{"AlreadyClean", "Az09", "Az09"},
                                         FilterRow{"Punctuation", "\t#1_2.3;\r\n", "123"},
                                         FilterRow{"Empty", "", ""},
                                         FilterRow{"FullWidthDigitsGo", "１２3", "3"},
                                         // The filter walks bytes: the second byte of 丂 (81 40) is
                                         // no letter, that of 丄 (81 41) is "A".
                                         FilterRow{"GbkTrailBytesThatAreLetters", "丂丄7", "A7"}),
                         RowName());

// The device's GBK name must reach the PMS as UTF-8, and the answer must still end with its NUL.
TEST_F(TMemberHandlerTest, ChineseFromTheDeviceReachesThePmsAsUtf8) {
    device_.GuestName = Gbk("张小龙");
    Handle(kRead);
    const std::string bytes = connection_.Bytes();
    EXPECT_NE(bytes.find("<GuestName>\xE5\xBC\xA0\xE5\xB0\x8F\xE9\xBE\x99</GuestName>"),
              std::string::npos);
    EXPECT_EQ(bytes.back(), '\0');
}

TEST_F(TMemberHandlerTest, RefusedWriteIsSwallowed) {
    // The connection refuses the answer. HandleMessage still returns normally after one attempt,
    // and the log records the write as a success.
    connection_.Refuse();
    EXPECT_NO_THROW(Handle(kWrite));
    EXPECT_EQ(connection_.Writes(), 1);
    EXPECT_EQ(Log(), ExpectedLog({Received(kWrite), "写卡成功,卡号为:12-34 AB"}));
}

// Password is set before ExpireDate here, yet the XML places it after Score. The element order is
// fixed by ResponseToXml, not by the order of assignment.
TEST(MemberResponse, PasswordIsTheLastElement) {
    member::TResponse response;
    response.RequestID = "i";
    response.ResultCode = "c";
    response.ResultMessage = "m";
    response.CardNo = "n";
    response.Password = "p";
    response.ExpireDate = "e";
    response.GuestName = "g";
    response.Score = "s";
    EXPECT_EQ(TMemberMessageHandler::ResponseToXml(response),
              "<DoorResponse><RequestID>i</RequestID><ResultCode>c</ResultCode>"
              "<ResultMessage>m</ResultMessage><CardNo>n</CardNo><ExpireDate>e</ExpireDate>"
              "<GuestName>g</GuestName><Score>s</Score><Password>p</Password></DoorResponse>");
}

} // namespace
