/*
 * Launches a program through fork and execv with three pipes, then services all of them with poll
 * on one thread. Output and error are drained as they come while standard input is written in
 * pieces, so a child that fills one pipe before reading another cannot deadlock the test. The call
 * returns only after both output pipes reach end of file and the child has been reaped.
 */
#pragma once

// Runs a program with arguments and standard input, collects its standard
// output and error, and waits for it to end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1; // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input = {}) {
    int in[2], out[2], err[2];
    // If any pipe cannot be made, the result is the default one: exit code -1 and no output.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};
    // Built before fork: the child may only make async-signal-safe calls.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    // In the child the pipe ends become descriptors 0, 1 and 2. O_CLOEXEC closes the original pipe
    // descriptors at exec, and a program that cannot be executed exits with 127.
    if (pid == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);

    ProcessResult result;
    std::size_t written = 0;
    int inFd = in[1];
    // Empty input closes the write end at once, so the child reads end of file instead of waiting.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    // SIGPIPE would end the test if the program stops reading its input.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    while (outOpen || errOpen) {
        pollfd fds[3] = {{out[0], short(outOpen ? POLLIN : 0), 0},
                         {err[0], short(errOpen ? POLLIN : 0), 0},
                         {inFd, POLLOUT, 0}};
        // With no input left, only the two output pipes are polled. A signal restarts the wait;
        // any other poll error stops collecting.
        if (::poll(fds, inFd >= 0 ? 3 : 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buffer[4096];
        for (int k = 0; k < 2; ++k) {
            // revents also reports hang-up. read then returns zero and the stream counts as
            // closed, as it does after a read error.
            if (fds[k].revents == 0)
                continue;
            const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0)
                (k == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            else
                (k == 0 ? outOpen : errOpen) = false;
        }
        if (inFd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(inFd, input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<std::size_t>(n);
            // A failed write (the child stopped reading; EPIPE, since SIGPIPE is ignored) or the
            // last byte sent closes the pipe, so the child sees end of file.
            if (n <= 0 || written == input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0)
        ::close(inFd);
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    // waitpid is retried on EINTR, and the previous SIGPIPE action is restored only once the child
    // is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    // Example: exit(2) gives 2, while death by SIGSEGV gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
