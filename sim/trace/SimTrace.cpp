/*
 * Writes the call-trace lines of the simulated devices, turning their GBK text into UTF-8 before
 * appending it to the trace file. GbkToUtf8 walks the text itself: it passes ASCII through and
 * sizes each other character from its lead byte. It then asks the C library's converter for one
 * UTF-16 unit per character, which PutUtf8 encodes.
 */
#include "trace/SimTrace.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iconv.h>

namespace {

// The one UTF-16 unit that the GBK character `bytes` makes, 0 when it makes
// none.
char16_t GbkUnit(iconv_t converter, const char* bytes, size_t length) {
    char in[2] = {bytes[0], length > 1 ? bytes[1] : '\0'};
    unsigned char out[4];
    char* src = in;
    size_t inLeft = length;
    char* dst = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    // Resets the converter's shift state, so nothing from the previous character carries over.
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    // Only a result of exactly one 16-bit unit counts; a character outside the basic plane yields
    // two units, becomes 0 and is later written as "?".
    if (iconv(converter, &src, &inLeft, &dst, &outLeft) == static_cast<size_t>(-1) ||
        sizeof out - outLeft != 2)
        return 0;
    return static_cast<char16_t>(out[0] | out[1] << 8);
}

void PutUtf8(std::string& out, char16_t unit) {
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        // Three bytes for the rest of the basic plane: unit 0x4E2D gives E4 B8 AD.
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// GBK (code page 936) as UTF-8, character by character with the C
// library's converter; a byte that starts no character becomes "?".
std::string GbkToUtf8(std::string_view gbk) {
    iconv_t converter = iconv_open("UTF-16LE", "CP936");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return std::string(gbk);
    std::string out;
    for (size_t at = 0; at < gbk.size();) {
        const auto byte = static_cast<unsigned char>(gbk[at]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++at;
            continue;
        }
        // A lead byte takes a trail byte from 0x40 to 0xFE.
        const bool pair = byte >= 0x81 && byte <= 0xFE;
        const auto trail = at + 1 < gbk.size() ? static_cast<unsigned char>(gbk[at + 1]) : 0;
        const size_t length = pair ? 2 : 1;
        const char16_t unit = pair && (trail < 0x40 || trail > 0xFE)
                                  ? 0
                                  : GbkUnit(converter, gbk.data() + at, length);
        if (unit == 0) {
            out += '?';
            // Advancing one byte rather than two lets a rejected trail byte, such as an ASCII one,
            // be read again as a character of its own.
            ++at;
        } else {
            PutUtf8(out, unit);
            at += length;
        }
    }
    iconv_close(converter);
    return out;
}

} // namespace

TSimTrace::TSimTrace(std::string fileName) : fileName_(std::move(fileName)) {}

void TSimTrace::Write(std::string_view gbkLine) const {
    if (!Enabled())
        return;
    // Opened in append and binary mode at every call, so the line feed is written as is and lines
    // from earlier runs stay.
    std::ofstream file(fileName_, std::ios::binary | std::ios::app);
    file << GbkToUtf8(gbkLine) << '\n';
}

std::string TSimTrace::Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}
