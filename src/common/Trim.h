#pragma once

#include <string>
#include <string_view>

namespace text {

// Removes leading and trailing characters whose code is 0x20 or below.
template <typename Char> std::basic_string<Char> Trim(std::basic_string_view<Char> value) {
    size_t begin = 0;
    size_t end = value.size();
    auto isBlank = [](Char c) { return static_cast<std::make_unsigned_t<Char>>(c) <= 0x20; };
    while (begin < end && isBlank(value[begin]))
        ++begin;
    while (end > begin && isBlank(value[end - 1]))
        --end;
    return std::basic_string<Char>(value.substr(begin, end - begin));
}

inline std::string Trim(const std::string& value) {
    return Trim(std::string_view(value));
}
inline std::u16string Trim(const std::u16string& value) {
    return Trim(std::u16string_view(value));
}
inline std::string Trim(const char* value) {
    return Trim(std::string_view(value));
}

// The text before the first NUL, as a C caller reads a NUL-ended text:
// nothing after a NUL ever reaches an answer, the log or the window.
template <typename Char> std::basic_string<Char> UpToNul(std::basic_string_view<Char> value) {
    return std::basic_string<Char>(value.substr(0, value.find(Char{})));
}

inline std::string UpToNul(const std::string& value) {
    return UpToNul(std::string_view(value));
}

} // namespace text
