#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fileutil {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces the file with `content` through a temporary file beside it and a
// rename, so that readers see the old or the new file, never a torn one.
// A file created here is readable and writable by its owner only; an
// existing file keeps its permissions. Throws std::runtime_error naming the
// file when it cannot be written.
void WriteFileAtomically(const std::string& path, std::string_view content);

} // namespace fileutil
