#include "host/RequestReport.h"

#include "common/TextCodec.h"
#include "common/WireAnswer.h"
#include "common/XmlRequest.h"
#include "host/PeerFilter.h"
#include "police/PoliceMessageHandler.h"

#include <netinet/in.h>
#include <pugixml.hpp>
#include <sys/socket.h>

#include <string_view>

namespace {

ERequestKind KindOf(EInterfaceMode mode, const std::u16string& request) {
    if (mode == imPolice)
        return rkIdCardRead; // whatever it says, the card is read
    std::string type;
    try {
        pugi::xml_document document;
        type = xmlrequest::RequestType(xmlrequest::ParseRoot(document, text::Utf16ToGbk(request)));
    } catch (const std::exception&) {
        return rkUnknown;
    }
    if (mode == imDoorlock) {
        if (type == "IssueCard")
            return rkIssueCard;
        if (type == "ReadCard")
            return rkReadCard;
        if (type == "EraseCard")
            return rkEraseCard;
    } else if (mode == imMember) {
        if (type == "WriteMemberCard")
            return rkWriteMemberCard;
        if (type == "ReadMemberCard")
            return rkReadMemberCard;
    }
    return rkUnknown;
}

std::string ResultCodeOf(std::string_view answer) {
    constexpr std::string_view open = "<ResultCode>", close = "</ResultCode>";
    const size_t start = answer.find(open);
    if (start == std::string_view::npos)
        return {};
    const size_t end = answer.find(close, start + open.size());
    if (end == std::string_view::npos)
        return {};
    return std::string(answer.substr(start + open.size(), end - start - open.size()));
}

bool IsNoCardAnswer(std::string_view answer) {
    static const std::string noCard =
        wire::EncodeAnswer(TPoliceMessageHandler::PoliceResponse(nullptr));
    return answer == noCard;
}

} // namespace

TRequestReport::TRequestReport(std::shared_ptr<IRequestEvents> events, EInterfaceMode mode,
                               const IClock* clock, int fd)
    : events_(std::move(events)), mode_(mode) {
    if (!events_)
        return;
    start_ = std::chrono::steady_clock::now();
    event_.Time = clock ? clock->Now() : 0;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0)
        event_.Peer = TPeerFilter::AddressText(peer.sin_addr.s_addr);
}

void TRequestReport::RequestRead(const std::u16string& request) {
    if (events_)
        event_.Kind = KindOf(mode_, request);
}

void TRequestReport::RequestNotRead(ERequestOutcome why) {
    event_.Outcome = why;
    ended_ = true;
}

TConnection& TRequestReport::Watch(TConnection& connection) {
    if (!events_)
        return connection;
    watched_ = std::make_unique<WatchedConnection>(*this, connection);
    return *watched_;
}

bool TRequestReport::WatchedConnection::Write(std::string_view bytes) {
    const bool delivered = connection_.Write(bytes);
    report_.AnswerWritten(bytes, delivered);
    return delivered;
}

void TRequestReport::AnswerWritten(std::string_view bytes, bool delivered) {
    ended_ = true;
    if (!delivered) {
        event_.Outcome = roClosedEarly;
        return;
    }
    event_.Outcome = mode_ == imPolice && IsNoCardAnswer(bytes) ? roNoCard : roAnswered;
    event_.ResultCode = ResultCodeOf(bytes);
}

void TRequestReport::HandlerFailed() {
    if (ended_)
        return;
    // The police handler acts on any text, so its failures are the card
    // read's; the other handlers fail only on requests they cannot read.
    event_.Outcome = mode_ == imPolice ? roDeviceFailure : roBadRequest;
    ended_ = true;
}

void TRequestReport::Finish() noexcept {
    if (!events_)
        return;
    if (!ended_)
        event_.Outcome = roBadRequest; // the handler returned without an answer
    event_.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
    try {
        events_->RequestDone(event_);
    } catch (...) {
        // The operator's list must never cost the PMS its request.
    }
}
