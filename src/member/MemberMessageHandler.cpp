/*
 * Serves member-card requests: the UTF-16 request is logged, converted to GBK and parsed. Its type
 * selects a device write or read, whose result fills a member::TResponse. The response is then
 * logged and sent as XML through Answer, which notes the result code in outcome_. outcome_.Kind is
 * set as soon as the type is known. Malformed write or read requests throw before the device is
 * called, and any other type gets no answer.
 */
#include "member/MemberMessageHandler.h"

#include "common/GuestDataMask.h"

#include "common/TextCodec.h"
#include "common/Trim.h"
#include "common/WireAnswer.h"
#include "common/XmlRequest.h"
#include "log/LogFile.h"
#include "member/BaseMember.h"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace {

// The write reads card number and extras from children 1–4, so it needs five children; a channel
// at position 5 is optional. The read needs its flag at 1; its channel at 2 is optional.
constexpr size_t kWriteChildren = 5;
constexpr size_t kReadChildren = 2;
constexpr size_t kWriteChannelPosition = 5;
constexpr size_t kReadChannelPosition = 2;
// Passed to the device when the channel child is absent or not an integer.
constexpr int kNoChannel = -1;

// A decimal 32-bit integer with an optional sign. Blanks around it are
// ignored, as pretty-printed requests carry them.
std::optional<int> ReadInteger(const std::string& raw) {
    // For example, " +12 " becomes "12" and then 12. "+-3" is refused, since from_chars would
    // otherwise take "-3". "12a" fails the end check, and a value outside int fails with an error
    // code.
    std::string value = text::Trim(raw);
    // from_chars takes a minus sign only; a plus is read here.
    if (!value.empty() && value[0] == '+') {
        value.erase(0, 1);
        if (!value.empty() && value[0] == '-')
            return std::nullopt;
    }
    int result = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, result);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return result;
}

// Unlike the read flag, a bad or absent channel never throws; it falls back to kNoChannel.
int ReadChannel(const pugi::xml_node& root, size_t position) {
    if (!xmlrequest::HasChild(root, position))
        return kNoChannel;
    return ReadInteger(xmlrequest::ChildText(root, position)).value_or(kNoChannel);
}

bool IsAsciiDigitOrLetter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

TMemberMessageHandler::TMemberMessageHandler(IStatusLines& InfoMemo, TLogFile& log,
                                             TBaseMember* device)
    : infoMemo_(InfoMemo), log_(log), device_(device) {}

void TMemberMessageHandler::HandleMessage(TConnection& connection, const std::u16string& request) {
    // Converted to GBK once and then reused on every call.
    static const std::string writeSucceeded = text::Utf8ToGbk("写卡成功");
    static const std::string writeFailed = text::Utf8ToGbk("写卡失败");
    static const std::string readSucceeded = text::Utf8ToGbk("读卡成功");
    static const std::string readFailed = text::Utf8ToGbk("读卡失败");
    static const std::string cardNoLabel = text::Utf8ToGbk(",卡号为:");
    static const std::string fullWidthCardNoLabel = text::Utf8ToGbk("，卡号为：");

    // The request is logged before parsing, so a request that later throws is still in the log.
    LogReceivedMessage(log_, request);
    pugi::xml_document document;
    const pugi::xml_node root = xmlrequest::ParseRoot(document, text::Utf16ToGbk(request));
    const std::string type = xmlrequest::RequestType(root);

    member::TResponse response;
    if (type == "WriteMemberCard") {
        // Kind is set before validation, so a request that throws still records which kind it was.
        outcome_.Kind = rkWriteMemberCard;
        if (xmlrequest::ChildCount(root) < kWriteChildren)
            throw std::runtime_error("WriteMemberCard request with fewer than five children");
        const std::string cardNo = xmlrequest::ChildText(root, 1);
        const std::string extra1 = xmlrequest::ChildText(root, 2);
        const std::string extra2 = xmlrequest::ChildText(root, 3);
        const std::string extra3 = xmlrequest::ChildText(root, 4);
        const int channel = ReadChannel(root, kWriteChannelPosition);
        // A null device means failure and a "500" answer without any device call.
        const bool success =
            device_ != nullptr && device_->WriteCard(cardNo, extra1, extra2, extra3, channel);
        response.ResultCode = success ? "200" : "500";
        response.ResultMessage = success ? writeSucceeded : writeFailed;
        response.CardNo = cardNo;
        // The log line carries the card number from the request, not one read back from the
        // device.
        log_.WriteLog(response.ResultMessage + cardNoLabel + cardNo);
        Answer(connection, response);
    } else if (type == "ReadMemberCard") {
        outcome_.Kind = rkReadMemberCard;
        if (xmlrequest::ChildCount(root) < kReadChildren)
            throw std::runtime_error("ReadMemberCard request with fewer than two children");
        // Only 1 reads as true; 0, 2 or any other integer means false.
        const std::optional<int> flag = ReadInteger(xmlrequest::ChildText(root, 1));
        if (!flag)
            throw std::runtime_error("ReadMemberCard flag is not an integer");
        const int channel = ReadChannel(root, kReadChannelPosition);
        std::string cardNo, password, expireDate, guestName, score;
        const bool success =
            device_ != nullptr &&
            device_->ReadCard(*flag == 1, cardNo, password, expireDate, guestName, score, channel);
        if (success) {
            response.ResultCode = "200";
            response.ResultMessage = readSucceeded;
            // The outputs are NUL-ended texts: what follows a NUL is not theirs.
            response.CardNo = FilterCardNo(text::UpToNul(cardNo));
            response.ExpireDate = text::UpToNul(expireDate);
            response.GuestName = text::UpToNul(guestName);
            response.Score = text::UpToNul(score);
            response.Password = text::UpToNul(password);
            // The read's log line uses the full-width label, the write's the ASCII one.
            log_.WriteLog(readSucceeded + fullWidthCardNoLabel + response.CardNo);
        } else {
            response.ResultCode = "500";
            response.ResultMessage = readFailed;
            log_.WriteLog(readFailed);
        }
        Answer(connection, response);
    }
}

void TMemberMessageHandler::Answer(TConnection& connection, const member::TResponse& response) {
    outcome_.ResultCode = response.ResultCode;
    SendResponse(connection, response);
}

std::string TMemberMessageHandler::ResponseToXml(const member::TResponse& response) {
    return "<DoorResponse><RequestID>" + response.RequestID + "</RequestID><ResultCode>" +
           response.ResultCode + "</ResultCode><ResultMessage>" + response.ResultMessage +
           "</ResultMessage><CardNo>" + response.CardNo + "</CardNo><ExpireDate>" +
           response.ExpireDate + "</ExpireDate><GuestName>" + response.GuestName +
           "</GuestName><Score>" + response.Score + "</Score><Password>" + response.Password +
           "</Password></DoorResponse>";
}

void TMemberMessageHandler::SendResponse(TConnection& connection,
                                         const member::TResponse& response) {
    wire::SendAnswer(connection, ResponseToXml(response));
}

// Works byte by byte, so the bytes of GBK characters, all above 0x7F, are dropped. For example,
// "12-34 AB" becomes "1234AB".
std::string TMemberMessageHandler::FilterCardNo(const std::string& cardNo) {
    std::string filtered;
    for (char c : cardNo)
        if (IsAsciiDigitOrLetter(c))
            filtered.push_back(c);
    return filtered;
}

// Only the text of GuestName elements is masked; the rest of the answer passes as it is.
std::string TMemberMessageHandler::MaskGuestData(std::string_view gbk) {
    return guestmask::ElementText(gbk, "GuestName", guestmask::Name);
}
