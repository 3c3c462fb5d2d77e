#include "device/DoorlockAdapter.h"

#include "common/TextCodec.h"

TDoorlockAdapter::TDoorlockAdapter(std::shared_ptr<TAdapterDevice> device,
                                   std::function<void()> optionDialog)
    : device_(std::move(device)), optionDialog_(std::move(optionDialog)) {}

TAdapterKind TDoorlockAdapter::Kind() {
    return {"ih_doorlock_",
            {"interface_version", "settings", "apply_settings", "open_port", "beep", "close_port",
             "issue_card", "read_card", "erase_card", "last_error"},
            "DoorlockDevice",
            text::Utf8ToGbk("门锁设备")};
}

void TDoorlockAdapter::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_();
}

void TDoorlockAdapter::OpenPort() {
    device_->CallWithoutArgument("OpenPort", "open_port");
}

void TDoorlockAdapter::Beep() {
    device_->CallWithoutArgument("Beep", "beep");
}

void TDoorlockAdapter::ClosePort() {
    device_->CallWithoutArgument("ClosePort", "close_port");
}

bool TDoorlockAdapter::IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                                 const std::string& RoomFloorCode, const std::string& RoomNo,
                                 const std::string& GuestName, TDateTime CheckInDate,
                                 TDateTime CheckInTime, TDateTime CheckOutDate,
                                 TDateTime CheckOutTime, bool IsCopy, std::int64_t& CardNo) {
    const std::string checkInDate = datetime::Format(CheckInDate);
    const std::string checkInTime = datetime::Format(CheckInTime);
    const std::string checkOutDate = datetime::Format(CheckOutDate);
    const std::string checkOutTime = datetime::Format(CheckOutTime);
    return device_->Call("IssueCard", [&](const TAdapterLibrary& library) {
        std::int64_t cardNo = CardNo;
        const bool issued =
            library.Get<decltype(&ih_doorlock_issue_card)>("issue_card")(
                RegisterId.c_str(), RoomBuildingCode.c_str(), RoomFloorCode.c_str(), RoomNo.c_str(),
                GuestName.c_str(), checkInDate.c_str(), checkInTime.c_str(), checkOutDate.c_str(),
                checkOutTime.c_str(), IsCopy ? 1 : 0, &cardNo) == IH_ADAPTER_OK;
        if (issued)
            CardNo = cardNo;
        return issued;
    });
}

bool TDoorlockAdapter::ReadCard(std::int64_t& CardNo) {
    return device_->Call("ReadCard", [&](const TAdapterLibrary& library) {
        std::int64_t cardNo = CardNo;
        const bool read =
            library.Get<decltype(&ih_doorlock_read_card)>("read_card")(&cardNo) == IH_ADAPTER_OK;
        if (read)
            CardNo = cardNo;
        return read;
    });
}

bool TDoorlockAdapter::EraseCard() {
    return device_->CallWithoutArgument("EraseCard", "erase_card");
}
