// What idle PMS connections cost the host, and whether a local process can
// stall the PMS by holding connections.
//
// Idle: threads and memory for 1,000 and more connections that never send,
// up to 10,000 or the open-file limit, and how long a normal request takes
// among them (the median of 11). Targets: at most 4 KiB resident a
// connection, no thread a connection, a request in under 2 ms.
//
// Flood: the host under a hard open-file limit of 1,024 while another
// process holds 1,100 connections, half of them idle and half trickling a
// byte every 200 ms without ever ending their request, and re-opens each as
// soon as the host closes it. Once the flood has kept every place taken past
// the host's grace, 20 PMS requests go out 100 ms apart. Target: each
// answered in under 100 ms.
//
//   IdleConnections [--max N]
//
// Exits 1 when a target is missed.
#include "common/DateTime.h"
#include "common/Paths.h"
#include "common/StatusLines.h"
#include "common/TextCodec.h"
#include "device/MemberAdapter.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "settings/SysOption.h"
#include "support/LoadClient.h"
#include "support/LoopbackConnect.h"
#include "support/QuietStatusLines.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr long kIdleTarget = 10000;
constexpr long kMostKiBPerConnection = 4;
constexpr double kMostIdleRequestMs = 2;
constexpr rlim_t kFloodLimit = 1024;
constexpr int kFloodConnections = 1100;
constexpr double kMostFloodRequestMs = 100;

const std::string kRequest =
    std::string("<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag>"
                "</MemberRequest>") +
    '\0';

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

// A member-card host with its simulated device, logging in `dir`,
// listening on a port of its own; `answer` is what a normal request gets.
struct MemberHost {
    explicit MemberHost(const std::filesystem::path& dir)
        : services(Services(dir)), listener(services, memo) {
        listener.StartListener();
        port = listener.BoundPort();
        answer = bench::RoundTrip(port, kRequest);
    }

    static std::shared_ptr<THostServices> Services(const std::filesystem::path& dir) {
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
        return services;
    }

    std::shared_ptr<THostServices> services;
    bench::QuietStatusLines memo;
    TRequestListener listener;
    int port = 0;
    std::string answer;
};

// Lifts this process's open-file limit to the hard one.
rlim_t RaiseFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// How long each of `count` normal requests took, in order; a request not
// answered with `answer` counts as missing the target.
std::vector<double> TimeRequests(int port, const std::string& answer, int count,
                                 std::chrono::milliseconds pause) {
    std::vector<double> took;
    for (int i = 0; i < count; ++i) {
        const auto begun = std::chrono::steady_clock::now();
        const bool answered = bench::RoundTrip(port, kRequest) == answer;
        const Milliseconds elapsed = std::chrono::steady_clock::now() - begun;
        took.push_back(answered ? elapsed.count() : 1e9);
        std::this_thread::sleep_for(pause);
    }
    return took;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The other local process of the flood: it holds `count` connections to
// the port that comes through `control`, every other one trickling a byte
// every 200 ms, and re-opens each as soon as it is closed; it ends when
// `control` closes. Started before the bench has threads of its own.
class Flooder {
public:
    explicit Flooder(int count) : count_(count) {
        int fds[2];
        if (pipe(fds) != 0)
            std::exit(2);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[1]);
            Flood(fds[0]);
            _exit(0);
        }
        close(fds[0]);
        control_ = fds[1];
    }
    ~Flooder() { Stop(); }

    void Start(int port) {
        if (write(control_, &port, sizeof port) != sizeof port)
            std::exit(2);
    }
    void Stop() {
        if (control_ < 0)
            return;
        close(control_);
        control_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    void Flood(int control) {
        int port = 0;
        if (read(control, &port, sizeof port) != sizeof port)
            return;
        RaiseFileLimit();
        const int epollFd = epoll_create1(0);
        Watch(epollFd, control, -1);
        std::vector<int> fds(static_cast<size_t>(count_), -1);
        for (int i = 0; i < count_; ++i)
            Open(epollFd, port, fds, i);
        auto nextTrickle = std::chrono::steady_clock::now();
        for (;;) {
            epoll_event events[256];
            const int n = epoll_wait(epollFd, events, 256, 50);
            for (int e = 0; e < n; ++e) {
                const int i = static_cast<int>(events[e].data.u64) - 1;
                if (i < 0)
                    return; // the bench is done
                char discard[512];
                if (recv(fds[static_cast<size_t>(i)], discard, sizeof discard, MSG_DONTWAIT) <= 0)
                    Open(epollFd, port, fds, i); // closed by the host: at once again
            }
            if (std::chrono::steady_clock::now() >= nextTrickle) {
                for (size_t i = 1; i < fds.size(); i += 2)
                    send(fds[i], "<", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                nextTrickle += 200ms;
            }
        }
    }
    static void Watch(int epollFd, int fd, int index) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = static_cast<std::uint64_t>(index + 1);
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
    }
    static void Open(int epollFd, int port, std::vector<int>& fds, int i) {
        int& fd = fds[static_cast<size_t>(i)];
        if (fd >= 0)
            close(fd);
        fd = testing_support::LoopbackConnect(port);
        if (fd >= 0)
            Watch(epollFd, fd, i);
    }

    const int count_;
    pid_t pid_ = -1;
    int control_ = -1;
};

// Idle connections step by step, up to `most`; true when the targets hold
// at the last step.
bool MeasureIdle(const std::filesystem::path& dir, rlim_t fileLimit, long most) {
    MemberHost host(dir);
    TRequestListener& listener = host.listener;
    const int port = host.port;
    const std::string& answer = host.answer;

    std::printf("idle connections: open-file limit %lu; request timeout %d s\n\n",
                static_cast<unsigned long>(fileLimit),
                host.services->SysOption->RequestTimeoutSeconds);
    std::printf("| idle connections | threads | resident MiB | virtual MiB | resident bytes "
                "per connection | normal request ms (median of 11) |\n"
                "|---:|---:|---:|---:|---:|---:|\n");
    const long baseRss = StatusField("VmRSS");
    long baseThreads = -1; // with no idle connection
    std::vector<int> idle;
    bool met = true;
    for (long target : {0L, 1000L, 2000L, 4000L, 8000L, std::min(most, kIdleTarget)}) {
        if (target > most || (target > 0 && target <= static_cast<long>(idle.size())))
            continue;
        while (static_cast<long>(idle.size()) < target) {
            const int fd = testing_support::LoopbackConnect(port);
            if (fd < 0)
                break;
            idle.push_back(fd);
        }
        // Every connection accepted and waiting for its request.
        while (listener.ActiveConnections() < static_cast<int>(idle.size()))
            std::this_thread::sleep_for(20ms);
        const double requestMs = Median(TimeRequests(port, answer, 11, 10ms));
        const long rss = StatusField("VmRSS");
        const long threads = StatusField("Threads");
        if (baseThreads < 0)
            baseThreads = threads;
        const long perConnection =
            idle.empty() ? 0 : (rss - baseRss) * 1024 / static_cast<long>(idle.size());
        std::printf("| %zu | %ld | %.1f | %.0f | %s | %.3f |\n", idle.size(), threads, rss / 1024.0,
                    StatusField("VmSize") / 1024.0,
                    idle.empty() ? "-" : std::to_string(perConnection).c_str(), requestMs);
        met = threads == baseThreads && perConnection <= kMostKiBPerConnection * 1024 &&
              requestMs < kMostIdleRequestMs;
    }
    std::printf("\n%zu idle connections: no thread each, at most %ld KiB each, a request in "
                "under %.0f ms: %s\n",
                idle.size(), kMostKiBPerConnection, kMostIdleRequestMs, met ? "met" : "MISSED");
    for (const int fd : idle)
        close(fd);
    while (listener.ActiveConnections() > 0)
        std::this_thread::sleep_for(20ms);
    listener.StopListener();
    return met;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// PMS requests among a flood of connections under a hard limit of 1,024
// descriptors; true when each was answered in time.
bool MeasureFlood(const std::filesystem::path& dir, Flooder& flooder) {
    const rlimit low{kFloodLimit, kFloodLimit};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return false;
    MemberHost host(dir);
    TRequestListener& listener = host.listener;
    const int port = host.port;
    const std::string& answer = host.answer;

    flooder.Start(port);
    const auto begun = std::chrono::steady_clock::now();
    while (listener.ActiveConnections() < static_cast<int>(kFloodLimit - 64) &&
           std::chrono::steady_clock::now() - begun < 10s)
        std::this_thread::sleep_for(20ms);
    const int filled = listener.ActiveConnections();
    const Milliseconds filling = std::chrono::steady_clock::now() - begun;
    std::this_thread::sleep_for(TRequestListener::kCrowdedGrace + 1s);
    const std::vector<double> took = TimeRequests(port, answer, 20, 100ms);
    const long threads = StatusField("Threads");
    const int open = listener.ActiveConnections();
    flooder.Stop();
    listener.StopListener();

    const double worst = *std::max_element(took.begin(), took.end());
    const bool met = worst < kMostFloodRequestMs;
    const std::string log = ReadWhole(host.services->Log->FileName());
    std::printf("\nflood: hard open-file limit %lu, %d connections of another process held "
                "open and re-opened at once when closed\n",
                static_cast<unsigned long>(kFloodLimit), kFloodConnections);
    std::printf("every place taken (%d connections) %.1f s after the flood began; during it "
                "%d open, %ld threads\n",
                filled, filling.count() / 1000, open, threads);
    std::printf("20 PMS requests, 100 ms apart: median %.3f ms, worst %.3f ms (target < %.0f "
                "ms) %s\n",
                Median(took), worst, kMostFloodRequestMs, met ? "met" : "MISSED");
    const std::string marker = text::Utf8ToGbk("连接数已达上限");
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t lineStart = log.rfind('\n', at) + 1;
        std::printf("log: %s\n",
                    text::GbkToUtf8(log.substr(lineStart, log.find('\r', at) - lineStart)).c_str());
    }
    return met;
}

} // namespace

int main(int argc, char** argv) {
    // Forked while the bench has one thread.
    Flooder flooder(kFloodConnections);
    const rlim_t fileLimit = RaiseFileLimit();
    // Both ends live in this process: two descriptors a connection.
    long most = static_cast<long>(fileLimit / 2) - 100;
    if (argc == 3 && std::strcmp(argv[1], "--max") == 0)
        most = std::min(most, std::atol(argv[2]));

    const auto dir =
        std::filesystem::temp_directory_path() / ("idle-connections-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "idle");
    std::filesystem::create_directories(dir / "flood");
    const bool idleMet = MeasureIdle(dir / "idle", fileLimit, most);
    const bool floodMet = MeasureFlood(dir / "flood", flooder);
    std::filesystem::remove_all(dir);
    return idleMet && floodMet ? 0 : 1;
}
