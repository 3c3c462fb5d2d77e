#pragma once

#include <string>
#include <string_view>

// One guest's registration data as read from the identity card. Every field
// is GBK text; a new record has every field empty.
class TGuest {
public:
    std::string RoomNo;
    std::string EnterTime;
    std::string IdCardTypeID;
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;
    std::string SalutationID;
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};

// The "<Guest>...</Guest>" element, values unescaped. Throws
// std::invalid_argument when GenderID holds no decimal integer.
std::string GuestToXml(const TGuest& guest);

// The record as the log shows it when guest data is masked: identity-card
// number, name, address and birthday masked, every other field as it is.
TGuest MaskedGuest(const TGuest& guest);
// GBK text holding guest elements (an answer) with those same fields masked.
std::string MaskGuestText(std::string_view gbk);
