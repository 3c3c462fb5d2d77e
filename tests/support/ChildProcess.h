#pragma once

// A program started in the background for the length of a test, with its
// standard output and error kept in files.

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
public:
    // Starts `program` with `args` in `workDir`, with `environment`
    // ("NAME=value") added to this process's own. Throws when it cannot.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& workDir, const std::vector<std::string>& environment = {});
    // Kills a program that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The TCP port the program listens on, once it listens (waits up to
    // `seconds`); 0 when it ended or never listened.
    int ListeningPort(int seconds = 120);
    // Sends SIGTERM and waits for the end: the exit code, or -1 when the
    // program did not exit normally. With `seconds` above 0 a program that
    // has not ended by then is killed and -2 returned.
    int Stop(int seconds = 0);
    // Ends the program with SIGKILL, as a power cut or the OOM killer would.
    void Kill();
    // Everything it wrote so far.
    std::string Out() const;
    std::string Err() const;

private:
    bool Running();
    // Reaps the program, keeping its exit status.
    void Wait();

    pid_t pid_ = -1;
    int exitStatus_ = -1;
    std::string outFile_;
    std::string errFile_;
};

} // namespace testing_support
