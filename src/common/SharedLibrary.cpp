#include "common/SharedLibrary.h"

#include <dlfcn.h>
#include <stdexcept>

TSharedLibrary::TSharedLibrary(const std::string& path) {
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
