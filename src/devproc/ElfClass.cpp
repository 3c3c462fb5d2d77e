/*
 * Reads the first five bytes of a file and classifies it by the class byte that follows the ELF
 * magic number.
 */
#include "devproc/ElfClass.h"

#include <algorithm>
#include <fstream>

namespace elfclass {

EElfClass Of(const std::string& path) {
    // e_ident: the magic number, then the class byte.
    constexpr char kMagic[] = {0x7f, 'E', 'L', 'F'};
    constexpr char kClass32 = 1, kClass64 = 2;
    char ident[5] = {};
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file, or one shorter than five bytes, fails the read and counts as
    // not ELF.
    if (!file.read(ident, sizeof ident) || !std::equal(kMagic, kMagic + 4, ident))
        return ecNotElf;
    if (ident[4] == kClass32)
        return ec32;
    if (ident[4] == kClass64)
        return ec64;
    return ecNotElf;
}

} // namespace elfclass
