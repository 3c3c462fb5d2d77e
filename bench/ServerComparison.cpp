// The host against two minimal yardstick servers, side by side in one run:
// member-card mode (simulated device) and police mode (simulated scanner),
// a thread-per-connection server and a single-threaded epoll server, each
// under 1, 8 and 64 PMS clients that send one job per connection back to
// back. Prints requests per second, p50/p99 latency, the server's processor
// time per request and the host's ratios, then the floor of a member-card
// request (the handler's own work without the network, measured in a loop,
// plus the epoll server's cost per request) and the host's cost against it;
// exits 1 when a target is missed or the member-card log lacks an entry.
//
//   ServerComparison [--seconds S] [--rounds N] [--clients N]
//
// Each cell runs `rounds` times for S seconds (default 1 s, 7 rounds) after
// an unmeasured warm-up, the servers taking turns, so that a neighbour's
// load on a shared machine falls on all of them alike. Rates and ratios are
// the medians of the rounds; latencies are taken over all rounds.
#include "common/Connection.h"
#include "common/DateTime.h"
#include "common/MessageHandler.h"
#include "common/Paths.h"
#include "common/TextCodec.h"
#include "device/MemberAdapter.h"
#include "host/HandlerFactory.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "police/CorvanePolice.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/LoadClient.h"
#include "support/QuietStatusLines.h"
#include "support/ReferenceServers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

enum { kThreads, kEpoll, kMember, kPolice, kInvalid };

struct Subject {
    std::string name;
    int port;
    std::string request;
    std::string answer;
};

std::string Wire(std::string_view text) {
    return std::string(text) + '\0';
}

// A host of one mode in `dir`, with its log there.
class Host {
public:
    Host(const std::filesystem::path& dir, EInterfaceMode mode,
         const std::function<void(THostServices&)>& devices) {
        auto services = std::make_shared<THostServices>();
        services->Clock = std::make_shared<TSystemClock>();
        services->Log = std::make_shared<TLogFile>((dir / (std::to_string(mode) + ".LOG")).string(),
                                                   services->Clock);
        services->SysOption = std::make_shared<TSysOption>((dir / "Option.ini").string());
        services->SysOption->Load();
        services->SysOption->MemberPortNo = 0;
        services->SysOption->PolicePortNo = 0;
        services->Option = std::make_shared<TOption>((dir / "Option.ini").string());
        services->Option->Load();
        services->InterfaceMode = mode;
        devices(*services);
        services_ = services;
        listener_ = std::make_unique<TRequestListener>(services, memo_);
        listener_->StartListener();
    }
    ~Host() { listener_->StopListener(); }
    int Port() const { return listener_->BoundPort(); }
    const THostServices& Services() const { return *services_; }

private:
    bench::QuietStatusLines memo_;
    std::shared_ptr<THostServices> services_;
    std::unique_ptr<TRequestListener> listener_;
};

size_t Count(const std::string& haystack, const std::string& needle) {
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + needle.size()))
        ++count;
    return count;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

double CardReadsPerSecond(TBasePolice& police, std::chrono::milliseconds duration) {
    const auto start = std::chrono::steady_clock::now();
    long reads = 0;
    while (std::chrono::steady_clock::now() - start < duration) {
        police.ReadGuest();
        ++reads;
    }
    return reads / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One server under one load: every round's result, and all of them pooled.
struct Cell {
    std::vector<bench::LoadResult> rounds;
    bench::LoadResult total;

    void Add(bench::LoadResult result) {
        total.Add(result);
        rounds.push_back(std::move(result));
    }
    double MedianRate() const {
        std::vector<double> rates;
        for (const bench::LoadResult& round : rounds)
            rates.push_back(round.RequestsPerSecond());
        return Median(rates);
    }
    // The median of the rounds' ratios: the two cells of one round ran
    // seconds apart, under much the same neighbours' load.
    double MedianRatio(const Cell& other) const {
        std::vector<double> ratios;
        for (size_t i = 0; i < rounds.size() && i < other.rounds.size(); ++i)
            ratios.push_back(rounds[i].RequestsPerSecond() / other.rounds[i].RequestsPerSecond());
        return Median(ratios);
    }
};

class DiscardingConnection final : public TConnection {
public:
    bool Write(std::string_view) override { return true; }
};

// The handler's own work for one member-card request, without the network:
// the handler made, the request decoded and parsed, the simulated card read,
// both log entries written (to a log of its own). The process's processor
// time per request while `threads` threads each run it in a loop for
// `duration`, and the servers idle. One thread gives the floor; several
// show what handlers running at once cost each other (they take turns at
// the device and at the log).
double HandlerMicroseconds(const THostServices& host, const std::filesystem::path& dir,
                           std::string_view wireRequest, std::chrono::milliseconds duration,
                           int threads) {
    THostServices services = host;
    services.Log = std::make_shared<TLogFile>((dir / "handler-alone.LOG").string(), host.Clock);
    const std::string_view request = wireRequest.substr(0, wireRequest.find('\0'));
    const auto start = std::chrono::steady_clock::now();
    const auto cpuAtStart = bench::ProcessCpu();
    std::atomic<long> requests = 0;
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i)
        running.emplace_back([&] {
            bench::QuietStatusLines memo;
            DiscardingConnection connection;
            while (std::chrono::steady_clock::now() - start < duration) {
                const auto handler = CreateMessageHandler(services, memo);
                try {
                    handler->HandleMessage(connection, text::DecodeUtf8Request(request));
                } catch (const std::exception&) {
                    // An invalid request: the listener would report it.
                }
                ++requests;
            }
        });
    for (std::thread& thread : running)
        thread.join();
    return (bench::ProcessCpu() - cpuAtStart).count() * 1e6 / static_cast<double>(requests);
}

// What handing work to a thread that waits for it costs, as the listener
// hands each request read whole to a handler thread: two threads pass a turn
// back and forth for `duration`; the process's processor time per pass.
double HandOverMicroseconds(std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable changed;
    bool callersTurn = true, over = false;
    long passes = 0;
    const auto cpuAtStart = bench::ProcessCpu();
    std::thread other([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !callersTurn || over; });
            if (over)
                return;
            callersTurn = true;
            ++passes;
            changed.notify_one();
        }
    });
    {
        std::unique_lock lock(mutex);
        for (const auto end = std::chrono::steady_clock::now() + duration;
             std::chrono::steady_clock::now() < end;) {
            callersTurn = false;
            ++passes;
            changed.notify_one();
            changed.wait(lock, [&] { return callersTurn; });
        }
        over = true;
        changed.notify_one();
    }
    other.join();
    return (bench::ProcessCpu() - cpuAtStart).count() * 1e6 / static_cast<double>(passes);
}

// What a member-card request cannot cost the host less than at this load:
// the handler's own work plus the epoll server's cost per request.
double Floor(const std::vector<Cell>& cell, double handlerMicroseconds) {
    return handlerMicroseconds + cell[kEpoll].total.ServerCpuMicrosecondsPerRequest();
}

// The host's member-card cost against the floor (the handler's own work plus
// the epoll server's cost per request at the same load) at 8 and 64 clients,
// and its rate against the epoll server's at 8. False when a target is
// missed.
bool CheckFloor(const std::map<int, std::vector<Cell>>& cells, double handlerMicroseconds) {
    constexpr double kMostOverFloor = 1.25;
    constexpr double kLeastOfEpollRate = 0.8;
    bool met = true;
    std::printf("\nfloor of a member-card request: the handler's own work %.1f µs (decode, "
                "parse, simulated card read, two log entries) + the epoll server's cost\n",
                handlerMicroseconds);
    for (const int clients : {8, 64}) {
        const auto it = cells.find(clients);
        if (it == cells.end())
            continue;
        const double network = it->second[kEpoll].total.ServerCpuMicrosecondsPerRequest();
        const double host = it->second[kMember].total.ServerCpuMicrosecondsPerRequest();
        const double floor = Floor(it->second, handlerMicroseconds);
        const bool ok = host <= kMostOverFloor * floor;
        met = met && ok;
        std::printf("member card, %d clients: server CPU %.1f µs/req against the floor %.1f + "
                    "%.1f = %.1f µs: %.2f x (target <= %.2f) %s\n",
                    clients, host, handlerMicroseconds, network, floor, host / floor,
                    kMostOverFloor, ok ? "met" : "MISSED");
    }
    if (const auto it = cells.find(8); it != cells.end()) {
        const double ratio = it->second[kMember].MedianRatio(it->second[kEpoll]);
        const bool ok = ratio >= kLeastOfEpollRate;
        met = met && ok;
        std::printf("member card, 8 clients: %.2f x the epoll server's req/s (target >= %.2f) "
                    "%s\n",
                    ratio, kLeastOfEpollRate, ok ? "met" : "MISSED");
    }
    return met;
}

// A request's whole processor time: the client's, the server's and the
// device processes'.
double WholeCpu(const bench::LoadResult& r) {
    return r.PerRequest(r.clientCpu) + r.ServerCpuMicrosecondsPerRequest() +
           r.PerRequest(r.childrenCpu);
}

// Where each request's processor time went, and how busy the processors
// were. The clients and the device process share the processors with the
// server, so a rate follows a request's whole processor time: at the epoll
// server's processors busy, a host that cost no more than its floor would
// reach the rate printed last.
void PrintWholeCost(const std::vector<Subject>& subjects, const std::vector<Cell>& cell,
                    int clients, double handlerMicroseconds) {
    std::printf("\nprocessor time per request, %d clients, µs: client + server + device "
                "processes = whole; processors busy (of %ld)\n",
                clients, sysconf(_SC_NPROCESSORS_ONLN));
    for (size_t s = 0; s < subjects.size(); ++s) {
        const bench::LoadResult& r = cell[s].total;
        std::printf("%s: %.1f + %.1f + %.1f = %.1f; %.2f\n", subjects[s].name.c_str(),
                    r.PerRequest(r.clientCpu), r.ServerCpuMicrosecondsPerRequest(),
                    r.PerRequest(r.childrenCpu), WholeCpu(r),
                    r.machineBusy.count() / r.elapsed.count());
    }
    const bench::LoadResult& epoll = cell[kEpoll].total;
    const bench::LoadResult& member = cell[kMember].total;
    const double atFloor = member.PerRequest(member.clientCpu) + Floor(cell, handlerMicroseconds) +
                           member.PerRequest(member.childrenCpu);
    std::printf("a host at its floor, member card: %.1f µs whole, at most %.2f x the epoll "
                "server's req/s here\n",
                atFloor, WholeCpu(epoll) / atFloor);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 1;
    int rounds = 7;
    std::vector<int> loads = {1, 8, 64};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--clients") == 0)
            loads = {std::atoi(argv[i + 1])};
    }
    const auto slice = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    // Each cell first runs unmeasured: threads started, files and caches warm.
    const auto warmUp = std::min(slice / 4, std::chrono::milliseconds(250));

    const std::string exeDir = paths::ExecutableDir();
    const auto dir =
        std::filesystem::temp_directory_path() / ("server-comparison-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir); // the scanner library writes wz.txt here
    setenv("TERMB_SIM_CARD", (exeDir + "sample-card.wz").c_str(), 1);

    Host member(dir, imMember, [&](THostServices& services) {
        auto device =
            std::make_shared<TAdapterDevice>(TMemberAdapter::Kind(), exeDir + "libmembercard.so",
                                             services.SysOption->FileName, services.Log);
        services.Member = std::make_shared<TMemberAdapter>(device, nullptr);
        services.Member->WriteCard("100001", "", "", "", 0);
    });
    Host police(dir, imPolice, [&](THostServices& services) {
        services.Police =
            std::make_shared<TCorvanePolice>(services.Option, services.Log, exeDir + "libtermb.so");
    });
    const std::string memberRequest =
        Wire("<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag></MemberRequest>");
    const std::string policeRequest = Wire("<PoliceRequest/>");
    // Logged and left unanswered: the listener's own cost with the least a
    // handler does.
    const std::string invalidRequest = Wire("no request");
    const std::string memberAnswer = bench::RoundTrip(member.Port(), memberRequest);
    const std::string policeAnswer = bench::RoundTrip(police.Port(), policeRequest);
    // The yardsticks answer the same bytes.
    auto threads =
        bench::StartThreadPerConnectionServer(memberAnswer.substr(0, memberAnswer.size() - 1));
    auto epoll = bench::StartEpollServer(memberAnswer.substr(0, memberAnswer.size() - 1));

    const std::vector<Subject> subjects = {
        {"thread-per-connection", threads->Port(), memberRequest, memberAnswer},
        {"epoll", epoll->Port(), memberRequest, memberAnswer},
        {"host, member card", member.Port(), memberRequest, memberAnswer},
        {"host, police", police.Port(), policeRequest, policeAnswer},
        {"host, member card, invalid request", member.Port(), invalidRequest,
         bench::RoundTrip(member.Port(), invalidRequest)},
    };

    std::printf("| server | clients | req/s | p50 ms | p99 ms | server CPU µs/req | "
                "vs thread-per-connection | vs epoll |\n"
                "|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::map<int, std::vector<Cell>> cells; // by clients, one per subject
    long memberJobs = 0;
    long invalidJobs = 1; // the one that took its answer
    std::vector<double> cardReads;
    std::vector<double> handlerAlone;
    std::vector<double> handlersAtOnce; // by as many threads as clients
    std::vector<double> invalidAlone;
    std::vector<double> handOvers;
    for (const int clients : loads) {
        std::vector<Cell>& cell = cells[clients];
        cell.resize(subjects.size());
        for (int round = 0; round < rounds; ++round) {
            // The servers take turns, each round starting with another one,
            // so that a neighbour's load falls on all of them alike.
            for (size_t k = 0; k < subjects.size(); ++k) {
                const size_t s = (k + static_cast<size_t>(round)) % subjects.size();
                const Subject& subject = subjects[s];
                const bench::LoadResult warm =
                    bench::RunLoad(subject.port, subject.request, subject.answer, clients, warmUp);
                const bench::LoadResult result =
                    bench::RunLoad(subject.port, subject.request, subject.answer, clients, slice);
                cell[s].Add(result);
                const long jobs = warm.answered + warm.failed + result.answered + result.failed;
                if (s == kMember)
                    memberJobs += jobs;
                if (s == kInvalid)
                    invalidJobs += jobs;
                // The handler alone, right after the member-card cell.
                if (s == kMember && clients == 8) {
                    handlerAlone.push_back(
                        HandlerMicroseconds(member.Services(), dir, memberRequest, slice, 1));
                    handlersAtOnce.push_back(
                        HandlerMicroseconds(member.Services(), dir, memberRequest, slice, clients));
                    invalidAlone.push_back(
                        HandlerMicroseconds(member.Services(), dir, invalidRequest, slice, 1));
                    handOvers.push_back(HandOverMicroseconds(slice));
                }
                // The device alone, right after the police cell, under the
                // same neighbours' load.
                if (s == kPolice && clients == 8)
                    cardReads.push_back(CardReadsPerSecond(*police.Services().Police, slice));
            }
        }
        for (size_t s = 0; s < subjects.size(); ++s) {
            const bench::LoadResult& r = cell[s].total;
            std::printf("| %s | %d | %.0f | %.3f | %.3f | %.0f | %.2f | %.2f |%s\n",
                        subjects[s].name.c_str(), clients, cell[s].MedianRate(), r.Percentile(50),
                        r.Percentile(99), r.ServerCpuMicrosecondsPerRequest(),
                        cell[s].MedianRatio(cell[kThreads]), cell[s].MedianRatio(cell[kEpoll]),
                        r.failed ? (" " + std::to_string(r.failed) + " failed").c_str() : "");
        }
    }

    bool met = true;
    if (cells.count(8)) {
        const std::vector<Cell>& cell = cells[8];
        const double memberRatio = cell[kMember].MedianRatio(cell[kThreads]);
        met = met && memberRatio >= 1.2;
        std::printf("\nmember card, 8 clients: %.2f x thread-per-connection (target >= 1.20) %s\n",
                    memberRatio, memberRatio >= 1.2 ? "met" : "MISSED");
        const double policeRate = cell[kPolice].MedianRate();
        const double cardReadRate = Median(cardReads);
        std::printf("police, 8 clients: %.0f req/s against %.0f card reads/s alone: %.2f\n",
                    policeRate, cardReadRate, policeRate / cardReadRate);
    }
    if (cells.count(1)) {
        const std::vector<Cell>& cell = cells[1];
        const double loneRatio =
            cell[kMember].total.Percentile(99) / cell[kThreads].total.Percentile(99);
        met = met && loneRatio <= 1.3;
        std::printf("member card, lone request p99: %.2f x thread-per-connection (target <= 1.30) "
                    "%s\n",
                    loneRatio, loneRatio <= 1.3 ? "met" : "MISSED");
    }

    if (!handlerAlone.empty()) {
        met = CheckFloor(cells, Median(handlerAlone)) && met;
        std::printf("the handler's own work with 8 threads running it at once: %.1f µs/req\n",
                    Median(handlersAtOnce));
        const Cell& invalid = cells[8][kInvalid];
        const double invalidHandler = Median(invalidAlone);
        const double invalidHost = invalid.total.ServerCpuMicrosecondsPerRequest();
        std::printf("invalid request, 8 clients: server CPU %.1f µs/req, of which the handler "
                    "alone %.1f: the listener's own cost %.1f µs against the epoll server's "
                    "%.1f\n",
                    invalidHost, invalidHandler, invalidHost - invalidHandler,
                    cells[8][kEpoll].total.ServerCpuMicrosecondsPerRequest());
        std::printf("one hand-over to a waiting thread, as the listener makes for each request: "
                    "%.1f µs\n",
                    Median(handOvers));
        PrintWholeCost(subjects, cells[8], 8, Median(handlerAlone));
    }

    const std::string log = ReadWhole(member.Services().Log->FileName());
    const size_t received = Count(log, text::Utf8ToGbk("收到消息: "));
    const size_t read = Count(log, text::Utf8ToGbk("读卡成功"));
    const bool complete = read == static_cast<size_t>(memberJobs) + 1 &&
                          received == read + static_cast<size_t>(invalidJobs);
    std::printf("member-card log: %zu requests, %zu outcomes for %ld jobs (+1 sample) and %ld "
                "invalid requests %s\n",
                received, read, memberJobs, invalidJobs, complete ? "complete" : "INCOMPLETE");
    std::filesystem::current_path(exeDir);
    std::filesystem::remove_all(dir);
    return met && complete ? 0 : 1;
}
