/*
 * Loads a device adapter's shared library and checks it before anything uses it: first that every
 * required function is exported, then that it speaks this interface version, then that each
 * declared setting has a usable key name and an acceptable default. Any failed step throws
 * std::runtime_error with a GBK reason, so a constructed TAdapterLibrary has passed every check.
 * The declared settings are copied into owned strings in the adapter's order. ApplySettings and
 * LastError call the adapter through Get, and OutputText bounds whatever text an adapter writes
 * into a host buffer.
 */
#include "device/AdapterLibrary.h"

#include "common/TextCodec.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

// The loader's message is converted from UTF-8 so every reason thrown from this file is in GBK,
// the encoding callers log and show.
TSharedLibrary Open(const std::string& path) {
    try {
        return TSharedLibrary(path);
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(text::Utf8ToGbk(error.what()));
    }
}

// An adapter may leave a text field null; it becomes an empty string instead of being passed to
// the std::string constructor.
std::string Text(const char* text) {
    return text ? std::string(text) : std::string();
}

// Whether `name` can be a key of Option.ini: letters, digits and '_'.
bool IsKeyName(const std::string& name) {
    // The cast to unsigned char keeps std::isalnum defined for GBK bytes above 0x7F. For example,
    // "port_1" passes, while "" and "baud rate" fail.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

} // namespace

bool TAdapterSetting::Accepts(std::string_view value) const {
    // A value is kept in Option.ini and must come back from it the same.
    if (!TIniFile::ReadsBackAsWritten(value))
        return false;
    // Example: an integer setting with Minimum 1 and Maximum 10 takes "7" but not "11" or "abc",
    // because a failed parse gives no number. Text and unknown kinds take anything that reads back
    // unchanged.
    switch (Kind) {
    case IH_SETTING_INTEGER: {
        const std::optional<int> number = TIniFile::ParseInteger(value);
        return number && *number >= Minimum && *number <= Maximum;
    }
    case IH_SETTING_CHOICE:
        // Choices are compared byte for byte, so letter case and GBK encoding must match exactly.
        return std::find(Choices.begin(), Choices.end(), value) != Choices.end();
    default:
        return true;
    }
}

TAdapterLibrary::TAdapterLibrary(const std::string& path, std::string prefix,
                                 const std::vector<std::string_view>& functions)
    : library_(Open(path)), prefix_(std::move(prefix)) {
    // Each required function is only probed for presence here, so a missing one stops the load
    // before the version is read.
    for (std::string_view function : functions)
        if (Get<void (*)()>(function) == nullptr)
            throw std::runtime_error(text::Utf8ToGbk("缺少函数 ") + prefix_ +
                                     std::string(function));
    const std::int32_t version = Get<std::int32_t (*)()>("interface_version")();
    if (version != IH_ADAPTER_INTERFACE_VERSION)
        throw std::runtime_error(text::Utf8ToGbk("接口版本为 ") + std::to_string(version) +
                                 text::Utf8ToGbk("，本程序需要 ") +
                                 std::to_string(IH_ADAPTER_INTERFACE_VERSION));
    // If the adapter returns a null array, it declares no settings. The count starts at zero in
    // case the adapter never writes it.
    std::int32_t count = 0;
    const ih_setting* declared = Get<const ih_setting* (*)(std::int32_t*)>("settings")(&count);
    for (std::int32_t i = 0; declared != nullptr && i < count; ++i) {
        const ih_setting& setting = declared[i];
        TAdapterSetting copy{Text(setting.name),
                             Text(setting.label),
                             setting.kind,
                             Text(setting.default_value),
                             setting.minimum,
                             setting.maximum,
                             {}};
        // Choices are read only for a choice setting, up to the first null pointer. Any other kind
        // keeps an empty list even if the adapter supplies one.
        for (const char* const* choice = setting.choices;
             setting.kind == IH_SETTING_CHOICE && choice != nullptr && *choice != nullptr; ++choice)
            copy.Choices.emplace_back(*choice);
        if (!IsKeyName(copy.Name))
            throw std::runtime_error(text::Utf8ToGbk("设置名无效: ") + copy.Name);
        // The default is handed over while nothing is stored: it must be
        // a value the setting takes, as any stored value must.
        if (!copy.Accepts(copy.Default))
            throw std::runtime_error(text::Utf8ToGbk("设置默认值无效: ") + copy.Name + "=" +
                                     copy.Default);
        // settings_ keeps the adapter's declared order, which ApplySettings relies on to pair each
        // name with its value by index.
        settings_.push_back(std::move(copy));
    }
}

// Pairs names and values by index, up to the shorter of the two lists. For example, 3 settings and
// 2 values hand the adapter 2 pairs with a count of 2. The c_str pointers stay valid because both
// vectors outlive the call.
bool TAdapterLibrary::ApplySettings(const std::vector<std::string>& values) const {
    std::vector<const char*> names, texts;
    for (size_t i = 0; i < settings_.size() && i < values.size(); ++i) {
        names.push_back(settings_[i].Name.c_str());
        texts.push_back(values[i].c_str());
    }
    using Apply = std::int32_t (*)(const char* const*, const char* const*, std::int32_t);
    return Get<Apply>("apply_settings")(names.data(), texts.data(),
                                        static_cast<std::int32_t>(names.size())) == IH_ADAPTER_OK;
}

std::string TAdapterLibrary::LastError() const {
    // The buffer is zeroed so that an adapter which writes nothing yields an empty reason.
    char buffer[kTextSize] = {};
    Get<void (*)(char*, std::uint32_t)>("last_error")(buffer, kTextSize);
    return OutputText(buffer, kTextSize);
}

std::string TAdapterLibrary::OutputText(const char* buffer, std::uint32_t size) {
    if (size == 0)
        return {};
    // The length is capped at size - 1, so the last byte is never read, even when the adapter left
    // no NUL.
    std::string text(buffer, strnlen(buffer, size - 1));
    // A double-byte character whose second byte was cut off goes whole.
    size_t i = 0;
    // Walks from the start so each trail byte is consumed with its lead byte. Example: with size
    // 256, a lead byte such as 0xB0 at index 254 needs index 255, which lies outside the 255-byte
    // text, so the text is cut to 254 bytes.
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = byte >= 0x81 && byte <= 0xFE ? 2 : 1;
        if (i + length > text.size())
            break;
        i += length;
    }
    text.resize(i);
    return text;
}
