#pragma once

#include <string>

// The scanner port setting: key "PortName" of section "DoorlockOption".
class TOption {
public:
    explicit TOption(std::string fileName);

    // "COM1" when the file or the key is missing.
    void Load();
    // Writes "PortName" alone, in place. Throws std::runtime_error naming
    // the file when it cannot be written.
    void Save() const;
    // The scanner library's number of PortName: COM1..COM6 are 0..5,
    // USB1..USB6 are 1001..1006, letter case counting; -1 for any other
    // name, which no scanner port answers to.
    int PortNumber() const;

    const std::string FileName;
    std::string PortName = "COM1";
};
