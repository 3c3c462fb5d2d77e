/*
 * Builds card bytes as UTF-16LE, each field padded with blanks or cut to its width in UTF-16 units
 * (name 15, address 35), with the rest appended at its own length.
 */
#include "CardFixture.h"

#include "common/TextCodec.h"

namespace testing_support {

namespace {

void Append(std::string& out, std::u16string value, size_t width) {
    value.resize(width, u' ');
    out += text::EncodeUtf16Le(value);
}

} // namespace

std::string CardBytes(const CardFields& f) {
    std::string bytes;
    Append(bytes, f.name, 15);
    Append(bytes, f.gender, 1);
    Append(bytes, f.nation, 2);
    Append(bytes, f.birthday, 8);
    Append(bytes, f.address, 35);
    Append(bytes, f.idCardNo, 18);
    Append(bytes, f.rest, f.rest.size());
    return bytes;
}

} // namespace testing_support
