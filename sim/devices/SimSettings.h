#pragma once

#include "interface-host/device-adapter.h"

#include <string>
#include <vector>

// The settings a simulated device declares, built from UTF-8 texts: the
// adapter interface takes GBK.
class TSimSettings {
public:
    struct Declaration {
        const char* name;
        const char* utf8Label;
        int kind;
        const char* defaultValue;
        int minimum;
        int maximum;
        std::vector<std::string> choices;
    };

    explicit TSimSettings(std::vector<Declaration> declarations);
    TSimSettings(const TSimSettings&) = delete;
    TSimSettings& operator=(const TSimSettings&) = delete;

    const ih_setting* Table(int32_t* count) const;
    // "name=value|name=value" of the values handed over.
    static std::string Describe(const char* const* names, const char* const* values, int32_t count);

private:
    std::vector<Declaration> declarations_;
    std::vector<std::string> labels_;
    std::vector<std::vector<const char*>> choices_;
    std::vector<ih_setting> table_;
};

// Copies `text` into an output buffer of `size` bytes, cut to fit.
void CopyOut(const std::string& text, char* buffer, uint32_t size);
