/*
 * Drives TPoliceMessageHandler with a fake police reader and a recording connection, and checks
 * what goes on the wire and what the log file gets. Each message is logged on arrival. The
 * reader's guest, or no guest, becomes a PoliceResponse sent with a trailing zero byte, and that
 * answer is logged after the request. The tests cover an empty answer, a guest converted for the
 * wire, a connection whose writes fail, a reader that throws, and masking of the logged answer.
 */
#include "police/PoliceMessageHandler.h"
#include "common/TextCodec.h"
#include "log/LogFile.h"
#include "support/FakeDevices.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// The prefix the log puts before each entry, matching the fixed clock given to the log below.
const std::string kStamp = "2026-12-17 10:00:00 ";

class PoliceMessageHandlerTest : public ::testing::Test {
protected:
    std::string Log() const { return ReadFile(log.FileName()); }

    TempDir dir;
    // The fixed clock makes every log stamp equal kStamp, so whole log contents can be compared
    // exactly.
    TLogFile log{dir.File("test.LOG"), std::make_shared<FixedClock>(At(2026, 12, 17, 10))};
    RecordingStatusLines memo;
    RecordingConnection connection;
    FakePolice police;
    // Declared after memo, log and police, so those are built before the handler that is given
    // them.
    TPoliceMessageHandler handler{memo, log, police};
};

// With no card the answer is 33 characters of markup plus a terminating zero byte, 34 in all. Both
// the request and the answer reach the log, and no status line is written.
TEST_F(PoliceMessageHandlerTest, NoCardAnswers34Bytes) {
    handler.HandleMessage(connection, u"hello");
    ASSERT_EQ(1u, connection.writes.size());
    EXPECT_EQ(std::string("<PoliceResponse></PoliceResponse>\0", 34), connection.writes[0]);
    EXPECT_EQ(Gbk(kStamp + "收到消息: \r\nhello\r\n" + kStamp +
                  "返回结果: \r\n<PoliceResponse></PoliceResponse>\r\n"),
              Log());
    EXPECT_TRUE(memo.Lines().empty());
}

// The guest's GBK text goes out converted, so the expected bytes differ from the GBK input, while
// the log holds the same answer converted back to GBK.
TEST_F(PoliceMessageHandlerTest, ACardIsAnsweredAsUtf8GuestElement) {
    police.read = [] {
        auto guest = std::make_unique<TGuest>();
        guest->Name = Gbk("张三");
        guest->GenderID = "1";
        guest->Nationality = Gbk("汉");
        return guest;
    };
    handler.HandleMessage(connection, u"");
    const std::string expected =
        "<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
        "<IdCardTypeID>11</IdCardTypeID><IdCardNo></IdCardNo><Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>"
        "<Nationality>\xE6\xB1\x89</Nationality><GenderID>1</GenderID>"
        "<SalutationID>2</SalutationID><CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
        "<Address></Address><Birthday></Birthday></Guest></PoliceResponse>";
    ASSERT_EQ(1u, connection.writes.size());
    // One zero byte ends the answer on the wire, as in the empty case.
    EXPECT_EQ(expected + std::string(1, '\0'), connection.writes[0]);
    EXPECT_TRUE(Log().ends_with(Gbk("返回结果: \r\n") + text::Utf8ToGbk(expected) + "\r\n"));
}

TEST_F(PoliceMessageHandlerTest, AGoneConnectionStillLeavesTheAnswerInTheLog) {
    connection.failWrites = true;
    // A failing write must not throw out of HandleMessage, and the answer is logged regardless.
    EXPECT_NO_THROW(handler.HandleMessage(connection, u"x"));
    EXPECT_TRUE(Log().ends_with(Gbk("返回结果: \r\n<PoliceResponse></PoliceResponse>\r\n")));
}

TEST_F(PoliceMessageHandlerTest, AFailedCardReadSendsAndLogsNoAnswer) {
    // A reader that throws passes its exception through before anything is sent, so only the
    // request reaches the log.
    police.read = []() -> std::unique_ptr<TGuest> { throw std::invalid_argument("gender"); };
    EXPECT_THROW(handler.HandleMessage(connection, u"x"), std::invalid_argument);
    EXPECT_TRUE(connection.writes.empty());
    EXPECT_EQ(Gbk(kStamp + "收到消息: \r\nx\r\n"), Log());
}

// One masking row: whether masking is on, whether the reader yields a guest, and the answer text
// the log should hold.
struct MaskCase {
    const char* name;
    bool mask;
    bool card;
    std::string loggedAnswer;
};

class PoliceAnswerMasking : public PoliceMessageHandlerTest,
                            public ::testing::WithParamInterface<MaskCase> {};

// The PMS gets the guest in full either way; only the log entry differs.
TEST_P(PoliceAnswerMasking, MasksTheLoggedAnswerOnly) {
    // A second handler built with the masking flag, sharing the memo, log and reader. The
    // fixture's own handler is not used in these rows.
    TPoliceMessageHandler masking{memo, log, police, GetParam().mask};
    if (GetParam().card)
        police.read = [] {
            auto guest = std::make_unique<TGuest>();
            guest->IdCardNo = "11010119800101001X";
            guest->Name = Gbk("欧阳娜娜");
            guest->Nationality = Gbk("汉");
            guest->GenderID = "1";
            guest->Address = Gbk("北京市东城区 景山前街4号");
            guest->Birthday = "19800101";
            return guest;
        };
    masking.HandleMessage(connection, u"<PoliceRequest/>");
    const std::string full =
        GetParam().card
            ? "<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
              "<IdCardTypeID>11</IdCardTypeID><IdCardNo>11010119800101001X</IdCardNo>"
              "<Name>欧阳娜娜</Name><Nationality>汉</Nationality><GenderID>1</GenderID>"
              "<SalutationID>2</SalutationID><CountryCode></CountryCode><ProvinceCode>"
              "</ProvinceCode><Address>北京市东城区 景山前街4号</Address><Birthday>19800101"
              "</Birthday></Guest></PoliceResponse>"
            : "<PoliceResponse></PoliceResponse>";
    // The received bytes are compared against the full answer in every row, so the guest goes out
    // unmasked whatever the flag.
    EXPECT_EQ(Wire(full), connection.Bytes());
    EXPECT_EQ(Gbk(kStamp + "收到消息: \r\n<PoliceRequest/>\r\n" + kStamp + "返回结果: \r\n" +
                  GetParam().loggedAnswer + "\r\n"),
              Log());
}

// When masked, the card number keeps its first six and last four characters, the name its first
// character, the address its first six and the birthday its first four. Each remaining character
// becomes one asterisk, e.g. the 18-character number gets 8 asterisks. With no guest the empty
// answer is logged unchanged.
INSTANTIATE_TEST_SUITE_P(
    Settings, PoliceAnswerMasking,
    ::testing::Values(
        MaskCase{"OffLogsTheGuestInFull", false, true,
                 "<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
                 "<IdCardTypeID>11</IdCardTypeID><IdCardNo>11010119800101001X</IdCardNo>"
                 "<Name>欧阳娜娜</Name><Nationality>汉</Nationality><GenderID>1</GenderID>"
                 "<SalutationID>2</SalutationID><CountryCode></CountryCode><ProvinceCode>"
                 "</ProvinceCode><Address>北京市东城区 景山前街4号</Address><Birthday>19800101"
                 "</Birthday></Guest></PoliceResponse>"},
        MaskCase{"OnLogsTheGuestMasked", true, true,
                 "<PoliceResponse><Guest><RoomNo></RoomNo><EnterTime></EnterTime>"
                 "<IdCardTypeID>11</IdCardTypeID><IdCardNo>110101********001X</IdCardNo>"
                 "<Name>欧***</Name><Nationality>汉</Nationality><GenderID>1</GenderID>"
                 "<SalutationID>2</SalutationID><CountryCode></CountryCode><ProvinceCode>"
                 "</ProvinceCode><Address>北京市东城区*******</Address><Birthday>1980****"
                 "</Birthday></Guest></PoliceResponse>"},
        MaskCase{"OnWithoutACard", true, false, "<PoliceResponse></PoliceResponse>"}),
    RowName());

} // namespace
