#include "base/DateTime.h"

#include "base/Error.h"
#include "base/Numbers.h"

#include <cmath>
#include <ctime>

namespace tolvane {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr double kUnixEpoch = 25569.0;          // 1970-01-01 as days since 1899-12-30
constexpr int64_t kDaysFrom1970To1899 = -25569; // 1899-12-30 as days since 1970-01-01
// Decoding keeps to the years 1..9999, so no value (not even NaN or infinity) gives a broken date.
// 0001-01-01 is day -693593; its times of day lie down to -693594 (exclusive), as days before 1899-12-30
// count their time forward from midnight.
constexpr double kFirstDay = -693593.0;
constexpr double kBeforeFirstDay = -693594.0;
constexpr double kEndOfLastDay = 2958466.0; // 10000-01-01

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// The whole day (days since 1899-12-30) and the milliseconds into it. Days before 1899-12-30 are negative
// and their time of day counts forward from midnight, as the fraction's magnitude.
struct TDayAndTime {
    int64_t Day;
    int64_t Millisecond;
};

TDayAndTime SplitDateTime(TDateTime value) {
    if (std::isnan(value)) value = 0;
    if (value <= kBeforeFirstDay) value = kFirstDay;
    if (value >= kEndOfLastDay) value = kEndOfLastDay - 1.0 / kMillisecondsPerDay;
    // Rounding the whole value to milliseconds first means 23:59:59.9999999 becomes the next midnight,
    // never a 60th second.
    if (value >= 0) {
        const int64_t total = RoundToInt64(value * kMillisecondsPerDay);
        return {total / kMsPerDay, total % kMsPerDay};
    }
    int64_t day = Trunc(value);
    int64_t ms = RoundToInt64((static_cast<double>(day) - value) * kMillisecondsPerDay);
    if (ms >= kMsPerDay) {
        --day;
        ms -= kMsPerDay;
    }
    return {day, ms};
}

// Milliseconds since 1899-12-30 00:00, counted straight through.
int64_t ToInstantMs(TDateTime value) {
    const TDayAndTime split = SplitDateTime(value);
    return split.Day * kMsPerDay + split.Millisecond;
}

TDateTime FromInstantMs(int64_t ms) {
    int64_t day = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        --day;
        rest += kMsPerDay;
    }
    const double time = static_cast<double>(rest) / kMillisecondsPerDay;
    return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

void PutNumber(std::string& out, int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
    out += digits;
}

// Exactly `width` digits at text[pos].
bool ReadDigits(std::string_view text, size_t& pos, int width, int& value) {
    if (pos + static_cast<size_t>(width) > text.size()) return false;
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = text[pos++];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// The UTC offset in seconds of the local zone at the given moment.
int64_t LocalOffsetAt(int64_t unixSeconds) {
    const auto t = static_cast<time_t>(unixSeconds);
    struct tm parts {};
    if (!localtime_r(&t, &parts)) return 0;
    return parts.tm_gmtoff;
}

} // namespace

TDateTime SystemNowUTC() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpoch + (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9) / 86400.0;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw Error("Invalid argument to date encode");
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        throw Error("Invalid argument to time encode");
    const int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kDaysFrom1970To1899;
    const double time =
        static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / kMillisecondsPerDay;
    return days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    const TDayAndTime split = SplitDateTime(value);
    TDateTimeParts parts{};
    CivilFromDays(split.Day + kDaysFrom1970To1899, parts.Year, parts.Month, parts.Day);
    const auto ms = static_cast<int>(split.Millisecond);
    parts.Hour = ms / 3600000;
    parts.Minute = ms / 60000 % 60;
    parts.Second = ms / 1000 % 60;
    parts.Millisecond = ms % 1000;
    return parts;
}

std::string FormatDateTime(TDateTime value, bool withMilliseconds) {
    const TDateTimeParts p = DecodeDateTime(value);
    std::string out;
    out.reserve(23);
    PutNumber(out, p.Year, 4);
    out += '-';
    PutNumber(out, p.Month, 2);
    out += '-';
    PutNumber(out, p.Day, 2);
    out += ' ';
    PutNumber(out, p.Hour, 2);
    out += ':';
    PutNumber(out, p.Minute, 2);
    out += ':';
    PutNumber(out, p.Second, 2);
    if (withMilliseconds) {
        out += '.';
        PutNumber(out, p.Millisecond, 3);
    }
    return out;
}

std::optional<TDateTime> ScanDateTime(std::string_view text) {
    size_t pos = 0;
    int year, month, day, hour = 0, minute = 0, second = 0, ms = 0;
    if (!ReadDigits(text, pos, 4, year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
        !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, day))
        return std::nullopt;
    if (pos < text.size()) {
        if (!Expect(text, pos, ' ') || !ReadDigits(text, pos, 2, hour) || !Expect(text, pos, ':') ||
            !ReadDigits(text, pos, 2, minute) || !Expect(text, pos, ':') || !ReadDigits(text, pos, 2, second))
            return std::nullopt;
        if (pos < text.size() && (!Expect(text, pos, '.') || !ReadDigits(text, pos, 3, ms)))
            return std::nullopt;
        if (pos != text.size()) return std::nullopt;
    }
    try {
        return EncodeDateTime(year, month, day, hour, minute, second, ms);
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool SameDateTime(TDateTime a, TDateTime b) {
    return std::fabs(a - b) < 1.0 / kMillisecondsPerDay;
}

int CompareDateTime(TDateTime a, TDateTime b) {
    if (SameDateTime(a, b)) return 0;
    return a < b ? -1 : 1;
}

TDateTime UTCToLocal(TDateTime utc) {
    return FromInstantMs(ToInstantMs(utc) + LocalOffsetAt(DateTimeToUnix(utc)) * 1000);
}

TDateTime LocalToUTC(TDateTime local) {
    // The offset is that of the UTC moment, found in two steps so that a change of offset between the
    // local and the UTC reading is followed.
    const int64_t wall = DateTimeToUnix(local);
    const int64_t guess = wall - LocalOffsetAt(wall);
    return FromInstantMs(ToInstantMs(local) - LocalOffsetAt(guess) * 1000);
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
    // Kept within the years 1..9999 so the multiplication cannot overflow.
    constexpr int64_t first = -62135596800; // 0001-01-01
    constexpr int64_t last = 253402300799;  // 9999-12-31 23:59:59
    if (unixSeconds < first) unixSeconds = first;
    if (unixSeconds > last) unixSeconds = last;
    return FromInstantMs((unixSeconds - kDaysFrom1970To1899 * 86400) * 1000);
}

int64_t DateTimeToUnix(TDateTime value) {
    // Whole seconds, counted down like time_t: 00:00:00.999 is still second 0.
    const int64_t ms = ToInstantMs(value) + kDaysFrom1970To1899 * kMsPerDay;
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

} // namespace tolvane
