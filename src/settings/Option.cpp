/*
 * Loads and saves the scanner port name, using a fresh TIniFile each time, and maps the name to
 * the scanner library's port number. Every read and write of portName_ takes lock_.
 */
#include "settings/Option.h"

#include "settings/IniFile.h"

namespace {
constexpr std::string_view kSection = "DoorlockOption";
constexpr std::string_view kKey = "PortName";
} // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
    SetPortName(TIniFile(FileName).ReadString(kSection, kKey, "COM1"));
}

void TOption::Save() const {
    TIniFile ini(FileName);
    ini.WriteString(kSection, kKey, PortName());
    ini.UpdateFile();
}

std::string TOption::PortName() const {
    std::lock_guard guard(lock_);
    return portName_;
}

void TOption::SetPortName(std::string portName) {
    std::lock_guard guard(lock_);
    portName_ = std::move(portName);
}

int TOption::PortNumber() const {
    return PortNumberOf(PortName());
}

int TOption::PortNumberOf(std::string_view portName) {
    // For example, "COM3" gives 2 and "USB3" gives 1003, while "COM7", "com1" and "COM10" all give
    // -1.
    if (portName.size() == 4 && portName[3] >= '1' && portName[3] <= '6') {
        const int index = portName[3] - '1';
        if (portName.starts_with("COM"))
            return index;
        if (portName.starts_with("USB"))
            return 1001 + index;
    }
    return -1;
}
