#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Date-times are counts of days since 1899-12-30 with the time of day as
// the fraction, as the PMS's own software counts them.
using TDateTime = double;

struct TDateTimeParts {
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    bool operator==(const TDateTimeParts&) const = default;
};

namespace datetime {

// Throws std::out_of_range for a date or time that does not exist.
TDateTime Encode(const TDateTimeParts& parts);
TDateTimeParts Decode(TDateTime value);

// (d × 1440 + n) / 1440: d shifted by n minutes. 64 bits wide, so that a
// setting's 32-bit minutes can be negated whatever their value.
TDateTime ShiftMinutes(TDateTime value, std::int64_t minutes);

// "yyyy-mm-dd hh:nn:ss", as the log stamps and the dialogs show them.
std::string Format(TDateTime value);
// "yyyy-mm-dd hh:nn:ss.zzz": keeps the milliseconds.
std::string FormatWithMilliseconds(TDateTime value);
// "yyyymmdd".
std::string FormatCompactDate(TDateTime value);

// Reads a date-time under the fixed formats of the process: a date
// "yyyy-MM-dd" (one- or two-digit months and days accepted), optionally
// followed by blanks and a time "hh:mm[:ss[.zzz]]"; a time alone is a time on
// day 0. Leading and trailing blanks are ignored.
std::optional<TDateTime> TryParse(std::string_view text);

} // namespace datetime

// Source of the current local time; tests supply their own.
class IClock {
public:
    virtual ~IClock() = default;
    virtual TDateTime Now() const = 0;
};

class TSystemClock final : public IClock {
public:
    TDateTime Now() const override;
};
