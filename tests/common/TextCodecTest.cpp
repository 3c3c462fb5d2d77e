#include "common/TextCodec.h"
#include "common/Trim.h"
#include "common/WireAnswer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

class DecodeUtf8Request : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Request, DecodesOrGivesEmptyText) {
    EXPECT_EQ(GetParam().expected, text::DecodeUtf8Request(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DecodeUtf8Request,
    ::testing::Values(DecodeCase{"Empty", "", u""},
                      DecodeCase{"Ascii", "<a type=\"x\"/>", u"<a type=\"x\"/>"},
                      DecodeCase{"TwoByte", "\xC3\xA9", u"\u00E9"},
                      DecodeCase{"ThreeByte", "\xE4\xB8\xAD\xE6\x96\x87", u"中文"},
                      DecodeCase{"FourByteBecomesSurrogatePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
                      DecodeCase{"CutOffThreeByteAtEnd", "abc\xE4", u""},
                      DecodeCase{"CutOffThreeByteAfterOneContinuation", "abc\xE4\xB8", u""},
                      DecodeCase{"BadContinuation", "\xE4\x41\xAD tail", u""},
                      DecodeCase{"LoneContinuationByte", "a\x80z", u""},
                      DecodeCase{"ByteThatStartsNothing", "a\xFFz", u""},
                      DecodeCase{"EmbeddedControlCharactersKept", std::string("a\x01\tb", 4),
                                 u"a\x01\tb"}),
    RowName());

TEST(GbkConversion, RoundTripsChineseText) {
    const std::string gbk = text::Utf16ToGbk(u"张三 汉");
    EXPECT_EQ(std::string("\xD5\xC5\xC8\xFD \xBA\xBA"), gbk);
    EXPECT_EQ(u"张三 汉", text::GbkToUtf16(gbk));
}

TEST(GbkConversion, CharactersGbkLacksBecomeQuestionMarks) {
    // U+20000 (outside the BMP) and U+0E01 (Thai) have no GBK form.
    EXPECT_EQ("a?b?c", text::Utf16ToGbk(u"a\U00020000b\u0E01c"));
    EXPECT_EQ("?x", text::Utf16ToGbk(u"\xD800x")); // a lone surrogate
}

TEST(AnswerBytes, GbkAnswerGoesOutAsUtf8WithOneNul) {
    const std::string gbkAnswer = text::Utf8ToGbk("<Name>张三</Name>");
    const std::string expected = "<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>" + std::string(1, '\0');
    EXPECT_EQ(expected, wire::EncodeAnswer(gbkAnswer));
}

TEST(AnswerBytes, SendAnswerWritesOnceAndSwallowsWriteErrors) {
    RecordingConnection connection;
    connection.failWrites = true;
    wire::SendAnswer(connection, "<PoliceResponse></PoliceResponse>");
    ASSERT_EQ(1u, connection.writes.size());
    EXPECT_EQ(34u, connection.writes[0].size());
}

TEST(Trim, RemovesCharactersUpToBlankAtBothEndsOnly) {
    EXPECT_EQ("a b", text::Trim(std::string("\x01\t a b \r\n")));
    EXPECT_EQ(u"名 字\u3000", text::Trim(std::u16string(u"  名 字\u3000 ")));
    EXPECT_EQ("", text::Trim(std::string(" \t ")));
}

} // namespace
