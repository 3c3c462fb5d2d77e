/*
 * Builds the guest's XML element and the masked copies of guest data for the log. GuestToXml
 * derives the salutation first, so a bad GenderID throws before any text is built, then writes the
 * elements in a fixed order through AppendElement. MaskedGuest and MaskGuestText apply the same
 * four guestmask functions, one to a record and one to answer text.
 */
#include "police/Guest.h"

#include "common/GuestDataMask.h"
#include "police/NationNames.h"

#include <charconv>
#include <stdexcept>

namespace {

// Writes <tag>value</tag> with no escaping, so a value holding '<' or '&' goes into the XML as it
// is.
void AppendElement(std::string& out, std::string_view tag, std::string_view value) {
    out += '<';
    out += tag;
    out += '>';
    out += value;
    out += "</";
    out += tag;
    out += '>';
}

// The salutation follows the gender: GenderID + 1.
std::string SalutationFor(const std::string& genderId) {
    long long gender = 0;
    const char* end = genderId.data() + genderId.size();
    const auto [ptr, error] = std::from_chars(genderId.data(), end, gender);
    // Empty text, a lone sign, trailing characters or an out-of-range value all throw; GenderID
    // "0" gives salutation "1", and "1" gives "2".
    if (genderId.empty() || error != std::errc() || ptr != end)
        throw NotAnInteger(genderId);
    return std::to_string(gender + 1);
}

} // namespace

std::string GuestToXml(const TGuest& guest) {
    const std::string salutation = SalutationFor(guest.GenderID);
    std::string xml;
    xml.reserve(512);
    xml += "<Guest>";
    AppendElement(xml, "RoomNo", guest.RoomNo);
    AppendElement(xml, "EnterTime", guest.EnterTime);
    // The identity-card type is always written as 11, whatever IdCardTypeID holds.
    AppendElement(xml, "IdCardTypeID", "11");
    AppendElement(xml, "IdCardNo", guest.IdCardNo);
    AppendElement(xml, "Name", guest.Name);
    AppendElement(xml, "Nationality", guest.Nationality);
    AppendElement(xml, "GenderID", guest.GenderID);
    AppendElement(xml, "SalutationID", salutation);
    AppendElement(xml, "CountryCode", guest.CountryCode);
    AppendElement(xml, "ProvinceCode", guest.ProvinceCode);
    AppendElement(xml, "Address", guest.Address);
    AppendElement(xml, "Birthday", guest.Birthday);
    xml += "</Guest>";
    return xml;
}

TGuest MaskedGuest(const TGuest& guest) {
    TGuest masked = guest;
    masked.IdCardNo = guestmask::IdCardNo(guest.IdCardNo);
    masked.Name = guestmask::Name(guest.Name);
    masked.Address = guestmask::Address(guest.Address);
    masked.Birthday = guestmask::Birthday(guest.Birthday);
    return masked;
}

std::string MaskGuestText(std::string_view gbk) {
    std::string masked = guestmask::ElementText(gbk, "IdCardNo", guestmask::IdCardNo);
    masked = guestmask::ElementText(masked, "Name", guestmask::Name);
    masked = guestmask::ElementText(masked, "Address", guestmask::Address);
    return guestmask::ElementText(masked, "Birthday", guestmask::Birthday);
}
