// Police requests through the handler, the fake scanner giving the guest of
// a card text from the input: whatever the request, the answer is exactly
// the guest's PoliceResponse (or nothing when the card cannot be read) and
// the log holds exactly the request and the answer entries.

#include "FuzzSupport.h"
#include "HandlerHarness.h"
#include "police/CardText.h"
#include "police/PoliceMessageHandler.h"
#include "support/FakeDevices.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fuzzing::Check;
    static fuzzing::HandlerHarness harness;
    static testing_support::RecordingStatusLines memo;
    FuzzedDataProvider input(data, size);
    const std::string card = input.ConsumeRandomLengthString(200);
    const std::u16string request =
        fuzzing::HandlerHarness::RequestText(input.ConsumeRemainingBytesAsString());

    // The answer for the card, or none when its codes are no numbers (a
    // short card has none either).
    std::optional<std::string> answer;
    try {
        const TGuest guest = ParseCardText(card);
        answer = TPoliceMessageHandler::PoliceResponse(&guest);
    } catch (const std::invalid_argument&) {
    }
    testing_support::FakePolice police;
    police.read = [&card] { return std::make_unique<TGuest>(ParseCardText(card)); };

    harness.ClearLog();
    testing_support::RecordingConnection connection;
    TPoliceMessageHandler handler(memo, harness.LogFile(), police);
    bool finished = true;
    try {
        handler.HandleMessage(connection, request);
    } catch (const std::invalid_argument&) {
        finished = false;
    }

    Check(finished == answer.has_value(), "an unreadable card abandons the request");
    Check(connection.Writes() == (finished ? 1 : 0), "one write for a read card");
    const std::string received = fuzzing::HandlerHarness::Received(request);
    if (!finished) {
        Check(connection.Bytes().empty(), "no answer for an unreadable card");
        Check(harness.Log() == received, "only the request is logged", harness.Log());
        return 0;
    }
    fuzzing::CheckAnswerIs(connection.Bytes(), *answer);
    const std::string expectedLog =
        received + fuzzing::HandlerHarness::Entry(text::Utf8ToGbk("返回结果: \r\n") + *answer);
    Check(harness.Log() == expectedLog, "the log holds the request and the answer", harness.Log());
    return 0;
}
