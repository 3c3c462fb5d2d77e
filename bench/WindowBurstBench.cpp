// The main window during a burst of requests: the longest gap between the
// ticks of a 10 ms timer on the window's thread while clients hammer the
// listener, shown offscreen. A window that keeps up never lets a gap grow
// far beyond the tick.
#include "common/DateTime.h"
#include "host/MainForm.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "police/BasePolice.h"
#include "settings/SysOption.h"
#include "support/LoadClient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Tick interval of the ticker on the window's thread; a window that keeps up shows gaps near this
// value.
constexpr int kTickMs = 10;

// Services for a police-mode host whose port number is 0, so the listener binds a free port; dir
// must end in '/' because file names are appended to it directly.
std::shared_ptr<THostServices> Services(const std::string& dir) {
    auto services = std::make_shared<THostServices>();
    services->ExeDir = dir;
    services->Clock = std::make_shared<TSystemClock>();
    services->Log = std::make_shared<TLogFile>(dir + "bench.LOG", services->Clock);
    services->SysOption = std::make_shared<TSysOption>(dir + "Option.ini");
    services->SysOption->PolicePortNo = 0;
    services->Police = std::make_shared<TBasePolice>(); // no card: the listener's cost alone
    services->InterfaceMode = imPolice;
    return services;
}

void BM_WindowDuringBurst(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    const std::string dir = std::filesystem::temp_directory_path().string() + "/window-burst-" +
                            std::to_string(getpid()) + "/";
    std::filesystem::create_directories(dir);
    TMainForm form(Services(dir));
    form.show();
    // With port 0 configured, the actual port is read back from the listener.
    const int port = form.Listener().BoundPort();
    double longestGapMs = 0;
    long answered = 0;
    for (auto _ : state) {
        // Set on the burst thread and polled on the window thread, hence atomic.
        std::atomic<bool> done{false};
        bench::LoadResult load;
        std::thread burst([&] {
            // "x" plus its terminator is an invalid request; the expected answer is the
            // 33-character empty response plus its NUL, 34 bytes in all.
            load = bench::RunLoad(port, std::string_view("x\0", 2),
                                  std::string_view("<PoliceResponse></PoliceResponse>\0", 34),
                                  clients, std::chrono::milliseconds(2000));
            done = true;
        });
        QElapsedTimer clock;
        clock.start();
        // Starting at 0, the first gap is measured from the clock's start.
        qint64 last = 0;
        QTimer ticker;
        ticker.setInterval(kTickMs);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longestGapMs = std::max(longestGapMs, static_cast<double>(now - last));
            last = now;
        });
        ticker.start();
        // Runs the window's event loop on this thread (ticker included) until the burst ends,
        // re-checking done between passes.
        while (!done)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        burst.join();
        answered += load.answered;
        form.RefreshRequests();
    }
    state.counters["longest_tick_gap_ms"] = longestGapMs;
    state.counters["requests"] = static_cast<double>(answered);
    std::filesystem::remove_all(dir);
}

// One iteration per client count, so each counter reflects a single 2-second burst.
BENCHMARK(BM_WindowDuringBurst)->Arg(8)->Arg(32)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must precede the QApplication; overwrite 0 keeps a platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
