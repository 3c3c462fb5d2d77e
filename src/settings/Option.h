#pragma once

#include <mutex>
#include <string>
#include <string_view>

// The scanner port setting: key "PortName" of section "DoorlockOption".
// The port dialog changes it on the GUI thread while card reads on
// connection threads read it: every access goes through its own lock.
class TOption {
public:
    explicit TOption(std::string fileName);

    // "COM1" when the file or the key is missing.
    void Load();
    // Writes "PortName" alone, in place. Throws std::runtime_error naming
    // the file when it cannot be written.
    void Save() const;

    std::string PortName() const;
    void SetPortName(std::string portName);
    // The scanner library's number of PortName().
    int PortNumber() const;
    // COM1..COM6 are 0..5, USB1..USB6 are 1001..1006, letter case counting;
    // -1 for any other name, which no scanner port answers to.
    static int PortNumberOf(std::string_view portName);

    const std::string FileName;

private:
    mutable std::mutex lock_;
    std::string portName_ = "COM1"; // guarded by lock_
};
