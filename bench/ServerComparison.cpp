// The host against two minimal yardstick servers, side by side in one run:
// member-card mode (simulated device) and police mode (simulated scanner),
// a thread-per-connection server and a single-threaded epoll server, each
// under 1, 8 and 64 PMS clients that send one job per connection back to
// back. Prints requests per second, p50/p99 latency and the host's ratios.
//
//   ServerComparison [--seconds N] [--rounds N] [--clients N]
//
// Each cell runs `rounds` times for N seconds, the servers taking turns, so
// a neighbour's load on a shared machine falls on all of them alike.
#include "common/DateTime.h"
#include "common/Paths.h"
#include "common/TextCodec.h"
#include "devices/SimMember.h"
#include "host/RequestListener.h"
#include "log/LogFile.h"
#include "police/CorvanePolice.h"
#include "settings/Option.h"
#include "settings/SysOption.h"
#include "support/LoadClient.h"
#include "support/QuietStatusLines.h"
#include "support/ReferenceServers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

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

} // namespace

int main(int argc, char** argv) {
    int seconds = 2;
    int rounds = 3;
    std::vector<int> loads = {1, 8, 64};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--clients") == 0)
            loads = {std::atoi(argv[i + 1])};
    }
    const auto slice = std::chrono::milliseconds(seconds * 1000);

    const std::string exeDir = paths::ExecutableDir();
    const auto dir =
        std::filesystem::temp_directory_path() / ("server-comparison-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir); // the scanner library writes wz.txt here
    setenv("TERMB_SIM_CARD", (exeDir + "sample-card.wz").c_str(), 1);

    Host member(dir, imMember, [](THostServices& services) {
        services.Member = std::make_shared<TSimMember>();
        services.Member->WriteCard("100001", "", "", "", 0);
    });
    Host police(dir, imPolice, [&](THostServices& services) {
        services.Police =
            std::make_shared<TCorvanePolice>(services.Option, services.Log, exeDir + "libtermb.so");
    });
    const std::string memberRequest =
        Wire("<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag></MemberRequest>");
    const std::string policeRequest = Wire("<PoliceRequest/>");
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
    };

    std::printf(
        "| server | clients | req/s | p50 ms | p99 ms | CPU µs/req | "
        "vs thread-per-connection | vs epoll |\n|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::map<std::pair<std::string, int>, bench::LoadResult> results;
    long memberJobs = 0;
    std::vector<double> cardReads;
    for (const int clients : loads) {
        for (int round = 0; round < rounds; ++round)
            for (const Subject& subject : subjects) {
                const bench::LoadResult result =
                    bench::RunLoad(subject.port, subject.request, subject.answer, clients, slice);
                results[{subject.name, clients}].Add(result);
                if (subject.port == member.Port())
                    memberJobs += result.answered + result.failed;
                // The device alone, right after the police cell, under the
                // same neighbours' load.
                if (subject.port == police.Port() && clients == 8)
                    cardReads.push_back(CardReadsPerSecond(*police.Services().Police, slice));
            }
        const double threadRate = results[{subjects[0].name, clients}].RequestsPerSecond();
        const double epollRate = results[{subjects[1].name, clients}].RequestsPerSecond();
        for (const Subject& subject : subjects) {
            const bench::LoadResult& r = results[{subject.name, clients}];
            std::printf("| %s | %d | %.0f | %.3f | %.3f | %.0f | %.2f | %.2f |%s\n",
                        subject.name.c_str(), clients, r.RequestsPerSecond(), r.Percentile(50),
                        r.Percentile(99), r.CpuMicrosecondsPerRequest(),
                        r.RequestsPerSecond() / threadRate, r.RequestsPerSecond() / epollRate,
                        r.failed ? (" " + std::to_string(r.failed) + " failed").c_str() : "");
        }
    }

    const auto ran = [&](int clients) { return results.count({subjects[0].name, clients}) != 0; };
    if (ran(8)) {
        const double memberRatio = results[{subjects[2].name, 8}].RequestsPerSecond() /
                                   results[{subjects[0].name, 8}].RequestsPerSecond();
        const double cardReadRate =
            std::accumulate(cardReads.begin(), cardReads.end(), 0.0) / cardReads.size();
        std::printf("\nmember card, 8 clients: %.2f x thread-per-connection (target >= 1.20) %s\n",
                    memberRatio, memberRatio >= 1.2 ? "met" : "MISSED");
        std::printf("police, 8 clients: %.0f req/s against %.0f card reads/s alone: %.2f\n",
                    results[{subjects[3].name, 8}].RequestsPerSecond(), cardReadRate,
                    results[{subjects[3].name, 8}].RequestsPerSecond() / cardReadRate);
    }
    if (ran(1)) {
        const double loneRatio = results[{subjects[2].name, 1}].Percentile(99) /
                                 results[{subjects[0].name, 1}].Percentile(99);
        std::printf("member card, lone request p99: %.2f x thread-per-connection (target <= 1.30) "
                    "%s\n",
                    loneRatio, loneRatio <= 1.3 ? "met" : "MISSED");
    }

    const std::string log = ReadWhole(member.Services().Log->FileName());
    const size_t received = Count(log, text::Utf8ToGbk("收到消息: "));
    const size_t read = Count(log, text::Utf8ToGbk("读卡成功"));
    std::printf("member-card log: %zu requests, %zu outcomes for %ld jobs (+1 sample) %s\n",
                received, read, memberJobs,
                received == read && received == static_cast<size_t>(memberJobs) + 1 ? "complete"
                                                                                    : "INCOMPLETE");
    std::filesystem::current_path(exeDir);
    std::filesystem::remove_all(dir);
    return 0;
}
