// Request round trips through the listener on 127.0.0.1, and the text
// conversions every request and answer goes through.
#include "common/TextCodec.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "police/BasePolice.h"
#include "settings/SysOption.h"
#include "support/LoadClient.h"
#include "support/QuietStatusLines.h"

#include <benchmark/benchmark.h>
#include <filesystem>

namespace {

// Gives back the same guest on every read, so a round trip measures the listener and the
// conversion of its answer rather than any scanner hardware; the name and address go in as GBK
// bytes made by Utf8ToGbk.
class CardOnScanner final : public TBasePolice {
public:
    std::unique_ptr<TGuest> ReadGuest() override {
        auto guest = std::make_unique<TGuest>();
        guest->Name = text::Utf8ToGbk("张三");
        guest->GenderID.assign(1, '0');
        guest->Address = text::Utf8ToGbk("北京市东城区和平里示例路8号院3号楼2单元101室");
        return guest;
    }
};

// Sets up a police-mode host in a temporary directory and then times whole exchanges over
// loopback, each iteration being one connect, send and read of the answer through
// bench::RoundTrip.
void BM_PoliceRoundTrip(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "interface-host-bench";
    std::filesystem::create_directories(dir);
    auto services = std::make_shared<THostServices>();
    services->Clock = std::make_shared<TSystemClock>();
    services->Log = std::make_shared<TLogFile>((dir / "bench.LOG").string(), services->Clock);
    services->SysOption = std::make_shared<TSysOption>((dir / "Option.ini").string());
    // Port 0 lets the system choose a free port, so a host already running on the usual port does
    // not clash; BoundPort reads back the one chosen.
    services->SysOption->PolicePortNo = 0;
    services->Police = std::make_shared<CardOnScanner>();
    services->InterfaceMode = imPolice;
    bench::QuietStatusLines memo;
    TRequestListener listener(services, memo);
    listener.StartListener();
    // The trailing NUL ends the request, as pms-load's valid requests also do.
    const std::string request = std::string("<PoliceRequest/>") + '\0';
    for (auto _ : state)
        benchmark::DoNotOptimize(bench::RoundTrip(listener.BoundPort(), request));
    listener.StopListener();
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(state.iterations());
}
// Real time, because the answer is produced outside this thread, and this thread's CPU time alone
// would leave out the wait for it.
BENCHMARK(BM_PoliceRoundTrip)->UseRealTime();

// The request grows in whole copies of the piece until it holds at least 16,000 bytes, which keeps
// it just below the 16,384-byte limit pms-load tests.
void BM_DecodeRequest(benchmark::State& state) {
    std::string request;
    while (request.size() < 16000)
        request += "<Room>张三 Room 101</Room>";
    for (auto _ : state)
        benchmark::DoNotOptimize(text::DecodeUtf8Request(request));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
}
BENCHMARK(BM_DecodeRequest);

// The answer is built from GBK pieces up to at least 4,000 bytes, so only the conversion back to
// UTF-8 is timed.
void BM_AnswerToUtf8(benchmark::State& state) {
    std::string answer;
    while (answer.size() < 4000)
        answer += text::Utf8ToGbk("<Name>张三</Name><Address>北京市东城区</Address>");
    for (auto _ : state)
        benchmark::DoNotOptimize(text::GbkToUtf8(answer));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_AnswerToUtf8);

} // namespace

BENCHMARK_MAIN();
