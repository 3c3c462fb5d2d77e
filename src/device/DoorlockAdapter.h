#pragma once

#include "device/AdapterDevice.h"
#include "doorlock/BaseDoorlock.h"

#include <functional>
#include <memory>

// The door-lock encoder behind the adapter library libdoorlock.so.
class TDoorlockAdapter final : public TBaseDoorlock, public IDeviceReadiness {
public:
    // `optionDialog` shows the adapter's settings (the window supplies it).
    TDoorlockAdapter(std::shared_ptr<TAdapterDevice> device, std::function<void()> optionDialog);

    // What sets the door-lock adapter apart: its functions, its Option.ini
    // section "DoorlockDevice" and its name.
    static TAdapterKind Kind();

    TAdapterDevice& Device() { return *device_; }

    // Present once the adapter library has loaded.
    bool Present() override { return device_->Present(); }
    TReadiness Readiness() override { return device_->Readiness(); }
    std::optional<TReadiness> LastKnown() const override { return device_->LastKnown(); }

    void ShowOptionDialog() override;
    void OpenPort() override;
    void Beep() override;
    void ClosePort() override;
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime CheckInDate, TDateTime CheckInTime,
                   TDateTime CheckOutDate, TDateTime CheckOutTime, bool IsCopy,
                   std::int64_t& CardNo) override;
    bool ReadCard(std::int64_t& CardNo) override;
    bool EraseCard() override;

private:
    const std::shared_ptr<TAdapterDevice> device_;
    const std::function<void()> optionDialog_;
};
