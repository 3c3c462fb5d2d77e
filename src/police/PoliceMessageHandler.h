#pragma once

#include "common/MessageHandler.h"

#include <string>

class IStatusLines;
class TLogFile;
class TBasePolice;
class TGuest;

// Serves one police request: whatever the PMS sends, reads the card on the
// scanner and answers "<PoliceResponse>" + guest element +
// "</PoliceResponse>" (empty without a card).
class TPoliceMessageHandler final : public TMessageHandler {
public:
    // With `maskGuestData` the logged answer shows the guest masked; the
    // PMS always receives it in full.
    TPoliceMessageHandler(IStatusLines& InfoMemo, TLogFile& log, TBasePolice& police,
                          bool maskGuestData = false);

    // A card read that fails leaves here as an exception: no answer then.
    void HandleMessage(TConnection& connection, const std::u16string& request) override;

    // The answer text (GBK) for a guest or for none.
    static std::string PoliceResponse(const TGuest* guest);

private:
    void SendResponse(TConnection& connection, const TGuest* guest);

    [[maybe_unused]] IStatusLines& InfoMemo; // kept for the listener's sake; never written
    TLogFile& log_;
    TBasePolice& police_;
    const bool maskGuestData_;
};
