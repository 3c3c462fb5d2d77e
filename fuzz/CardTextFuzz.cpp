// The card text the scanner library writes: any bytes read to a guest (or
// rejected for a code that is no number) with every field trimmed and
// within its width, bytes after the six fields without effect, and a card
// laid out from fields reading back as those fields.

#include "FuzzSupport.h"
#include "police/CardText.h"
#include "police/NationNames.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <stdexcept>

namespace {

using fuzzing::Check;

constexpr size_t kCardBytes = 158;

std::optional<TGuest> Read(std::string_view bytes) {
    try {
        return ParseCardText(bytes);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

std::string Fields(const TGuest& guest) {
    return guest.Name + "|" + guest.GenderID + "|" + guest.Nationality + "|" + guest.Birthday +
           "|" + guest.Address + "|" + guest.IdCardNo;
}

void CheckField(const std::string& value, size_t maxBytes, const char* name) {
    Check(value.size() <= maxBytes, std::string(name) + " fits its width", value);
    Check(value.empty() || (static_cast<unsigned char>(value.front()) > 0x20 &&
                            static_cast<unsigned char>(value.back()) > 0x20),
          std::string(name) + " is trimmed", value);
}

// UTF-16LE, padded with blanks to `width` characters.
std::string Laid(std::u16string value, size_t width) {
    value.resize(width, u' ');
    return text::EncodeUtf16Le(value);
}

// Characters from the input, none a blank or control character, so that
// trimming leaves them as they are; at most `width` of them.
std::u16string FieldChars(FuzzedDataProvider& input, size_t width) {
    std::u16string value;
    const size_t length = input.ConsumeIntegralInRange<size_t>(0, width);
    for (size_t i = 0; i < length; ++i)
        value.push_back(input.ConsumeIntegralInRange<char16_t>(0x21, 0xD7FF));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<TGuest> guest = Read(bytes);
    if (guest) {
        // GBK takes at most two bytes a character.
        CheckField(guest->Name, 30, "Name");
        CheckField(guest->Birthday, 16, "Birthday");
        CheckField(guest->Address, 70, "Address");
        CheckField(guest->IdCardNo, 36, "IdCardNo");
        if (!guest->GenderID.empty())
            Check(std::stoi(guest->GenderID) >= -1 && std::stoi(guest->GenderID) <= 8,
                  "GenderID is the one-digit code less one", guest->GenderID);
    }
    if (size >= kCardBytes) {
        const std::string tail = std::string(bytes.substr(0, kCardBytes)) + "tail\x01\xFF";
        const std::optional<TGuest> cut = Read(bytes.substr(0, kCardBytes));
        const std::optional<TGuest> longer = Read(tail);
        Check(cut.has_value() == guest.has_value() && longer.has_value() == guest.has_value(),
              "bytes after the six fields do not matter");
        if (guest)
            Check(Fields(*cut) == Fields(*guest) && Fields(*longer) == Fields(*guest),
                  "bytes after the six fields do not matter", Fields(*guest));
    }

    // A card laid out from fields reads back as those fields.
    FuzzedDataProvider input(data, size);
    const std::u16string name = FieldChars(input, 15);
    const int gender = input.ConsumeIntegralInRange(0, 9);
    const int nation = input.ConsumeIntegralInRange(1, 58);
    const std::u16string birthday = FieldChars(input, 8);
    const std::u16string address = FieldChars(input, 35);
    const std::u16string idCardNo = FieldChars(input, 18);
    const std::string nationCode = (nation < 10 ? "0" : "") + std::to_string(nation);
    const std::string card = Laid(name, 15) + Laid(std::u16string(1, u'0' + gender), 1) +
                             Laid(std::u16string(nationCode.begin(), nationCode.end()), 2) +
                             Laid(birthday, 8) + Laid(address, 35) + Laid(idCardNo, 18);
    const std::optional<TGuest> laid = Read(card);
    Check(laid.has_value(), "a laid-out card reads");
    Check(laid->Name == text::Utf16ToGbk(name), "Name reads back", laid->Name);
    Check(laid->GenderID == std::to_string(gender - 1), "GenderID reads back", laid->GenderID);
    Check(laid->Nationality == GetNationName(nationCode), "Nationality reads back");
    Check(laid->Birthday == text::Utf16ToGbk(birthday), "Birthday reads back", laid->Birthday);
    Check(laid->Address == text::Utf16ToGbk(address), "Address reads back", laid->Address);
    Check(laid->IdCardNo == text::Utf16ToGbk(idCardNo), "IdCardNo reads back", laid->IdCardNo);
    return 0;
}
