/*
 * Uses mount calls to give tests a size-limited tmpfs on a fresh TempDir and a read-only bind view
 * of one path. Each object records whether its mount took effect and undoes only that mount when
 * it ends.
 */
#include "support/SmallFileSystem.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace testing_support {

SmallFileSystem::SmallFileSystem(const std::string& size)
    : mounted_(mount("tmpfs", dir_.Path().c_str(), "tmpfs", 0,
                     ("size=" + size + ",mode=0700").c_str()) == 0) {}

SmallFileSystem::~SmallFileSystem() {
    if (mounted_)
        umount2(dir_.Path().c_str(), MNT_DETACH);
}

bool SmallFileSystem::ReadOnly(bool readOnly) const {
    const unsigned long flags = MS_REMOUNT | (readOnly ? MS_RDONLY : 0);
    return mount("tmpfs", dir_.Path().c_str(), "tmpfs", flags, nullptr) == 0;
}

void SmallFileSystem::Fill() const {
    const int fd = open(File("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string block(4096, 'f');
    // Whole blocks go first, then single bytes, so the last partial block of free space is used
    // too.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    for (char byte = 'f'; write(fd, &byte, 1) == 1;) {
    }
    close(fd);
}

void SmallFileSystem::Unfill() const {
    unlink(File("filler").c_str());
}

ReadOnlyView::ReadOnlyView(std::string path) : path_(std::move(path)) {
    if (mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return;
    mounted_ = true;
    // Linux ignores read-only on a bind's creation, so the bind is made first and then remounted
    // read-only. If that fails, Lift removes the bind so no writable view stays mounted.
    if (mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        Lift();
}

void ReadOnlyView::Lift() {
    if (mounted_)
        umount2(path_.c_str(), MNT_DETACH);
    mounted_ = false;
}

} // namespace testing_support
