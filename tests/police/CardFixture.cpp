#include "CardFixture.h"

namespace testing_support {

namespace {

void Append(std::string& out, std::u16string value, size_t width) {
    value.resize(width, u' ');
    for (char16_t c : value) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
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
