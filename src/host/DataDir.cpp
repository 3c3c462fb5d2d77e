/*
 * Makes a directory usable as the data directory. It creates each missing part of the path
 * owner-only, resolves the path to an absolute one, changes into it, checks its owner and
 * permissions, and creates Client.db when missing. Every failure becomes a std::runtime_error of
 * the form "data directory <dir>: <reason>".
 */
#include "host/DataDir.h"

#include "doorlock/store/ClientDbFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const std::string& dir, const std::string& reason) {
    throw std::runtime_error("data directory " + dir + ": " + reason);
}

// mkdir -p, each new directory owner-only.
void MakeDirectories(const std::string& dir) {
    // The search starts at index 1, so a leading "/" yields no empty first part. For "a/b" the
    // loop makes "a" and then "a/b". Directories that already exist keep their own mode.
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        const std::string part = dir.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            Fail(dir, std::strerror(errno));
        if (slash == std::string::npos)
            return;
    }
}

} // namespace

std::string PrepareDataDir(const std::string& dir) {
    if (dir.empty())
        Fail("\"\"", "no directory given");
    MakeDirectories(dir);
    char resolved[PATH_MAX];
    // realpath resolves links and "..", so the directory changed into and the path returned are
    // the same one; errno comes from whichever call failed.
    if (realpath(dir.c_str(), resolved) == nullptr || chdir(resolved) != 0)
        Fail(dir, std::strerror(errno));
    std::string path = resolved;
    // The trailing "/" lets callers append file names directly.
    if (path.back() != '/')
        path += '/';
    CheckDataDirOwner(path);
    try {
        clientdb::CreateIfMissing(clientdb::kSchema, path + "Client.db");
    } catch (const std::exception& error) {
        Fail(dir, error.what());
    }
    return path;
}

void CheckDataDirOwner(const std::string& dir) {
    struct stat info {};
    if (stat(dir.c_str(), &info) != 0)
        Fail(dir, std::strerror(errno));
    // Root or the effective user may own the directory; any other owner refuses it.
    if (info.st_uid != 0 && info.st_uid != geteuid())
        Fail(dir, "owned by user " + std::to_string(info.st_uid) +
                      ", neither root nor the program's user; not used");
    if ((info.st_mode & S_IWOTH) != 0)
        Fail(dir, "writable by other users; not used");
}
