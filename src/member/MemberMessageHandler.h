#pragma once

#include "common/MessageHandler.h"
#include "member/Response.h"

#include <string>

class IStatusLines;
class TLogFile;
class TBaseMember;

// Serves one member-card request: writes or reads a member card through
// the device and answers with a DoorResponse carrying the card's data.
class TMemberMessageHandler final : public TMessageHandler {
public:
    // `device` may be null: every card operation then fails. InfoMemo is
    // kept but never written to.
    TMemberMessageHandler(IStatusLines& InfoMemo, TLogFile& log, TBaseMember* device);

    // Sends at most one answer. A request that is not XML or has no root, a
    // write with fewer than five children, a read with fewer than two or
    // whose flag is not an integer throws std::runtime_error before the
    // device is called: no answer goes out.
    void HandleMessage(TConnection& connection, const std::u16string& request) override;

    // "<DoorResponse>...</DoorResponse>" in element order RequestID,
    // ResultCode, ResultMessage, CardNo, ExpireDate, GuestName, Score,
    // Password; no declaration, white space or escaping; GBK.
    static std::string ResponseToXml(const member::TResponse& response);
    // Writes the answer as UTF-8 plus one NUL in one write; a write error is
    // swallowed.
    static void SendResponse(TConnection& connection, const member::TResponse& response);
    // GBK text (an answer) with the guest's name masked as the log masks
    // names.
    static std::string MaskGuestData(std::string_view gbk);

    // Keeps only the ASCII digits and letters of a card number, byte by byte.
    static std::string FilterCardNo(const std::string& cardNo);

private:
    // Sends the answer and notes its result code in the outcome.
    void Answer(TConnection& connection, const member::TResponse& response);

    [[maybe_unused]] IStatusLines& infoMemo_; // kept, never written to
    TLogFile& log_;
    TBaseMember* const device_;
};
