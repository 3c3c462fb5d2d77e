// Date-time texts: whatever the text, reading it either fails or gives a
// date-time of a real calendar day whose formatted text reads back to the
// same date-time; shifting by any number of minutes moves it by exactly
// that many minutes and still formats.

#include "FuzzSupport.h"
#include "common/DateTime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>

namespace {

using fuzzing::Check;

void CheckParts(const TDateTimeParts& p, const std::string& text) {
    Check(p.Year >= 1 && p.Year <= 9999 && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 &&
              p.Day <= 31 && p.Hour >= 0 && p.Hour <= 23 && p.Minute >= 0 && p.Minute <= 59 &&
              p.Second >= 0 && p.Second <= 59 && p.Millisecond >= 0 && p.Millisecond <= 999,
          "a read date-time has a real date and time", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int minutes = input.ConsumeIntegral<int>();
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::optional<TDateTime> value = datetime::TryParse(text);
    if (!value)
        return 0;
    const TDateTimeParts parts = datetime::Decode(*value);
    CheckParts(parts, text);
    Check(datetime::Encode(parts) == *value, "decoding and encoding again is exact", text);
    const std::string formatted = datetime::FormatWithMilliseconds(*value);
    Check(datetime::TryParse(formatted) == value, "the formatted text reads back", formatted);
    Check(datetime::TryParse(datetime::Format(*value)).has_value(), "the log stamp reads back");

    // Any number of minutes, as the settings may give.
    const TDateTime shifted = datetime::ShiftMinutes(*value, minutes);
    const std::string shiftedText = datetime::FormatWithMilliseconds(shifted);
    const double movedMinutes = (shifted - *value) * 1440.0;
    Check(std::fabs(movedMinutes - minutes) < 0.001, "a shift moves by its minutes",
          text + " by " + std::to_string(minutes) + ": " + shiftedText);
    return 0;
}
