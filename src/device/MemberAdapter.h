#pragma once

#include "device/AdapterDevice.h"
#include "member/BaseMember.h"

#include <functional>
#include <memory>

// The member-card device behind the adapter library libmembercard.so.
class TMemberAdapter final : public TBaseMember, public IDeviceReadiness {
public:
    // `optionDialog` shows the adapter's settings (the window supplies it).
    TMemberAdapter(std::shared_ptr<TAdapterDevice> device, std::function<void()> optionDialog);

    // What sets the member-card adapter apart: its functions, its
    // Option.ini section "MemberCardDevice" and its name.
    static TAdapterKind Kind();

    TAdapterDevice& Device() { return *device_; }

    // Present once the adapter library has loaded.
    bool Present() override { return device_->Present(); }
    TReadiness Readiness() override { return device_->Readiness(); }
    std::optional<TReadiness> LastKnown() const override { return device_->LastKnown(); }

    void ShowOptionDialog() override;
    void OpenPort() override;
    void ClosePort() override;
    void Beep() override;
    bool WriteCard(const std::string& CardNo, const std::string& Extra1, const std::string& Extra2,
                   const std::string& Extra3, int Channel) override;
    // Each output is read up to its first NUL and cut to fit the host's
    // buffer of TAdapterLibrary::kTextSize bytes.
    bool ReadCard(bool Flag, std::string& CardNo, std::string& Password, std::string& ExpireDate,
                  std::string& GuestName, std::string& Score, int Channel) override;

private:
    const std::shared_ptr<TAdapterDevice> device_;
    const std::function<void()> optionDialog_;
};
