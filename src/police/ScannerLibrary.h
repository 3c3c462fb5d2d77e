#pragma once

#include "common/SharedLibrary.h"

#include <string>

// The identity-card scanner's library, loaded by absolute path.
class TScannerLibrary {
public:
    // Loads the library and its four functions; throws std::runtime_error
    // with the loader's message when that fails.
    explicit TScannerLibrary(const std::string& path);

    int InitComm(int port) const { return initComm_(port); }
    int Authenticate() const { return authenticate_(); }
    int Read_Content(int what) const { return readContent_(what); }
    int CloseComm() const { return closeComm_(); }

private:
    TSharedLibrary library_;
    int (*initComm_)(int) = nullptr;
    int (*authenticate_)() = nullptr;
    int (*readContent_)(int) = nullptr;
    int (*closeComm_)() = nullptr;
};
