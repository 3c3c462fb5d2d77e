#pragma once

#include <ctime>
#include <string>
#include <sys/types.h>

// What tells a file from another put in its place, or from itself with new
// contents: device, inode, size and modification time.
struct TFileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = -1;
    timespec Modified{};

    // The file at `path` as it is now; an empty identity when there is none.
    static TFileIdentity Of(const std::string& path);
    bool operator==(const TFileIdentity& other) const;
    // Whether the file at `path` is another than this one, or this one
    // with new contents. A file removed is not: what was loaded from it
    // stays in use, as nothing new is there to load.
    bool ReplacedAt(const std::string& path) const;
};
