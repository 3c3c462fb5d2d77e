/*
 * Converts between TDateTime, a day count held in a double whose fraction is the time of day, and
 * calendar fields, and formats and parses its text forms. Encode and Decode go through day numbers
 * counted from 1970-01-01 and shifted by kEpochOffsetDays; Format and TryParse wrap them, and
 * TSystemClock::Now builds local time through Encode. Before day 0 the time of day is a positive
 * fraction subtracted from the day, so both directions handle the sign apart from the magnitude.
 */
#include "common/DateTime.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace datetime {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

bool IsLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day falls at a year's end, with January and
    // February belonging to the previous year; 146097 is the number of days in 400 Gregorian
    // years, and 719468 moves the origin so that 1970-01-01 gives 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// Encode of 1970-01-01 gives 0 + 25569, so the TDateTime 25569.5 is noon of that day.
constexpr std::int64_t kEpochOffsetDays = 25569; // 1970-01-01 as a day count

// Reads an unsigned decimal number of 1..maxDigits digits at `pos`.
std::optional<int> ReadNumber(std::string_view text, size_t& pos, size_t maxDigits) {
    size_t end = pos;
    // Stops after maxDigits digits even when more follow, leaving them for the next check: with a
    // limit of 2, "123" reads as 12.
    while (end < text.size() && end - pos < maxDigits && text[end] >= '0' && text[end] <= '9')
        ++end;
    if (end == pos)
        return std::nullopt;
    int value = 0;
    std::from_chars(text.data() + pos, text.data() + end, value);
    pos = end;
    return value;
}

bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

// Appends `value` as printf's "%0<width>d" writes it (the sign counts in
// the width); every log entry's stamp goes through here.
void AppendPadded(std::string& out, int value, int width) {
    char digits[10];
    int count = 0;
    unsigned rest = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    // The sign takes one place of the width: -5 at width 4 gives "-005".
    if (value < 0) {
        out += '-';
        --width;
    }
    if (count < width)
        out.append(static_cast<size_t>(width - count), '0');
    while (count > 0)
        out += digits[--count];
}

// "yyyy" + separator + "mm" + separator + "dd".
void AppendDate(std::string& out, const TDateTimeParts& p, std::string_view separator) {
    AppendPadded(out, p.Year, 4);
    out += separator;
    AppendPadded(out, p.Month, 2);
    out += separator;
    AppendPadded(out, p.Day, 2);
}

// "yyyy-mm-dd hh:nn:ss".
std::string FormatParts(const TDateTimeParts& p) {
    std::string out;
    // 23 is the length including ".zzz", which leaves room for FormatWithMilliseconds.
    out.reserve(23);
    AppendDate(out, p, "-");
    out += ' ';
    AppendPadded(out, p.Hour, 2);
    out += ':';
    AppendPadded(out, p.Minute, 2);
    out += ':';
    AppendPadded(out, p.Second, 2);
    return out;
}

} // namespace

TDateTime Encode(const TDateTimeParts& p) {
    if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
        p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
        p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
        throw std::out_of_range("not a valid date-time");
    const double days = static_cast<double>(
        DaysFromCivil(p.Year, static_cast<unsigned>(p.Month), static_cast<unsigned>(p.Day)) +
        kEpochOffsetDays);
    // The fraction of a day: 06:00:00.000 gives 0.25, and day -1 at that time encodes as -1 - 0.25
    // = -1.25.
    const double time =
        ((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second + p.Millisecond / 1000.0) / 86400.0;
    // Before day 0 the time of day still counts forwards from midnight.
    return days >= 0 ? days + time : days - time;
}

TDateTimeParts Decode(TDateTime value) {
    double wholeDays = std::trunc(value);
    // The magnitude of the fraction is rounded to whole milliseconds: -1.25 gives day -1 and
    // 21,600,000 ms, which is 06:00.
    std::int64_t ms = std::llround(std::fabs(value - wholeDays) * kMsPerDay);
    // Rounding can reach a full day, for example when a fraction just below 1 gives 86,400,000 ms;
    // that carries into the next day away from zero, at 00:00:00.000.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        wholeDays += value >= 0 ? 1 : -1;
    }
    TDateTimeParts parts;
    CivilFromDays(static_cast<std::int64_t>(wholeDays) - kEpochOffsetDays, parts.Year, parts.Month,
                  parts.Day);
    parts.Hour = static_cast<int>(ms / 3'600'000);
    parts.Minute = static_cast<int>(ms / 60'000 % 60);
    parts.Second = static_cast<int>(ms / 1000 % 60);
    parts.Millisecond = static_cast<int>(ms % 1000);
    return parts;
}

TDateTime ShiftMinutes(TDateTime value, std::int64_t minutes) {
    // Works in minutes as doubles, so the fraction carries into the day count: 0.5 shifted by 720
    // minutes gives 1.0.
    return (value * 1440.0 + static_cast<double>(minutes)) / 1440.0;
}

std::string Format(TDateTime value) {
    return FormatParts(Decode(value));
}

std::string FormatWithMilliseconds(TDateTime value) {
    const TDateTimeParts p = Decode(value);
    std::string out = FormatParts(p);
    out += '.';
    AppendPadded(out, p.Millisecond, 3);
    return out;
}

std::string FormatCompactDate(TDateTime value) {
    std::string out;
    AppendDate(out, Decode(value), "");
    return out;
}

std::optional<TDateTime> TryParse(std::string_view text) {
    size_t pos = 0;
    auto skipBlanks = [&] {
        while (pos < text.size() && IsBlank(text[pos]))
            ++pos;
    };
    skipBlanks();
    TDateTimeParts parts;
    const size_t start = pos;
    auto first = ReadNumber(text, pos, 4);
    if (!first)
        return std::nullopt;
    bool haveTime = true;
    // A dash after the first number means a date; without one, the text must be a time on its own,
    // and its hour may have at most two digits.
    if (Expect(text, pos, '-')) {
        // pos has already passed the dash, so three characters or fewer means one or two year
        // digits: "7-1-2" gives 2007 and "75-1-2" gives 1975.
        const bool twoDigitYear = pos - start <= 3;
        auto month = ReadNumber(text, pos, 2);
        if (!month || !Expect(text, pos, '-'))
            return std::nullopt;
        auto day = ReadNumber(text, pos, 2);
        if (!day)
            return std::nullopt;
        parts.Year = twoDigitYear ? *first + (*first < 50 ? 2000 : 1900) : *first;
        parts.Month = *month;
        parts.Day = *day;
        const size_t afterDate = pos;
        skipBlanks();
        // Only blanks after the date mean a date alone; anything else must be a time set off by at
        // least one blank, so "2024-01-0512:00" is rejected.
        haveTime = pos < text.size();
        if (haveTime && (pos == afterDate || !(first = ReadNumber(text, pos, 2))))
            return std::nullopt;
    } else if (pos - start > 2) {
        return std::nullopt;
    }
    if (haveTime) {
        parts.Hour = *first;
        if (!Expect(text, pos, ':'))
            return std::nullopt;
        auto minute = ReadNumber(text, pos, 2);
        if (!minute)
            return std::nullopt;
        parts.Minute = *minute;
        if (Expect(text, pos, ':')) {
            auto second = ReadNumber(text, pos, 2);
            if (!second)
                return std::nullopt;
            parts.Second = *second;
            // Seconds are optional, and milliseconds may follow only after seconds: "10:30",
            // "10:30:15" and "10:30:15.5" all parse, with ".5" read as 5 ms.
            if (Expect(text, pos, '.')) {
                auto ms = ReadNumber(text, pos, 3);
                if (!ms)
                    return std::nullopt;
                parts.Millisecond = *ms;
            }
        }
    }
    skipBlanks();
    if (pos != text.size())
        return std::nullopt;
    // Ranges are checked only in Encode, so "2023-02-29" or "25:00" parse as text but give
    // nothing.
    try {
        return Encode(parts);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

} // namespace datetime

TDateTime TSystemClock::Now() const {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r gives the fields in the machine's local time zone, so Now is local wall-clock
    // time.
    localtime_r(&seconds, &local);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    TDateTimeParts parts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,       local.tm_hour,
                         local.tm_min,         local.tm_sec,     static_cast<int>(ms)};
    if (parts.Second > 59)
        parts.Second = 59; // a leap second
    return datetime::Encode(parts);
}
