/*
 * Tests GetNationName and ParseCardText. Nation names come back in GBK, and a code that is not a
 * number throws std::invalid_argument. ParseCardText takes the bytes CardBytes builds and trims
 * each field's padding. It converts text to GBK, turns the gender code into that code minus one
 * and the nation code into its name, and fills only the fields the text holds whole.
 */
#include "police/CardText.h"
#include "CardFixture.h"
#include "police/NationNames.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

struct NationCase {
    const char* label;
    const char* code;
    const char* name;
};

class NationName : public ::testing::TestWithParam<NationCase> {};

TEST_P(NationName, ComesFromTheTable) {
    EXPECT_EQ(Gbk(GetParam().name), GetNationName(GetParam().code));
}

// OneDigit shows the code is read as a number, so 5 and 05 name the same nation; the codes 00, 59,
// -1 and 99 give an empty name.
INSTANTIATE_TEST_SUITE_P(
    Codes, NationName,
    ::testing::Values(NationCase{"Han", "01", "汉"}, NationCase{"Uyghur", "05", "维吾尔"},
                      NationCase{"OneDigit", "5", "维吾尔"}, NationCase{"Miao", "06", "苗"},
                      NationCase{"Yi", "07", "彝"}, NationCase{"Daur", "31", "达翰尔"},
                      NationCase{"Jino", "56", "基诺"}, NationCase{"Foreign", "57", "外国血统"},
                      NationCase{"Other", "58", "其它"}, NationCase{"Zero", "00", ""},
                      NationCase{"PastTheTable", "59", ""}, NationCase{"Negative", "-1", ""},
                      NationCase{"NinetyNine", "99", ""}),
    RowName());

// An empty code throws as well, rather than giving an empty name.
TEST(NationName, ACodeThatIsNoNumberIsAnError) {
    EXPECT_THROW(GetNationName("x1"), std::invalid_argument);
    EXPECT_THROW(GetNationName(""), std::invalid_argument);
}

TEST(CardText, FieldsAreTrimmedConvertedAndPlaced) {
    // With the default fields, gender code 1 becomes GenderID 0 and nation code 01 becomes its
    // name; RoomNo, which the card lacks, stays empty.
    const TGuest guest = ParseCardText(CardBytes({}));
    EXPECT_EQ(Gbk("张三"), guest.Name);
    EXPECT_EQ("0", guest.GenderID);
    EXPECT_EQ(Gbk("汉"), guest.Nationality);
    EXPECT_EQ("19800101", guest.Birthday);
    EXPECT_EQ(Gbk("北京市东城区 景山前街4号"), guest.Address); // inner blank kept
    EXPECT_EQ("11010119800101001X", guest.IdCardNo);
    EXPECT_EQ("", guest.RoomNo);
}

struct GenderCase {
    const char* label;
    const char16_t* code;
    const char* genderId;
};

class CardGender : public ::testing::TestWithParam<GenderCase> {};

// Plain subtraction with no range check: code 0 gives -1 and code 9 gives 8.
TEST_P(CardGender, IsTheCodeMinusOne) {
    CardFields fields;
    fields.gender = GetParam().code;
    EXPECT_EQ(GetParam().genderId, ParseCardText(CardBytes(fields)).GenderID);
}

INSTANTIATE_TEST_SUITE_P(Codes, CardGender,
                         ::testing::Values(GenderCase{"Male", u"1", "0"},
                                           GenderCase{"Female", u"2", "1"},
                                           GenderCase{"Zero", u"0", "-1"},
                                           GenderCase{"Nine", u"9", "8"}),
                         RowName());

TEST(CardText, CharactersGbkLacksArriveAsQuestionMarks) {
    CardFields fields;
    fields.name = u"张\u0E01三"; // a Thai letter
    // U+0E01 has no GBK form, so the conversion puts a question mark in its place.
    EXPECT_EQ(Gbk("张?三"), ParseCardText(CardBytes(fields)).Name);
}

TEST(CardText, BytesAfterTheIdentityCardNumberHaveNoEffect) {
    CardFields a;
    CardFields b;
    b.rest = u"anything else at all, and more";
    const TGuest first = ParseCardText(CardBytes(a));
    const TGuest second = ParseCardText(CardBytes(b));
    EXPECT_EQ(first.Address, second.Address);
    EXPECT_EQ(first.IdCardNo, second.IdCardNo);
}

// Field ends in bytes are: name 30, gender 32, nation 36, birthday 52, address 122, number 158. So
// 122 bytes hold everything up to the address, and the number comes back empty.
TEST(CardText, AShortTextGivesTheFieldsItHoldsInFull) {
    const std::string full = CardBytes({});
    const TGuest upToAddress = ParseCardText(full.substr(0, 122));
    EXPECT_EQ(Gbk("北京市东城区 景山前街4号"), upToAddress.Address);
    EXPECT_EQ("", upToAddress.IdCardNo);

    // 41 bytes stop five bytes into the birthday, so the birthday and every field after it are
    // empty.
    const TGuest cutInBirthday = ParseCardText(full.substr(0, 41));
    EXPECT_EQ(Gbk("汉"), cutInBirthday.Nationality);
    EXPECT_EQ("", cutInBirthday.Birthday);
    EXPECT_EQ("", cutInBirthday.Address);

    // 30 bytes hold only the name; an empty text yields an empty name and no error.
    const TGuest nameOnly = ParseCardText(full.substr(0, 30));
    EXPECT_EQ(Gbk("张三"), nameOnly.Name);
    EXPECT_EQ("", nameOnly.GenderID);
    EXPECT_EQ("", ParseCardText("").Name);
}

TEST(CardText, ACodeThatIsNoDigitIsAConversionFailure) {
    CardFields badGender;
    badGender.gender = u"M";
    EXPECT_THROW(ParseCardText(CardBytes(badGender)), std::invalid_argument);
    CardFields badNation;
    badNation.nation = u"汉族";
    EXPECT_THROW(ParseCardText(CardBytes(badNation)), std::invalid_argument);
}

TEST(CardText, ACodeThatIsNoNumberIsReportedInChinese) {
    CardFields badNation;
    badNation.nation = u"汉族";
    try {
        ParseCardText(CardBytes(badNation));
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& error) {
        // The message quotes the offending code and is compared as a plain UTF-8 string, unlike
        // the GBK guest fields.
        EXPECT_EQ(std::string(error.what()), "'汉族' 不是有效的整数值");
    }
}

} // namespace
