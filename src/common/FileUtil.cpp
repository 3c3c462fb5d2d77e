/*
 * Reads files, replaces them atomically and appends to them through raw POSIX calls, retrying
 * writes that a signal cuts short. Failures become an empty result, an error number, or a
 * runtime_error whose text names the file and gives the operator's text for the error.
 */
#include "common/FileUtil.h"

#include "common/SystemError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fileutil {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than taken as the end of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

namespace {

[[noreturn]] void Fail(const std::string& path, int error) {
    throw std::runtime_error("无法写入文件 \"" + path + "\": " + syserror::OperatorText(error));
}

bool WriteAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero with no error would make no progress, so it ends the loop as a
        // failure.
        if (n <= 0)
            return false;
        content.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

void WriteFileAtomically(const std::string& path, std::string_view content) {
    // Created for its owner only (mkostemp), and so it stays: settings hold
    // the password hash.
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        Fail(path, errno);
    if (!WriteAll(fd, content) || fsync(fd) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        // errno is saved first because close and unlink may overwrite it before Fail reports it.
        const int error = errno;
        close(fd);
        unlink(temp.c_str());
        Fail(path, error);
    }
    if (close(fd) != 0)
        Fail(path, errno);
}

bool RestrictToOwner(const std::string& path) {
    // Not through a link (lstat): its target is not the program's file.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const mode_t others = S_IRWXG | S_IRWXO;
    if ((info.st_mode & others) == 0)
        return false;
    // Masking with 07777 drops the file-type bits and keeps the owner, set-id and sticky bits,
    // clearing only group and others; e.g. mode 0664 becomes 0600.
    return chmod(path.c_str(), info.st_mode & 07777 & ~others) == 0;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSymlink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int AppendWhole(int fd, std::string_view bytes) {
    size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write is reported as ENOSPC, so stopping short always yields a non-zero
            // error.
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (written == 0 || written == bytes.size())
        return error;
    // Appending leaves the offset at the end of the piece written.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    // Cuts back to where the piece began: an end of 1000 after 40 of 100 bytes written truncates
    // to 960. A failed lseek (-1) skips the cut.
    if (end >= static_cast<off_t>(written))
        (void)ftruncate(fd, end - static_cast<off_t>(written));
    return error;
}

} // namespace fileutil
