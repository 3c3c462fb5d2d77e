/*
 * Splits the scanner's UTF-16LE card text into a guest record by fixed character offsets.
 * FieldText cuts a field, stops it at its first NUL, trims it and converts it to GBK; the gender
 * and nation codes are parsed only when the text holds them in full.
 */
#include "police/CardText.h"

#include "common/TextCodec.h"
#include "common/Trim.h"
#include "police/NationNames.h"

#include <array>

namespace {

struct Field {
    size_t offset; // in characters
    size_t length;
};

constexpr Field kName{0, 15};
constexpr Field kGender{15, 1};
constexpr Field kNation{16, 2};
constexpr Field kBirthday{18, 8};
constexpr Field kAddress{26, 35};
constexpr Field kIdCardNo{61, 18};

// True only when the whole field fits: the identity-card number, at 61 plus 18, needs at least 79
// characters.
bool Holds(std::u16string_view card, Field field) {
    return card.size() >= field.offset + field.length;
}

std::string FieldText(std::u16string_view card, Field field) {
    if (!Holds(card, field))
        return {};
    const std::u16string value = text::UpToNul(card.substr(field.offset, field.length));
    return text::Utf16ToGbk(text::Trim(value));
}

} // namespace

TGuest ParseCardText(std::string_view bytes) {
    const std::u16string card = text::DecodeUtf16Le(bytes);
    TGuest guest;
    guest.Name = FieldText(card, kName);
    if (Holds(card, kGender))
        guest.GenderID = std::to_string(ParseCardCode(FieldText(card, kGender)) - 1);
    if (Holds(card, kNation))
        guest.Nationality = GetNationName(FieldText(card, kNation));
    guest.Birthday = FieldText(card, kBirthday);
    guest.Address = FieldText(card, kAddress);
    guest.IdCardNo = FieldText(card, kIdCardNo);
    return guest;
}
