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

    TPoliceMessageHandler handler(memo, harness.LogFile(), police);
    const fuzzing::HandlerRun run = harness.Run<std::invalid_argument>(handler, request);

    Check(run.finished == answer.has_value(), "an unreadable card abandons the request");
    Check(run.writes == (run.finished ? 1 : 0), "one write for a read card");
    const std::string received = fuzzing::HandlerHarness::Received(request);
    if (!run.finished) {
        Check(run.answer.empty(), "no answer for an unreadable card");
        Check(run.log == received, "only the request is logged", run.log);
        return 0;
    }
    fuzzing::CheckAnswerIs(run.answer, *answer);
    const std::string expectedLog =
        received + fuzzing::HandlerHarness::Entry(text::Utf8ToGbk("返回结果: \r\n") + *answer);
    Check(run.log == expectedLog, "the log holds the request and the answer", run.log);
    return 0;
}
