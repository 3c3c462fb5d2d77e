// Request framing and decoding over a real connection: the input is sent
// as it stands to a running listener in member-card mode (fake device) and
// the sending side is shut. The answer must be exactly what the handler
// gives for the UTF-8 decoding of the bytes before the first NUL, or
// nothing at all when no NUL comes within 16384 bytes.

#include "FuzzSupport.h"
#include "HandlerHarness.h"
#include "host/RequestListener.h"
#include "member/MemberMessageHandler.h"
#include "settings/SysOption.h"
#include "support/FakeDevices.h"
#include "support/PmsClient.h"

namespace {

struct ListenerHarness {
    ListenerHarness() {
        services->Clock = std::make_shared<testing_support::FixedClock>(0);
        services->Log = log.SharedLog();
        services->SysOption = std::make_shared<TSysOption>(log.Dir().File("Option.ini"));
        services->SysOption->MemberPortNo = 0; // any free port
        services->Member = device;
        services->InterfaceMode = imMember;
        // The listener takes its copy of the services when it is made.
        listener = std::make_unique<TRequestListener>(services, memo);
        listener->StartListener();
    }

    // What the handler itself answers for the request's bytes.
    std::string Expected(std::string_view requestBytes) {
        testing_support::FakeMember alone;
        testing_support::RecordingConnection connection;
        TMemberMessageHandler handler(memo, log.LogFile(), &alone);
        try {
            handler.HandleMessage(connection, text::DecodeUtf8Request(requestBytes));
        } catch (const std::runtime_error&) {
        }
        return connection.Bytes();
    }

    fuzzing::HandlerHarness log;
    std::shared_ptr<testing_support::FakeMember> device =
        std::make_shared<testing_support::FakeMember>();
    std::shared_ptr<THostServices> services = std::make_shared<THostServices>();
    testing_support::RecordingStatusLines memo;
    std::unique_ptr<TRequestListener> listener;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ListenerHarness harness;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    testing_support::PmsExchange exchange;
    exchange.shutDownSending = true;
    const std::string answer =
        testing_support::SendToHost(harness.listener->BoundPort(), bytes, exchange);
    harness.device->calls.clear(); // its connection has ended
    harness.log.ClearLog();

    fuzzing::CheckWireAnswer(answer);
    const size_t nul = bytes.find('\0');
    const bool framed = nul != std::string_view::npos && nul <= TRequestListener::kMaxRequestBytes;
    const std::string expected = framed ? harness.Expected(bytes.substr(0, nul)) : std::string();
    harness.log.ClearLog();
    fuzzing::Check(answer == expected, "the answer is the handler's for the framed request",
                   testing_support::Hex(answer) + "\n--- expected ---\n" +
                       testing_support::Hex(expected));
    return 0;
}
