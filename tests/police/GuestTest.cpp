/*
 * Checks how GuestToXml turns a TGuest into text. It covers the salutation element derived from
 * the gender code, the fixed order and raw content of every element, and the invalid_argument
 * thrown when the gender is not an integer.
 */
#include "police/Guest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// One row: the test name, the GenderID text, and a fragment the rendered text must contain.
struct SalutationCase {
    const char* name;
    const char* genderId;
    const char* salutationElement;
};

class GuestSalutation : public ::testing::TestWithParam<SalutationCase> {};

// The salutation is the parsed gender plus one, so codes outside 0 and 1 still map: -1 gives 0 and
// 8 gives 9.
TEST_P(GuestSalutation, IsOneMoreThanTheGender) {
    TGuest guest;
    guest.GenderID = GetParam().genderId;
    EXPECT_NE(std::string::npos, GuestToXml(guest).find(GetParam().salutationElement))
        << GuestToXml(guest);
}

INSTANTIATE_TEST_SUITE_P(Genders, GuestSalutation,
                         ::testing::Values(SalutationCase{"Male", "0", "<SalutationID>1<"},
                                           SalutationCase{"Female", "1", "<SalutationID>2<"},
                                           SalutationCase{"CodeZero", "-1", "<SalutationID>0<"},
                                           SalutationCase{"CodeNine", "8", "<SalutationID>9<"}),
                         RowName());

// The name holds &, < and > yet appears raw, values with blanks keep them, and fields never set
// still give empty elements. IdCardTypeID comes out as 11 though the guest never sets it.
TEST(GuestToXml, RendersEveryElementInOrderWithoutBlanksOrEscaping) {
    TGuest guest;
    guest.IdCardNo = "11010119800101001X";
    guest.Name = Gbk("张 & <三>");
    guest.Nationality = Gbk("汉");
    guest.GenderID = "0";
    guest.Address = Gbk("北京市 东城区");
    guest.Birthday = "19800101";
    const std::string expected =
        Gbk("<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
            "<IdCardNo>11010119800101001X</IdCardNo><Name>张 & <三></Name>"
            "<Nationality>汉</Nationality><GenderID>0</GenderID><SalutationID>1</SalutationID>"
            "<CountryCode></CountryCode><ProvinceCode></ProvinceCode>"
            "<Address>北京市 东城区</Address><Birthday>19800101</Birthday></Guest>");
    EXPECT_EQ(expected, GuestToXml(guest));
    EXPECT_EQ(expected, GuestToXml(guest)); // rendering changes nothing
}

TEST(GuestToXml, AGenderThatIsNoNumberGivesNoText) {
    // Empty text, letters, trailing letters and a leading blank all count as no number, and each
    // must throw rather than yield a partial value.
    for (const char* gender : {"", "x", "1a", " 1"}) {
        TGuest guest;
        guest.GenderID = gender;
        EXPECT_THROW(GuestToXml(guest), std::invalid_argument) << gender;
    }
    TGuest guest;
    guest.GenderID = Gbk("男");
    try {
        GuestToXml(guest);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        // The message quotes the rejected value exactly as it was given.
        EXPECT_EQ(std::string(error.what()), "'男' 不是有效的整数值");
    }
}

} // namespace
