#pragma once

#include <string>
#include <string_view>

// Guest data as the log shows it when masking is asked for: a few leading
// (and for the card number trailing) characters kept and "*" in place of
// each character left out, so the entry keeps its layout. Texts are GBK and
// counted by character, a double-byte character being one; blanks around a
// value stay as they are.
namespace guestmask {

// The first 6 and the last 4 characters: "110101********1234".
std::string IdCardNo(std::string_view gbk);
// The first character: "张**".
std::string Name(std::string_view gbk);
// The first 6 characters.
std::string Address(std::string_view gbk);
// The year, the first 4 characters: "1990****".
std::string Birthday(std::string_view gbk);

// The text of every element `<element>...</element>` in XML text masked by
// `mask`; every other byte stays as it is.
std::string ElementText(std::string_view gbk, std::string_view element,
                        std::string (*mask)(std::string_view gbk));

} // namespace guestmask
