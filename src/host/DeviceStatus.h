#pragma once

#include <optional>
#include <string>

struct THostServices;

// Whether the device of the interface mode is ready, in the operator's
// words (UTF-8), e.g. "扫描仪端口无法打开: COM1".
struct TDeviceStatus {
    bool Ready = false;
    std::string Text;

    bool operator==(const TDeviceStatus&) const = default;
};

// Checks the device of the mode through what it tells of its readiness
// (the scanner: that its library loads and the configured port opens; a
// device on an adapter library: that the library loads); a device that
// tells nothing is ready by being there.
TDeviceStatus CheckDeviceStatus(const THostServices& services);

// What the device of the mode came to know last, from a check or a call,
// in the same words; none from a device that tells nothing of its readiness
// or before it knows anything. Never waits for the device.
std::optional<TDeviceStatus> KnownDeviceStatus(const THostServices& services);
