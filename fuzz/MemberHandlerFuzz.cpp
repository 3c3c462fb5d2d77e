// Member-card requests through the handler with a fake device: whatever the
// request, at most one well-formed answer, the device called at most once
// and never for a request that gets no answer, a read card number of ASCII
// letters and digits only, and the log's first entry the request.

#include "FuzzSupport.h"
#include "HandlerHarness.h"
#include "common/Trim.h"
#include "member/MemberMessageHandler.h"
#include "support/FakeDevices.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

using fuzzing::Check;

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    const size_t end = text.find(close);
    Check(start != std::string::npos && end != std::string::npos && start + open.size() <= end,
          "the answer holds " + open, text);
    return text.substr(start + open.size(), end - start - open.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::HandlerHarness harness;
    static testing_support::RecordingStatusLines memo;
    FuzzedDataProvider input(data, size);
    testing_support::FakeMember device;
    device.succeed = input.ConsumeBool();
    device.cardNo = input.ConsumeRandomLengthString(40);
    device.password = input.ConsumeRandomLengthString(20);
    const std::u16string request =
        fuzzing::HandlerHarness::RequestText(input.ConsumeRemainingBytesAsString());

    TMemberMessageHandler handler(memo, harness.LogFile(), &device);
    const fuzzing::HandlerRun run = harness.Run<std::runtime_error>(handler, request);
    fuzzing::HandlerHarness::CheckAtMostOneAnswer(run, request);
    const std::string& answer = run.answer;
    Check(device.calls.size() <= 1, "the device is called at most once");
    Check(!answer.empty() || device.calls.empty(), "no device call without an answer");
    if (answer.empty())
        return 0;

    const std::string gbk = text::Utf8ToGbk(answer.substr(0, answer.size() - 1));
    Check(gbk.starts_with("<DoorResponse><RequestID></RequestID><ResultCode>"),
          "the answer starts with an empty RequestID", gbk);
    Check(gbk.ends_with("</Password></DoorResponse>"), "the answer ends with Password", gbk);
    const std::string code = Between(gbk, "<ResultCode>", "</ResultCode>");
    Check(code == "200" || code == "500", "ResultCode is 200 or 500", code);
    const bool read = device.calls[0].Operation == "ReadCard";
    Check(read || device.calls[0].Operation == "WriteCard", "only card operations",
          device.calls[0].Operation);
    Check((code == "200") == device.succeed, "ResultCode follows the device", gbk);
    if (read && device.succeed) {
        const std::string cardNo = Between(gbk, "<CardNo>", "</CardNo>");
        // The device's texts end at their first NUL.
        Check(cardNo == TMemberMessageHandler::FilterCardNo(text::UpToNul(device.cardNo)),
              "a read card number is filtered", cardNo);
        for (const char c : cardNo)
            Check((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'),
                  "a read card number holds ASCII letters and digits only", cardNo);
    }
    // Answers are not escaped: a card number holding a tag hides the real one.
    if (!read && device.calls[0].CardNo.find('<') == std::string::npos)
        Check(Between(gbk, "<CardNo>", "</CardNo>") == device.calls[0].CardNo,
              "a write answers the card number written", gbk);
    return 0;
}
