#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

// One JSON object per line, as the transcripts hold exchanges: flat, its
// values strings, numbers or null. Texts are UTF-8.
namespace jsonline {

// `text` as a JSON string, quotes included; control characters escaped.
std::string Quote(std::string_view text);

// A member's value: its text (a string unescaped, a number as written), or
// none for null.
using TValues = std::map<std::string, std::optional<std::string>>;

// Reads one flat object; none, with `error` saying why, for anything else
// (an array or object as a value, text after the object, a bad escape).
std::optional<TValues> ParseObject(std::string_view line, std::string& error);

// Bytes as lower-case hexadecimal digits, and back (none for an odd count
// or a character that is no digit).
std::string Hex(std::string_view bytes);
std::optional<std::string> FromHex(std::string_view digits);

} // namespace jsonline
