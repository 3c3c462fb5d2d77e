/*
 * Answers each police request with a card read. HandleMessage marks the outcome as an
 * identity-card read, logs the request, reads the guest and hands it to SendResponse, which logs
 * the answer and sends it on the connection.
 */
#include "police/PoliceMessageHandler.h"

#include "common/TextCodec.h"
#include "common/WireAnswer.h"
#include "log/LogFile.h"
#include "police/BasePolice.h"

TPoliceMessageHandler::TPoliceMessageHandler(IStatusLines& InfoMemo, TLogFile& log,
                                             TBasePolice& police, bool maskGuestData)
    : InfoMemo(InfoMemo), log_(log), police_(police), maskGuestData_(maskGuestData) {
    // Any text asks for the card, so whatever fails here fails the card read.
    outcome_.Failure = roDeviceFailure;
}

void TPoliceMessageHandler::HandleMessage(TConnection& connection, const std::u16string& request) {
    outcome_.Kind = rkIdCardRead;
    LogReceivedMessage(log_, request);
    const std::unique_ptr<TGuest> guest = police_.ReadGuest();
    SendResponse(connection, guest.get());
}

std::string TPoliceMessageHandler::PoliceResponse(const TGuest* guest) {
    if (guest == nullptr)
        return "<PoliceResponse></PoliceResponse>";
    return "<PoliceResponse>" + GuestToXml(*guest) + "</PoliceResponse>";
}

void TPoliceMessageHandler::SendResponse(TConnection& connection, const TGuest* guest) {
    static const std::string answerPrefix = text::Utf8ToGbk("返回结果: \r\n");
    const std::string answer = PoliceResponse(guest);
    outcome_.NoCard = guest == nullptr;
    // The masked answer is built separately, for the log only; `answer`, which goes to the PMS,
    // always holds the unmasked guest. With no guest the answer is empty and has nothing to mask.
    if (maskGuestData_ && guest != nullptr) {
        const TGuest masked = MaskedGuest(*guest);
        log_.WriteLog(answerPrefix + PoliceResponse(&masked));
    } else {
        log_.WriteLog(answerPrefix + answer);
    }
    wire::SendAnswer(connection, answer);
}
