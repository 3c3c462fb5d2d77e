/*
 * Forwards each member-card operation to the shared TAdapterDevice. Port and beep calls go through
 * CallWithoutArgument with a call name and an adapter function name. WriteCard and ReadCard build
 * a TDeviceMessage whose first field names the operation. The option dialog is the callback the
 * window supplied, and does nothing when none was given.
 */
#include "device/MemberAdapter.h"

#include "common/TextCodec.h"

TMemberAdapter::TMemberAdapter(std::shared_ptr<TAdapterDevice> device,
                               std::function<void()> optionDialog)
    : device_(std::move(device)), optionDialog_(std::move(optionDialog)) {}

TAdapterKind TMemberAdapter::Kind() {
    return {"ih_member_",
            {"interface_version", "settings", "apply_settings", "open_port", "close_port", "beep",
             "write_card", "read_card", "last_error"},
            "MemberCardDevice",
            text::Utf8ToGbk("会员卡设备")};
}

void TMemberAdapter::ShowOptionDialog() {
    if (optionDialog_)
        optionDialog_();
}

void TMemberAdapter::OpenPort() {
    device_->CallWithoutArgument("OpenPort", "open_port");
}

void TMemberAdapter::ClosePort() {
    device_->CallWithoutArgument("ClosePort", "close_port");
}

void TMemberAdapter::Beep() {
    device_->CallWithoutArgument("Beep", "beep");
}

bool TMemberAdapter::WriteCard(const std::string& CardNo, const std::string& Extra1,
                               const std::string& Extra2, const std::string& Extra3, int Channel) {
    TDeviceMessage request;
    request.Add("WriteCard").Add(CardNo).Add(Extra1).Add(Extra2).Add(Extra3).Add(Channel);
    return device_->Call("WriteCard", request);
}

bool TMemberAdapter::ReadCard(bool Flag, std::string& CardNo, std::string& Password,
                              std::string& ExpireDate, std::string& GuestName, std::string& Score,
                              int Channel) {
    TDeviceMessage outputs;
    const TDeviceMessage request =
        TDeviceMessage().Add("ReadMember").Add(Flag ? 1 : 0).Add(Channel);
    const bool read = device_->Call("ReadCard", request, &outputs);
    if (outputs.AtEnd())
        return false; // no answer: the outputs stay as they were
    // The five texts are taken in this fixed order; Text throws std::runtime_error when a field is
    // missing or is not text.
    for (std::string* output : {&CardNo, &Password, &ExpireDate, &GuestName, &Score})
        *output = outputs.Text();
    // The outputs are filled whenever an answer came, even when Call reports failure.
    return read;
}
