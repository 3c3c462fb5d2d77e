/*
 * Handles one door-lock request from the connection. It converts the request from UTF-16 to GBK,
 * logs it with the guest name masked when the option asks for it, parses the XML root and
 * dispatches on the request type to issue, read or erase a card. Each branch fills a
 * doorlock::TResponse and passes it to Answer, which records its result code in outcome_ and sends
 * it as DoorResponse XML. Card issue reads every field before IssueRoomCard touches the store and
 * the encoder. Reading and erasing go straight to the encoder, which may be null. Any other
 * request type is logged but gets no answer.
 */
#include "doorlock/DoorlockMessageHandler.h"

#include "common/Connection.h"
#include "common/GuestDataMask.h"
#include "common/TextCodec.h"
#include "common/Trim.h"
#include "common/WireAnswer.h"
#include "common/XmlRequest.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/RoomCardIssue.h"
#include "doorlock/store/DoorlockRecordManager.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"

#include <stdexcept>

namespace {

// The fixed texts, made once in GBK from this UTF-8 source.
struct TTexts {
    const std::string PerformOperation = text::Utf8ToGbk("执行操作->");
    const std::string OperationDone = text::Utf8ToGbk("完成一次操作");
    const std::string RoomOpen = text::Utf8ToGbk("房间(");
    const std::string IssueSucceeded = text::Utf8ToGbk("发卡成功");
    const std::string IssueFailed = text::Utf8ToGbk("发卡失败");
    const std::string ReadSucceeded = text::Utf8ToGbk("读卡成功");
    const std::string ReadFailed = text::Utf8ToGbk("读卡失败");
    const std::string ReadSucceededCardNo = text::Utf8ToGbk("读卡成功，卡号为：");
    const std::string EraseSucceeded = text::Utf8ToGbk("注销卡成功");
    const std::string EraseFailed = text::Utf8ToGbk("注销卡失败");
};

// Built on first use and shared afterwards; C++ makes the initialisation of a function-local
// static thread-safe.
const TTexts& Texts() {
    static const TTexts texts;
    return texts;
}

// Children are read by position, up to position 10, so an issue request needs at least eleven of
// them.
constexpr size_t kIssueCardChildren = 11;
// Both the log masking and the issue use this position, so they always refer to the same child.
constexpr size_t kGuestNamePosition = 5;

// A decimal number: optional sign, digits with an optional fraction, an
// optional exponent. Returns whether `value` is one; `nonZero` tells
// whether it differs from zero.
bool ReadNumber(const std::string& value, bool& nonZero) {
    // Worked cases: "-0.50" is valid and non-zero; "0e5" is valid and zero; ".5" counts one digit
    // and is valid; "e5" has no digits and "1e" has no exponent digits, so both are rejected.
    size_t pos = 0;
    if (pos < value.size() && (value[pos] == '+' || value[pos] == '-'))
        ++pos;
    size_t digits = 0;
    nonZero = false;
    auto readDigits = [&] {
        while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
            nonZero = nonZero || value[pos] != '0';
            ++digits;
            ++pos;
        }
    };
    readDigits();
    if (pos < value.size() && value[pos] == '.') {
        ++pos;
        readDigits();
    }
    if (digits == 0)
        return false;
    // Exponent digits leave nonZero alone, since a zero mantissa stays zero whatever its exponent.
    if (pos < value.size() && (value[pos] == 'e' || value[pos] == 'E')) {
        ++pos;
        if (pos < value.size() && (value[pos] == '+' || value[pos] == '-'))
            ++pos;
        const size_t start = pos;
        while (pos < value.size() && value[pos] >= '0' && value[pos] <= '9')
            ++pos;
        if (pos == start)
            return false;
    }
    return pos == value.size();
}

// `word` must be lowercase: only the letters A to Z in `value` are folded.
bool EqualsIgnoringCase(const std::string& value, const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= value.size())
            return false;
        char c = value[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i])
            return false;
    }
    // The value must end where the word ends, so "truex" fails here.
    return i == value.size();
}

// The copy flag: a number is true when it is not zero; otherwise "True" in
// any letter case is true and every other text (including "False") false.
// Blanks around the text are ignored, as pretty-printed requests carry them.
bool ReadIsCopy(const std::string& raw) {
    const std::string value = text::Trim(raw);
    bool nonZero = false;
    if (ReadNumber(value, nonZero))
        return nonZero;
    // For example "TRUE" and " true " give true, while "yes" and "2x" give false.
    return EqualsIgnoringCase(value, "true");
}

// A date text joined by one blank with a time-of-day text, read as one
// date-time; an unreadable one abandons the request.
TDateTime ReadDateTime(const std::string& date, const std::string& time) {
    // One blank joins the two texts so that TryParse sees a single date-time.
    const std::string joined = date + " " + time;
    const std::optional<TDateTime> value = datetime::TryParse(joined);
    if (!value)
        throw std::runtime_error("not a date-time: " + joined);
    return *value;
}

} // namespace

TDoorlockMessageHandler::TDoorlockMessageHandler(IStatusLines& InfoMemo, TLogFile& log,
                                                 const TSysOption& sysOption,
                                                 TDoorlockRecordManager& store,
                                                 TBaseDoorlock* encoder, const IClock& clock)
    : infoMemo_(InfoMemo), log_(log), sysOption_(sysOption), store_(store), encoder_(encoder),
      clock_(clock) {}

std::string TDoorlockMessageHandler::MaskGuestData(std::string_view gbk) {
    return xmlrequest::MaskChildText(std::string(gbk), "IssueCard", kGuestNamePosition,
                                     guestmask::Name);
}

void TDoorlockMessageHandler::HandleMessage(TConnection& connection,
                                            const std::u16string& request) {
    const TTexts& texts = Texts();
    const std::string gbkRequest = text::Utf16ToGbk(request);
    // Only the logged copy is masked; parsing uses the real request.
    LogReceivedMessage(log_, sysOption_.MaskGuestData ? MaskGuestData(gbkRequest) : gbkRequest);
    pugi::xml_document document;
    const pugi::xml_node root = xmlrequest::ParseRoot(document, gbkRequest);
    const std::string type = xmlrequest::RequestType(root);
    log_.WriteLog(texts.PerformOperation);

    doorlock::TResponse response;
    std::int64_t cardNo = 0;
    if (type == "IssueCard") {
        // The kind is recorded before the work, so outcome_ names it even if HandleIssueCard
        // throws; ResultCode changes only in Answer.
        outcome_.Kind = rkIssueCard;
        const bool success = HandleIssueCard(root, cardNo);
        // Read after HandleIssueCard, which has already thrown if there were fewer than eleven
        // children.
        const std::string room = xmlrequest::ChildText(root, 4);
        response.ResultCode = success ? "200" : "500";
        response.ResultMessage = success ? texts.IssueSucceeded : texts.IssueFailed;
        // cardNo starts at 0 and is sent even on failure, with whatever value IssueRoomCard left
        // in it.
        response.CardNo = cardNo;
        log_.WriteLog(texts.RoomOpen + room + ")" +
                      (success ? texts.IssueSucceeded : texts.IssueFailed));
        Answer(connection, response);
    } else if (type == "ReadCard") {
        outcome_.Kind = rkReadCard;
        if (HandleReadCard(cardNo)) {
            response.ResultCode = "200";
            response.ResultMessage = texts.ReadSucceeded;
            response.CardNo = cardNo;
            log_.WriteLog(texts.ReadSucceededCardNo + std::to_string(cardNo));
        } else {
            response.ResultCode = "500";
            response.ResultMessage = texts.ReadFailed;
            // No CardNo is set on failure, so the response keeps the value TResponse starts with.
            log_.WriteLog(texts.ReadFailed);
        }
        Answer(connection, response);
    } else if (type == "EraseCard") {
        outcome_.Kind = rkEraseCard;
        const bool success = HandleEraseCard();
        response.ResultCode = success ? "200" : "500";
        // The PMS has always received these two messages with a final blank.
        response.ResultMessage = (success ? texts.EraseSucceeded : texts.EraseFailed) + " ";
        log_.WriteLog(success ? texts.EraseSucceeded : texts.EraseFailed);
        Answer(connection, response);
    }
    // Written for every request, including one of an unrecognised type.
    log_.WriteLog(texts.OperationDone);
}

bool TDoorlockMessageHandler::HandleIssueCard(const pugi::xml_node& root, std::int64_t& CardNo) {
    // Everything is read and checked before the store or the encoder is
    // touched, so a bad request changes nothing.
    if (xmlrequest::ChildCount(root) < kIssueCardChildren)
        throw std::runtime_error("IssueCard request with fewer than eleven children");
    TRoomCardIssue card;
    card.RegisterId = xmlrequest::ChildText(root, 1);
    card.RoomBuildingCode = xmlrequest::ChildText(root, 2);
    card.RoomFloorCode = xmlrequest::ChildText(root, 3);
    card.RoomNo = xmlrequest::ChildText(root, 4);
    card.GuestName = xmlrequest::ChildText(root, kGuestNamePosition);
    // Check-in moves earlier by DelayMinutes and check-out later by DelayMinutes2: with 30 and 15,
    // a 14:00 check-in becomes 13:30 and a 12:00 check-out becomes 12:15.
    card.CheckIn = datetime::ShiftMinutes(
        ReadDateTime(xmlrequest::ChildText(root, 6), xmlrequest::ChildText(root, 7)),
        -std::int64_t{sysOption_.DelayMinutes});
    card.CheckOut = datetime::ShiftMinutes(
        ReadDateTime(xmlrequest::ChildText(root, 8), xmlrequest::ChildText(root, 9)),
        sysOption_.DelayMinutes2);
    // Child 10 is the copy flag, read leniently by ReadIsCopy, so it never abandons the request.
    card.IsCopy = ReadIsCopy(xmlrequest::ChildText(root, 10));
    // IssueRoomCard does the store and encoder work and sets CardNo.
    return IssueRoomCard(card, sysOption_, store_, encoder_, clock_, CardNo);
}

bool TDoorlockMessageHandler::HandleReadCard(std::int64_t& CardNo) {
    // With no encoder the result is false without any call; && stops before the null pointer is
    // used.
    return encoder_ != nullptr && encoder_->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::HandleEraseCard() {
    return encoder_ != nullptr && encoder_->EraseCard();
}

void TDoorlockMessageHandler::Answer(TConnection& connection, const doorlock::TResponse& response) {
    // Recorded before sending, so outcome_ holds the code that was answered.
    outcome_.ResultCode = response.ResultCode;
    SendResponse(connection, response);
}

// Texts go in unchanged as GBK; CardNo is written in decimal, so 0 becomes <CardNo>0</CardNo>.
std::string TDoorlockMessageHandler::ResponseToXml(const doorlock::TResponse& response) {
    return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID><ResultCode>" +
           response.ResultCode + "</ResultCode><ResultMessage>" + response.ResultMessage +
           "</ResultMessage><CardNo>" + std::to_string(response.CardNo) +
           "</CardNo></DoorResponse>";
}

void TDoorlockMessageHandler::SendResponse(TConnection& connection,
                                           const doorlock::TResponse& response) {
    wire::SendAnswer(connection, ResponseToXml(response));
}
