#pragma once

#include "common/SharedLibrary.h"
#include "interface-host/device-adapter.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A setting that an adapter declares; texts in GBK.
struct TAdapterSetting {
    std::string Name;
    std::string Label;
    std::int32_t Kind = IH_SETTING_TEXT;
    std::string Default;
    std::int32_t Minimum = 0;
    std::int32_t Maximum = 0;
    std::vector<std::string> Choices;

    // Whether `value` is one this setting takes: one that Option.ini gives
    // back as it was written (one line, not too long, no blanks at its ends,
    // not in quotes), and for an integer a number in range, for a choice one
    // of the choices.
    bool Accepts(std::string_view value) const;
};

// A loaded device adapter: its library, checked for the interface version
// and for every function of the device, with the settings it declares.
// Functions are named after the device's prefix ("ih_doorlock_").
class TAdapterLibrary {
public:
    // Loads the library at `path` (absolute). Throws std::runtime_error
    // with the reason, in GBK, when it cannot be loaded, lacks one of
    // `functions` (named without the prefix), speaks another version or
    // declares a setting whose name cannot be a key of Option.ini or whose
    // default is not a value the setting takes.
    TAdapterLibrary(const std::string& path, std::string prefix,
                    const std::vector<std::string_view>& functions);

    // The device function `name` (without the prefix); checked at load.
    template <typename Function> Function Get(std::string_view name) const {
        return library_.Find<Function>((prefix_ + std::string(name)).c_str());
    }

    const std::vector<TAdapterSetting>& Settings() const { return settings_; }
    // Hands every setting's value, in the declared order, to the adapter.
    bool ApplySettings(const std::vector<std::string>& values) const;
    // The adapter's reason for its last failure; empty when it gives none.
    std::string LastError() const;

    // How big an output buffer of the host is, NUL included.
    static constexpr std::uint32_t kTextSize = 256;
    // The text in an output buffer of `size` bytes: up to its first NUL,
    // never past size - 1 bytes, and without a GBK character cut in half.
    static std::string OutputText(const char* buffer, std::uint32_t size);

private:
    TSharedLibrary library_;
    const std::string prefix_;
    std::vector<TAdapterSetting> settings_;
};
