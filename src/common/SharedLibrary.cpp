#include "common/SharedLibrary.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why another user could have written the file or directory at `path`, or
// nothing when only root and the program's user can.
std::string WhoElseCanWrite(const std::string& path, const char* what) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return {};
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return std::string(what) + "属于用户 " + std::to_string(info.st_uid) +
               ", 不是 root 或本程序的用户";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string(what) + "可被组或其他用户写入";
    return {};
}

// Refuses a library another user could have written or replaced. A path
// that is not there is left to the loader's own message.
void CheckWriters(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr)
        return;
    const std::string file = resolved;
    const std::string dir = file.substr(0, std::max<size_t>(file.rfind('/'), 1));
    std::string why = WhoElseCanWrite(file, "文件");
    if (why.empty())
        why = WhoElseCanWrite(dir, ("目录 " + dir + " ").c_str());
    if (!why.empty())
        throw std::runtime_error(path + ": 拒绝加载: " + why);
}

} // namespace

TSharedLibrary::TSharedLibrary(const std::string& path) {
    CheckWriters(path);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error(error ? error : path);
    }
}

TSharedLibrary::~TSharedLibrary() {
    dlclose(handle_);
}

void* TSharedLibrary::Symbol(const char* name) const {
    return dlsym(handle_, name);
}
