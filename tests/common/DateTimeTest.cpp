/*
 * Tests the date-time routines: parsing text in the fixed formats, the day count and its origin,
 * minute shifts, formatting across extreme values, and a milliseconds round trip through text. A
 * value is a double day count: whole days from 1899-12-30, with the fraction giving the time of
 * day. The table-driven tests take their rows through GetParam, and each row carries a name.
 */
#include "common/DateTime.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// expected is empty for text that must be refused.
struct ParseCase {
    const char* name;
    const char* text;
    std::optional<TDateTimeParts> expected;
};

class ParseDateTime : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseDateTime, ReadsUnderTheFixedFormats) {
    const auto parsed = datetime::TryParse(GetParam().text);
    // Asserted first, so a refusal where a value was expected stops the case before an empty
    // optional is dereferenced.
    ASSERT_EQ(GetParam().expected.has_value(), parsed.has_value());
    if (parsed) {
        // Compared as decoded parts rather than as doubles.
        EXPECT_EQ(*GetParam().expected, datetime::Decode(*parsed));
    }
}

// From the rows: a time alone lands on day zero, 1899-12-30; a date with a trailing blank means
// midnight; 2007 has no 29 February and 24 is outside the hour range, so both are refused, as are
// slashes and trailing words.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDateTime,
    ::testing::Values(
        ParseCase{"DateAndTime", "2008-06-01 14:30:00", TDateTimeParts{2008, 6, 1, 14, 30, 0, 0}},
        ParseCase{"ShortMonthDayAndNoSeconds", "2008-6-1 9:05",
                  TDateTimeParts{2008, 6, 1, 9, 5, 0, 0}},
        ParseCase{"DateOnlyWithTrailingBlank", "2008-06-01 ", TDateTimeParts{2008, 6, 1}},
        ParseCase{"Milliseconds", "2026-12-17 23:59:59.123",
                  TDateTimeParts{2026, 12, 17, 23, 59, 59, 123}},
        ParseCase{"TimeAlone", "12:00:00", TDateTimeParts{1899, 12, 30, 12, 0, 0, 0}},
        ParseCase{"LeapDay", "2008-02-29 00:00:00", TDateTimeParts{2008, 2, 29}},
        ParseCase{"Empty", "", std::nullopt}, ParseCase{"Blank", " ", std::nullopt},
        ParseCase{"NoLeapDay", "2007-02-29 00:00:00", std::nullopt},
        ParseCase{"HourOutOfRange", "2008-06-01 24:00:00", std::nullopt},
        ParseCase{"SlashSeparators", "2008/06/01 12:00:00", std::nullopt},
        ParseCase{"TrailingWord", "2008-06-01 12:00:00 x", std::nullopt},
        ParseCase{"Word", "tomorrow", std::nullopt}),
    RowName());

TEST(DateTime, DayCountsStartAt1899_12_30) {
    EXPECT_DOUBLE_EQ(0.0, At(1899, 12, 30));
    // 2008-06-01 is 39600 days after the origin, and noon adds half a day, giving 39600.5.
    EXPECT_DOUBLE_EQ(39600.5, At(2008, 06, 01, 12));
}

TEST(DateTime, ShiftingByMinutesMovesTheClock) {
    EXPECT_EQ("2008-06-01 11:50:00",
              datetime::Format(datetime::ShiftMinutes(At(2008, 6, 1, 12), -10)));
    EXPECT_EQ("2008-06-03 12:30:00",
              datetime::Format(datetime::ShiftMinutes(At(2008, 6, 3, 12), 30)));
    // 23:55 plus 10 minutes crosses midnight and rolls the date to the next day.
    EXPECT_EQ("2008-06-02 00:05:00",
              datetime::Format(datetime::ShiftMinutes(At(2008, 6, 1, 23, 55), 10)));
}

TEST(DateTime, FormatsKeepEveryFieldTwoDigitsWide) {
    const TDateTime value = At(2026, 1, 2, 3, 4, 5, 67);
    EXPECT_EQ("2026-01-02 03:04:05", datetime::Format(value));
    EXPECT_EQ("2026-01-02 03:04:05.067", datetime::FormatWithMilliseconds(value));
    EXPECT_EQ("20260102", datetime::FormatCompactDate(value));
}

struct FormatCase {
    const char* name;
    TDateTime value;
    const char* format;
    const char* withMilliseconds;
    const char* compactDate;
};

class FormatDateTime : public ::testing::TestWithParam<FormatCase> {};

// Rows: -693593 is 0001-01-01; -700000.5 lies before year one, and its year prints as -017, the
// sign taking one of the four places; 1e7 needs five year digits, all printed; 46008.4583333, a
// little short of 11:00, prints as 10:59:59.997 and is not moved up to the hour.
TEST_P(FormatDateTime, PadsEveryFieldToItsWidthAndWidensWhatIsWider) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(c.format, datetime::Format(c.value));
    EXPECT_EQ(c.withMilliseconds, datetime::FormatWithMilliseconds(c.value));
    EXPECT_EQ(c.compactDate, datetime::FormatCompactDate(c.value));
}

INSTANTIATE_TEST_SUITE_P(
    Values, FormatDateTime,
    ::testing::Values(FormatCase{"DayZero", 0, "1899-12-30 00:00:00", "1899-12-30 00:00:00.000",
                                 "18991230"},
                      FormatCase{"FirstDayOfYearOne", -693593, "0001-01-01 00:00:00",
                                 "0001-01-01 00:00:00.000", "00010101"},
                      FormatCase{"LastSecondOfYear9999", 2958465.999988426, "9999-12-31 23:59:59",
                                 "9999-12-31 23:59:59.000", "99991231"},
                      FormatCase{"NegativeYearCountsItsSignInTheWidth", -700000.5,
                                 "-017-06-18 12:00:00", "-017-06-18 12:00:00.000", "-0170618"},
                      FormatCase{"FiveDigitYear", 1e7, "29279-01-24 00:00:00",
                                 "29279-01-24 00:00:00.000", "292790124"},
                      FormatCase{"Milliseconds", 46008.4583333, "2025-12-17 10:59:59",
                                 "2025-12-17 10:59:59.997", "20251217"}),
    RowName());

TEST(DateTime, MillisecondsSurviveARoundTripThroughText) {
    // Includes 0, 999 and the 499/500 pair, at the year's last second, where one millisecond too
    // many would roll into the next year.
    for (int ms : {0, 1, 499, 500, 998, 999}) {
        const TDateTime value = At(2026, 12, 31, 23, 59, 59, ms);
        const auto back = datetime::TryParse(datetime::FormatWithMilliseconds(value));
        ASSERT_TRUE(back.has_value());
        // The streamed ms names the failing value in the message.
        EXPECT_EQ(datetime::Decode(value), datetime::Decode(*back)) << ms;
    }
}

} // namespace
