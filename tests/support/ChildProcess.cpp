/*
 * Starts a program with fork and execve, sends its standard output and error to files named after
 * the work directory, and tracks it until it is reaped. Running checks with waitpid without
 * blocking, and Wait blocks; both store the exit status and set pid_ to -1, which is the marker
 * that Stop, Kill, ListeningPort and the destructor check. ListeningPort finds the child's port by
 * matching the socket inodes in its /proc fd links against the listening rows of its /proc net/tcp
 * table.
 */
#include "support/ChildProcess.h"

#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// The inodes of the process's sockets ("socket:[123]" links in fd/).
std::vector<std::string> SocketInodes(pid_t pid) {
    std::vector<std::string> inodes;
    std::error_code error;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    // The error_code overloads mean a process or descriptor that has vanished gives a shorter or
    // empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // A link reads like socket:[123], and substr(8, size - 9) drops the 8-character prefix and
        // the closing bracket, leaving 123.
        if (target.starts_with("socket:["))
            inodes.push_back(target.substr(8, target.size() - 9));
    }
    return inodes;
}

// The local port of a listening IPv4 socket with one of these inodes.
int ListeningPortOf(pid_t pid, const std::vector<std::string>& inodes) {
    std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        // In the kernel's hex state column, 0A is TCP_LISTEN, so connected sockets are skipped;
        // only the IPv4 table is read.
        if (state != "0A")
            continue;
        for (const std::string& candidate : inodes)
            if (candidate == inode)
                return static_cast<int>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
    }
    // A 0 here means no match yet, and ListeningPort keeps polling on it.
    return 0;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& workDir, const std::vector<std::string>& environment)
    : outFile_(workDir + ".child-out"), errFile_(workDir + ".child-err") {
    // Everything the child needs is built before fork.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // The child gets this process's whole environment, with the extra NAME=value entries appended
    // after it.
    for (char** variable = environ; *variable != nullptr; ++variable)
        envp.push_back(*variable);
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of the executed program; dup2 copies them onto 0, 1
    // and 2 without the flag, so only those three reach it.
    const int out = ::open(outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0)
        throw std::runtime_error("cannot open the child's files");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        // Exit codes 126 for a failed chdir and 127 for a failed execve come back later as the
        // exit status from Stop or Wait.
        if (::chdir(workDir.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
    // The parent closes its copies before this check, so a failed fork throws without leaving
    // these descriptors open.
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

ChildProcess::~ChildProcess() {
    if (Running())
        Kill();
}

bool ChildProcess::Running() {
    if (pid_ < 0)
        return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. Only a return equal to pid_ means it
    // ended, and a death by signal is recorded as -1.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return true;
}

int ChildProcess::ListeningPort(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 20 ms and stops as soon as the child has exited, so a program that dies at start
    // returns 0 without waiting for the deadline.
    while (Running() && std::chrono::steady_clock::now() < deadline) {
        if (const int port = ListeningPortOf(pid_, SocketInodes(pid_)))
            return port;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int ChildProcess::Stop(int seconds) {
    if (pid_ >= 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        // With seconds at 0 this loop is skipped, and Wait blocks for as long as the program takes
        // to end after SIGTERM.
        while (seconds > 0 && Running()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                Kill();
                // Kill has already stored a status, but -2 is returned instead, so the caller can
                // tell that the deadline passed.
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Wait();
    }
    return exitStatus_;
}

void ChildProcess::Kill() {
    if (pid_ >= 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

void ChildProcess::Wait() {
    if (pid_ < 0)
        return;
    int status = 0;
    // The call is retried when a signal interrupts it, so the status is read only once the child
    // is reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
}

std::string ChildProcess::Out() const {
    return ReadFile(outFile_);
}

std::string ChildProcess::Err() const {
    return ReadFile(errFile_);
}

} // namespace testing_support
