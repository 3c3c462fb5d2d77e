/*
 * Loads a whole INI file into lines, each split from its ending, and answers reads and writes by
 * scanning those lines. UpdateFile writes them all back. Find locates a section, its first
 * matching key and its last key line. RawValue cuts and unquotes the value, and the typed readers
 * and writers are built on it and on WriteString. Changes stay in memory until UpdateFile.
 */
#include "settings/IniFile.h"

#include "common/FileUtil.h"
#include "common/Trim.h"

#include <charconv>
#include <cstdint>

namespace {

constexpr size_t kMaxTextValue = 2047;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded; all other bytes, GBK ones included, must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::optional<std::string> SectionName(std::string_view line) {
    const std::string trimmed = text::Trim(line);
    // A section line's trimmed text starts with '[' and contains a ']'. Text after the first ']'
    // is ignored, so "[ Sys ] ;x" names "Sys".
    if (trimmed.size() < 2 || trimmed.front() != '[')
        return std::nullopt;
    const size_t close = trimmed.find(']');
    if (close == std::string::npos)
        return std::nullopt;
    return text::Trim(std::string_view(trimmed).substr(1, close - 1));
}

bool IsComment(std::string_view line) {
    const std::string trimmed = text::Trim(line);
    return !trimmed.empty() && (trimmed.front() == ';' || trimmed.front() == '#');
}

// The key is the trimmed text before the first '=', so a value may itself contain '='. A line
// without '=' has no key.
std::optional<std::string> KeyName(std::string_view line) {
    if (IsComment(line))
        return std::nullopt;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    return text::Trim(line.substr(0, equals));
}

} // namespace

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    const auto content = fileutil::ReadWholeFile(fileName_);
    if (!content)
        return;
    std::string_view rest(*content);
    bool sawEnding = false;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        Line entry;
        if (lf != std::string_view::npos) {
            // Lines are split on '\n' only, and a '\r' just before it moves into the ending. The
            // first ending seen becomes newLine_; with none, "\r\n" stays. A last line without a
            // newline keeps an empty ending, and a final newline adds no empty line.
            entry.ending = "\n";
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
                entry.ending = "\r\n";
            }
            if (!sawEnding) {
                newLine_ = entry.ending;
                sawEnding = true;
            }
            rest.remove_prefix(lf + 1);
        } else {
            rest = {};
        }
        entry.text = std::string(line);
        lines_.push_back(std::move(entry));
    }
}

std::optional<TIniFile::Location> TIniFile::Find(std::string_view section,
                                                 std::string_view key) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto name = SectionName(lines_[i].text);
        if (!name || !EqualNoCase(*name, section))
            continue;
        Location location{i, std::nullopt, i};
        // Only the first section with the name is searched, up to the next section line.
        // lastLineOfSection follows the key lines, so blank or comment lines after the last key
        // end up after an inserted key.
        for (size_t j = i + 1; j < lines_.size() && !SectionName(lines_[j].text); ++j) {
            const auto keyName = KeyName(lines_[j].text);
            if (!keyName)
                continue;
            location.lastLineOfSection = j;
            if (!location.keyLine && EqualNoCase(*keyName, key))
                location.keyLine = j;
        }
        return location;
    }
    return std::nullopt;
}

std::optional<std::string> TIniFile::RawValue(std::string_view section,
                                              std::string_view key) const {
    const auto location = Find(section, key);
    if (!location || !location->keyLine)
        return std::nullopt;
    const std::string& line = lines_[*location->keyLine].text;
    std::string value = text::Trim(std::string_view(line).substr(line.find('=') + 1));
    // Quotes are removed only when both ends hold the same quote character; the text inside keeps
    // its blanks.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    const auto value = RawValue(section, key);
    if (!value)
        return std::string(defaultValue);
    return value->substr(0, kMaxTextValue);
}

bool TIniFile::ReadsBackAsWritten(std::string_view value) {
    const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                        value.back() == value.front();
    // Rejects any value that trimming, unquoting or the length cut would change, and any value
    // with a line break or NUL byte.
    return value.size() <= kMaxTextValue && text::Trim(value) == value && !quoted &&
           value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::optional<int> TIniFile::ParseInteger(std::string_view value) {
    bool negative = false;
    // The sign comes before any prefix. "-0x10" reads -16, while "0x-10" fails because from_chars
    // must consume every character.
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    int base = 10;
    if (value.starts_with("0x") || value.starts_with("0X")) {
        base = 16;
        value.remove_prefix(2);
    } else if (value.starts_with("$")) {
        base = 16;
        value.remove_prefix(1);
    }
    if (value.empty())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(value.data(), value.data() + value.size(), magnitude, base);
    if (error != std::errc() || end != value.data() + value.size())
        return std::nullopt;
    if (base == 16) {
        // Up to eight hexadecimal digits fill the 32 bits, sign bit included.
        if (magnitude > 0xFFFFFFFFull)
            return std::nullopt;
        const auto bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
        // A hexadecimal value is taken as a 32-bit pattern: "0xFFFFFFFF" reads -1, and "-0x1" also
        // reads -1 through unsigned wraparound.
        return negative ? static_cast<int>(0u - static_cast<std::uint32_t>(bits)) : bits;
    }
    // Decimal allows -2147483648 but at most 2147483647; the negation is done in 64 bits, so it
    // cannot overflow.
    if (magnitude > (negative ? 2147483648ull : 2147483647ull))
        return std::nullopt;
    return negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<int>(magnitude);
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
    const auto value = RawValue(section, key);
    if (!value)
        return defaultValue;
    return ParseInteger(*value).value_or(defaultValue);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    // Any nonzero number is true. Text such as "true" is not a number and gives the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const auto location = Find(section, key);
    if (location && location->keyLine) {
        std::string& line = lines_[*location->keyLine].text;
        // Keeps the key's own spelling and spacing up to the '=', then writes the value unquoted,
        // exactly as given.
        line = line.substr(0, line.find('=') + 1) + std::string(value);
        return;
    }
    const std::string keyLine = std::string(key) + "=" + std::string(value);
    if (location) {
        const size_t at = location->lastLineOfSection;
        // A last line without an ending gets one first, so the new key does not join it.
        if (lines_[at].ending.empty())
            lines_[at].ending = newLine_;
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at + 1),
                      Line{keyLine, newLine_});
        return;
    }
    if (!lines_.empty() && lines_.back().ending.empty())
        lines_.back().ending = newLine_;
    lines_.push_back(Line{"[" + std::string(section) + "]", newLine_});
    lines_.push_back(Line{keyLine, newLine_});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::UpdateFile() const {
    std::string content;
    for (const Line& line : lines_)
        content += line.text + line.ending;
    fileutil::WriteFileAtomically(fileName_, content);
}
