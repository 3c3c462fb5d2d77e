// pms-replay: plays the PMS's side of recorded transcripts again and tells
// where the interface server now answers otherwise.
//
// Every file is read and checked first; then each recorded request goes
// out in order on a connection of its own, and its answer is compared with
// the recorded one. See kHelp for options and exit statuses.

#include "args/ToolArguments.h"
#include "common/JsonLine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kHelp =
    R"(Usage: pms-replay [--host HOST] [--port PORT] [--ignore ELEMENT]...
                  [--pace recorded|fast] [--timeout SECONDS] FILE...
Plays the PMS's side of recorded transcripts (the yyyymmdd.jsonl files that
TranscriptDir= collects) to the interface server again: each recorded
request, in order, on a connection of its own, with its NUL; the answer up
to its NUL is compared with the recorded one.

Requests that never came in whole when recorded are not sent. An answer is
the same when its bytes are, after the text of every element named with
--ignore is left out of both answers.

Options:
  --host HOST          server address or name (default 127.0.0.1)
  --port PORT          server port (default: the recorded mode's usual port,
                       police 8885, door lock 8886, member card 8883)
  --ignore ELEMENT     leave out the text of <ELEMENT>...</ELEMENT> when
                       comparing (check-in times, card numbers); repeat it or
                       give names separated by commas
  --pace recorded|fast recorded: wait between requests as long as the PMS
                       did; fast: send each as soon as the one before is
                       answered (default fast)
  --timeout SECONDS    give up on an answer after this long; decimals allowed
                       (default 30)
  --help               show this help and exit

Output: one line per request answered otherwise, naming its file and line
and showing both answers as JSON strings, then a summary line:
"N same, M different, K unanswered" (unanswered: an answer was recorded
but none came).

Exit status:
  0  every answer the same
  1  some answer different or missing
  2  wrong usage or a file that is not a transcript (its file and line named)
)";

enum ExitStatus { kAllSame = 0, kDifferences = 1, kBadInput = 2 };

using Clock = std::chrono::steady_clock;

// An empty port makes each exchange use its mode's port from ModePorts.
struct Options {
    std::string host = "127.0.0.1";
    std::string port; // empty: by mode
    // Element names without angle brackets, one per entry once commas are split.
    std::vector<std::string> ignored;
    bool recordedPace = false;
    double timeoutSeconds = 30;
    std::vector<std::string> files;
};

// One recorded exchange that can be replayed.
struct Exchange {
    std::string where; // "FILE:LINE"
    std::string mode;
    double time = 0; // seconds, for the pace
    std::string request;
    // None when the recording held no answer; an exchange whose recorded and new answers are both
    // missing counts as the same.
    std::optional<std::string> answer;
    // Text of the entry's "outcome" member, shown where the recorded answer is missing.
    std::string outcome; // why none, when none
};

int UsageError(const std::string& message) {
    ShowUsageError("pms-replay", message);
    return kBadInput;
}

// The only modes a transcript may name, with their default ports; ReadTranscript rejects any other
// mode, so main's lookup always finds one.
const std::map<std::string, std::string>& ModePorts() {
    static const std::map<std::string, std::string> ports{
        {"police", "8885"}, {"doorlock", "8886"}, {"member", "8883"}};
    return ports;
}

// "yyyy-mm-dd hh:nn:ss.zzz" as seconds within a few days' reach; none when
// the text is not one.
std::optional<double> Seconds(const std::string& text) {
    // sscanf returns 7 only when nothing follows the milliseconds, because a trailing character
    // fills end and makes the count 8.
    int year, month, day, hour, minute, second, ms;
    char end;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d%c", &year, &month, &day, &hour,
                    &minute, &second, &ms, &end) != 7)
        return std::nullopt;
    // Days from a fixed origin: exact for the gaps between entries.
    const int y = year - (month <= 2);
    // Days count from 1 March of year 0, with years starting in March so leap days fall at a
    // year's end: 2024-02-29 gives y 2023, doy 365 and days 739250, and 2024-03-01 gives y 2024,
    // doy 0 and days 739251, one day later.
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The multiplication by 24.0 moves the sum into double before it reaches seconds, where a day
    // count near 739000 would no longer fit in int.
    return ((days * 24.0 + hour) * 60 + minute) * 60 + second + ms / 1000.0;
}

// A text member as bytes: its "...Bytes" companion when present.
std::optional<std::string> Bytes(const jsonline::TValues& values, const std::string& name,
                                 std::string& error) {
    // A missing member is an error, but a member present without text gives nullopt with no error;
    // ReadTranscript then treats a request as never received whole and an answer as none recorded.
    const auto text = values.find(name);
    if (text == values.end()) {
        error = "no \"" + name + "\"";
        return std::nullopt;
    }
    // When the hex companion has a value, it replaces the text member, so the exact bytes come
    // from the hex form.
    const auto bytes = values.find(name + "Bytes");
    if (bytes == values.end() || !bytes->second)
        return text->second;
    std::optional<std::string> exact = jsonline::FromHex(*bytes->second);
    if (!exact)
        error = "\"" + name + "Bytes\" is not hexadecimal";
    return exact;
}

// Reads the file's exchanges; false, with the file and line told, when it
// is not a transcript.
bool ReadTranscript(const std::string& file, std::vector<Exchange>& exchanges) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::cerr << "pms-replay: " << file << ": cannot open: " << std::strerror(errno) << "\n";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = file + ":" + std::to_string(number);
        // Blank lines are skipped but still counted, so the line numbers in messages match the
        // file.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::string error;
        const std::optional<jsonline::TValues> values = jsonline::ParseObject(line, error);
        Exchange exchange;
        exchange.where = where;
        std::optional<std::string> request;
        if (values) {
            const auto mode = values->find("mode");
            const auto time = values->find("time");
            std::optional<double> seconds;
            // Checks run in the order mode, time, request, answer, each only while no earlier one
            // failed, so error names just the first problem.
            if (mode == values->end() || !mode->second || !ModePorts().contains(*mode->second))
                error = "no known \"mode\"";
            else if (time == values->end() || !time->second || !(seconds = Seconds(*time->second)))
                error = "no \"time\" as yyyy-mm-dd hh:nn:ss.zzz";
            if (error.empty()) {
                exchange.mode = *mode->second;
                exchange.time = *seconds;
                request = Bytes(*values, "request", error);
            }
            if (error.empty())
                exchange.answer = Bytes(*values, "answer", error);
            if (const auto outcome = values->find("outcome");
                outcome != values->end() && outcome->second)
                exchange.outcome = *outcome->second;
        }
        // One bad entry rejects the whole file, and main then exits before sending anything.
        if (!error.empty()) {
            std::cerr << "pms-replay: " << where << ": not a transcript entry: " << error << "\n";
            return false;
        }
        if (!request)
            continue; // never came whole: nothing to send
        exchange.request = std::move(*request);
        exchanges.push_back(std::move(exchange));
    }
    if (in.bad()) {
        std::cerr << "pms-replay: " << file << ": cannot read: " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// The answer with the text of each ignored element left out.
std::string WithoutIgnored(std::string answer, const std::vector<std::string>& ignored) {
    for (const std::string& element : ignored) {
        const std::string open = "<" + element + ">";
        const std::string close = "</" + element + ">";
        // Only the text between the tags is removed; the tags stay. With t ignored,
        // "<t>12</t><t>34</t>" becomes "<t></t><t></t>". The next search starts one byte past the
        // open tag just handled.
        for (size_t at = answer.find(open); at != std::string::npos;
             at = answer.find(open, at + 1)) {
            const size_t begin = at + open.size();
            const size_t end = answer.find(close, begin);
            // An open tag with no close after it ends the work for this element; later elements
            // are still handled.
            if (end == std::string::npos)
                break;
            answer.erase(begin, end - begin);
        }
    }
    return answer;
}

// Milliseconds left until `end` for poll().
int PollMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    // Zero once the end has passed, so poll returns at once and Ask reports a time-out; a positive
    // count is never more than 60000.
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 60000));
}

// Sends the request with its NUL on a connection of its own; the answer
// before its NUL, or none with `why` set.
std::optional<std::string> Ask(const std::string& host, const std::string& port,
                               const std::string& request, double timeoutSeconds,
                               std::string& why) {
    // The end is fixed before the lookup and connect, so time spent on them shortens the wait for
    // the answer.
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(timeoutSeconds));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        why = std::string("cannot connect: ") + ::gai_strerror(rc);
        return std::nullopt;
    }
    int fd = -1;
    // Addresses are tried in the order getaddrinfo gives until one connects; why keeps the last
    // connect failure.
    for (addrinfo* ai = list; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd >= 0 && ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            why = std::string("cannot connect: ") + std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0)
        return std::nullopt;
    const std::string out = request + std::string(1, '\0');
    size_t sent = 0;
    std::string received;
    std::optional<std::string> answer;
    while (!answer) {
        // POLLOUT is asked for only while request bytes remain, and reading goes on meanwhile, so
        // an early answer or close is seen.
        pollfd p{fd, static_cast<short>(POLLIN | (sent < out.size() ? POLLOUT : 0)), 0};
        const int rc = ::poll(&p, 1, PollMs(end));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0) {
            why = rc == 0 ? "timed out" : std::strerror(errno);
            break;
        }
        if (sent < out.size() && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                sent = out.size(); // gone: what it sent is still readable
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                received.append(buffer, static_cast<size_t>(n));
                // Bytes after the first NUL are dropped.
                if (const size_t nul = received.find('\0'); nul != std::string::npos)
                    answer = received.substr(0, nul);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Zero bytes means the server closed before any NUL; whatever came without one is
                // discarded.
                why = "closed without an answer";
                break;
            }
        }
    }
    ::close(fd);
    return answer;
}

// A present answer as a JSON string, otherwise the reason in words; for the recorded side the
// reason is the entry's outcome text.
std::string Shown(const std::optional<std::string>& answer, const std::string& why) {
    return answer ? jsonline::Quote(*answer) : "no answer (" + why + ")";
}

// Returns the status main should exit with (0 after printing help, kBadInput on a usage error), or
// nullopt to go on with options filled in.
std::optional<int> ParseOptions(int argc, char** argv, Options& options) {
    const auto [arguments, usageError] =
        ReadToolArguments(argc, argv, {}, {"--host", "--port", "--ignore", "--pace", "--timeout"});
    if (usageError)
        return UsageError(*usageError);
    if (arguments.help) {
        std::cout << kHelp;
        return 0;
    }
    options.files = arguments.operands;
    // Options apply in command-line order: a later --host, --port, --pace or --timeout replaces an
    // earlier one, while each --ignore adds to the list.
    for (const auto& [name, value] : arguments.options) {
        if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            const std::optional<std::string> number = ReadPort(value);
            if (!number)
                return UsageError("port must be a number from 1 to 65535, not '" + value + "'");
            options.port = *number;
        } else if (name == "--ignore") {
            // For "a,b": comma 1 gives "a" and start 2; comma then becomes the size, 3, giving "b"
            // and start 4, which ends the loop. A trailing or doubled comma, or an empty value,
            // yields an empty name and a usage error.
            for (size_t start = 0; start <= value.size();) {
                const size_t comma = std::min(value.find(',', start), value.size());
                const std::string element = value.substr(start, comma - start);
                if (element.empty() || element.find_first_of("<>/ ") != std::string::npos)
                    return UsageError("'" + value + "' is not a list of element names");
                options.ignored.push_back(element);
                start = comma + 1;
            }
        } else if (name == "--pace") {
            if (value != "recorded" && value != "fast")
                return UsageError("pace must be 'recorded' or 'fast', not '" + value + "'");
            options.recordedPace = value == "recorded";
        } else {
            // Only --timeout reaches here, since ReadToolArguments rejects every name not passed
            // as valued.
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(value.c_str(), &end);
            // !(seconds > 0) also rejects NaN, and "inf" fails the 1e6 limit.
            if (value.empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 1e6)
                return UsageError("timeout must be a positive number of seconds, not '" + value +
                                  "'");
            options.timeoutSeconds = seconds;
        }
    }
    if (options.files.empty())
        return UsageError("no transcript file given");
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, writing to a closed pipe on standard output fails with an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    Options options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options))
        return *status;

    std::vector<Exchange> exchanges;
    // Every file is read before anything is sent, so a bad file exits with kBadInput and no
    // request reaches the server.
    for (const std::string& file : options.files)
        if (!ReadTranscript(file, exchanges))
            return kBadInput;

    int same = 0, different = 0, unanswered = 0;
    const Exchange* previous = nullptr;
    for (const Exchange& exchange : exchanges) {
        // The wait is the recorded gap to the previous entry, capped at one day. The first
        // exchange, and one whose time is equal or earlier, goes out at once. Time spent on the
        // previous exchange is not subtracted from the wait.
        if (options.recordedPace && previous && exchange.time > previous->time)
            std::this_thread::sleep_for(
                std::chrono::duration<double>(std::min(exchange.time - previous->time, 86400.0)));
        previous = &exchange;
        // at cannot throw here, because ReadTranscript kept only modes that ModePorts holds.
        const std::string port =
            options.port.empty() ? ModePorts().at(exchange.mode) : options.port;
        std::string why;
        const std::optional<std::string> answer =
            Ask(options.host, port, exchange.request, options.timeoutSeconds, why);
        // Alike when both answers are missing, or both are present and equal once the ignored
        // elements' text is removed.
        const bool alike = answer.has_value() == exchange.answer.has_value() &&
                           (!answer || WithoutIgnored(*answer, options.ignored) ==
                                           WithoutIgnored(*exchange.answer, options.ignored));
        if (alike) {
            ++same;
            continue;
        }
        // An answer that arrived where none was recorded counts as different, not unanswered.
        const bool missing = exchange.answer && !answer;
        ++(missing ? unanswered : different);
        std::cout << exchange.where << ": " << (missing ? "unanswered" : "different")
                  << ": recorded " << Shown(exchange.answer, exchange.outcome) << ", got "
                  << Shown(answer, why) << "\n";
    }
    std::cout << same << " same, " << different << " different, " << unanswered << " unanswered\n";
    std::cout.flush();
    return different == 0 && unanswered == 0 ? kAllSame : kDifferences;
}
