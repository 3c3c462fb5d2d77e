#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// The processor time of the whole process so far, user and system.
std::chrono::duration<double> ProcessCpu();
// Of the living child processes, and of the whole machine (all processors).
std::chrono::duration<double> ChildrenCpu();
std::chrono::duration<double> MachineBusy();

// One PMS job: connect, send `request`, read until the server closes.
// Returns the bytes received (empty when the connection failed).
std::string RoundTrip(int port, std::string_view request);

struct LoadResult {
    long answered = 0; // answers equal to the expected bytes
    long failed = 0;   // anything else
    std::chrono::duration<double> elapsed{};
    // Processor time of the whole process (clients and server) meanwhile,
    // and of the client threads alone.
    std::chrono::duration<double> cpu{};
    std::chrono::duration<double> clientCpu{};
    // Processor time of this process's children (the device processes)
    // meanwhile, and of the whole machine.
    std::chrono::duration<double> childrenCpu{};
    std::chrono::duration<double> machineBusy{};
    std::vector<double> latenciesMs; // of the answered jobs

    double RequestsPerSecond() const { return answered / elapsed.count(); }
    // Microseconds of `time` per answered request.
    double PerRequest(std::chrono::duration<double> time) const {
        return time.count() * 1e6 / static_cast<double>(answered);
    }
    // What the server (and the kernel's work on its behalf while it ran)
    // took per answered request: the process's time less the clients'.
    double ServerCpuMicrosecondsPerRequest() const { return PerRequest(cpu - clientCpu); }
    // The p-th percentile (0..100) of the latencies, in milliseconds.
    double Percentile(double p) const;
    void Add(const LoadResult& more);
};

// `clients` threads run jobs back to back for `duration` (each finishes
// the job it has begun). The same client code serves for every server.
LoadResult RunLoad(int port, std::string_view request, std::string_view expectedAnswer, int clients,
                   std::chrono::milliseconds duration);

} // namespace bench
