/*
 * Drives a door-lock device by turning each operation into a call on the shared TAdapterDevice.
 * Kind declares what a door-lock adapter must export and where its settings live. Opening and
 * closing the port, beeping and erasing a card are calls without arguments. Issuing and reading a
 * card build requests in the order the IssueCard and ReadCardNo branches of
 * TAdapterService::Handle read them, and pass the card number both ways.
 */
#include "device/DoorlockAdapter.h"

#include "common/TextCodec.h"

TDoorlockAdapter::TDoorlockAdapter(std::shared_ptr<TAdapterDevice> device,
                                   std::function<void()> optionDialog)
    : device_(std::move(device)), optionDialog_(std::move(optionDialog)) {}

TAdapterKind TDoorlockAdapter::Kind() {
    // The function names omit the "ih_doorlock_" prefix. The caption is converted to GBK, the
    // encoding used for log lines and captions.
    return {"ih_doorlock_",
            {"interface_version", "settings", "apply_settings", "open_port", "beep", "close_port",
             "issue_card", "read_card", "erase_card", "last_error"},
            "DoorlockDevice",
            text::Utf8ToGbk("门锁设备")};
}

void TDoorlockAdapter::ShowOptionDialog() {
    // Without a dialog callback, this does nothing.
    if (optionDialog_)
        optionDialog_();
}

void TDoorlockAdapter::OpenPort() {
    // The result is discarded, so a failure here is only logged by the device.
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
    TDeviceMessage request;
    // The field order must match the IssueCard branch of TAdapterService::Handle: the call name,
    // nine texts, the copy flag and then the card number.
    request.Add("IssueCard").Add(RegisterId).Add(RoomBuildingCode).Add(RoomFloorCode).Add(RoomNo);
    request.Add(GuestName).Add(checkInDate).Add(checkInTime).Add(checkOutDate).Add(checkOutTime);
    request.Add(IsCopy ? 1 : 0).Add(CardNo);
    TDeviceMessage outputs;
    if (!device_->Call("IssueCard", request, &outputs))
        return false;
    // CardNo changes only on success, taken from the first output after the result and reason; on
    // failure the caller's value stays.
    CardNo = outputs.Integer();
    return true;
}

bool TDoorlockAdapter::ReadCard(std::int64_t& CardNo) {
    TDeviceMessage outputs;
    // The current CardNo is sent as the adapter's starting value. The operation is logged as
    // "ReadCard", while the device process dispatches on "ReadCardNo".
    if (!device_->Call("ReadCard", TDeviceMessage().Add("ReadCardNo").Add(CardNo), &outputs))
        return false;
    CardNo = outputs.Integer();
    return true;
}

bool TDoorlockAdapter::EraseCard() {
    return device_->CallWithoutArgument("EraseCard", "erase_card");
}
