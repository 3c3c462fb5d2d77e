/*
 * Drives TDoorlockMessageHandler one request at a time through TDoorlockHandlerTest and checks the
 * exact answer bytes, the encoder's calls, the rows in Client.db and the log. Table suites cover
 * how the type selects an operation, requests abandoned by an exception before any effect, how the
 * tenth operand becomes the copy flag, where the card's check-in time comes from, and how the
 * guest name is masked in the logged request. Single tests pin the delays, reading operands by
 * position, text encodings and ResponseToXml's plain concatenation.
 */
#include "DoorlockHandlerFixture.h"

#include <limits>
#include <stdexcept>

using namespace testing_support;

namespace {

// Changes only the type attribute, leaving every operand at the IssueRequest defaults.
IssueRequest WithType(std::string type) {
    IssueRequest request;
    request.Type = std::move(type);
    return request;
}

// ---------------------------------------------------------------------------
// Which operation a request selects, and the exact answer and log it gets.

struct RoutingRow {
    std::string Name;
    std::string Request;
    // With EncoderPresent false the handler gets a null encoder, so EncoderResult and
    // EncoderCardNo have no effect in that row.
    bool EncoderPresent;
    bool EncoderResult;
    std::int64_t EncoderCardNo;
    std::string Answer;           // UTF-8 with its NUL; empty: no answer at all
    std::vector<std::string> Log; // after the received-message entry
};
// Lets gtest print a row by its name alone instead of dumping every field.
void PrintTo(const RoutingRow& row, std::ostream* out) {
    *out << row.Name;
}

class DoorlockRouting : public TDoorlockHandlerTest,
                        public testing::WithParamInterface<RoutingRow> {};

// The expected log always starts with the received-message entry built from the request, so each
// row lists only what follows it.
TEST_P(DoorlockRouting, AnswersAndLogsExactly) {
    const RoutingRow& row = GetParam();
    encoder_.Result = row.EncoderResult;
    encoder_.CardNo = row.EncoderCardNo;
    Handle(row.Request, row.EncoderPresent);
    EXPECT_EQ(connection_.Bytes(), row.Answer);
    // An empty Answer means the handler must write nothing at all; otherwise it writes exactly
    // once.
    EXPECT_EQ(connection_.Writes(), row.Answer.empty() ? 0 : 1);
    std::vector<std::string> log{Received(row.Request)};
    log.insert(log.end(), row.Log.begin(), row.Log.end());
    EXPECT_EQ(Log(), ExpectedLog(log));
}

// kRead is a self-closed element with no operands, and kErase an empty one. Reading and erasing
// need no operands, so neither is abandoned for lacking them.
const std::string kRead = R"(<DoorRequest type="ReadCard"/>)";
const std::string kErase = R"(<DoorRequest type="EraseCard"></DoorRequest>)";

INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockRouting,
    testing::Values(RoutingRow{"IssueTypeWithBlanksAround",
                               WithType(" \t IssueCard \r\n").Xml(),
                               true,
                               true,
                               1000001,
                               DoorAnswer("200", "发卡成功", "1000001"),
                               {"执行操作->", "房间(01)发卡成功", "完成一次操作"}},
                    RoutingRow{"IssueTypeLowerCaseIsUnknown",
                               WithType("issuecard").Xml(),
                               true,
                               true,
                               1,
                               "",
                               {"执行操作->", "完成一次操作"}},
                    RoutingRow{"TypeMissing",
                               "<DoorRequest><a/></DoorRequest>",
                               true,
                               true,
                               1,
                               "",
                               {"执行操作->", "完成一次操作"}},
                    RoutingRow{"TypeEmpty",
                               R"(<DoorRequest type=""/>)",
                               true,
                               true,
                               1,
                               "",
                               {"执行操作->", "完成一次操作"}},
                    RoutingRow{"TypeOther",
                               R"(<DoorRequest type="WriteCard"/>)",
                               true,
                               true,
                               1,
                               "",
                               {"执行操作->", "完成一次操作"}},
                    RoutingRow{"IssueFails",
                               WithType("IssueCard").Xml(),
                               true,
                               false,
                               5,
                               DoorAnswer("500", "发卡失败", "0"),
                               {"执行操作->", "房间(01)发卡失败", "完成一次操作"}},
                    RoutingRow{"IssueWithoutEncoder",
                               WithType("IssueCard").Xml(),
                               false,
                               true,
                               5,
                               DoorAnswer("500", "发卡失败", "0"),
                               {"执行操作->", "房间(01)发卡失败", "完成一次操作"}},
                    RoutingRow{"ReadCardNumberBeyond32Bits",
                               kRead,
                               true,
                               true,
                               98765432109876,
                               DoorAnswer("200", "读卡成功", "98765432109876"),
                               {"执行操作->", "读卡成功，卡号为：98765432109876", "完成一次操作"}},
                    RoutingRow{"ReadNegativeCardNumber",
                               R"(<x type="ReadCard">ignored</x>)",
                               true,
                               true,
                               -42,
                               DoorAnswer("200", "读卡成功", "-42"),
                               {"执行操作->", "读卡成功，卡号为：-42", "完成一次操作"}},
                    RoutingRow{"ReadFails",
                               kRead,
                               true,
                               false,
                               5,
                               DoorAnswer("500", "读卡失败", "0"),
                               {"执行操作->", "读卡失败", "完成一次操作"}},
                    RoutingRow{"ReadWithoutEncoder",
                               kRead,
                               false,
                               true,
                               5,
                               DoorAnswer("500", "读卡失败", "0"),
                               {"执行操作->", "读卡失败", "完成一次操作"}},
                    RoutingRow{"EraseAnswerEndsInBlank",
                               kErase,
                               true,
                               true,
                               5,
                               DoorAnswer("200", "注销卡成功 ", "0"),
                               {"执行操作->", "注销卡成功", "完成一次操作"}},
                    RoutingRow{"EraseFails",
                               kErase,
                               true,
                               false,
                               5,
                               DoorAnswer("500", "注销卡失败 ", "0"),
                               {"执行操作->", "注销卡失败", "完成一次操作"}},
                    RoutingRow{"EraseWithoutEncoder",
                               kErase,
                               false,
                               true,
                               5,
                               DoorAnswer("500", "注销卡失败 ", "0"),
                               {"执行操作->", "注销卡失败", "完成一次操作"}}),
    RowName());

// The encoder fails but leaves 31337 in the card number, and the answer carries 31337 rather than
// 0. So the handler answers with whatever number the encoder left, and it hands the encoder 0 to
// start from.
TEST_F(TDoorlockHandlerTest, FailedIssueAnswersTheNumberTheEncoderSet) {
    encoder_.Result = false;
    encoder_.SetCardNoOnFailure = true;
    encoder_.CardNo = 31337;
    Handle(IssueRequest().Xml());
    EXPECT_EQ(connection_.Bytes(), DoorAnswer("500", "发卡失败", "31337"));
    ASSERT_EQ(encoder_.IssueCalls.size(), 1u);
    EXPECT_EQ(encoder_.IssueCalls[0].CardNoIn, 0) << "the card number starts at 0";
}

// Refuse makes the connection reject the write. The handler still writes once, swallows the
// refusal and logs through to the end line.
TEST_F(TDoorlockHandlerTest, RefusedWriteIsIgnoredAndTheRequestStillEnds) {
    connection_.Refuse();
    Handle(kErase);
    EXPECT_EQ(connection_.Writes(), 1);
    EXPECT_EQ(Log(), ExpectedLog({Received(kErase), "执行操作->", "注销卡成功", "完成一次操作"}));
}

// ---------------------------------------------------------------------------
// Requests abandoned without an answer, before the encoder or the store.

struct AbandonRow {
    std::string Name;
    std::string Request;
};
void PrintTo(const AbandonRow& row, std::ostream* out) {
    *out << row.Name;
}

class DoorlockAbandon : public TDoorlockHandlerTest,
                        public testing::WithParamInterface<AbandonRow> {};

// Turning on both the native room table and record saving means any step past parsing would leave
// a row in T_Room or T_IssueCardRecord. The request must throw std::runtime_error after being
// logged, with no write, no encoder call, no row and no end line.
TEST_P(DoorlockAbandon, NoAnswerNoEncoderNoStoreNoEndLine) {
    option_.UseNativeDoorlockDb = true;
    option_.SaveDoorlockRecord = true;
    const std::string request = GetParam().Request;
    EXPECT_THROW(Handle(request), std::runtime_error);
    EXPECT_EQ(connection_.Writes(), 0);
    EXPECT_EQ(encoder_.Calls(), 0);
    DbProbe db(dbPath_);
    EXPECT_EQ(db.Scalar("select count(*) from T_Room"), "0");
    EXPECT_EQ(db.Scalar("select count(*) from T_IssueCardRecord"), "0");
    const std::string log = Log();
    EXPECT_EQ(log.find(Gbk("完成一次操作")), std::string::npos);
    // rfind at position 0 finds only a match at the very start, so this checks that the log begins
    // with the received entry.
    EXPECT_EQ(log.rfind(ExpectedLog({Received(request)}), 0), 0u);
}

// Sets one field through a pointer-to-member. For example, Issue(&IssueRequest::InDate,
// "2008-13-01") changes only the check-in date.
IssueRequest Issue(std::string IssueRequest::*field, std::string value) {
    IssueRequest request;
    request.*field = std::move(value);
    request.IsCopy = "1"; // a copy would touch the store first if anything ran
    return request;
}

// TenChildren has elements only at positions 0 through 9, so the copy flag at position 10 is
// missing. The date rows fail on a month or hour out of range, words, or a time without minutes.
// Each of these is abandoned rather than answered.
INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockAbandon,
    testing::Values(
        AbandonRow{"NotXml", "IssueCard please"},
        AbandonRow{"UnclosedElement", R"(<DoorRequest type="ReadCard">)"},
        AbandonRow{"EmptyText", ""}, AbandonRow{"OnlyAComment", "<!-- nothing -->"},
        AbandonRow{"TenChildren",
                   R"(<r type="IssueCard"><a/><b>R1</b><c>00</c><d>01</d><e>01</e><f>g</f>)"
                   R"(<g>2008-06-01</g><h>12:00:00</h><i>2008-06-03</i><j>12:00:00</j></r>)"},
        AbandonRow{"MonthThirteen", Issue(&IssueRequest::InDate, "2008-13-01").Xml()},
        AbandonRow{"HourTwentyFive", Issue(&IssueRequest::InTime, "25:00:00").Xml()},
        AbandonRow{"CheckOutNotADate", Issue(&IssueRequest::OutDate, "tomorrow").Xml()},
        AbandonRow{"CheckOutTimeInWords", Issue(&IssueRequest::OutTime, "noon").Xml()},
        AbandonRow{"CheckInTimeWithoutMinutes", Issue(&IssueRequest::InTime, "12").Xml()}),
    RowName());

// ---------------------------------------------------------------------------
// The copy flag at position 10.

struct IsCopyRow {
    std::string Name;
    std::string Text;
    // The flag the encoder must receive for Text.
    bool IsCopy;
};
void PrintTo(const IsCopyRow& row, std::ostream* out) {
    *out << row.Name;
}

class DoorlockIsCopy : public TDoorlockHandlerTest,
                       public testing::WithParamInterface<IsCopyRow> {};

// The text goes only into the tenth operand, and the test checks the bool the handler derived from
// it.
TEST_P(DoorlockIsCopy, ReachesTheEncoder) {
    IssueRequest request;
    request.IsCopy = GetParam().Text;
    Handle(request.Xml());
    ASSERT_EQ(encoder_.IssueCalls.size(), 1u);
    EXPECT_EQ(encoder_.IssueCalls[0].IsCopy, GetParam().IsCopy);
}

// The rows trace the rule. Blanks are trimmed, and "true" in any letter case is true. A number is
// true when it is not zero: "-1", "42" and "0.5" are true, while "0" and "0.0" are false. Anything
// else is false, including "yes", "false", empty and "truex".
INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockIsCopy,
    testing::Values(IsCopyRow{"One", "1", true}, IsCopyRow{"MinusOne", "-1", true},
                    IsCopyRow{"FortyTwo", "42", true}, IsCopyRow{"HalfAsDecimal", "0.5", true},
                    IsCopyRow{"UpperTrue", "TRUE", true}, IsCopyRow{"LowerTrue", "true", true},
                    IsCopyRow{"MixedTrue", "tRuE", true}, IsCopyRow{"OneWithBlanks", " 1 ", true},
                    IsCopyRow{"Zero", "0", false}, IsCopyRow{"ZeroAsDecimal", "0.0", false},
                    IsCopyRow{"LowerFalse", "false", false},
                    IsCopyRow{"UpperFalse", "FALSE", false}, IsCopyRow{"Yes", "yes", false},
                    IsCopyRow{"Empty", "", false}, IsCopyRow{"TrueWithTail", "truex", false}),
    RowName());

// ---------------------------------------------------------------------------
// The card check-in time and what the room table keeps.

struct CheckInRow {
    std::string Name;
    bool UseNativeDoorlockDb;
    bool IsCopy;
    // A time stored for the room before the request, in the table's text form with milliseconds.
    std::string StoredBefore; // empty: the room has no row
    bool EncoderResult;
    std::string CardCheckIn; // what the encoder gets
    std::string StoredAfter; // "<none>": still no row
    // Whether the handler must log the creation of room 000101.
    bool RoomCreatedLogged;
};
void PrintTo(const CheckInRow& row, std::ostream* out) {
    *out << row.Name;
}

class DoorlockCheckIn : public TDoorlockHandlerTest,
                        public testing::WithParamInterface<CheckInRow> {};

// The room key 000101 joins building "00", floor "01" and room "01". With the native table off,
// the card gets the request's 12:00 minus 10 minutes, 11:50, and T_Room is left alone. With it on,
// a new card takes the clock's 10:00 minus 10, 09:50. A copy carries the stored time when the room
// has one. A copy for a new room creates the row even when encoding fails, while a failed new card
// leaves the table as it was.
TEST_P(DoorlockCheckIn, CardAndRoomTable) {
    const CheckInRow& row = GetParam();
    option_.DelayMinutes = 10;
    option_.UseNativeDoorlockDb = row.UseNativeDoorlockDb;
    encoder_.Result = row.EncoderResult;
    DbProbe db(dbPath_);
    // Seeds the room row in the handler's own database before the request.
    if (!row.StoredBefore.empty())
        db.Exec("insert into T_Room values ('000101', '" + row.StoredBefore + "')");
    IssueRequest request;
    request.IsCopy = row.IsCopy ? "1" : "0";
    Handle(request.Xml());

    ASSERT_EQ(encoder_.IssueCalls.size(), 1u);
    const auto& call = encoder_.IssueCalls[0];
    EXPECT_EQ(datetime::Format(call.CheckInDate), row.CardCheckIn);
    // The card's check-in date and time arguments carry one and the same value.
    EXPECT_EQ(call.CheckInTime, call.CheckInDate);
    EXPECT_EQ(db.Scalar("select LastCheckInTime from T_Room where RoomNo='000101'"),
              row.StoredAfter);
    EXPECT_EQ(db.Scalar("select count(*) from T_Room"), row.StoredAfter == "<none>" ? "0" : "1");

    const std::string outcome = row.EncoderResult ? "房间(01)发卡成功" : "房间(01)发卡失败";
    std::vector<std::string> log{Received(request.Xml()), "执行操作->"};
    // The creation entry comes between the start of the operation and its outcome.
    if (row.RoomCreatedLogged)
        log.push_back("新建房间000101");
    log.insert(log.end(), {outcome, "完成一次操作"});
    EXPECT_EQ(Log(), ExpectedLog(log));
}

// The clock stands at 2026-12-17 10:00; DelayMinutes is 10.
INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockCheckIn,
    testing::Values(CheckInRow{"TableOffTakesTheRequest", false, false, "2001-01-01 00:00:00.000",
                               true, "2008-06-01 11:50:00", "2001-01-01 00:00:00.000", false},
                    CheckInRow{"TableOffCopyTakesTheRequest", false, true,
                               "2001-01-01 00:00:00.000", true, "2008-06-01 11:50:00",
                               "2001-01-01 00:00:00.000", false},
                    CheckInRow{"NewCardForNewRoomCreatesIt", true, false, "", true,
                               "2026-12-17 09:50:00", "2026-12-17 09:50:00.000", true},
                    CheckInRow{"NewCardReplacesOlderTime", true, false, "2026-12-01 08:00:00.000",
                               true, "2026-12-17 09:50:00", "2026-12-17 09:50:00.000", false},
                    CheckInRow{"FailedNewCardKeepsOlderTime", true, false,
                               "2026-12-01 08:00:00.000", false, "2026-12-17 09:50:00",
                               "2026-12-01 08:00:00.000", false},
                    CheckInRow{"FailedNewCardForNewRoomAddsNothing", true, false, "", false,
                               "2026-12-17 09:50:00", "<none>", false},
                    CheckInRow{"CopyCarriesStoredTime", true, true, "2026-12-01 08:00:00.000", true,
                               "2026-12-01 08:00:00", "2026-12-01 08:00:00.000", false},
                    CheckInRow{"CopyForNewRoomCreatesIt", true, true, "", true,
                               "2026-12-17 09:50:00", "2026-12-17 09:50:00.000", true},
                    CheckInRow{"FailedCopyForNewRoomStillCreatesIt", true, true, "", false,
                               "2026-12-17 09:50:00", "2026-12-17 09:50:00.000", true}),
    RowName());

// The lowest delay a settings file can hold, -2147483648 minutes, moves the
// check-in that much later like any other negative delay.
struct LowestDelayRow {
    const char* Name;
    bool UseNativeDoorlockDb;
    // The card's check-in as datetime::Format prints it.
    std::string CardCheckIn;
};
void PrintTo(const LowestDelayRow& row, std::ostream* out) {
    *out << row.Name;
}

class DoorlockLowestDelay : public TDoorlockHandlerTest,
                            public testing::WithParamInterface<LowestDelayRow> {};

// Subtracting INT_MIN minutes adds 2^31 minutes, which is 1491308 days plus 128 minutes. So the
// time of day moves by 2:08: 12:00 becomes 14:08, and the clock's 10:00 becomes 12:08.
TEST_P(DoorlockLowestDelay, MovesTheCheckInLater) {
    const LowestDelayRow& row = GetParam();
    option_.DelayMinutes = std::numeric_limits<int>::min();
    option_.UseNativeDoorlockDb = row.UseNativeDoorlockDb;
    Handle(IssueRequest().Xml());

    ASSERT_EQ(encoder_.IssueCalls.size(), 1u);
    EXPECT_EQ(datetime::Format(encoder_.IssueCalls[0].CheckInDate), row.CardCheckIn);
}

// The clock stands at 2026-12-17 10:00; the request checks in at 2008-06-01 12:00.
INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockLowestDelay,
    testing::Values(LowestDelayRow{"FromTheRequest", false, "6091-06-24 14:08:00"},
                    LowestDelayRow{"FromTheClock", true, "6110-01-09 12:08:00"}),
    RowName());

// ---------------------------------------------------------------------------

TEST_F(TDoorlockHandlerTest, DelaysShiftTheCardAndTheRecord) {
    // DelayMinutes moves check-in 10 minutes earlier (12:00 to 11:50), and DelayMinutes2 moves
    // check-out 30 minutes later (12:00 to 12:30).
    option_.DelayMinutes = 10;
    option_.DelayMinutes2 = 30;
    option_.SaveDoorlockRecord = true;
    // The 250 ms on the clock appear only in OpratingTime. The card times come from the request
    // with zero milliseconds.
    clock_->Set(At(2026, 12, 17, 10, 0, 0, 250));
    Handle(IssueRequest().Xml());

    ASSERT_EQ(encoder_.IssueCalls.size(), 1u);
    const auto& call = encoder_.IssueCalls[0];
    EXPECT_EQ(call.RegisterId, "R1");
    EXPECT_EQ(call.Building, "00");
    EXPECT_EQ(call.Floor, "01");
    EXPECT_EQ(call.Room, "01");
    // The encoder gets the guest name converted to GBK, while the record below keeps it as the
    // request's text.
    EXPECT_EQ(call.Guest, Gbk("张三"));
    EXPECT_EQ(datetime::FormatWithMilliseconds(call.CheckInDate), "2008-06-01 11:50:00.000");
    EXPECT_EQ(datetime::FormatWithMilliseconds(call.CheckInTime), "2008-06-01 11:50:00.000");
    EXPECT_EQ(datetime::FormatWithMilliseconds(call.CheckOutDate), "2008-06-03 12:30:00.000");
    EXPECT_EQ(datetime::FormatWithMilliseconds(call.CheckOutTime), "2008-06-03 12:30:00.000");
    EXPECT_FALSE(call.IsCopy);

    DbProbe db(dbPath_);
    // The typeof columns pin the storage classes: CardNo is stored as text, and CardType and
    // IsCopy as integers.
    const auto rows = db.Rows("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                              "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime, "
                              "typeof(CardNo), typeof(CardType), typeof(IsCopy) "
                              "from T_IssueCardRecord");
    const std::vector<std::vector<std::string>> expected{
        {"R1", "1000001", "000101", "1", "2008-06-01 11:50:00.000", "2008-06-01 11:50:00.000",
         "2008-06-03 12:30:00.000", "0", "张三", "2026-12-17 10:00:00.250", "text", "integer",
         "integer"}};
    EXPECT_EQ(rows, expected);
}

TEST_F(TDoorlockHandlerTest, TheLowestDelayMovesCheckInLaterByTwoToTheThirtyOneMinutes) {
    option_.DelayMinutes = std::numeric_limits<int>::min(); // "0x80000000" in Option.ini
    // With the native table at its default, this first call bases check-in on the request's date.
    Handle(IssueRequest().Xml());
    // Switching the native table on between the two calls moves the base of the second check-in
    // from the request to the clock.
    option_.UseNativeDoorlockDb = true;
    Handle(IssueRequest().Xml());

    ASSERT_EQ(encoder_.IssueCalls.size(), 2u);
    EXPECT_EQ(datetime::Format(encoder_.IssueCalls[0].CheckInDate), "6091-06-24 14:08:00");
    EXPECT_EQ(datetime::Format(encoder_.IssueCalls[1].CheckInDate), "6110-01-09 12:08:00");
}

// Without an encoder the issue fails, yet the record is still saved. It holds card number 0 and
// copy flag 1 from the text "true".
TEST_F(TDoorlockHandlerTest, RecordWithoutEncoderCarriesCardNumberZero) {
    option_.SaveDoorlockRecord = true;
    IssueRequest request;
    request.IsCopy = "true";
    Handle(request.Xml(), false);
    EXPECT_EQ(connection_.Bytes(), DoorAnswer("500", "发卡失败", "0"));
    DbProbe db(dbPath_);
    EXPECT_EQ(db.Rows("select CardNo, IsCopy, RoomNo from T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"0", "1", "000101"}}));
}

TEST_F(TDoorlockHandlerTest, OperandsAreTakenByPositionNotByName) {
    // Position 0 may hold anything, names are free, comments take no
    // position, references and CDATA are resolved.
    const std::string request =
        R"(<?xml version="1.0" encoding="GB2312"?><Any type="IssueCard">)"
        R"(<Zero><deep>x<y>z</y></deep></Zero><!-- a note -->)"
        "<x>&lt;R&amp;2&gt;</x><x>A</x><x>1<![CDATA[2]]></x><x>0&#51;</x>"
        "<x>李四 😀</x><x>2008-6-1</x><x> 9:05 </x><x>2008-06-03</x><x>12:00:00</x>"
        "<x>0</x></Any>";
    // The expected values trace the parse. "&lt;R&amp;2&gt;" resolves to "<R&2>", "1" plus CDATA
    // "2" joins to "12", and "0&#51;" gives "03". The unpadded date "2008-6-1" and the
    // blank-padded " 9:05 " are both accepted.
    Handle(request);
    ASSERT_EQ(encoder_.IssueCalls.size(), 1u);
    const auto& call = encoder_.IssueCalls[0];
    EXPECT_EQ(call.RegisterId, "<R&2>");
    EXPECT_EQ(call.Building, "A");
    EXPECT_EQ(call.Floor, "12");
    EXPECT_EQ(call.Room, "03");
    EXPECT_EQ(call.Guest, Gbk("李四 ?")) << "a character GBK lacks becomes ?";
    EXPECT_EQ(datetime::Format(call.CheckInDate), "2008-06-01 09:05:00");
    EXPECT_EQ(connection_.Bytes(), DoorAnswer("200", "发卡成功", "1000001"));
    EXPECT_EQ(Log(),
              ExpectedLog({Received(request), "执行操作->", "房间(03)发卡成功", "完成一次操作"}));
}

// The room text reaches the answer in UTF-8 and the log in GBK, and ExpectedLog does the GBK side.
TEST_F(TDoorlockHandlerTest, ChineseRoomNumberAnswersInUtf8AndLogsInGbk) {
    IssueRequest request;
    request.Room = "东楼";
    Handle(request.Xml());
    EXPECT_EQ(connection_.Bytes(), DoorAnswer("200", "发卡成功", "1000001"));
    EXPECT_EQ(Log(), ExpectedLog({Received(request.Xml()), "执行操作->", "房间(东楼)发卡成功",
                                  "完成一次操作"}));
}

// Nothing is escaped: "<&>" appears raw. A default response has an empty code and message and card
// number 0, and INT64_MIN prints in full.
TEST_F(TDoorlockHandlerTest, ResponseToXmlIsPlainConcatenation) {
    doorlock::TResponse response;
    EXPECT_EQ(TDoorlockMessageHandler::ResponseToXml(response),
              "<DoorResponse><RequestID></RequestID><ResultCode></ResultCode>"
              "<ResultMessage></ResultMessage><CardNo>0</CardNo></DoorResponse>");
    response.ResultCode = "200";
    response.ResultMessage = "<&>";
    response.CardNo = INT64_MIN;
    EXPECT_EQ(TDoorlockMessageHandler::ResponseToXml(response),
              "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
              "<ResultMessage><&></ResultMessage><CardNo>-9223372036854775808</CardNo>"
              "</DoorResponse>");
}

// ---------------------------------------------------------------------------
// Masking: the logged request shows the guest's name with its first
// character only; the encoder and the record get it in full.

IssueRequest WithGuest(std::string guest) {
    IssueRequest request;
    request.Guest = std::move(guest);
    return request;
}

// Puts the same text at positions 1 and 5, to show that only the guest element is masked.
IssueRequest WithGuestAndRegisterId(std::string text) {
    IssueRequest request;
    request.Guest = text;
    request.RegisterId = std::move(text);
    return request;
}

struct MaskRow {
    std::string Name;
    std::string Request;
    // The request as the log must show it.
    std::string Logged; // the request as the log shows it
};
void PrintTo(const MaskRow& row, std::ostream* out) {
    *out << row.Name;
}

class DoorlockRequestMasking : public TDoorlockHandlerTest,
                               public testing::WithParamInterface<MaskRow> {};

// Only the start of the log is compared, so just the received entry matters. A request that is not
// XML still throws after being logged, and the catch lets the check run.
TEST_P(DoorlockRequestMasking, LogsTheGuestNameMaskedInPlace) {
    option_.MaskGuestData = true;
    try {
        Handle(GetParam().Request);
    } catch (const std::runtime_error&) {
        // a request that is not XML is abandoned after it was logged
    }
    EXPECT_TRUE(Log().starts_with(ExpectedLog({Received(GetParam().Logged)}))) << Log();
}

// A name at position 5 of a ReadCard request, which masking must leave alone because only
// IssueCard is masked.
const std::string kReadWithAName =
    R"(<DoorRequest type="ReadCard"><a/><b/><c/><d/><e/><Guest>张三</Guest></DoorRequest>)";

// Masking keeps the first character and puts one '*' for each later character. "Li Na" is five
// characters, so it becomes "L" and four stars. An entity counts as the characters written, so
// "A&amp;B" (seven) gives A and six stars. CDATA is masked inside its markers, surrounding blanks
// stay, and a first character outside GBK shows as "?".
INSTANTIATE_TEST_SUITE_P(
    Table, DoorlockRequestMasking,
    testing::Values(MaskRow{"TwoCharacters", WithGuest("张三").Xml(), WithGuest("张*").Xml()},
                    MaskRow{"OneCharacter", WithGuest("李").Xml(), WithGuest("李").Xml()},
                    MaskRow{"Empty", WithGuest("").Xml(), WithGuest("").Xml()},
                    MaskRow{"Latin", WithGuest("Li Na").Xml(), WithGuest("L****").Xml()},
                    MaskRow{"OutsideGbkIsQuestionMarkFirst", WithGuest("\U0001F600三").Xml(),
                            WithGuest("?*").Xml()},
                    MaskRow{"EntityIsMaskedAsWritten", WithGuest("A&amp;B").Xml(),
                            WithGuest("A******").Xml()},
                    MaskRow{"CData", WithGuest("<![CDATA[张三丰]]>").Xml(),
                            WithGuest("<![CDATA[张**]]>").Xml()},
                    MaskRow{"PrettyPrintedKeepsItsBlanks", WithGuest("\r\n    张三\r\n  ").Xml(),
                            WithGuest("\r\n    张*\r\n  ").Xml()},
                    MaskRow{"TheSameTextElsewhereStays", WithGuestAndRegisterId("张三").Xml(),
                            [] {
                                // The expected form keeps RegisterId as written and masks only the
                                // guest.
                                IssueRequest request = WithGuestAndRegisterId("张三");
                                request.Guest = "张*";
                                return request.Xml();
                            }()},
                    MaskRow{"OtherTypesStayAsTheyAre", kReadWithAName, kReadWithAName},
                    MaskRow{"NotXmlStaysAsItIs", "张三", "张三"}),
    RowName());

// Masking touches only the logged request. The encoder gets the full name in GBK, the record keeps
// it in full, and the answer is unchanged.
TEST_F(TDoorlockHandlerTest, MaskingReachesNeitherTheEncoderNorTheRecord) {
    option_.MaskGuestData = true;
    option_.SaveDoorlockRecord = true;
    Handle(WithGuest("张三").Xml());
    ASSERT_EQ(1u, encoder_.IssueCalls.size());
    EXPECT_EQ(Gbk("张三"), encoder_.IssueCalls[0].Guest);
    DbProbe db(dbPath_);
    EXPECT_EQ(db.Scalar("select GuestName from T_IssueCardRecord"), "张三");
    EXPECT_EQ(connection_.Bytes(), DoorAnswer("200", "发卡成功", "1000001"));
}

} // namespace
