#include "settings/Option.h"

#include "settings/IniFile.h"

namespace {
constexpr std::string_view kSection = "DoorlockOption";
constexpr std::string_view kKey = "PortName";
} // namespace

TOption::TOption(std::string fileName) : FileName(std::move(fileName)) {}

void TOption::Load() {
    PortName = TIniFile(FileName).ReadString(kSection, kKey, "COM1");
}

void TOption::Save() const {
    TIniFile ini(FileName);
    ini.WriteString(kSection, kKey, PortName);
    ini.UpdateFile();
}

int TOption::PortNumber() const {
    if (PortName.size() == 4 && PortName[3] >= '1' && PortName[3] <= '6') {
        const int index = PortName[3] - '1';
        if (PortName.starts_with("COM"))
            return index;
        if (PortName.starts_with("USB"))
            return 1001 + index;
    }
    return -1;
}
