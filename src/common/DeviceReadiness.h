#pragma once

#include <mutex>
#include <optional>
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
        rsCallFailed,      // its last call, named in Where, failed; Reason says why
        rsProcessEnded,    // its process ended during the call named in Where; Reason says how
        rsCallTimedOut,    // the call named in Where outlasted its limit; Reason says which
    };
    EState State = rsAbsent;
    std::string Where;  // a file, port or call name
    std::string Reason; // UTF-8; empty when the device gives none

    bool Ready() const { return State == rsConnected || State == rsReady; }
    bool operator==(const TReadiness&) const = default;
};

// The last thing a device came to know of its readiness, from a check or
// from the outcome of a call. Kept under a lock of its own, so that whoever
// asks never waits for the device.
class TLastReadiness {
public:
    void Record(TReadiness readiness) {
        const std::lock_guard guard(lock_);
        last_ = std::move(readiness);
    }
    std::optional<TReadiness> Get() const {
        const std::lock_guard guard(lock_);
        return last_;
    }

private:
    mutable std::mutex lock_;
    std::optional<TReadiness> last_;
};

// What a device tells of itself besides its work, whatever its contract.
class IDeviceReadiness {
public:
    virtual ~IDeviceReadiness() = default;
    // Whether the device can be used at all, so that its settings and its
    // test make sense. May load the device's library.
    virtual bool Present() = 0;
    // Whether it is ready to serve, or why not. May open the device's port,
    // so it can take a while; it never runs a card operation. What it finds
    // becomes the last thing known.
    virtual TReadiness Readiness() = 0;
    // What the last check or the last call found (a call that succeeded:
    // ready; one that failed: why); none before either. Never waits for the
    // device, so the window may ask it as often as it likes.
    virtual std::optional<TReadiness> LastKnown() const = 0;
};
