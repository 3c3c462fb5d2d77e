#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fileutil {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file with `content` through a temporary file beside it and a
// rename, so that readers see the old or the new file, never a torn one.
// The file written is readable and writable by its owner only, whatever
// the file it replaces allowed. Throws std::runtime_error naming the file
// when it cannot be written.
void WriteFileAtomically(const std::string& path, std::string_view content);

// Takes every permission of group and others from an existing regular file
// (never through a symbolic link). True when the file had any to take and
// now has none.
bool RestrictToOwner(const std::string& path);

// The last part of a path: what follows its last '/'.
std::string FileNameOf(const std::string& path);

// Appends `bytes` to the file open for appending on `fd`, whole or not at
// all: a disk that fills up in the middle must not leave a torn piece for
// the next append to run on from, so what was written of it is taken back.
// Returns 0 when all was written, else the error.
int AppendWhole(int fd, std::string_view bytes);

// Whether `path` is a symbolic link (not followed).
bool IsSymlink(const std::string& path);

} // namespace fileutil
