#include "device/MemberAdapter.h"

#include "common/TextCodec.h"

#include <array>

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
    return device_->Call("WriteCard", [&](const TAdapterLibrary& library) {
        return library.Get<decltype(&ih_member_write_card)>("write_card")(
                   CardNo.c_str(), Extra1.c_str(), Extra2.c_str(), Extra3.c_str(), Channel) ==
               IH_ADAPTER_OK;
    });
}

bool TMemberAdapter::ReadCard(bool Flag, std::string& CardNo, std::string& Password,
                              std::string& ExpireDate, std::string& GuestName, std::string& Score,
                              int Channel) {
    constexpr std::uint32_t size = TAdapterLibrary::kTextSize;
    return device_->Call("ReadCard", [&](const TAdapterLibrary& library) {
        std::array<std::array<char, size>, 5> buffers{};
        const bool read =
            library.Get<decltype(&ih_member_read_card)>("read_card")(
                Flag ? 1 : 0, buffers[0].data(), size, buffers[1].data(), size, buffers[2].data(),
                size, buffers[3].data(), size, buffers[4].data(), size, Channel) == IH_ADAPTER_OK;
        std::string* outputs[] = {&CardNo, &Password, &ExpireDate, &GuestName, &Score};
        for (size_t i = 0; i < buffers.size(); ++i)
            *outputs[i] = TAdapterLibrary::OutputText(buffers[i].data(), size);
        return read;
    });
}
