/*
 * Runs TServiceSession against a real notification socket, set through NOTIFY_SOCKET, and reads
 * what arrives there. Serving sends READY. When a watchdog timeout is given, a WATCHDOG notice
 * follows each passing probe and none follows a failing one. Status sends only changes, and
 * Stopping sends STOPPING after which no watchdog notices arrive.
 */
#include "service/ServiceSession.h"

#include "service/SystemdNotifier.h"
#include "support/NotifySocket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

using namespace std::chrono_literals;
using testing_support::NotifySocket;
using testing_support::TempDir;

namespace {

// A session on a real notification socket, with a probe the test sets.
struct SessionOnSocket {
    // manager is created before NOTIFY_SOCKET is set, and the session is made only after that in
    // the body, so FromEnvironment finds the socket.
    explicit SessionOnSocket(std::chrono::microseconds watchdog) : manager(dir.File("notify")) {
        setenv("NOTIFY_SOCKET", manager.Path().c_str(), 1);
        session = std::make_unique<TServiceSession>(TSystemdNotifier::FromEnvironment(), watchdog,
                                                    [this](std::chrono::milliseconds limit) {
                                                        lastLimit = limit;
                                                        ++probes;
                                                        return alive.load();
                                                    });
    }
    ~SessionOnSocket() { unsetenv("NOTIFY_SOCKET"); }

    TempDir dir;
    NotifySocket manager;
    std::atomic<bool> alive{true};
    std::atomic<int> probes{0};
    // Atomics because the probe runs while the test thread is blocked reading the socket and reads
    // these values.
    std::atomic<std::chrono::milliseconds> lastLimit{0ms};
    std::unique_ptr<TServiceSession> session;
};

} // namespace

TEST(ServiceSession, ReadyThenWatchdogWhileTheProbePassesAndStoppingLast) {
    SessionOnSocket s(400ms); // probed every 200 ms, each probe within 100 ms
    s.session->Serving();
    EXPECT_EQ(s.manager.Next(2s), std::optional<std::string>("READY=1"));
    EXPECT_EQ(s.manager.Next(2s), std::optional<std::string>("WATCHDOG=1"));
    EXPECT_EQ(s.manager.Next(2s), std::optional<std::string>("WATCHDOG=1"));
    // The probe's limit of 100 ms is a quarter of the 400 ms timeout.
    EXPECT_EQ(s.lastLimit.load(), 100ms);

    // A failing probe: the notices stop, though time goes on.
    s.alive = false;
    const int probesBefore = s.probes;
    // Drains notices that were already on their way before the probe began failing.
    while (s.manager.Next(300ms)) {
    } // what was on its way
    EXPECT_EQ(s.manager.Next(1s), std::nullopt);
    // At least three probes ran in that second, all failing, and no notice came.
    EXPECT_GE(s.probes - probesBefore, 3);

    s.alive = true;
    EXPECT_EQ(s.manager.Next(2s), std::optional<std::string>("WATCHDOG=1"));

    s.session->Stopping();
    EXPECT_EQ(s.manager.WaitFor("STOPPING=1", 2s), std::optional<std::string>("STOPPING=1"));
    EXPECT_EQ(s.manager.Next(600ms), std::nullopt) << "the watchdog ended first";
}

// A zero timeout gives READY alone, and the probe never runs.
TEST(ServiceSession, WithoutAWatchdogTimeoutNothingIsProbed) {
    SessionOnSocket s(0us);
    s.session->Serving();
    EXPECT_EQ(s.manager.Next(2s), std::optional<std::string>("READY=1"));
    EXPECT_EQ(s.manager.Next(300ms), std::nullopt);
    EXPECT_EQ(s.probes.load(), 0);
}

// A line equal to the previous one is dropped. An empty line is a change and goes out as an empty
// status.
TEST(ServiceSession, StatusGoesOutOnlyWhenItChanges) {
    SessionOnSocket s(0us);
    for (const char* line : {"a", "a", "b", "b", "a", ""})
        s.session->Status(line);
    for (const char* notice : {"STATUS=a", "STATUS=b", "STATUS=a", "STATUS="})
        EXPECT_EQ(s.manager.Next(2s), std::optional<std::string>(notice));
    EXPECT_EQ(s.manager.Next(100ms), std::nullopt);
}
