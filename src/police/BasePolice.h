#pragma once

#include "police/Guest.h"

#include <memory>

// A police device: reads the guest's identity card.
class TBasePolice {
public:
    virtual ~TBasePolice() = default;
    // The device's own settings dialog; the base has none.
    virtual void ShowOptionDialog() {}
    // One card read: a new record, or none when no card could be read.
    // May throw when the card's text cannot be read or converted.
    virtual std::unique_ptr<TGuest> ReadGuest() { return nullptr; }
};
