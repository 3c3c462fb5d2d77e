#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

// Whether the disk of the data directory had room at the last write that
// the log or the record store tried there. The operator is told once per
// change ("磁盘空间不足: <dir>", and "磁盘空间已恢复: <dir>" when it clears)
// through whatever the host connects; a full disk found before that is told
// as it connects. Thread-safe.
class TDiskSpace {
public:
    explicit TDiskSpace(const std::string& dir);

    // After a write: `full` when it was refused for want of space. A write
    // that succeeds clears the state only once the file system has a free
    // block again: an entry that fitted in a file's last block says nothing.
    void Report(bool full);
    bool Full() const;
    // Where the operator's lines (UTF-8) go; an empty function lets go.
    void Tell(std::function<void(std::string_view)> tell);

private:
    bool HasFreeBlock() const;
    std::string Line() const;

    const std::string dir_;
    mutable std::mutex lock_;
    bool full_ = false;
    std::function<void(std::string_view)> tell_;
};
