#pragma once

#include <string>
#include <string_view>

// Text inside the system is 8-bit code page 936 (GBK); the wire and the
// source files are UTF-8; requests arrive as UTF-16 once decoded.
namespace text {

// Decodes request bytes. A sequence cut off by the end of the input, a
// continuation byte that is not 10xxxxxx or a byte that cannot start a
// sequence makes the whole result empty. Four-byte sequences become
// surrogate pairs.
std::u16string DecodeUtf8Request(std::string_view bytes);

std::string Utf16ToUtf8(std::u16string_view text);

// Every character that code page 936 lacks becomes "?".
std::string Utf16ToGbk(std::u16string_view text);
std::u16string GbkToUtf16(std::string_view gbk);

std::string GbkToUtf8(std::string_view gbk);

// UTF-16 little-endian bytes without byte-order mark, as card files hold
// text. A final odd byte is ignored.
std::u16string DecodeUtf16Le(std::string_view bytes);
std::string EncodeUtf16Le(std::u16string_view text);
// Characters that code page 936 lacks become "?".
std::string Utf8ToGbk(std::string_view utf8);

} // namespace text
