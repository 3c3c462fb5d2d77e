// pms-load: drives a running interface host with many PMS clients at once
// and reports what came back. See kHelp.

#include "support/LoadClient.h"
#include "support/LoopbackConnect.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kHelp =
    R"(Usage: pms-load --port PORT [--clients N] [--requests N] [--request TEXT | --request-file FILE]
                [--invalid PERCENT] [--oversized PERCENT] [--abandoned PERCENT] [--seed N]
                [--expect TEXT]
Plays many PMS clients at once against an interface host on 127.0.0.1:PORT.
N clients (default 64) share the requests (default 1000), one connection
each, in a mix of kinds:
  valid      the request (default <MemberRequest type="ReadMemberCard"><RequestID/><Flag>1</Flag></MemberRequest>)
             and its NUL; an answer ending in one NUL must come back
  invalid    random bytes that are no XML, and a NUL; answered or not
  oversized  16385 bytes before the NUL; no answer may come back
  abandoned  half a request, then the client closes without its NUL
The mix is chosen per request from a seeded generator (default seed 1).
With --expect, a valid request passes only when its answer holds TEXT (say
<ResultCode>200</ResultCode>); without it, any answer passes.

Prints the counts of each kind, the answers and the failures, the rate and
the latency percentiles of the valid requests, then "N passed, N failed"
(valid requests answered as expected, and failures of any kind).
Exit status: 0 every valid request answered as expected and no oversized
one answered; 1 not so; 2 wrong usage.
)";

// kKinds is the number of kinds and sizes every array indexed by Kind; kValid must stay first,
// since the mix in main rolls only from kInvalid onward and valid takes whatever is left.
enum Kind { kValid, kInvalid, kOversized, kAbandoned, kKinds };
const char* const kKindNames[kKinds] = {"valid", "invalid", "oversized", "abandoned"};
// An oversized request is one byte past this, 16,385 'x' bytes, followed by its NUL.
constexpr size_t kMaxRequestBytes = 16384;

struct Options {
    int port = 0;
    int clients = 64;
    long requests = 1000;
    std::string request =
        "<MemberRequest type=\"ReadMemberCard\"><RequestID/><Flag>1</Flag></MemberRequest>";
    // percent[kValid] is never set: valid requests get whatever share the other three leave of
    // 100.
    int percent[kKinds] = {0, 0, 0, 0};
    unsigned seed = 1;
    std::string expect; // what a valid request's answer must hold
};

struct Outcome {
    bool connected = false;
    bool answered = false; // an answer ending in its NUL
    bool expected = false; // and holding what was expected
    // Measured from before the connect until after the close, so the connect and the host's close
    // are both included.
    double ms = 0;
};

// One exchange of `kind`; answers are read until the server closes.
Outcome Exchange(int port, Kind kind, const std::string& bytes, const std::string& expect) {
    Outcome outcome;
    const auto started = std::chrono::steady_clock::now();
    const int fd = testing_support::LoopbackConnect(port);
    if (fd < 0)
        return outcome;
    timeval timeout{60, 0}; // a host that hangs fails the request, not the run
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    outcome.connected = true;
    // send may take only part of the bytes, so the loop carries on from where the last call
    // stopped.
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break; // the host may close an oversized request early
        rest.remove_prefix(static_cast<size_t>(n));
    }
    // An abandoned request reads nothing and closes straight after its half request.
    if (kind != kAbandoned) {
        std::string answer;
        char buffer[4096];
        // Reads until the host closes, or until an error or the 60-second timeout makes recv
        // return -1.
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<size_t>(n));
        // Only one NUL is allowed, and it must be the last byte: "abc\0" counts as answered, while
        // "a\0b\0" and "abc" do not.
        outcome.answered =
            !answer.empty() && answer.back() == '\0' && answer.find('\0') == answer.size() - 1;
        outcome.expected = outcome.answered && answer.find(expect) != std::string::npos;
    }
    close(fd);
    outcome.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    return outcome;
}

std::string BytesFor(Kind kind, const std::string& request, std::mt19937& random) {
    switch (kind) {
    case kValid:
        return request + '\0';
    case kInvalid: {
        // A body of 1 to 200 bytes, each from 1 to 255, so no NUL can appear before the
        // terminating one; with the '<' the message is 2 to 201 bytes plus its NUL.
        std::string junk(1 + random() % 200, ' ');
        for (char& c : junk)
            c = static_cast<char>(1 + random() % 255); // no NUL inside
        return '<' + junk + '\0';
    }
    case kOversized:
        return std::string(kMaxRequestBytes + 1, 'x') + '\0';
    default:
        // Half the request, rounded down and without a NUL: an 81-byte request sends 40 bytes.
        return request.substr(0, request.size() / 2);
    }
}

// Every option except --help takes the next argument as its value; an unknown name or a missing
// value makes the parse fail, and --help prints the help and exits 0.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--port")
            options.port = std::atoi(value.c_str());
        else if (name == "--clients")
            options.clients = std::atoi(value.c_str());
        else if (name == "--requests")
            options.requests = std::atol(value.c_str());
        else if (name == "--request")
            options.request = value;
        else if (name == "--request-file") {
            std::ifstream in(value, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            // A file that cannot be opened leaves the stream failed, and the parse fails.
            if (!in)
                return false;
            options.request = content.str();
        } else if (name == "--invalid")
            options.percent[kInvalid] = std::atoi(value.c_str());
        else if (name == "--oversized")
            options.percent[kOversized] = std::atoi(value.c_str());
        else if (name == "--abandoned")
            options.percent[kAbandoned] = std::atoi(value.c_str());
        else if (name == "--seed")
            options.seed = static_cast<unsigned>(std::atoi(value.c_str()));
        else if (name == "--expect")
            options.expect = value;
        else
            return false;
    }
    const int others =
        options.percent[kInvalid] + options.percent[kOversized] + options.percent[kAbandoned];
    // atoi gives 0 for a value that is not a number, so a bad port, client count or request count
    // fails here; the three percentages together may not go above 100.
    return options.port > 0 && options.clients > 0 && options.requests > 0 && others <= 100;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    // The mix is fixed before the clients start, so a seed repeats a run.
    std::mt19937 random(options.seed);
    std::vector<Kind> kinds(static_cast<size_t>(options.requests));
    long counts[kKinds] = {};
    for (Kind& kind : kinds) {
        // roll is 0 to 99 and is checked against running sums: with --invalid 10 --oversized 5,
        // rolls 0–9 are invalid, 10–14 oversized, and 15–99 valid.
        const int roll = static_cast<int>(random() % 100);
        int bound = 0;
        kind = kValid;
        for (int k = kInvalid; k < kKinds; ++k) {
            bound += options.percent[k];
            if (roll < bound) {
                kind = static_cast<Kind>(k);
                break;
            }
        }
        ++counts[kind];
    }

    // Shared counter of the next request; each client claims indexes until they run out, so faster
    // clients handle more requests.
    std::atomic<long> next = 0;
    std::mutex mutex;
    long answered[kKinds] = {};
    long unexpected = 0; // valid requests answered otherwise than expected
    long refused = 0;
    bench::LoadResult valid; // latencies of the answered valid requests
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < options.clients; ++c) {
        clients.emplace_back([&, c] {
            // Each client has its own generator, seeded from the seed and its number, so no
            // generator is shared across threads; which invalid bytes a given request gets still
            // depends on which client claims it.
            std::mt19937 own(options.seed * 7919u + static_cast<unsigned>(c));
            for (long i; (i = next++) < options.requests;) {
                const Kind kind = kinds[static_cast<size_t>(i)];
                const Outcome outcome = Exchange(
                    options.port, kind, BytesFor(kind, options.request, own), options.expect);
                // The counters and the latency list are shared by every client, so each update
                // happens under the lock.
                std::lock_guard lock(mutex);
                if (!outcome.connected)
                    ++refused;
                if (outcome.answered)
                    ++answered[kind];
                if (kind == kValid && outcome.answered)
                    valid.latenciesMs.push_back(outcome.ms);
                if (kind == kValid && outcome.answered && !outcome.expected)
                    ++unexpected;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    for (int k = 0; k < kKinds; ++k)
        std::printf("%-10s %8ld sent %8ld answered\n", kKindNames[k], counts[k], answered[k]);
    const long unanswered = counts[kValid] - answered[kValid];
    std::printf("connections refused %ld, valid requests unanswered %ld, answered otherwise than "
                "expected %ld, oversized answered %ld\n",
                refused, unanswered, unexpected, answered[kOversized]);
    // The rate counts requests of every kind over the whole run, including the wait for the
    // slowest client.
    std::printf("%ld requests from %d clients in %.2f s: %.0f requests/s\n", options.requests,
                options.clients, seconds, static_cast<double>(options.requests) / seconds);
    // Only answered valid requests are in these percentiles; p100 is the slowest.
    std::printf("valid latency ms: p50 %.2f  p90 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n",
                valid.Percentile(50), valid.Percentile(90), valid.Percentile(99),
                valid.Percentile(99.9), valid.Percentile(100));
    // Any answered oversized request counts as a failure, as does every refused connection,
    // whatever its kind.
    const long failed = unanswered + unexpected + refused + answered[kOversized];
    // Passed means valid requests that were answered and also held the expected text.
    std::printf("%ld passed, %ld failed\n", answered[kValid] - unexpected, failed);
    return failed == 0 ? 0 : 1;
}
