/*
 * Measures how a loopback server performs under load: throughput, latency, and the processor time
 * of the process, the client threads, the living children and the whole machine. RunLoad starts
 * `clients` threads. Each thread repeats RoundTrip until a shared deadline and counts results in
 * its own LoadResult. It then merges that result into one shared total under a mutex. CPU counters
 * are read once before the load and once after all threads join, and the differences go into the
 * total.
 */
#include "support/LoadClient.h"

#include "support/LivingChildren.h"
#include "support/LoopbackConnect.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace bench {

std::chrono::duration<double> ProcessCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

std::chrono::duration<double> ChildrenCpu() {
    // The stat(5) fields 14 and 15: user and system time, in clock ticks.
    constexpr size_t kUserTime = 14 - 3, kSystemTime = 15 - 3;
    double ticks = 0;
    for (const pid_t child : testing_support::LivingChildren()) {
        const std::vector<std::string> fields = testing_support::StatFields(child);
        // A child whose stat line gives too few fields adds nothing, rather than being read out of
        // range.
        if (fields.size() > kSystemTime)
            ticks += std::stod(fields[kUserTime]) + std::stod(fields[kSystemTime]);
    }
    // Ticks become seconds through the clock-tick rate; for example, 250 ticks at 100 ticks a
    // second gives 2.5 s.
    return std::chrono::duration<double>(ticks / static_cast<double>(sysconf(_SC_CLK_TCK)));
}

std::chrono::duration<double> MachineBusy() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    // Only the first, all-processor line is read. Idle and iowait are read only to reach irq and
    // softirq, and they are left out of the busy sum.
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    return std::chrono::duration<double>((user + nice + system + irq + softirq) /
                                         static_cast<double>(sysconf(_SC_CLK_TCK)));
}

namespace {

// Counts only the calling thread's processor time, so each client thread measures itself.
std::chrono::duration<double> ThreadCpu() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::duration<double>(now.tv_sec + now.tv_nsec / 1e9);
}

} // namespace

std::string RoundTrip(int port, std::string_view request) {
    const int fd = testing_support::LoopbackConnect(port);
    if (fd < 0)
        return {};
    std::string answer;
    // A partial send leaves the answer empty, so the job counts as failed. After a full send,
    // reading goes on until the server closes or recv fails.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

double LoadResult::Percentile(double p) const {
    if (latenciesMs.empty())
        return 0;
    std::vector<double> sorted = latenciesMs;
    // Example: with 10 latencies, p = 90 gives index 9. With p = 100, the raw index is 10, which
    // is clamped to 9, the largest.
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p / 100 * sorted.size()));
    // nth_element works on the copy, so the method stays const and latenciesMs keeps its order.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(index), sorted.end());
    return sorted[index];
}

void LoadResult::Add(const LoadResult& more) {
    answered += more.answered;
    failed += more.failed;
    // RunLoad overwrites the summed elapsed after the joins, so the threads' zero elapsed values
    // do not affect it.
    elapsed += more.elapsed;
    cpu += more.cpu;
    clientCpu += more.clientCpu;
    childrenCpu += more.childrenCpu;
    machineBusy += more.machineBusy;
    latenciesMs.insert(latenciesMs.end(), more.latenciesMs.begin(), more.latenciesMs.end());
}

LoadResult RunLoad(int port, std::string_view request, std::string_view expectedAnswer, int clients,
                   std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    LoadResult total;
    std::mutex mutex;
    // Read from /proc outside the process's measured time.
    const auto childrenAtStart = ChildrenCpu();
    const auto machineAtStart = MachineBusy();
    const auto start = Clock::now();
    const auto end = start + duration;
    const auto cpuAtStart = ProcessCpu();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        // Captures by reference are valid because every thread is joined before total, mutex and
        // end go out of scope.
        threads.emplace_back([&] {
            LoadResult mine;
            const auto cpuBefore = ThreadCpu();
            // A job begun before the deadline still finishes, so the run can last one round trip
            // longer than `duration`.
            while (Clock::now() < end) {
                const auto begun = Clock::now();
                const std::string answer = RoundTrip(port, request);
                // The latency includes the connect as well as the send and the reads.
                const std::chrono::duration<double, std::milli> took = Clock::now() - begun;
                // A failed connect returns an empty answer, which counts as failed unless the
                // expected answer is empty too.
                if (answer == expectedAnswer) {
                    ++mine.answered;
                    mine.latenciesMs.push_back(took.count());
                } else {
                    ++mine.failed;
                }
            }
            mine.clientCpu = ThreadCpu() - cpuBefore;
            // The lock is taken only for the merge, so client threads do not contend during the
            // load.
            std::lock_guard lock(mutex);
            total.Add(mine);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Elapsed time is measured after the joins, so it includes the last jobs that ran past the
    // deadline.
    total.elapsed = Clock::now() - start;
    total.cpu = ProcessCpu() - cpuAtStart;
    total.childrenCpu = ChildrenCpu() - childrenAtStart;
    total.machineBusy = MachineBusy() - machineAtStart;
    return total;
}

} // namespace bench
