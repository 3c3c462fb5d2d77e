/*
 * Keeps track of whether the data directory's disk is full and tells the connected function once
 * per change. All state sits under one lock, and Report and Tell both call tell_ while holding it.
 */
#include "common/DiskSpace.h"

#include <sys/statvfs.h>

namespace {

std::string WithoutTrailingSlash(const std::string& dir) {
    return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

} // namespace

TDiskSpace::TDiskSpace(const std::string& dir) : dir_(WithoutTrailingSlash(dir)) {}

bool TDiskSpace::HasFreeBlock() const {
    struct statvfs info {};
    // A failed statvfs counts as room, so a successful write clears the state even when the
    // directory cannot be queried.
    return statvfs(dir_.c_str(), &info) != 0 || info.f_bavail > 0;
}

std::string TDiskSpace::Line() const {
    return (full_ ? "磁盘空间不足: " : "磁盘空间已恢复: ") + dir_;
}

void TDiskSpace::Report(bool full) {
    const std::lock_guard guard(lock_);
    if (full == full_ || (!full && !HasFreeBlock()))
        return;
    full_ = full;
    if (tell_)
        tell_(Line());
}

bool TDiskSpace::Full() const {
    const std::lock_guard guard(lock_);
    return full_;
}

void TDiskSpace::Tell(std::function<void(std::string_view)> tell) {
    const std::lock_guard guard(lock_);
    tell_ = std::move(tell);
    if (tell_ && full_)
        tell_(Line());
}
