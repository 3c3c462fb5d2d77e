/*
 * Checks TOption, which keeps the scanner port name in the DoorlockOption section and maps it to a
 * number. Load gives COM1 when the key is absent, and Save rewrites only PortName.
 */
#include "settings/Option.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

struct PortCase {
    const char* name;
    const char* portName;
    int number;
};

class ScannerPortNumber : public ::testing::TestWithParam<PortCase> {};

// As the rows show, COM names count from 0 and USB names from 1001. Lowercase, COM0, COM7, COM10
// and the empty name all give -1.
TEST_P(ScannerPortNumber, MapsTheNameLetterCaseCounting) {
    // The path is never read, since the port name is set directly.
    TOption option("unused");
    option.SetPortName(GetParam().portName);
    EXPECT_EQ(GetParam().number, option.PortNumber());
}

INSTANTIATE_TEST_SUITE_P(
    Names, ScannerPortNumber,
    ::testing::Values(PortCase{"Com1", "COM1", 0}, PortCase{"Com6", "COM6", 5},
                      PortCase{"Usb1", "USB1", 1001}, PortCase{"Usb2", "USB2", 1002},
                      PortCase{"Usb6", "USB6", 1006}, PortCase{"LowerCase", "com2", -1},
                      PortCase{"Com7", "COM7", -1}, PortCase{"Com0", "COM0", -1},
                      PortCase{"Empty", "", -1}, PortCase{"Com10", "COM10", -1}),
    RowName());

TEST(Option, LoadsCom1WithoutAFileAndTheStoredNameOtherwise) {
    TempDir dir;
    TOption fresh(dir.File("Option.ini"));
    fresh.Load();
    EXPECT_EQ("COM1", fresh.PortName());
    EXPECT_EQ(0, fresh.PortNumber());

    WriteFile(dir.File("Option.ini"), "[DoorlockOption]\nPortName=\n");
    TOption empty(dir.File("Option.ini"));
    empty.Load();
    EXPECT_EQ("", empty.PortName()); // the key exists, so COM1 does not apply
}

// The other keys in the section keep their values and their order.
TEST(Option, SaveWritesOnlyThePortName) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[DoorlockOption]\nDelayMinutes=5\nPortName=COM1\n");
    TOption option(dir.File("Option.ini"));
    option.Load();
    option.SetPortName("USB3");
    option.Save();
    EXPECT_EQ("[DoorlockOption]\nDelayMinutes=5\nPortName=USB3\n",
              ReadFile(dir.File("Option.ini")));
}

} // namespace
