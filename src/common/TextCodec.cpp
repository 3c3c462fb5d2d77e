#include "common/TextCodec.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <stdexcept>
#include <type_traits>

namespace text {
namespace {

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Writes the UTF-16 form of `cp` at `out`; returns the end of it.
char16_t* PutUtf16(char16_t* out, char32_t cp) {
    if (cp < 0x10000) {
        *out++ = static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
    return out;
}

// Writes the UTF-8 form of `cp` at `out`; returns the end of it.
char* PutUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// One converter per thread and direction: opening one costs more than a
// typical request takes to convert.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open failed: ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts as much as possible; returns false at the first input that
    // cannot be converted, leaving `in`/`inLeft` pointing at it.
    bool Run(const char*& in, size_t& inLeft, std::string& out) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char buffer[1024];
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof buffer;
            char* src = const_cast<char*>(in);
            size_t rc = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
            in = src;
            out.append(buffer, static_cast<size_t>(dst - buffer));
            if (rc == static_cast<size_t>(-1) && errno != E2BIG)
                return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

Converter& Utf16ToGbkConverter() {
    thread_local Converter converter("CP936", "UTF-16LE");
    return converter;
}

// Code page 936 read by table: one entry per byte from 0x80 and per pair of
// a lead byte (0x81 to 0xFE) and a trail byte (0x40 to 0xFE), each taken once
// from the system's converter, so that an answer's Chinese text is turned
// without a converter call. 0 marks what the converter rejects.
class GbkTable {
public:
    GbkTable() {
        Converter converter("UTF-16LE", "CP936");
        for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
            const char bytes[] = {static_cast<char>(byte)};
            single_[byte - 0x80] = Convert(converter, {bytes, 1});
        }
        for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead)
            for (unsigned trail = kFirstTrail; trail <= kLastTrail; ++trail) {
                const char bytes[] = {static_cast<char>(lead), static_cast<char>(trail)};
                pairs_[(lead - kFirstLead) * kTrails + trail - kFirstTrail] =
                    Convert(converter, {bytes, 2});
            }
    }

    // Passes each character of `gbk` to `put`, and "?" for each byte that
    // starts none.
    template <typename Put> void Decode(std::string_view gbk, Put put) const {
        for (size_t at = 0; at < gbk.size();) {
            const auto byte = static_cast<unsigned char>(gbk[at]);
            char16_t unit = byte;
            size_t length = byte < 0x80 ? 1 : DecodeOne(gbk, at, unit);
            if (length == 0) {
                unit = u'?';
                length = 1;
            }
            put(unit);
            at += length;
        }
    }

private:
    // Decodes the character at `at` (a byte from 0x80) into `unit` and
    // returns its length in bytes; 0 when it is no character.
    size_t DecodeOne(std::string_view gbk, size_t at, char16_t& unit) const {
        const auto lead = static_cast<unsigned char>(gbk[at]);
        if (lead >= kFirstLead && lead <= kLastLead) {
            if (at + 1 >= gbk.size())
                return 0;
            const auto trail = static_cast<unsigned char>(gbk[at + 1]);
            if (trail < kFirstTrail || trail > kLastTrail)
                return 0;
            unit = pairs_[(lead - kFirstLead) * kTrails + trail - kFirstTrail];
            return unit != 0 ? 2 : 0;
        }
        unit = single_[lead - 0x80];
        return unit != 0 ? 1 : 0;
    }

    static constexpr unsigned kFirstLead = 0x81, kLastLead = 0xFE;
    static constexpr unsigned kFirstTrail = 0x40, kLastTrail = 0xFE;
    static constexpr unsigned kTrails = kLastTrail - kFirstTrail + 1;

    // The one UTF-16 unit that `bytes` make as a whole; 0 otherwise.
    static char16_t Convert(Converter& converter, std::string_view bytes) {
        const char* in = bytes.data();
        size_t inLeft = bytes.size();
        std::string out;
        if (!converter.Run(in, inLeft, out) || out.size() != 2)
            return 0;
        return static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                     static_cast<unsigned char>(out[1]) << 8);
    }

    char16_t single_[0x80];
    char16_t pairs_[(kLastLead - kFirstLead + 1) * kTrails];
};

const GbkTable& Gbk() {
    static const GbkTable table;
    return table;
}

// Below 0x80 GBK is ASCII: such text, which most requests and many answers
// are, needs no converter.
template <typename Text> bool IsAscii(Text text) {
    for (const auto unit : text)
        if (static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<decltype(unit)>>(unit)) >=
            0x80)
            return false;
    return true;
}

} // namespace

std::u16string DecodeUtf8Request(std::string_view bytes) {
    // At most one unit per byte (a surrogate pair comes of four).
    std::u16string out(bytes.size(), u'\0');
    char16_t* end = out.data();
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t extra;
        char32_t cp;
        if (lead < 0x80) {
            extra = 0;
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return {};
        }
        if (i + extra >= bytes.size() && extra > 0)
            return {};
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (!IsContinuation(next))
                return {};
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp > 0x10FFFF)
            return {};
        end = PutUtf16(end, cp);
        i += extra + 1;
    }
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    // At most three bytes per unit (a surrogate pair makes four of two).
    std::string out(text.size() * 3, '\0');
    char* end = out.data();
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        end = PutUtf8(end, cp);
    }
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::string Utf16ToGbk(std::u16string_view text) {
    if (IsAscii(text))
        return std::string(text.begin(), text.end());
    std::string out;
    out.reserve(text.size() * 2);
    auto* in = reinterpret_cast<const char*>(text.data());
    size_t inLeft = text.size() * sizeof(char16_t);
    Converter& converter = Utf16ToGbkConverter();
    while (!converter.Run(in, inLeft, out)) {
        // One "?" for the character that has no GBK form (a surrogate pair
        // counts as one character).
        out.push_back('?');
        char16_t unit;
        std::char_traits<char16_t>::copy(&unit, reinterpret_cast<const char16_t*>(in), 1);
        size_t skip = 2;
        if (unit >= 0xD800 && unit < 0xDC00 && inLeft >= 4) {
            char16_t low;
            std::char_traits<char16_t>::copy(&low, reinterpret_cast<const char16_t*>(in) + 1, 1);
            if (low >= 0xDC00 && low < 0xE000)
                skip = 4;
        }
        skip = skip < inLeft ? skip : inLeft;
        in += skip;
        inLeft -= skip;
    }
    return out;
}

std::u16string GbkToUtf16(std::string_view gbk) {
    if (IsAscii(gbk))
        return std::u16string(gbk.begin(), gbk.end());
    std::u16string out(gbk.size(), u'\0');
    char16_t* end = out.data();
    Gbk().Decode(gbk, [&end](char16_t unit) { *end++ = unit; });
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk))
        return std::string(gbk);
    // At most three bytes per byte (the euro sign 0x80 takes three).
    std::string out(gbk.size() * 3, '\0');
    char* end = out.data();
    Gbk().Decode(gbk, [&end](char16_t unit) { end = PutUtf8(end, unit); });
    out.resize(static_cast<size_t>(end - out.data()));
    return out;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return text;
}

std::string EncodeUtf16Le(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::string Utf8ToGbk(std::string_view utf8) {
    // Source texts are valid UTF-8; anything else yields no text.
    return Utf16ToGbk(DecodeUtf8Request(utf8));
}

} // namespace text
