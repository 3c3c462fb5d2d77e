#pragma once

// A service manager's notification socket for tests: a unix datagram socket
// bound to a path, each datagram one notice ("READY=1", "STATUS=...").

#include <chrono>
#include <optional>
#include <string>

namespace testing_support {

class NotifySocket {
public:
    // Binds to `path` (removed first when there), writable by every user.
    explicit NotifySocket(std::string path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& Path() const { return path_; }
    // The next notice, as sent; none when nothing came within `limit`.
    std::optional<std::string> Next(std::chrono::milliseconds limit);
    // Waits, within `limit`, for a notice equal to `notice` or, when `notice`
    // ends with "=", starting with it; returns it. Notices before it are
    // passed over.
    std::optional<std::string> WaitFor(const std::string& notice, std::chrono::milliseconds limit);

private:
    std::string path_;
    int fd_ = -1;
};

} // namespace testing_support
