#include "devproc/DeviceProcess.h"

#include "common/Paths.h"
#include "common/TextCodec.h"
#include "devproc/ElfClass.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

// The descriptor on which the device program finds the host.
constexpr int kHostFd = 3;

// How long a process that closed its end may take to exit before it is
// killed.
constexpr auto kExitWait = std::chrono::seconds(2);

std::string Gbk(const char* utf8) {
    return text::Utf8ToGbk(utf8);
}

// Spawns `program role` with `childFd` as descriptor 3 and nothing else
// of ours but the standard streams, in a process group of its own (a
// Ctrl+C in the terminal is the host's to handle), with default signal
// handling. Returns the pid, or -1 with errno set.
pid_t Spawn(const std::string& program, const std::string& role, int childFd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, childFd, kHostFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kHostFd + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              POSIX_SPAWN_SETPGROUP);
    std::string programArgument = program, roleArgument = role;
    char* arguments[] = {programArgument.data(), roleArgument.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return pid;
}

} // namespace

std::string TDeviceProcess::ProgramFor(const std::string& library) {
    const bool i386 = elfclass::Of(library) == elfclass::ec32;
    return paths::ExecutableDir() + (i386 ? "interface-host-device-i386" : "interface-host-device");
}

TDeviceProcess::TDeviceProcess(std::string library, std::string role, std::string name,
                               int timeoutSeconds, TNotice notice)
    : library_(std::move(library)), role_(std::move(role)), name_(std::move(name)),
      timeoutSeconds_(timeoutSeconds), notice_(std::move(notice)) {}

TDeviceProcess::~TDeviceProcess() {
    Stop();
}

bool TDeviceProcess::Start() {
    if (std::chrono::steady_clock::now() < notBefore_)
        return false;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        Failed(coNotStarted);
        return false;
    }
    // dup2 onto itself would leave close-on-exec set: keep the child's end
    // off descriptor 3.
    if (ends[1] == kHostFd) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, kHostFd + 1);
        close(ends[1]);
        ends[1] = moved;
    }
    // Picked at each start: the library may have been replaced by one for
    // the other architecture.
    const std::string program = ProgramFor(library_);
    const pid_t pid = ends[1] < 0 ? -1 : Spawn(program, role_, ends[1]);
    const int spawnError = errno;
    if (ends[1] >= 0)
        close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        const std::string reason = program + ": " + std::strerror(spawnError);
        if (reason != lastStartFailure_) {
            lastStartFailure_ = reason;
            notice_(name_ + Gbk("进程无法启动: ") + text::Utf8ToGbk(reason));
        }
        Failed(coNotStarted);
        return false;
    }
    lastStartFailure_.clear();
    pid_ = pid;
    fd_ = ends[0];
    return true;
}

std::optional<TDeviceMessage> TDeviceProcess::Call(std::string_view call,
                                                   const TDeviceMessage& request, bool prepares) {
    if (!Running() && !Start()) {
        lastOutcome_ = coNotStarted;
        return std::nullopt;
    }
    TDeviceMessage answer;
    const int timeoutMs = timeoutSeconds_ > 0 ? timeoutSeconds_ * 1000 : -1;
    const devicewire::EReadResult result = devicewire::WriteFrame(fd_, request)
                                               ? devicewire::ReadFrame(fd_, answer, timeoutMs)
                                               : devicewire::rrClosed;
    if (result == devicewire::rrRead) {
        if (!prepares) {
            lastOutcome_ = coAnswered;
            failuresInARow_ = 0;
        }
        return answer;
    }
    if (result == devicewire::rrTimedOut) {
        Reap(true);
        lastEnd_ = std::to_string(timeoutSeconds_) + " 秒";
        notice_(Gbk("设备调用超时: ") + std::string(call) + ", " + text::Utf8ToGbk(lastEnd_));
        Failed(coTimedOut);
        return std::nullopt;
    }
    const int status = Reap(false);
    if (WIFSIGNALED(status))
        lastEnd_ = "信号 " + std::to_string(WTERMSIG(status));
    else
        lastEnd_ = "退出码 " + std::to_string(WEXITSTATUS(status));
    notice_(name_ + Gbk("进程异常结束: ") + std::string(call) + ", " + text::Utf8ToGbk(lastEnd_));
    Failed(coCrashed);
    return std::nullopt;
}

void TDeviceProcess::Failed(EOutcome outcome) {
    lastOutcome_ = outcome;
    // The first failure restarts at once: one bad call must not cost the
    // next ones. Failures in a row wait longer and longer.
    if (++failuresInARow_ < 2)
        return;
    const int steps = std::min(failuresInARow_ - 2, 6);
    const auto wait = std::min(kFirstBackOff * (1 << steps), kLongestBackOff);
    notBefore_ = std::chrono::steady_clock::now() + wait;
    notice_(name_ + Gbk("进程连续 ") + std::to_string(failuresInARow_) + Gbk(" 次失败, ") +
            std::to_string(wait.count()) + Gbk(" 秒后再启动"));
}

int TDeviceProcess::Reap(bool kill) {
    close(fd_);
    fd_ = -1;
    const pid_t pid = std::exchange(pid_, -1);
    int status = 0;
    if (kill)
        ::kill(pid, SIGKILL);
    // Its end is closed: it is on its way out, or stuck and killed.
    const auto deadline = std::chrono::steady_clock::now() + kExitWait;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

void TDeviceProcess::Stop() {
    if (Running())
        Reap(false); // closing its end ends it; one stuck in a call is killed
}
