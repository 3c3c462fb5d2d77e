#pragma once

#include <string>

// How ready a device is to serve, or why it is not.
struct TReadiness {
    enum EState {
        rsConnected,       // there; the device checks nothing further
        rsReady,           // checked through to its port, named in Where
        rsAbsent,          // no device
        rsLibraryMissing,  // its library, named in Where, is not there
        rsLibraryRefused,  // its library, named in Where, does not load; Reason says why
        rsPortClosed,      // its port, named in Where, does not open
        rsBusy,            // its port, named in Where, stayed taken by a card read
        rsSettingsRefused, // loaded, but it refused its stored settings; Reason says why
    };
    EState State = rsAbsent;
    std::string Where;  // a file or port name
    std::string Reason; // UTF-8; empty when the device gives none

    bool Ready() const { return State == rsConnected || State == rsReady; }
    bool operator==(const TReadiness&) const = default;
};

// What a device tells of itself besides its work, whatever its contract.
class IDeviceReadiness {
public:
    virtual ~IDeviceReadiness() = default;
    // Whether the device can be used at all, so that its settings and its
    // test make sense. May load the device's library.
    virtual bool Present() = 0;
    // Whether it is ready to serve, or why not. May open the device's port,
    // so it can take a while; it never runs a card operation.
    virtual TReadiness Readiness() = 0;
};
