/*
 * Tests the guest-data masks, each a function from GBK text to GBK text. Table values are written
 * in UTF-8 and converted with Gbk before the call. Results are compared as Hex strings, so a
 * mismatch shows as bytes. The rows fix how many characters each mask keeps, that characters are
 * counted whole rather than byte by byte, and that short or empty values pass unchanged.
 */
#include "common/GuestDataMask.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

using MaskFunction = std::string (*)(std::string_view);

struct MaskCase {
    const char* name;
    MaskFunction mask;
    std::string value; // UTF-8 here, GBK for the mask
    std::string expected;
};

class GuestDataMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(GuestDataMask, KeepsTheAllowedCharactersAndStarsTheRest) {
    // The expected text is converted too, since the mask returns GBK.
    EXPECT_EQ(Hex(Gbk(GetParam().expected)), Hex(GetParam().mask(Gbk(GetParam().value))));
}

// From the rows: an ID number keeps its first six and last four characters, so 11 characters lose
// one and 10 keep all; a name keeps its first character and stars the rest, inner blanks included,
// while blanks around it stay; an address keeps its first six characters, counting an inner blank
// as one, and stars the rest, later blanks included; a birthday keeps its first four.
INSTANTIATE_TEST_SUITE_P(
    Values, GuestDataMask,
    ::testing::Values(
        MaskCase{"IdCardNo18", guestmask::IdCardNo, "650102199003150021", "650102********0021"},
        MaskCase{"IdCardNo18EndingInX", guestmask::IdCardNo, "11010119900307001X",
                 "110101********001X"},
        MaskCase{"IdCardNo15", guestmask::IdCardNo, "110101900307001", "110101*****7001"},
        MaskCase{"IdCardNo11", guestmask::IdCardNo, "12345678901", "123456*8901"},
        MaskCase{"IdCardNoOfTenKeepsAll", guestmask::IdCardNo, "1234567890", "1234567890"},
        MaskCase{"IdCardNoEmpty", guestmask::IdCardNo, "", ""},
        MaskCase{"NameOfTwo", guestmask::Name, "张三", "张*"},
        MaskCase{"NameOfFour", guestmask::Name, "欧阳娜娜", "欧***"},
        MaskCase{"NameOfOne", guestmask::Name, "李", "李"},
        MaskCase{"NameEmpty", guestmask::Name, "", ""},
        MaskCase{"NameLatinWithInnerBlank", guestmask::Name, "Li Na", "L****"},
        MaskCase{"NameMixed", guestmask::Name, "A张B", "A**"},
        MaskCase{"NameBlanksAroundStay", guestmask::Name, "\n    张三\n  ", "\n    张*\n  "},
        MaskCase{"NameOfBlanksOnly", guestmask::Name, "   ", "   "},
        MaskCase{"NameWithQuestionMark", guestmask::Name, "?三", "?*"},
        // 丂 is 81 40 in GBK: its second byte is "@", so a byte-wise mask
        // would keep half a character and star the other half.
        MaskCase{"NameGbkTrailByteLooksAscii", guestmask::Name, "丂丂@", "丂**"},
        MaskCase{"NameGbkTrailByteLooksAsciiFirst", guestmask::Name, "@丂", "@*"},
        MaskCase{"Address", guestmask::Address, "乌鲁木齐市天山区示例街1号", "乌鲁木齐市天*******"},
        MaskCase{"AddressOfSix", guestmask::Address, "北京市东城区", "北京市东城区"},
        MaskCase{"AddressShort", guestmask::Address, "北京", "北京"},
        MaskCase{"AddressInnerBlank", guestmask::Address, "北京市 东城区 1号", "北京市 东城****"},
        MaskCase{"AddressEmpty", guestmask::Address, "", ""},
        MaskCase{"Birthday", guestmask::Birthday, "19900315", "1990****"},
        MaskCase{"BirthdayShort", guestmask::Birthday, "1990", "1990"},
        MaskCase{"BirthdayEmpty", guestmask::Birthday, "", ""}),
    RowName());

} // namespace
