#pragma once

#include <string>

// Whether a shared library is built for 32-bit or 64-bit processes, as its
// ELF header's class byte says: a 64-bit process cannot load a 32-bit
// library, so such a library gets the i386 device program.
namespace elfclass {

enum EElfClass {
    ecNotElf, // no ELF file (or none there, or unreadable): the loader will say why
    ec32,
    ec64,
};

EElfClass Of(const std::string& path);

} // namespace elfclass
