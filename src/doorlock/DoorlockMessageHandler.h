#pragma once

#include "common/DateTime.h"
#include "common/MessageHandler.h"
#include "doorlock/Response.h"

#include <pugixml.hpp>

#include <cstdint>
#include <string>

class IStatusLines;
class TLogFile;
class TSysOption;
class TDoorlockRecordManager;
class TBaseDoorlock;

// Serves one door-lock request: issues, reads or erases a room key card
// through the encoder, keeps the room's card check-in time and the issue
// record in the record store as the settings ask, answers with a
// DoorResponse and logs every step.
class TDoorlockMessageHandler final : public TMessageHandler {
public:
    // `encoder` may be null: every card operation then fails. InfoMemo is
    // kept but never written to: status lines belong to the listener.
    TDoorlockMessageHandler(IStatusLines& InfoMemo, TLogFile& log, const TSysOption& sysOption,
                            TDoorlockRecordManager& store, TBaseDoorlock* encoder,
                            const IClock& clock);

    // Sends at most one answer. A request that is not XML, has no root, or
    // an IssueCard with fewer than eleven children or an unreadable date
    // throws std::runtime_error before any encoder call or store change, so
    // no answer goes out and the listener just closes the connection.
    void HandleMessage(TConnection& connection, const std::u16string& request) override;

    // The "IssueCard" work on the request's root; true when the card was
    // written. CardNo is what the encoder set (the caller starts it at 0).
    bool HandleIssueCard(const pugi::xml_node& root, std::int64_t& CardNo);
    bool HandleReadCard(std::int64_t& CardNo);
    bool HandleEraseCard();

    // "<DoorResponse>...</DoorResponse>" with no declaration, white space or
    // escaping; GBK.
    static std::string ResponseToXml(const doorlock::TResponse& response);
    // Writes the answer as UTF-8 plus one NUL in one write; a write error is
    // ignored.
    static void SendResponse(TConnection& connection, const doorlock::TResponse& response);
    // A request's GBK text with the guest's name masked, as the log shows it.
    static std::string MaskGuestData(std::string_view gbk);

private:
    // Sends the answer and notes its result code in the outcome.
    void Answer(TConnection& connection, const doorlock::TResponse& response);

    [[maybe_unused]] IStatusLines& infoMemo_; // kept, never written to
    TLogFile& log_;
    const TSysOption& sysOption_;
    TDoorlockRecordManager& store_;
    TBaseDoorlock* const encoder_;
    const IClock& clock_;
};
