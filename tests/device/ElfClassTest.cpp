// The architecture of a device library as its ELF header tells it, which
// picks the device program that can load it.
#include "devproc/ElfClass.h"
#include "common/Paths.h"
#include "devproc/DeviceProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;
using namespace std::string_literals;

// One table row: a label printed when a check fails, the exact bytes written to the file, and the
// class elfclass::Of must report for them.
struct ElfCase {
    const char* Name;
    std::string Bytes;
    elfclass::EElfClass Class;
};

TEST(ElfClass, TheHeadersClassByteTellsTheArchitecture) {
    // Each header case is the 4-byte magic plus class, data and version bytes (7 bytes), padded to
    // 67 bytes. The "magic only" and "short" cases stop after 4 and 2 bytes, and the "unknown
    // class" case carries 3 in the class byte.
    const std::string padding(60, '\0');
    const ElfCase cases[] = {
        {"32-bit",
         "\x7f"
         "ELF\x01\x01\x01"s +
             padding,
         elfclass::ec32},
        {"64-bit",
         "\x7f"
         "ELF\x02\x01\x01"s +
             padding,
         elfclass::ec64},
        {"unknown class",
         "\x7f"
         "ELF\x03\x01\x01"s +
             padding,
         elfclass::ecNotElf},
        {"not ELF", "#!/bin/sh\nexit 0\n", elfclass::ecNotElf},
        {"magic only",
         "\x7f"
         "ELF",
         elfclass::ecNotElf},
        {"short",
         "\x7f"
         "E",
         elfclass::ecNotElf},
        {"empty", "", elfclass::ecNotElf},
    };
    TempDir dir;
    for (const ElfCase& c : cases) {
        // Every row overwrites the same file, so each check reads only the bytes of its own row.
        WriteFile(dir.File("lib.so"), c.Bytes);
        EXPECT_EQ(c.Class, elfclass::Of(dir.File("lib.so"))) << c.Name;
    }
    // A file that does not exist and a directory both come out as ecNotElf, the same as any
    // unreadable or foreign content.
    EXPECT_EQ(elfclass::ecNotElf, elfclass::Of(dir.File("missing.so")));
    EXPECT_EQ(elfclass::ecNotElf, elfclass::Of(dir.Path())) << "a directory";
}

// The simulated adapter built by default must read as 64-bit. The i386 build, when it exists, must
// read as 32-bit.
TEST(ElfClass, TheSimulatedAdaptersAreOfTheirBuild) {
    EXPECT_EQ(elfclass::ec64, elfclass::Of(SIM_DOORLOCK_PATH));
#ifdef SIM_DOORLOCK_I386_PATH
    EXPECT_EQ(elfclass::ec32, elfclass::Of(SIM_DOORLOCK_I386_PATH));
#endif
}

// A 32-bit header selects the "-i386" device program in the test executable's directory. A 64-bit
// library and a missing file both fall back to the plain program there.
TEST(ElfClass, A32BitLibraryGetsTheI386DeviceProgram) {
    TempDir dir;
    WriteFile(dir.File("lib32.so"), "\x7f"
                                    "ELF\x01\x01\x01"s +
                                        std::string(60, '\0'));
    const std::string beside = paths::ExecutableDir();
    EXPECT_EQ(beside + "interface-host-device-i386",
              TDeviceProcess::ProgramFor(dir.File("lib32.so")));
    EXPECT_EQ(beside + "interface-host-device", TDeviceProcess::ProgramFor(SIM_DOORLOCK_PATH));
    EXPECT_EQ(beside + "interface-host-device", TDeviceProcess::ProgramFor(dir.File("missing.so")));
}

} // namespace
