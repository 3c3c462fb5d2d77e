#pragma once

#include "police/Guest.h"

#include <string_view>

// Reads the card's text as the scanner library writes it to wz.txt:
// UTF-16LE without byte-order mark, fixed-width fields from byte 0 (name
// 15 characters, gender code 1, nation code 2, birth date 8, address 35,
// identity-card number 18; the rest is not read). A field the text does
// not hold in full is empty. Throws std::invalid_argument when a gender or
// nation code that the text holds is not a number.
TGuest ParseCardText(std::string_view bytes);
