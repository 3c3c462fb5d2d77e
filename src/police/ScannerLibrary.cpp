/*
 * Loads the scanner's shared library and resolves its four entry points once, in the constructor,
 * so every later call goes straight through a stored function pointer.
 */
#include "police/ScannerLibrary.h"

#include <stdexcept>

namespace {

template <typename Function> Function Resolve(const TSharedLibrary& library, const char* name) {
    const auto function = library.Find<Function>(name);
    // A missing entry point fails the whole construction, so no half-resolved library is ever
    // returned.
    if (function == nullptr)
        throw std::runtime_error(std::string("身份证阅读器库缺少函数 ") + name);
    return function;
}

TSharedLibrary Open(const std::string& path) {
    try {
        return TSharedLibrary(path);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("无法加载身份证阅读器库: ") + error.what());
    }
}

} // namespace

TScannerLibrary::TScannerLibrary(const std::string& path) : library_(Open(path)) {
    initComm_ = Resolve<int (*)(int)>(library_, "InitComm");
    authenticate_ = Resolve<int (*)()>(library_, "Authenticate");
    readContent_ = Resolve<int (*)(int)>(library_, "Read_Content");
    closeComm_ = Resolve<int (*)()>(library_, "CloseComm");
}
