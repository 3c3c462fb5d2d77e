// The simulated scanner library, loaded from the built libtermb.so exactly
// as the police device loads it.

#include "support/TestSupport.h"

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

// Loads the library at TERMB_LIBRARY_PATH and resolves its four entry points; error holds the
// dlerror text or a missing-symbol message, and Loaded is true only when error is empty.
struct TermbLibrary {
    void* handle = nullptr;
    std::string error;
    int (*InitComm)(int) = nullptr;
    int (*Authenticate)() = nullptr;
    int (*Read_Content)(int) = nullptr;
    int (*CloseComm)() = nullptr;

    TermbLibrary() {
        // RTLD_NOW makes unresolved symbols inside the library fail here rather than at the first
        // call, and RTLD_LOCAL keeps its symbols out of the global namespace.
        handle = ::dlopen(TERMB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            error = ::dlerror();
            return;
        }
        InitComm = reinterpret_cast<int (*)(int)>(::dlsym(handle, "InitComm"));
        Authenticate = reinterpret_cast<int (*)()>(::dlsym(handle, "Authenticate"));
        Read_Content = reinterpret_cast<int (*)(int)>(::dlsym(handle, "Read_Content"));
        CloseComm = reinterpret_cast<int (*)()>(::dlsym(handle, "CloseComm"));
        // A single missing symbol marks the whole library as not loaded, so SetUp fails before any
        // null pointer is called.
        if (!InitComm || !Authenticate || !Read_Content || !CloseComm)
            error = "a scanner call is not exported by " TERMB_LIBRARY_PATH;
    }
    bool Loaded() const { return error.empty(); }
};

// A function-local static loads the library once and shares it with every test in the process, so
// simulator state such as an open port carries over between tests unless TearDown closes it.
const TermbLibrary& Termb() {
    static const TermbLibrary library;
    return library;
}

// The environment variables the simulator reads; SetUp and TearDown clear all four, so one test's
// settings do not reach the next.
const char* const kEnvNames[] = {"TERMB_SIM_CARD", "TERMB_SIM_PORTS", "TERMB_SIM_DELAY_MS",
                                 "TERMB_SIM_TRACE"};

// Bytes that a text-mode copy or a string copy would damage: NUL, CR LF,
// 0x1A, 0xFF, and more than one buffer's worth.
std::string OddCardBytes() {
    // The explicit length 9 keeps the embedded NULs, which a constructor taking only a char
    // pointer would stop at; the loop adds 20000 bytes, giving 20009 bytes in all.
    std::string bytes = std::string("\x20\x5F\x00\x00\r\n\x1A\xFF\xFE", 9);
    for (int i = 0; i < 20000; ++i)
        bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
    return bytes;
}

class TermbSimTest : public ::testing::Test {
protected:
    // The checks come first, so a failed load stops the test before any call; the working
    // directory then moves to work_, where reads write wz.txt, while the trace goes to cards_, so
    // the listing of work_ shows only what reads leave behind.
    void SetUp() override {
        ASSERT_TRUE(Termb().Loaded()) << Termb().error;
        ASSERT_FALSE(work_.Path().empty());
        ASSERT_FALSE(cards_.Path().empty());
        for (const char* name : kEnvNames)
            ::unsetenv(name);
        previousDir_ = std::filesystem::current_path();
        std::filesystem::current_path(work_.Path());
        tracePath_ = cards_.File("trace.txt");
        ::setenv("TERMB_SIM_TRACE", tracePath_.c_str(), 1);
    }
    // TERMB_SIM_TRACE is unset first so that the cleanup CloseComm adds no trace line; the
    // directory is restored before the TempDir members are destroyed and work_ is removed.
    void TearDown() override {
        if (Termb().Loaded()) {
            ::unsetenv("TERMB_SIM_TRACE");
            Termb().CloseComm(); // leave the port closed for the next test
        }
        for (const char* name : kEnvNames)
            ::unsetenv(name);
        if (!previousDir_.empty())
            std::filesystem::current_path(previousDir_);
    }

    // Reads back as empty when no trace file exists.
    std::string Trace() const { return ReadFile(tracePath_); }

    TempDir work_;  // the working directory: wz.txt goes here
    TempDir cards_; // card files and the trace file
    std::string tracePath_;
    std::filesystem::path previousDir_;
};

// ---------------------------------------------------------------------------
// Call scripts: each row sets up the scanner, makes its calls, and checks
// every result, the trace and what ends up in the working directory.

enum class Call { InitComm, Authenticate, ReadContent, CloseComm };
// Unset leaves TERMB_SIM_CARD unset, MissingFile points it at a path with no file, and Present
// writes OddCardBytes there.
enum class Card { Unset, MissingFile, Present };
// The expected content of the working directory after the script: nothing, a copy of the card, or
// the untouched earlier wz.txt.
enum class WzAfter { Absent, Card, Earlier };

struct Step {
    Call call;
    int arg; // InitComm and Read_Content only
    // The expected return value, which also becomes the number after "->" in the expected trace
    // line.
    int expected;
};

struct ScriptCase {
    const char* name;
    std::optional<const char*> ports; // TERMB_SIM_PORTS; nullopt: unset
    Card card;
    bool earlierWz; // a wz.txt from an earlier read lies in the directory
    std::vector<Step> steps;
    WzAfter wzAfter;
};

constexpr Step Init(int port, int expected) {
    return {Call::InitComm, port, expected};
}
constexpr Step Auth(int expected) {
    return {Call::Authenticate, 0, expected};
}
constexpr Step Read(int what, int expected) {
    return {Call::ReadContent, what, expected};
}
constexpr Step Close(int expected) {
    return {Call::CloseComm, 0, expected};
}

// Builds the line the simulator should write; for example, Init(3, 1) gives "InitComm 3 -> 1\n".
std::string TraceLine(const Step& step) {
    const std::string result = " -> " + std::to_string(step.expected) + "\n";
    switch (step.call) {
    case Call::InitComm:
        return "InitComm " + std::to_string(step.arg) + result;
    case Call::Authenticate:
        return "Authenticate" + result;
    case Call::ReadContent:
        return "Read_Content " + std::to_string(step.arg) + result;
    case Call::CloseComm:
        return "CloseComm" + result;
    }
    return {};
}

int Perform(const Step& step) {
    switch (step.call) {
    case Call::InitComm:
        return Termb().InitComm(step.arg);
    case Call::Authenticate:
        return Termb().Authenticate();
    case Call::ReadContent:
        return Termb().Read_Content(step.arg);
    case Call::CloseComm:
        return Termb().CloseComm();
    }
    // A value that no row expects, returned only for an enum value outside the four cases.
    return -99;
}

// The rows cover these cases: spaces around entries in TERMB_SIM_PORTS are accepted, and the list
// replaces the default ports 0 and 1001; a second InitComm fails while any port is open; a second
// CloseComm returns 0; Read_Content succeeds only with argument 2.
const ScriptCase kScripts[] = {
    {"DefaultPortsOpen",
     std::nullopt,
     Card::Unset,
     false,
     {Init(0, 1), Close(1), Init(1001, 1), Close(1)},
     WzAfter::Absent},
    {"OtherPortsFailByDefault",
     std::nullopt,
     Card::Unset,
     false,
     {Init(1, 0), Init(5, 0), Init(1002, 0), Init(-1, 0), Auth(0), Close(0)},
     WzAfter::Absent},
    {"PortsFromEnvironment",
     " 3 ,1005",
     Card::Unset,
     false,
     {Init(0, 0), Init(1001, 0), Init(3, 1), Close(1), Init(1005, 1), Close(1)},
     WzAfter::Absent},
    {"EmptyPortListOpensNothing",
     "",
     Card::Present,
     false,
     {Init(0, 0), Auth(0), Read(2, 0), Close(0)},
     WzAfter::Absent},
    {"OpenPortIsBusy",
     std::nullopt,
     Card::Unset,
     false,
     {Init(0, 1), Init(0, 0), Init(1001, 0), Auth(1), Close(1), Close(0), Init(1001, 1), Close(1)},
     WzAfter::Absent},
    {"ReadCopiesCard",
     std::nullopt,
     Card::Present,
     false,
     {Init(1001, 1), Auth(1), Read(2, 1), Close(1)},
     WzAfter::Card},
    {"ReadReplacesEarlierWz",
     std::nullopt,
     Card::Present,
     true,
     {Init(0, 1), Auth(1), Read(2, 1), Close(1)},
     WzAfter::Card},
    {"NoCardOnScanner",
     std::nullopt,
     Card::Unset,
     false,
     {Init(0, 1), Auth(1), Read(2, 0), Close(1)},
     WzAfter::Absent},
    {"CardFileMissing",
     std::nullopt,
     Card::MissingFile,
     false,
     {Init(0, 1), Auth(1), Read(2, 0), Close(1)},
     WzAfter::Absent},
    {"NoCardLeavesEarlierWz",
     std::nullopt,
     Card::Unset,
     true,
     {Init(0, 1), Auth(1), Read(2, 0), Close(1)},
     WzAfter::Earlier},
    {"PortNotOpenReadFails",
     std::nullopt,
     Card::Present,
     true,
     {Auth(0), Read(2, 0), Close(0)},
     WzAfter::Earlier},
    {"ReadAfterCloseFails",
     std::nullopt,
     Card::Present,
     false,
     {Init(0, 1), Close(1), Read(2, 0)},
     WzAfter::Absent},
    {"OnlyArgumentTwoReads",
     std::nullopt,
     Card::Present,
     false,
     {Init(0, 1), Read(0, 0), Read(1, 0), Read(3, 0), Read(2, 1), Close(1)},
     WzAfter::Card},
};

void PrintTo(const ScriptCase& row, std::ostream* os) {
    *os << row.name;
}

// Combines the fixture's setup and teardown with the ScriptCase parameters.
class TermbScriptTest : public TermbSimTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(TermbScriptTest, ResultsTraceAndWz) {
    const ScriptCase& row = GetParam();
    const std::string card = OddCardBytes();
    const std::string earlier = "wz.txt of an earlier read";
    if (row.ports)
        ::setenv("TERMB_SIM_PORTS", *row.ports, 1);
    if (row.card != Card::Unset) {
        // The path is set even for MissingFile, so the simulator gets a name that has no file
        // behind it.
        const std::string cardPath = cards_.File("card.wz");
        if (row.card == Card::Present)
            WriteFile(cardPath, card);
        ::setenv("TERMB_SIM_CARD", cardPath.c_str(), 1);
    }
    if (row.earlierWz)
        WriteFile("wz.txt", earlier);

    std::string expectedTrace;
    // Every step runs even after a mismatch, because EXPECT does not stop the test; the collected
    // lines let one comparison check both the order and the results.
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        EXPECT_EQ(Perform(step), step.expected) << "step " << i << ": " << TraceLine(step);
        expectedTrace += TraceLine(step);
    }

    EXPECT_EQ(Trace(), expectedTrace);
    switch (row.wzAfter) {
    case WzAfter::Absent:
        EXPECT_EQ(ListDir(work_.Path()), "");
        break;
    case WzAfter::Card:
        EXPECT_EQ(ListDir(work_.Path()), "wz.txt"); // no temporary file left behind
        // The sizes are compared first, and == is used inside EXPECT_TRUE, so a mismatch does not
        // print both 20009-byte strings.
        EXPECT_EQ(ReadFile("wz.txt").size(), card.size());
        EXPECT_TRUE(ReadFile("wz.txt") == card) << "wz.txt is not a byte-for-byte copy";
        break;
    case WzAfter::Earlier:
        EXPECT_EQ(ListDir(work_.Path()), "wz.txt");
        EXPECT_EQ(ReadFile("wz.txt"), earlier);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, TermbScriptTest, ::testing::ValuesIn(kScripts), RowName());

// The trace format, spelled out, and the environment read at every call.
TEST_F(TermbSimTest, TraceLinesAreExact) {
    ::setenv("TERMB_SIM_CARD", SAMPLE_CARD_PATH, 1);
    // With TERMB_SIM_PORTS unset, port 7 is not one of the defaults and fails; setting the
    // variable makes the same call succeed, so the simulator reads it at each call.
    EXPECT_EQ(Termb().InitComm(7), 0);
    ::setenv("TERMB_SIM_PORTS", "7", 1);
    EXPECT_EQ(Termb().InitComm(7), 1);
    EXPECT_EQ(Termb().Authenticate(), 1);
    EXPECT_EQ(Termb().Read_Content(2), 1);
    EXPECT_EQ(Termb().Read_Content(5), 0);
    ::unsetenv("TERMB_SIM_CARD");
    // Once TERMB_SIM_CARD is unset the read fails, and the wz.txt from the earlier successful read
    // stays, as the last check shows.
    EXPECT_EQ(Termb().Read_Content(2), 0);
    EXPECT_EQ(Termb().CloseComm(), 1);
    EXPECT_EQ(Termb().CloseComm(), 0);

    EXPECT_EQ(Trace(), "InitComm 7 -> 0\n"
                       "InitComm 7 -> 1\n"
                       "Authenticate -> 1\n"
                       "Read_Content 2 -> 1\n"
                       "Read_Content 5 -> 0\n"
                       "Read_Content 2 -> 0\n"
                       "CloseComm -> 1\n"
                       "CloseComm -> 0\n");
    EXPECT_TRUE(ReadFile("wz.txt") == ReadFile(SAMPLE_CARD_PATH));
}

// Reads take TERMB_SIM_DELAY_MS; reads one after the other leave no OVERLAP
// line, two reads at once leave exactly one.
TEST_F(TermbSimTest, DelayAndOverlapTracing) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kDelay = std::chrono::milliseconds(300);
    ::setenv("TERMB_SIM_CARD", SAMPLE_CARD_PATH, 1);
    ::setenv("TERMB_SIM_DELAY_MS", "300", 1);
    ASSERT_EQ(Termb().InitComm(0), 1);

    const auto start = Clock::now();
    EXPECT_EQ(Termb().Read_Content(2), 1);
    EXPECT_EQ(Termb().Read_Content(2), 1);
    // Two reads one after the other take at least twice the 300 ms delay.
    EXPECT_GE(Clock::now() - start, 2 * kDelay);
    EXPECT_EQ(Trace(), "InitComm 0 -> 1\nRead_Content 2 -> 1\nRead_Content 2 -> 1\n");

    // The trace is removed so that the next comparison sees only the lines from the concurrent
    // reads.
    std::filesystem::remove(tracePath_);
    int first = -1;
    std::thread reader([&] { first = Termb().Read_Content(2); });
    // A 50 ms head start lets the thread's read begin first, well within its 300 ms delay, so the
    // two reads overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int second = Termb().Read_Content(2);
    reader.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    // Exactly one OVERLAP line comes before both Read_Content lines, and both reads still succeed.
    EXPECT_EQ(Trace(), "OVERLAP\nRead_Content 2 -> 1\nRead_Content 2 -> 1\n");
    EXPECT_EQ(ListDir(work_.Path()), "wz.txt");
}

} // namespace
