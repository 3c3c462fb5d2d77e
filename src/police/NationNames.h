#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

// Nationality names by the card's nation code, 1 to 58 (UTF-8).
extern const std::array<std::string_view, 58> NationNames;

// The GBK name for a nation code given as decimal text ("5" and "05" are
// the same); empty for a code outside 1 to 58. Throws
// std::invalid_argument when the text is no decimal integer.
std::string GetNationName(std::string_view code);

// The error for a GBK text that should have been a decimal integer, worded
// for the operator's error box (UTF-8).
std::invalid_argument NotAnInteger(std::string_view gbkText);

// Reads a card code: decimal digits with an optional sign. Throws
// std::invalid_argument otherwise.
int ParseCardCode(std::string_view code);
