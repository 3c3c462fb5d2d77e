#include "common/GuestDataMask.h"

#include <vector>

namespace guestmask {
namespace {

// A lead byte starts a two-byte character in GBK; every other byte is a
// character of its own.
bool IsLeadByte(unsigned char byte) {
    return byte >= 0x81 && byte <= 0xFE;
}

std::vector<std::string_view> Characters(std::string_view gbk) {
    std::vector<std::string_view> characters;
    for (size_t i = 0; i < gbk.size();) {
        const size_t length =
            IsLeadByte(static_cast<unsigned char>(gbk[i])) && i + 1 < gbk.size() ? 2 : 1;
        characters.push_back(gbk.substr(i, length));
        i += length;
    }
    return characters;
}

bool IsBlank(std::string_view character) {
    return character.size() == 1 && static_cast<unsigned char>(character[0]) <= 0x20;
}

// Keeps the first `head` and the last `tail` characters of the value
// between its surrounding blanks; every other character becomes "*".
std::string Keep(std::string_view gbk, size_t head, size_t tail) {
    const std::vector<std::string_view> characters = Characters(gbk);
    size_t begin = 0;
    size_t end = characters.size();
    while (begin < end && IsBlank(characters[begin]))
        ++begin;
    while (end > begin && IsBlank(characters[end - 1]))
        --end;
    std::string masked;
    masked.reserve(gbk.size());
    for (size_t i = 0; i < characters.size(); ++i) {
        const bool inValue = i >= begin && i < end;
        const bool kept = !inValue || i - begin < head || end - i <= tail;
        masked += kept ? characters[i] : std::string_view("*");
    }
    return masked;
}

} // namespace

std::string IdCardNo(std::string_view gbk) {
    return Keep(gbk, 6, 4);
}

std::string Name(std::string_view gbk) {
    return Keep(gbk, 1, 0);
}

std::string Address(std::string_view gbk) {
    return Keep(gbk, 6, 0);
}

std::string Birthday(std::string_view gbk) {
    return Keep(gbk, 4, 0);
}

std::string ElementText(std::string_view gbk, std::string_view element,
                        std::string (*mask)(std::string_view gbk)) {
    // '<' and '>' are never the second byte of a GBK character, so a plain
    // search finds the tags.
    const std::string open = "<" + std::string(element) + ">";
    const std::string close = "</" + std::string(element) + ">";
    std::string masked;
    size_t done = 0;
    for (;;) {
        const size_t begin = gbk.find(open, done);
        if (begin == std::string_view::npos)
            break;
        const size_t textBegin = begin + open.size();
        const size_t end = gbk.find(close, textBegin);
        if (end == std::string_view::npos)
            break;
        masked += gbk.substr(done, textBegin - done);
        masked += mask(gbk.substr(textBegin, end - textBegin));
        done = end;
    }
    masked += gbk.substr(done);
    return masked;
}

} // namespace guestmask
