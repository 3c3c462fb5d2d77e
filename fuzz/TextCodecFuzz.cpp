// The text codecs: request decoding agrees with the C library's strict
// UTF-8 reader wherever that one accepts the bytes and gives them back
// unchanged when encoded again; GBK text goes through UTF-8 and back to the
// same bytes wherever GBK has its characters; UTF-16LE bytes round-trip.

#include "FuzzSupport.h"
#include "support/TestSupport.h"

#include <iconv.h>

#include <optional>

namespace {

using fuzzing::Check;

// The C library's reading of the bytes, or nothing where it refuses them.
std::optional<std::u16string> Iconv(const char* from, std::string_view bytes) {
    thread_local std::optional<iconv_t> converters[2];
    const bool utf8 = std::string_view(from) == "UTF-8";
    std::optional<iconv_t>& converter = converters[utf8 ? 0 : 1];
    if (!converter)
        converter = iconv_open("UTF-16LE", from);
    iconv(*converter, nullptr, nullptr, nullptr, nullptr);
    std::string out(bytes.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    if (iconv(*converter, &in, &inLeft, &dst, &dstLeft) == static_cast<size_t>(-1) ||
        iconv(*converter, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - dstLeft);
    return text::DecodeUtf16Le(out);
}

void CheckUtf8(std::string_view bytes) {
    const std::u16string decoded = text::DecodeUtf8Request(bytes);
    if (const auto strict = Iconv("UTF-8", bytes)) {
        Check(decoded == *strict, "request decoding agrees with strict UTF-8",
              testing_support::Hex(bytes));
        Check(text::Utf16ToUtf8(decoded) == bytes, "valid UTF-8 encodes back to its bytes");
    }
    if (!decoded.empty())
        Check(text::DecodeUtf8Request(text::Utf16ToUtf8(decoded)) == decoded,
              "decoded text encodes to UTF-8 that decodes to it again");
}

void CheckGbk(std::string_view bytes) {
    const std::string utf8 = text::GbkToUtf8(bytes);
    Check(!text::DecodeUtf8Request(utf8).empty() || bytes.empty(), "GBK becomes UTF-8");
    // Every character GBK has: the C library reads all of the bytes.
    if (Iconv("CP936", bytes))
        Check(text::Utf8ToGbk(utf8) == bytes, "GBK through UTF-8 gives the same bytes",
              testing_support::Hex(bytes));
}

void CheckUtf16(std::string_view bytes) {
    const std::u16string text = text::DecodeUtf16Le(bytes);
    Check(text::EncodeUtf16Le(text) == bytes.substr(0, bytes.size() / 2 * 2),
          "UTF-16LE round-trips");
    const std::string gbk = text::Utf16ToGbk(text);
    // Only characters GBK has came through as themselves: going back to
    // UTF-16 and to GBK again changes nothing.
    Check(text::Utf16ToGbk(text::GbkToUtf16(gbk)) == gbk, "GBK from UTF-16 is stable");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckUtf8(bytes);
    CheckGbk(bytes);
    CheckUtf16(bytes);
    return 0;
}
