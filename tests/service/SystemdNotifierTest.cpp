/*
 * Checks TSystemdNotifier. It exists only when NOTIFY_SOCKET names a socket, it sends each notice
 * as one datagram to that socket, and it reads the watchdog timeout from WATCHDOG_USEC and
 * WATCHDOG_PID. ScopedEnv sets those variables for one scope and restores them afterwards.
 */
#include "service/SystemdNotifier.h"

#include "support/NotifySocket.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;
using testing_support::NotifySocket;
using testing_support::TempDir;

namespace {

// Sets (or, with no value, removes) an environment variable for one test.
class ScopedEnv {
public:
    // Saves the previous value, if any, before changing the variable, so the destructor can put it
    // back.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again rather than left set to empty.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // name_ points at the caller's string, which must outlive this object; every use here passes a
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(SystemdNotifier, OutsideAServiceThereIsNone) {
    ScopedEnv socket("NOTIFY_SOCKET", std::nullopt);
    EXPECT_EQ(TSystemdNotifier::FromEnvironment(), nullptr);
    // An empty value counts as no socket at all.
    ScopedEnv empty("NOTIFY_SOCKET", "");
    EXPECT_EQ(TSystemdNotifier::FromEnvironment(), nullptr);
}

TEST(SystemdNotifier, SendsEachNoticeAsOneDatagramOnTheSocket) {
    TempDir dir;
    NotifySocket manager(dir.File("notify"));
    ScopedEnv socket("NOTIFY_SOCKET", manager.Path());
    const auto notifier = TSystemdNotifier::FromEnvironment();
    ASSERT_NE(notifier, nullptr);

    struct Case {
        void (*send)(TSystemdNotifier&);
        const char* notice;
    };
    // Each case sends one notice and expects exactly that datagram next. The status text is passed
    // through as is, except that a line break becomes a blank.
    const Case cases[] = {
        {[](TSystemdNotifier& n) { n.Ready(); }, "READY=1"},
        {[](TSystemdNotifier& n) { n.Status("端口 8885: 正在监听, 连接 0; 今日: 应答 2, 失败 0"); },
         "STATUS=端口 8885: 正在监听, 连接 0; 今日: 应答 2, 失败 0"},
        // A line break would end the status: it becomes a blank.
        {[](TSystemdNotifier& n) { n.Status("读卡器: 未连接\nCOM1"); },
         "STATUS=读卡器: 未连接 COM1"},
        {[](TSystemdNotifier& n) { n.Watchdog(); }, "WATCHDOG=1"},
        {[](TSystemdNotifier& n) { n.Stopping(); }, "STOPPING=1"},
    };
    for (const Case& c : cases) {
        c.send(*notifier);
        EXPECT_EQ(manager.Next(2s), std::optional<std::string>(c.notice));
    }
    // Nothing further arrives, so each call sent exactly one datagram.
    EXPECT_EQ(manager.Next(50ms), std::nullopt);
}

// WATCHDOG_USEC is in microseconds. It applies only when WATCHDOG_PID is absent or equals this
// process, and a value that is no number gives zero.
TEST(SystemdNotifier, WatchdogTimeoutComesFromTheManager) {
    struct Case {
        std::optional<std::string> usec;
        std::optional<std::string> pid;
        std::chrono::microseconds expected;
    };
    const std::string self = std::to_string(getpid());
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0us},
        {"30000000", std::nullopt, 30s},
        {"2000000", self, 2s},
        // Meant for another process (one this program started, say).
        {"2000000", std::to_string(getpid() + 1), 0us},
        {"garbage", std::nullopt, 0us},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so each case's variables are restored before the next case
        // sets its own.
        ScopedEnv usec("WATCHDOG_USEC", c.usec);
        ScopedEnv pid("WATCHDOG_PID", c.pid);
        EXPECT_EQ(TSystemdNotifier::WatchdogTimeout(), c.expected)
            << c.usec.value_or("-") << " " << c.pid.value_or("-");
    }
}
