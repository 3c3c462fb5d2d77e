#pragma once

// Devices on adapter libraries, as the program loads them from beside
// itself. Header-only: a test that uses it links the device library.

#include "device/DoorlockAdapter.h"
#include "device/MemberAdapter.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

// Copies the adapter library `library` into `dir` (a fresh file, so a
// fresh load that reads the environment anew) and loads it there as the
// program would, with Option.ini in `dir` and `log` for its log lines.
template <typename Adapter>
std::shared_ptr<Adapter> LoadAdapter(const std::string& library, const std::string& dir,
                                     std::shared_ptr<TLogFile> log,
                                     std::function<void()> optionDialog = {}) {
    const std::string copy = dir + std::filesystem::path(library).filename().string();
    std::filesystem::remove(copy);
    std::filesystem::copy_file(library, copy);
    auto device =
        std::make_shared<TAdapterDevice>(Adapter::Kind(), copy, dir + "Option.ini", std::move(log));
    device->Present();
    return std::make_shared<Adapter>(device, std::move(optionDialog));
}

} // namespace testing_support
