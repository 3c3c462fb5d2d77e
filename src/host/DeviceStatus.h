#pragma once

#include <string>

struct THostServices;

// Whether the device of the interface mode is ready, in the operator's
// words (UTF-8), e.g. "扫描仪端口无法打开: COM1".
struct TDeviceStatus {
    bool Ready = false;
    std::string Text;

    bool operator==(const TDeviceStatus&) const = default;
};

// Checks the device of the mode: in police mode that the scanner library
// loads and the configured port opens (waiting for a card read under way);
// in the other modes that a device is there: for a device on an adapter
// library, that the library loads, or why not.
TDeviceStatus CheckDeviceStatus(const THostServices& services);
