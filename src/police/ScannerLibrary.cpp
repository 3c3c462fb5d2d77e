#include "police/ScannerLibrary.h"

#include <dlfcn.h>
#include <stdexcept>

namespace {

template <typename Function> Function Resolve(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr)
        throw std::runtime_error(std::string("身份证阅读器库缺少函数 ") + name);
    return reinterpret_cast<Function>(symbol);
}

} // namespace

TScannerLibrary::TScannerLibrary(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* error = dlerror();
        throw std::runtime_error("无法加载身份证阅读器库: " +
                                 std::string(error ? error : path));
    }
    try {
        initComm_ = Resolve<int (*)(int)>(handle_, "InitComm");
        authenticate_ = Resolve<int (*)()>(handle_, "Authenticate");
        readContent_ = Resolve<int (*)(int)>(handle_, "Read_Content");
        closeComm_ = Resolve<int (*)()>(handle_, "CloseComm");
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

TScannerLibrary::~TScannerLibrary() {
    dlclose(handle_);
}
