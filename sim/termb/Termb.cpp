// Simulated identity-card scanner library (libtermb.so).
//
// Stands in for the scanner vendor's library on machines without the
// scanner. It offers the same four C calls the police device uses and, like
// the real device, writes the card's text to wz.txt in the current working
// directory. What the "scanner" holds is taken from environment variables,
// read afresh at every call so a test can change them between calls:
//
//   TERMB_SIM_CARD      path of a file holding the card's text in the wz.txt
//                       layout; Read_Content(2) copies it byte for byte to
//                       ./wz.txt. Unset, empty or missing: no card.
//   TERMB_SIM_PORTS     comma-separated port numbers on which InitComm
//                       succeeds; default "0,1001" (COM1 and USB1). Set but
//                       empty: no port opens (scanner unplugged).
//   TERMB_SIM_DELAY_MS  how long each Read_Content takes; default 0.
//   TERMB_SIM_TRACE     when set, every call appends one line to that file:
//                       "InitComm <port> -> <result>", "Authenticate -> <r>",
//                       "Read_Content <what> -> <r>", "CloseComm -> <r>", and
//                       "OVERLAP" when a Read_Content starts while another one
//                       is still running.
//
// Results: InitComm 1 when the port is listed and not already open, else 0
// (an open port means the device is busy); Authenticate 1 when the port is
// open; Read_Content 1 when the argument is 2, the port is open and the card
// file could be copied, else 0 (an earlier wz.txt is then left as it is);
// CloseComm 1 when it closed the port, 0 when the port was not open.

#include "common/FileUtil.h"
#include "common/Trim.h"
#include "trace/SimTrace.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#define TERMB_EXPORT __attribute__((visibility("default")))

namespace {

struct ScannerState {
    std::mutex mutex;
    bool portOpen = false;
    int readsRunning = 0;
};

ScannerState& State() {
    static ScannerState state;
    return state;
}

std::optional<std::string> Env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

// Parses a whole decimal integer; nothing else may be in `s`.
std::optional<long> ParseInteger(std::string_view s) {
    const std::string text = text::Trim(s);
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0')
        return std::nullopt;
    return value;
}

bool PortAvailable(int port) {
    const std::string ports = Env("TERMB_SIM_PORTS").value_or("0,1001");
    std::string_view rest = ports;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (const auto number = ParseInteger(item); number && *number == port)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

long ReadDelayMs() {
    const auto text = Env("TERMB_SIM_DELAY_MS");
    if (!text)
        return 0;
    const auto value = ParseInteger(*text);
    return value && *value > 0 ? *value : 0;
}

// Appends one line to the trace file, if tracing is on. Called with the
// state mutex held, so lines of concurrent calls never interleave.
void Trace(const std::string& line) {
    TSimTrace(Env("TERMB_SIM_TRACE").value_or("")).Write(line);
}

// Copies the card file to ./wz.txt through a temporary file in the same
// directory, so a reader never sees a half-written wz.txt.
bool CopyCardToWz() {
    const auto cardPath = Env("TERMB_SIM_CARD");
    if (!cardPath || cardPath->empty())
        return false;
    const auto card = fileutil::ReadWholeFile(*cardPath);
    if (!card)
        return false;
    try {
        fileutil::WriteFileAtomically("wz.txt", *card);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

std::string Result(int result) {
    return " -> " + std::to_string(result);
}

} // namespace

extern "C" {

TERMB_EXPORT int InitComm(int port) {
    try {
        ScannerState& state = State();
        std::lock_guard lock(state.mutex);
        int result = 0;
        if (!state.portOpen && PortAvailable(port)) {
            state.portOpen = true;
            result = 1;
        }
        Trace("InitComm " + std::to_string(port) + Result(result));
        return result;
    } catch (...) {
        return 0;
    }
}

TERMB_EXPORT int Authenticate(void) {
    try {
        ScannerState& state = State();
        std::lock_guard lock(state.mutex);
        const int result = state.portOpen ? 1 : 0;
        Trace("Authenticate" + Result(result));
        return result;
    } catch (...) {
        return 0;
    }
}

TERMB_EXPORT int Read_Content(int what) {
    ScannerState& state = State();
    bool running = false;
    try {
        {
            std::lock_guard lock(state.mutex);
            if (state.readsRunning > 0)
                Trace("OVERLAP");
            ++state.readsRunning;
            running = true;
        }
        // The delay runs outside the lock, so an overlapping read can start
        // meanwhile and be noticed.
        if (const long delay = ReadDelayMs(); delay > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));

        std::lock_guard lock(state.mutex);
        --state.readsRunning;
        running = false;
        int result = 0;
        if (what == 2 && state.portOpen && CopyCardToWz())
            result = 1;
        Trace("Read_Content " + std::to_string(what) + Result(result));
        return result;
    } catch (...) {
        if (running) {
            std::lock_guard lock(state.mutex);
            --state.readsRunning;
        }
        return 0;
    }
}

TERMB_EXPORT int CloseComm(void) {
    try {
        ScannerState& state = State();
        std::lock_guard lock(state.mutex);
        const int result = state.portOpen ? 1 : 0;
        state.portOpen = false;
        Trace("CloseComm" + Result(result));
        return result;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
