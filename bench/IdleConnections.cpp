// What idle PMS connections cost the host: threads and memory for 1,000 and
// more connections that never send, up to the open-file limit, and whether
// a normal request is still answered meanwhile.
//
//   IdleConnections [--max N]
#include "common/DateTime.h"
#include "common/Paths.h"
#include "common/StatusLines.h"
#include "device/MemberAdapter.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"
#include "support/LoadClient.h"
#include "support/LoopbackConnect.h"
#include "support/QuietStatusLines.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// A field of /proc/self/status, in its own unit (kB for memory).
long StatusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == std::string(name) + ":" && status >> value)
            return value;
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // Both ends live in this process: two descriptors a connection.
    long most = static_cast<long>(limit.rlim_cur / 2) - 100;
    if (argc == 3 && std::strcmp(argv[1], "--max") == 0)
        most = std::min(most, std::atol(argv[2]));

    const auto dir =
        std::filesystem::temp_directory_path() / ("idle-connections-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto services = std::make_shared<THostServices>();
    services->Clock = std::make_shared<TSystemClock>();
    services->Log = std::make_shared<TLogFile>((dir / "idle.LOG").string(), services->Clock);
    services->SysOption = std::make_shared<TSysOption>((dir / "Option.ini").string());
    services->SysOption->MemberPortNo = 0;
    services->Member = std::make_shared<TMemberAdapter>(
        std::make_shared<TAdapterDevice>(TMemberAdapter::Kind(),
                                         paths::ExecutableDir() + "libmembercard.so",
                                         (dir / "Option.ini").string(), services->Log),
        nullptr);
    services->Member->WriteCard("100001", "", "", "", 0);
    services->InterfaceMode = imMember;
    bench::QuietStatusLines memo;
    TRequestListener listener(services, memo);
    listener.StartListener();
    const std::string request =
        std::string("<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag>"
                    "</MemberRequest>") +
        '\0';
    const std::string answer = bench::RoundTrip(listener.BoundPort(), request);

    std::printf("open-file limit %lu; request timeout %d s\n\n",
                static_cast<unsigned long>(limit.rlim_cur),
                services->SysOption->RequestTimeoutSeconds);
    std::printf("| idle connections | threads | resident MiB | virtual MiB | resident KiB "
                "per connection | normal request ms |\n|---:|---:|---:|---:|---:|---:|\n");
    const long baseRss = StatusField("VmRSS");
    std::vector<int> idle;
    for (long target : {0L, 1000L, 2000L, 4000L, 8000L, most}) {
        if (target > most || (target < static_cast<long>(idle.size())))
            continue;
        while (static_cast<long>(idle.size()) < target) {
            const int fd = testing_support::LoopbackConnect(listener.BoundPort());
            if (fd < 0)
                break;
            idle.push_back(fd);
        }
        // Every connection accepted and its thread waiting for the request.
        while (listener.ActiveConnections() < static_cast<int>(idle.size()))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto begun = std::chrono::steady_clock::now();
        const bool answered = bench::RoundTrip(listener.BoundPort(), request) == answer;
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - begun;
        const long rss = StatusField("VmRSS");
        std::printf("| %zu | %ld | %.1f | %.0f | %s | %s |\n", idle.size(), StatusField("Threads"),
                    rss / 1024.0, StatusField("VmSize") / 1024.0,
                    idle.empty()
                        ? "-"
                        : std::to_string((rss - baseRss) / static_cast<long>(idle.size())).c_str(),
                    answered ? std::to_string(took.count()).substr(0, 5).c_str() : "NOT ANSWERED");
    }
    for (const int fd : idle)
        close(fd);
    while (listener.ActiveConnections() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Threads past the number kept waiting end once their connection has.
    for (long before = -1; StatusField("Threads") != before;) {
        before = StatusField("Threads");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    std::printf("\nall closed: threads %ld, resident %.1f MiB, a request %s\n",
                StatusField("Threads"), StatusField("VmRSS") / 1024.0,
                bench::RoundTrip(listener.BoundPort(), request) == answer ? "answered"
                                                                          : "NOT ANSWERED");
    listener.StopListener();
    std::filesystem::remove_all(dir);
    return 0;
}
