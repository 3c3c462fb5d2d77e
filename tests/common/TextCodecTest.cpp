/*
 * Checks the text conversions used by the program: strict UTF-8 request decoding, GBK to and from
 * UTF-16 and UTF-8, the bytes an answer is sent as, and trimming. Table-driven cases take their
 * test names from RowName. A brute-force test compares the GBK table against the system's iconv
 * converter for every single byte and every pair of bytes.
 */
#include "common/TextCodec.h"
#include "common/Trim.h"
#include "common/WireAnswer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

using namespace testing_support;

// One row of the UTF-8 table: the input bytes and the UTF-16 text expected from them, which is
// empty whenever any part of the input is not valid UTF-8.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

class DecodeUtf8Request : public ::testing::TestWithParam<DecodeCase> {};

// A malformed sequence anywhere empties the whole result, so the valid "abc" in front of a cut-off
// sequence is lost too. The rows show that bad bytes are neither skipped nor replaced.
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
    // The GBK bytes are compared exactly, and decoding them must give back the original text, so
    // one test checks both directions.
    const std::string gbk = text::Utf16ToGbk(u"张三 汉");
    EXPECT_EQ(std::string("\xD5\xC5\xC8\xFD \xBA\xBA"), gbk);
    EXPECT_EQ(u"张三 汉", text::GbkToUtf16(gbk));
}

TEST(GbkConversion, CharactersGbkLacksBecomeQuestionMarks) {
    // U+20000 (outside the BMP) and U+0E01 (Thai) have no GBK form.
    EXPECT_EQ("a?b?c", text::Utf16ToGbk(u"a\U00020000b\u0E01c"));
    EXPECT_EQ("?x", text::Utf16ToGbk(u"\xD800x")); // a lone surrogate
}

struct GbkDecodeCase {
    const char* name;
    std::string gbk;
    std::u16string expected;
};

class GbkDecoding : public ::testing::TestWithParam<GbkDecodeCase> {};

// Each row is decoded by both GbkToUtf16 and GbkToUtf8. The second result must equal the UTF-8
// form of the first, which keeps the two decoders from drifting apart.
TEST_P(GbkDecoding, GivesTheCharactersAndAQuestionMarkPerByteThatStartsNone) {
    EXPECT_EQ(GetParam().expected, text::GbkToUtf16(GetParam().gbk));
    EXPECT_EQ(text::Utf16ToUtf8(GetParam().expected), text::GbkToUtf8(GetParam().gbk));
}

// A lead byte that starts no character with the byte after it costs only itself. In the row with
// 0x7F after the lead, one '?' stands for the lead and 0x7F is then read on its own. A pair that
// maps to no character gives one '?' per byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, GbkDecoding,
    ::testing::Values(
        GbkDecodeCase{"Ascii", "<a>x</a>", u"<a>x</a>"},
        GbkDecodeCase{"ChineseAmongAscii", "\xB6\xC1\xBF\xA8\xB3\xC9\xB9\xA6,1", u"读卡成功,1"},
        GbkDecodeCase{"EuroSignIsOneByte", "\x80", u"\u20AC"},
        GbkDecodeCase{"PairOfTheLastLeadByte", "\xFE\x4F", u"\uFA29"},
        GbkDecodeCase{"LeadByteAtTheEnd", "a\xD5", u"a?"},
        GbkDecodeCase{"LeadByteBeforeAByteNoTrailCanBe", "\xD5\x7F\xD5\xC5", u"?\x7F张"},
        GbkDecodeCase{"LeadByteBeforeAnAsciiByte", "\xD5\x30", u"?0"},
        GbkDecodeCase{"PairWithoutACharacter", "\xA2\xE3#", u"??#"},
        GbkDecodeCase{"ByteFF", "\xFF", u"?"}),
    RowName());

// The system's converter, one character at a time: what the table must
// agree with for every byte and every pair of bytes.
std::u16string ConvertedBySystem(std::string_view gbk) {
    // The converter is opened once and kept for every later call; its state is reset before each
    // attempt.
    static const iconv_t converter = iconv_open("UTF-16LE", "CP936");
    std::u16string out;
    for (size_t at = 0; at < gbk.size();) {
        char16_t unit = u'?';
        size_t used = 1;
        // Tries one byte, then two. An attempt counts only if iconv consumed all its input and
        // wrote exactly one UTF-16 unit, two of the buffer's four bytes. If neither length works,
        // one '?' is emitted and only one byte is skipped, so the next byte is tried as a fresh
        // start.
        for (size_t length = 1; length <= 2 && at + length <= gbk.size(); ++length) {
            char* in = const_cast<char*>(gbk.data() + at);
            size_t inLeft = length;
            char16_t buffer[2];
            char* dst = reinterpret_cast<char*>(buffer);
            size_t dstLeft = sizeof buffer;
            // All-null arguments reset the converter's shift state, so a one-byte attempt that
            // stopped mid-character cannot affect the two-byte attempt that follows.
            iconv(converter, nullptr, nullptr, nullptr, nullptr);
            if (iconv(converter, &in, &inLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                inLeft == 0 && dstLeft == sizeof buffer - 2) {
                unit = buffer[0];
                used = length;
                break;
            }
        }
        out.push_back(unit);
        at += used;
    }
    return out;
}

TEST(GbkConversion, AgreesWithTheSystemsConverterOnEveryByteAndPair) {
    int differences = 0;
    // 128 lead bytes times 256 second bytes gives 32768 inputs. Every difference is counted, but
    // only the first five are reported, to keep the output readable.
    for (int first = 0x80; first <= 0xFF; ++first)
        for (int second = 0; second <= 0xFF; ++second) {
            const std::string gbk{static_cast<char>(first), static_cast<char>(second)};
            const std::u16string expected = ConvertedBySystem(gbk);
            if (text::GbkToUtf16(gbk) != expected && ++differences <= 5)
                ADD_FAILURE() << Hex(gbk) << ": " << text::Utf16ToUtf8(text::GbkToUtf16(gbk))
                              << " instead of " << text::Utf16ToUtf8(expected);
        }
    EXPECT_EQ(0, differences);
}

TEST(AnswerBytes, GbkAnswerGoesOutAsUtf8WithOneNul) {
    const std::string gbkAnswer = text::Utf8ToGbk("<Name>张三</Name>");
    const std::string expected = "<Name>\xE5\xBC\xA0\xE4\xB8\x89</Name>" + std::string(1, '\0');
    // The GBK answer goes out re-encoded as UTF-8 and is closed by exactly one NUL byte.
    EXPECT_EQ(expected, wire::EncodeAnswer(gbkAnswer));
}

TEST(AnswerBytes, SendAnswerWritesOnceAndSwallowsWriteErrors) {
    RecordingConnection connection;
    connection.failWrites = true;
    wire::SendAnswer(connection, "<PoliceResponse></PoliceResponse>");
    ASSERT_EQ(1u, connection.writes.size());
    // The 33-character answer plus its closing NUL makes 34 bytes. Even though the write fails,
    // the call returns normally and makes no second write.
    EXPECT_EQ(34u, connection.writes[0].size());
}

TEST(Trim, RemovesCharactersUpToBlankAtBothEndsOnly) {
    EXPECT_EQ("a b", text::Trim(std::string("\x01\t a b \r\n")));
    // Characters up to and including the blank are stripped only at the two ends. The inner blank
    // stays, and U+3000 stays because it lies above that range, so only the outer ASCII spaces are
    // removed.
    EXPECT_EQ(u"名 字\u3000", text::Trim(std::u16string(u"  名 字\u3000 ")));
    // Input made only of such characters trims to empty text.
    EXPECT_EQ("", text::Trim(std::string(" \t ")));
}

} // namespace
