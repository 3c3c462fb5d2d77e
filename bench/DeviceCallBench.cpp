// What a device process costs: the latency one member-card read adds over
// the same read made in the host's own process (p50/p99 of many), the
// memory of one idle device process, and the time from a device process's
// crash to the next call that succeeds (the crashed call detected, a fresh
// process started, the adapter loaded and given its settings, the call
// made). Runs the simulated member-card adapter beside the program.
//   DeviceCallBench [calls]   (default 20000)
#include "common/Paths.h"
#include "device/AdapterService.h"
#include "device/MemberAdapter.h"
#include "log/LogFile.h"
#include "support/LivingChildren.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration duration) {
    return std::chrono::duration<double, std::micro>(duration).count();
}

// p50 and p99 of `samples`, in microseconds.
void Report(const char* what, std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    std::printf("%-34s p50 %8.1f us   p99 %8.1f us\n", what, samples[samples.size() / 2],
                samples[samples.size() * 99 / 100]);
}

// The one device process this program started.
pid_t DeviceProcess() {
    const std::vector<pid_t> children = testing_support::LivingChildren();
    return children.empty() ? -1 : children.front();
}

std::string Status(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(key + ":"))
            return line.substr(key.size() + 1);
    return "?";
}

TDeviceMessage ReadRequest() {
    return TDeviceMessage().Add("ReadMember").Add(1).Add(-1);
}

} // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::string library = paths::ExecutableDir() + "libmembercard.so";
    const auto dir =
        std::filesystem::temp_directory_path() / ("device-call-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto log =
        std::make_shared<TLogFile>((dir / "bench.LOG").string(), std::make_shared<TSystemClock>());

    // In the host's own process: the very work the device process does.
    TAdapterService inProcess;
    setvbuf(stdout, nullptr, _IONBF, 0);
    TDeviceMessage load;
    load.Add("Load").Add(library).Add(TMemberAdapter::Kind().Prefix);
    load.Add(static_cast<std::int64_t>(TMemberAdapter::Kind().Functions.size()));
    for (std::string_view function : TMemberAdapter::Kind().Functions)
        load.Add(function);
    inProcess.Handle(load);
    std::vector<double> local, remote;
    for (int i = 0; i < calls; ++i) {
        TDeviceMessage request = ReadRequest();
        const auto start = Clock::now();
        inProcess.Handle(request);
        local.push_back(Micros(Clock::now() - start));
    }

    auto device = std::make_shared<TAdapterDevice>(TMemberAdapter::Kind(), library,
                                                   (dir / "Option.ini").string(), log);
    TMemberAdapter member(device, nullptr);
    member.WriteCard("100001", "", "", "", 0); // a card to read
    std::string cardNo, password, expireDate, guestName, score;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        member.ReadCard(true, cardNo, password, expireDate, guestName, score, -1);
        remote.push_back(Micros(Clock::now() - start));
    }
    Report("member-card read, in process", local);
    Report("member-card read, device process", remote);
    std::sort(local.begin(), local.end());
    std::sort(remote.begin(), remote.end());
    std::printf("%-34s p50 %8.1f us   p99 %8.1f us\n", "added by the device process",
                remote[remote.size() / 2] - local[local.size() / 2],
                remote[remote.size() * 99 / 100] - local[local.size() * 99 / 100]);

    const pid_t pid = DeviceProcess();
    std::printf("idle device process: VmRSS%s, RssAnon%s\n", Status(pid, "VmRSS").c_str(),
                Status(pid, "RssAnon").c_str());

    std::vector<double> recoveries;
    for (int i = 0; i < 20; ++i) {
        // Not crashes in a row: each is followed by a call that succeeds.
        kill(DeviceProcess(), SIGKILL);
        const auto start = Clock::now();
        member.ReadCard(true, cardNo, password, expireDate, guestName, score, -1);
        for (int attempt = 0; attempt < 1000; ++attempt)
            if (member.ReadCard(true, cardNo, password, expireDate, guestName, score, -1))
                break;
        recoveries.push_back(Micros(Clock::now() - start));
    }
    Report("crash to the next successful call", recoveries);
    std::filesystem::remove_all(dir);
}
