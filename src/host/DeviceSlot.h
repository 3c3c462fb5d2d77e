#pragma once

#include "common/DeviceReadiness.h"

#include <concepts>
#include <cstddef>
#include <memory>

// What the window and the status panel ask of a mode's device, whatever
// contract it serves the handlers through.
class IDeviceSlot {
public:
    // Whether a device is in the slot.
    virtual bool Filled() const = 0;
    // What the device tells of its readiness; none for a device that tells
    // nothing of it.
    virtual IDeviceReadiness* Readiness() const = 0;
    // The device's own settings dialog; the slot must be filled.
    virtual void ShowOptionDialog() const = 0;

protected:
    ~IDeviceSlot() = default;
};

// A device held through the contract its handler uses. Its readiness is
// taken from the device's own type where the device is put in, so nobody
// has to ask a device later what it is.
template <typename Contract> class TDeviceSlot final : public IDeviceSlot {
public:
    TDeviceSlot() = default;
    TDeviceSlot(std::nullptr_t) {}
    template <std::derived_from<Contract> Device>
    TDeviceSlot(std::shared_ptr<Device> device)
        : readiness_(ReadinessOf(device.get())), device_(std::move(device)) {}

    // As std::shared_ptr's.
    Contract* get() const { return device_.get(); }
    Contract& operator*() const { return *device_; }
    Contract* operator->() const { return device_.get(); }
    explicit operator bool() const { return device_ != nullptr; }
    operator const std::shared_ptr<Contract>&() const { return device_; }
    void reset() { *this = nullptr; }
    template <typename Device> bool operator==(const std::shared_ptr<Device>& device) const {
        return device_ == device;
    }

    bool Filled() const override { return device_ != nullptr; }
    IDeviceReadiness* Readiness() const override { return readiness_; }
    void ShowOptionDialog() const override { device_->ShowOptionDialog(); }

private:
    template <typename Device> static IDeviceReadiness* ReadinessOf(Device* device) {
        if constexpr (std::derived_from<Device, IDeviceReadiness>)
            return device;
        else
            return nullptr;
    }

    IDeviceReadiness* readiness_ = nullptr; // the device's own, or none
    std::shared_ptr<Contract> device_;
};
