#pragma once
// Time as days since 1899-12-30 (a double, held in UTC), its text forms and an injectable clock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

using TDateTime = double;

constexpr double kMillisecondsPerDay = 86400000.0;

// The clock every time-reading object takes; empty means the system clock.
using TClock = std::function<TDateTime()>;
TDateTime SystemNowUTC();
inline TDateTime NowUTC(const TClock& clock) { return clock ? clock() : SystemNowUTC(); }

TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0); // throws tolvane::Error for an invalid date or time
struct TDateTimeParts {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
TDateTimeParts DecodeDateTime(TDateTime value);

// "yyyy-mm-dd hh:nn:ss", with ".zzz" when withMilliseconds.
std::string FormatDateTime(TDateTime value, bool withMilliseconds = false);
// Reads "yyyy-mm-dd hh:nn:ss" with an optional ".zzz" (also "yyyy-mm-dd" alone); nullopt when invalid.
std::optional<TDateTime> ScanDateTime(std::string_view text);

// Within one millisecond counts as the same time.
bool SameDateTime(TDateTime a, TDateTime b);
int CompareDateTime(TDateTime a, TDateTime b); // -1, 0, 1

TDateTime UTCToLocal(TDateTime utc);
TDateTime LocalToUTC(TDateTime local);

// Unix time conversions.
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime value);

} // namespace tolvane
