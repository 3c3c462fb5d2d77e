/*
 * Writes JSON strings and hexadecimal text, and reads back one flat JSON object per line.
 * ParseObject hands the line to a TReader that walks it with a single position, each reading step
 * advancing past what it took. The first failure records its reason and column, and every caller
 * above it returns nothing. Values keep their text: strings unescaped into UTF-8, numbers as
 * written, null as an empty optional.
 */
#include "common/JsonLine.h"

#include <cstdint>

namespace jsonline {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Encodes a code point as 1 to 4 UTF-8 bytes; e.g. U+4E2D is below 0x10000 and gives E4 B8 AD.
void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Gives the value of a hex digit in either case, or -1 for any other character.
int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads JSON text from a line, position by position.
class TReader {
public:
    explicit TReader(std::string_view line) : line_(line) {}

    // Expects optional blanks, '{', then either '}' or name-colon-value pairs separated by commas;
    // End then requires that only blanks remain.
    std::optional<TValues> Object() {
        TValues values;
        SkipBlanks();
        if (!Take('{'))
            return Fail("not a JSON object");
        SkipBlanks();
        if (Take('}'))
            return End(std::move(values));
        for (;;) {
            SkipBlanks();
            std::optional<std::string> name = String();
            if (!name)
                return std::nullopt;
            SkipBlanks();
            if (!Take(':'))
                return Fail("':' expected after a member's name");
            SkipBlanks();
            std::optional<std::optional<std::string>> value = Value();
            if (!value)
                return std::nullopt;
            // emplace leaves an existing member in place and reports false, which is how a
            // repeated name is caught.
            if (!values.emplace(std::move(*name), std::move(*value)).second)
                return Fail("a member named twice");
            SkipBlanks();
            if (Take('}'))
                return End(std::move(values));
            if (!Take(','))
                return Fail("',' or '}' expected");
        }
    }

    std::string error;

private:
    std::optional<TValues> End(TValues values) {
        SkipBlanks();
        if (at_ != line_.size())
            return Fail("text after the object");
        return values;
    }

    std::nullopt_t Fail(std::string why) {
        // Only the first reason is kept. The column is 1-based, so a failure at position 0 reads
        // "at column 1".
        if (error.empty())
            error = std::move(why) + " at column " + std::to_string(at_ + 1);
        return std::nullopt;
    }

    void SkipBlanks() {
        while (at_ < line_.size() && (line_[at_] == ' ' || line_[at_] == '\t' ||
                                      line_[at_] == '\r' || line_[at_] == '\n'))
            ++at_;
    }

    bool Take(char c) {
        if (at_ < line_.size() && line_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    std::optional<std::optional<std::string>> Value() {
        // "null" is matched as a prefix, so "nullx" takes the four letters and then fails at the
        // check for ',' or '}'.
        if (line_.substr(at_).starts_with("null")) {
            at_ += 4;
            return std::optional<std::string>();
        }
        if (at_ < line_.size() && line_[at_] == '"') {
            std::optional<std::string> text = String();
            if (!text)
                return std::nullopt;
            return std::optional<std::string>(std::move(*text));
        }
        // Anything else is read as a number: an optional minus, then any run of digits, '.', 'e',
        // 'E', '+' and '-'. Its shape is not checked, so "1e+" is kept as it stands.
        const size_t begin = at_;
        Take('-');
        while (at_ < line_.size() &&
               ((line_[at_] >= '0' && line_[at_] <= '9') || line_[at_] == '.' ||
                line_[at_] == 'e' || line_[at_] == 'E' || line_[at_] == '+' || line_[at_] == '-'))
            ++at_;
        // An empty run (e.g. "true") or one ending in '-' (e.g. a lone "-") is refused.
        if (at_ == begin || line_[at_ - 1] == '-')
            return Fail("a string, a number or null expected");
        return std::optional<std::string>(std::string(line_.substr(begin, at_ - begin)));
    }

    // Reads exactly four hex digits, advancing past each one read; fewer than four left gives
    // nothing.
    std::optional<std::uint32_t> Hex4() {
        if (at_ + 4 > line_.size())
            return std::nullopt;
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = DigitValue(line_[at_++]);
            if (digit < 0)
                return std::nullopt;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        return code;
    }

    std::optional<std::string> String() {
        if (!Take('"'))
            return Fail("'\"' expected");
        std::string text;
        while (at_ < line_.size()) {
            const char c = line_[at_++];
            if (c == '"')
                return text;
            // Raw bytes below 0x20 are refused inside a string, while bytes of 0x80 and above pass
            // through unchanged.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a string");
            if (c != '\\') {
                text += c;
                continue;
            }
            // A backslash as the last character breaks out to the unclosed-string failure below.
            if (at_ >= line_.size())
                break;
            const char escaped = line_[at_++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                text += escaped;
                break;
            case 'b':
                text += '\b';
                break;
            case 'f':
                text += '\f';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            case 'u': {
                std::optional<std::uint32_t> code = Hex4();
                if (!code)
                    return Fail("a bad \\u escape");
                if (*code >= 0xD800 && *code < 0xDC00) {
                    std::optional<std::uint32_t> low;
                    if (Take('\\') && Take('u'))
                        low = Hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return Fail("a lone surrogate");
                    code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                    return Fail("a lone surrogate");
                }
                AppendUtf8(text, *code);
                break;
            }
            default:
                return Fail("a bad escape");
            }
        }
        return Fail("a string without its closing '\"'");
    }

    std::string_view line_;
    size_t at_ = 0;
};

} // namespace

std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    quoted.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            quoted += "\\u00";
            quoted += kDigits[byte >> 4];
            quoted += kDigits[byte & 0xF];
        } else {
            quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

std::optional<TValues> ParseObject(std::string_view line, std::string& error) {
    TReader reader(line);
    std::optional<TValues> values = reader.Object();
    // Copied on success too, where it is empty, so the caller's error is cleared.
    error = reader.error;
    return values;
}

// Writes two lower-case digits per byte, high nibble first: bytes 0x0A 0xFF give "0aff".
std::string Hex(std::string_view bytes) {
    std::string digits;
    digits.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        digits += kDigits[static_cast<unsigned char>(c) >> 4];
        digits += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return digits;
}

// Accepts upper- or lower-case digits; an empty string gives an empty result.
std::optional<std::string> FromHex(std::string_view digits) {
    if (digits.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = DigitValue(digits[i]);
        const int low = DigitValue(digits[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

} // namespace jsonline
