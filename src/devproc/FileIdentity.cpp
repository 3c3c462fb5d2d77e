/*
 * Captures a file's stat identity and compares it with whatever file is now at a path.
 */
#include "devproc/FileIdentity.h"

#include <sys/stat.h>

TFileIdentity TFileIdentity::Of(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

bool TFileIdentity::operator==(const TFileIdentity& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec;
}

bool TFileIdentity::ReplacedAt(const std::string& path) const {
    const TFileIdentity now = Of(path);
    // Size -1 marks a path stat could not find, so a removed file never counts as replaced.
    return now.Size >= 0 && !(now == *this);
}
