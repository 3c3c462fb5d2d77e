/*
 * Finds the running program's directory by reading the /proc/self/exe link.
 */
#include "common/Paths.h"

#include <climits>
#include <stdexcept>
#include <unistd.h>

namespace paths {

std::string ExecutableDir() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        throw std::runtime_error("cannot tell where the program lies (/proc/self/exe)");
    std::string path(buffer, static_cast<size_t>(length));
    // Keeps everything up to and including the last '/'; e.g. /opt/app/bin gives /opt/app/.
    return path.substr(0, path.rfind('/') + 1);
}

} // namespace paths
