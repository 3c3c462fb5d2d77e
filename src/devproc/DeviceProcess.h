#pragma once

#include "devproc/DeviceMessage.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// The host's end of a device process: a program of ours that loads one
// device's library and makes its calls, so that a library that crashes,
// hangs or is replaced never takes the host with it. Started at the first
// call, again at the first call after it ended. It inherits no descriptor
// of the host but its standard streams; it speaks TDeviceMessage frames
// over a socket pair. Not thread-safe: the device serialises its calls.
class TDeviceProcess {
public:
    using TNotice = std::function<void(const std::string& gbk)>;

    // `library`: the device library the process is for, which picks the
    // device program (ProgramFor) at each start, started with `role` as its
    // argument. `name` (GBK, e.g. "门锁设备") begins the log lines, which go
    // to `notice`. A call that takes longer than `timeoutSeconds` ends the
    // process (0: no limit).
    TDeviceProcess(std::string library, std::string role, std::string name, int timeoutSeconds,
                   TNotice notice);
    ~TDeviceProcess();
    TDeviceProcess(const TDeviceProcess&) = delete;
    TDeviceProcess& operator=(const TDeviceProcess&) = delete;

    enum EOutcome {
        coAnswered,   // the process answered
        coNotStarted, // it could not be started, or is not restarted yet after repeated failures
        coCrashed,    // it ended during the call
        coTimedOut,   // it took longer than the limit and was ended
    };

    // Sends `request` and gives the answer; nothing when the call did not
    // end with one, which is logged: "<name>进程异常结束: <call>, 信号 <n>"
    // or "设备调用超时: <call>, <n> 秒". After two abnormal ends in a row
    // the process is started again only after 1 s, then 2 s, doubling to
    // 60 s; calls until then fail at once. An answered call ends the
    // waiting unless it only `prepares` the device (loading its library):
    // that a crashing device loads well says nothing.
    std::optional<TDeviceMessage> Call(std::string_view call, const TDeviceMessage& request,
                                       bool prepares = false);
    // Whether a process runs: its state (a loaded library) lives on.
    bool Running() const { return pid_ > 0; }
    // Ends the process; the next call starts a fresh one.
    void Stop();
    // How the last call ended.
    EOutcome LastOutcome() const { return lastOutcome_; }
    // How the last process that crashed or timed out ended, as the log
    // line says it (UTF-8): "信号 11", "退出码 3", "30 秒".
    const std::string& LastEnd() const { return lastEnd_; }
    pid_t Pid() const { return pid_; }

    // The device program for `library`, beside the running program where
    // the package installs it: interface-host-device, or
    // interface-host-device-i386 for a 32-bit library (which a 64-bit
    // process cannot load).
    static std::string ProgramFor(const std::string& library);

    static constexpr std::chrono::seconds kFirstBackOff{1};
    static constexpr std::chrono::seconds kLongestBackOff{60};

private:
    bool Start();
    // Waits for the process that has closed its end, or kills it.
    int Reap(bool kill);
    void Failed(EOutcome outcome);

    const std::string library_;
    const std::string role_;
    const std::string name_;
    const int timeoutSeconds_;
    const TNotice notice_;
    pid_t pid_ = -1;
    int fd_ = -1;
    EOutcome lastOutcome_ = coAnswered;
    std::string lastEnd_;
    int failuresInARow_ = 0;
    std::chrono::steady_clock::time_point notBefore_{};
    std::string lastStartFailure_;
};
