#pragma once

#include <string>
#include <string_view>

// The call trace of a simulated device: one UTF-8 line per call appended to
// a file, so that a test or an operator can see exactly what the host asked
// of the device. Without a file name nothing is written. Not thread-safe on
// its own: each device writes under its own lock.
class TSimTrace {
public:
    explicit TSimTrace(std::string fileName);

    // Appends `gbkLine` (GBK, as the device's arguments are) as UTF-8 plus
    // a line feed. A file that cannot be written loses the line.
    void Write(std::string_view gbkLine) const;

    bool Enabled() const { return !fileName_.empty(); }

    // The value of an environment variable, empty when unset.
    static std::string Environment(const char* name);

private:
    const std::string fileName_;
};
