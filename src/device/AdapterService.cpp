/*
 * Runs inside the device process and answers the host's requests. Each request is decoded field by
 * field in exactly the order the host wrote it. Handle dispatches on the leading call name; Load
 * must succeed first, because every other call uses library_. Each answer built through Result
 * starts with the result code and the adapter's reason, then the call's outputs. AddSettings and
 * TakeSettings write and read the same layout, so their field orders must stay identical.
 */
#include "device/AdapterService.h"

#include <array>
#include <stdexcept>

// The layout is the count, then for each setting its name, label, kind, default, minimum, maximum,
// choice count and choices. For example, one integer setting with no choices gives 1, then the
// setting's fields, ending in 0.
void TAdapterService::AddSettings(TDeviceMessage& message,
                                  const std::vector<TAdapterSetting>& settings) {
    message.Add(static_cast<std::int64_t>(settings.size()));
    for (const TAdapterSetting& setting : settings) {
        message.Add(setting.Name).Add(setting.Label).Add(setting.Kind).Add(setting.Default);
        message.Add(setting.Minimum).Add(setting.Maximum);
        message.Add(static_cast<std::int64_t>(setting.Choices.size()));
        for (const std::string& choice : setting.Choices)
            message.Add(choice);
    }
}

std::vector<TAdapterSetting> TAdapterService::TakeSettings(TDeviceMessage& message) {
    // The leading count sizes the vector, and each setting is then read in the exact order
    // AddSettings wrote it.
    std::vector<TAdapterSetting> settings(static_cast<size_t>(message.Integer()));
    for (TAdapterSetting& setting : settings) {
        setting.Name = message.Text();
        setting.Label = message.Text();
        setting.Kind = static_cast<std::int32_t>(message.Integer());
        setting.Default = message.Text();
        setting.Minimum = static_cast<std::int32_t>(message.Integer());
        setting.Maximum = static_cast<std::int32_t>(message.Integer());
        setting.Choices.resize(static_cast<size_t>(message.Integer()));
        for (std::string& choice : setting.Choices)
            choice = message.Text();
    }
    return settings;
}

// The adapter's reason is asked for only on failure. Success carries an empty text, so every
// answer has the same two leading fields.
TDeviceMessage TAdapterService::Result(bool ok) const {
    TDeviceMessage answer;
    answer.Add(ok ? IH_ADAPTER_OK : IH_ADAPTER_FAILED);
    answer.Add(ok ? std::string() : library_->LastError());
    return answer;
}

// Reads the path, the prefix, the number of function names and then the names. functions holds
// views into names, which stays alive for the whole constructor call.
TDeviceMessage TAdapterService::Load(TDeviceMessage& request) {
    const std::string path = request.Text();
    const std::string prefix = request.Text();
    std::vector<std::string> names(static_cast<size_t>(request.Integer()));
    for (std::string& name : names)
        name = request.Text();
    const std::vector<std::string_view> functions(names.begin(), names.end());
    // The old library is released before the new one is opened. After a failed load none is
    // loaded, so every call except Load then throws.
    library_.reset();
    TDeviceMessage answer;
    try {
        library_ = std::make_unique<TAdapterLibrary>(path, prefix, functions);
    } catch (const std::exception& error) {
        // A failed load answers with IH_ADAPTER_FAILED and the GBK reason only, with no settings
        // after them.
        return answer.Add(IH_ADAPTER_FAILED).Add(error.what());
    }
    // A successful load answers with OK, an empty reason, and then the settings as AddSettings
    // lays them out.
    answer.Add(IH_ADAPTER_OK).Add("");
    AddSettings(answer, library_->Settings());
    return answer;
}

// Reads a value count and then that many texts; ApplySettings pairs them with the declared
// settings by index.
TDeviceMessage TAdapterService::Apply(TDeviceMessage& request) const {
    std::vector<std::string> values(static_cast<size_t>(request.Integer()));
    for (std::string& value : values)
        value = request.Text();
    return Result(library_->ApplySettings(values));
}

TDeviceMessage TAdapterService::Handle(TDeviceMessage& request) {
    const std::string call = request.Text();
    if (call == "Load")
        return Load(request);
    if (!library_)
        throw std::runtime_error("no adapter loaded");
    if (call == "Apply")
        return Apply(request);
    if (call == "Call") {
        const std::string function = request.Text();
        // Calls the named function without arguments.
        return Result(library_->Get<std::int32_t (*)()>(function)() == IH_ADAPTER_OK);
    }
    // Reads the nine texts, the copy flag and the card number in the order
    // TDoorlockAdapter::IssueCard wrote them. The card number goes in as the adapter's starting
    // value and is sent back as the adapter left it, even when the call failed.
    if (call == "IssueCard") {
        std::array<std::string, 9> texts;
        for (std::string& text : texts)
            text = request.Text();
        const auto isCopy = static_cast<std::int32_t>(request.Integer());
        std::int64_t cardNo = request.Integer();
        const bool issued =
            library_->Get<decltype(&ih_doorlock_issue_card)>("issue_card")(
                texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                texts[4].c_str(), texts[5].c_str(), texts[6].c_str(), texts[7].c_str(),
                texts[8].c_str(), isCopy, &cardNo) == IH_ADAPTER_OK;
        return Result(issued).Add(cardNo);
    }
    if (call == "ReadCardNo") {
        // The host's card number is the starting value the adapter can overwrite.
        std::int64_t cardNo = request.Integer();
        const bool read =
            library_->Get<decltype(&ih_doorlock_read_card)>("read_card")(&cardNo) == IH_ADAPTER_OK;
        return Result(read).Add(cardNo);
    }
    if (call == "WriteCard") {
        std::array<std::string, 4> texts;
        for (std::string& text : texts)
            text = request.Text();
        const auto channel = static_cast<std::int32_t>(request.Integer());
        return Result(library_->Get<decltype(&ih_member_write_card)>("write_card")(
                          texts[0].c_str(), texts[1].c_str(), texts[2].c_str(), texts[3].c_str(),
                          channel) == IH_ADAPTER_OK);
    }
    if (call == "ReadMember") {
        const auto flag = static_cast<std::int32_t>(request.Integer());
        const auto channel = static_cast<std::int32_t>(request.Integer());
        constexpr std::uint32_t size = TAdapterLibrary::kTextSize;
        // The five zeroed buffers, each kTextSize bytes, are read back through OutputText. An
        // unterminated buffer therefore yields at most 255 bytes, with no GBK character split.
        std::array<std::array<char, size>, 5> buffers{};
        const bool read =
            library_->Get<decltype(&ih_member_read_card)>("read_card")(
                flag, buffers[0].data(), size, buffers[1].data(), size, buffers[2].data(), size,
                buffers[3].data(), size, buffers[4].data(), size, channel) == IH_ADAPTER_OK;
        TDeviceMessage answer = Result(read);
        for (const auto& buffer : buffers)
            answer.Add(TAdapterLibrary::OutputText(buffer.data(), size));
        return answer;
    }
    // A call name not handled above throws instead of sending an answer.
    throw std::runtime_error("unknown call " + call);
}
