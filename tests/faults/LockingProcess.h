#pragma once

// Another program holding Client.db locked: the sqlite3 shell in a process
// of its own.

#include <sqlite3.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testing_support {

// Whether another connection holds a lock that keeps writers out.
inline bool WriteLocked(const std::string& db) {
    sqlite3* probe = nullptr;
    sqlite3_open_v2(db.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr);
    const bool locked =
        sqlite3_exec(probe, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    sqlite3_exec(probe, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(probe);
    return locked;
}

// The sqlite3 shell in a process of its own, holding an exclusive
// transaction on the database until Release().
class LockingProcess {
public:
    explicit LockingProcess(const std::string& db) {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        const char* argv[] = {"sqlite3", db.c_str(), nullptr};
        const int spawned =
            posix_spawnp(&pid_, "sqlite3", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        stdin_ = input[1];
        if (spawned != 0)
            throw std::runtime_error("cannot start sqlite3");
        const std::string begin = "begin exclusive;\n";
        if (write(stdin_, begin.data(), begin.size()) != static_cast<ssize_t>(begin.size()))
            throw std::runtime_error("cannot talk to sqlite3");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!WriteLocked(db) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~LockingProcess() { Release(); }

    // The shell reads the end of its input, rolls back and exits.
    void Release() {
        if (stdin_ < 0)
            return;
        close(stdin_);
        stdin_ = -1;
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

} // namespace testing_support
