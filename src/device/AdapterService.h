#pragma once

#include "device/AdapterLibrary.h"
#include "devproc/DeviceMessage.h"

#include <memory>
#include <vector>

// The adapter's side of a device process: loads the adapter library and
// makes the calls the host asks for. A request begins with the call's name
// ("Load", "Apply", "Call", "IssueCard", "ReadCardNo", "WriteCard",
// "ReadMember"), then its arguments; an answer begins with the result
// (IH_ADAPTER_OK or not), then the adapter's reason when it failed (empty
// otherwise), then the call's outputs.
class TAdapterService {
public:
    TDeviceMessage Handle(TDeviceMessage& request);

    // The declared settings, as a Load answer carries them.
    static void AddSettings(TDeviceMessage& message, const std::vector<TAdapterSetting>& settings);
    static std::vector<TAdapterSetting> TakeSettings(TDeviceMessage& message);

private:
    TDeviceMessage Load(TDeviceMessage& request);
    TDeviceMessage Apply(TDeviceMessage& request) const;
    TDeviceMessage Result(bool ok) const;

    std::unique_ptr<TAdapterLibrary> library_;
};
