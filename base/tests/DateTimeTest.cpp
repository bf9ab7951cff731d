/*
 * Pins down date values held as a double: whole days from 1899-12-30 plus a fraction for the time
 * of day. The tests go from encoding parts, through text and back, to rounding, tolerant
 * comparison, Unix seconds, local time and the clock. Expected values are mostly written out as
 * text or exact numbers, so a mistake shared by an encoder and its decoder still shows up.
 */
#include "base/DateTime.h"
#include "base/Error.h"
#include "base/tests/support/TimeZone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace tolvane {
namespace {

// One millisecond as a fraction of a day, the unit in which the tests below shift a value.
constexpr double kMs = 1.0 / kMillisecondsPerDay;

// Whole days and halves or quarters of a day are exact in a double, so these checks can use plain
// equality. For -1.25 the day is -1, 1899-12-29, and the .25 is added as 06:00 of that same day,
// although the number itself gets smaller.
TEST(DateTime, EncodeCountsDaysFrom18991230) {
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDateTime(1970, 1, 1), 25569.0);
    EXPECT_EQ(EncodeDateTime(2000, 3, 1, 12), 36586.5);
    EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25); // before the epoch the time counts forward
    EXPECT_EQ(EncodeDateTime(1, 1, 1), -693593.0);
}

// Time parts are tried at the first value past their range: 24 hours, 60 minutes, 60 seconds, 1000
// milliseconds. The February dates cover the century rule: 1900 is no leap year, 2000 is one.
TEST(DateTime, EncodeRejectsInvalidParts) {
    EXPECT_THROW(EncodeDateTime(2023, 2, 29), Error);
    EXPECT_NO_THROW(EncodeDateTime(2024, 2, 29));
    EXPECT_THROW(EncodeDateTime(1900, 2, 29), Error);
    EXPECT_NO_THROW(EncodeDateTime(2000, 2, 29));
    EXPECT_THROW(EncodeDateTime(2024, 13, 1), Error);
    EXPECT_THROW(EncodeDateTime(2024, 4, 31), Error);
    EXPECT_THROW(EncodeDateTime(0, 1, 1), Error);
    EXPECT_THROW(EncodeDateTime(10000, 1, 1), Error);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 24), Error);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 60), Error);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 60), Error);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, 1000), Error);
    EXPECT_THROW(EncodeDateTime(2024, 1, 1, 0, 0, 0, -1), Error);
}

TEST(DateTime, TextRoundTrips) {
    struct Case {
        int Y, Mo, D, H, Mi, S, Ms;
        const char* Text;
    };
    // The cases include the first and last year accepted, the epoch itself and a day before it
    // with a time, where the sign of the number and the direction of the time differ.
    const Case cases[] = {
        {2024, 2, 29, 23, 59, 59, 999, "2024-02-29 23:59:59.999"},
        {1899, 12, 30, 0, 0, 0, 0, "1899-12-30 00:00:00.000"},
        {1899, 12, 29, 6, 30, 15, 250, "1899-12-29 06:30:15.250"},
        {1, 1, 1, 0, 0, 0, 1, "0001-01-01 00:00:00.001"},
        {9999, 12, 31, 23, 59, 59, 999, "9999-12-31 23:59:59.999"},
        {1970, 1, 1, 12, 0, 0, 500, "1970-01-01 12:00:00.500"},
    };
    for (const auto& c : cases) {
        const TDateTime value = EncodeDateTime(c.Y, c.Mo, c.D, c.H, c.Mi, c.S, c.Ms);
        EXPECT_EQ(FormatDateTime(value, true), c.Text);
        // The first 19 characters are "YYYY-MM-DD hh:mm:ss", so without milliseconds the text is
        // cut and not rounded up: 23:59:59.999 stays 23:59:59.
        EXPECT_EQ(FormatDateTime(value), std::string(c.Text).substr(0, 19));
        const auto scanned = ScanDateTime(c.Text);
        // The assertion has to stop the test here, because the lines below dereference the
        // optional.
        ASSERT_TRUE(scanned) << c.Text;
        EXPECT_TRUE(SameDateTime(*scanned, value)) << c.Text;
        const TDateTimeParts p = DecodeDateTime(*scanned);
        EXPECT_EQ(p.Year, c.Y);
        EXPECT_EQ(p.Month, c.Mo);
        EXPECT_EQ(p.Day, c.D);
        EXPECT_EQ(p.Hour, c.H);
        EXPECT_EQ(p.Minute, c.Mi);
        EXPECT_EQ(p.Second, c.S);
        EXPECT_EQ(p.Millisecond, c.Ms);
    }
}

TEST(DateTime, DecodeRoundsToTheNearestMillisecond) {
    const TDateTime midnight = EncodeDateTime(2024, 3, 1);
    // A hair before midnight is midnight, never "23:59:60" or "24:00:00".
    EXPECT_EQ(FormatDateTime(midnight - 1e-12, true), "2024-03-01 00:00:00.000");
    // 0.4 ms before midnight is nearer to midnight, 0.6 ms before it is nearer to 23:59:59.999 of
    // the day before, which in 2024 is 29 February.
    EXPECT_EQ(FormatDateTime(midnight - 0.4 * kMs, true), "2024-03-01 00:00:00.000");
    EXPECT_EQ(FormatDateTime(midnight - 0.6 * kMs, true), "2024-02-29 23:59:59.999");
    // Rounding 59.999 s up has to carry into the minute, giving 10:01:00 and not 10:00:60. The
    // short form has to carry in the same way.
    EXPECT_EQ(FormatDateTime(EncodeDateTime(2024, 3, 1, 10, 0, 59, 999) + 0.9999999 * kMs, true),
              "2024-03-01 10:01:00.000");
    EXPECT_EQ(FormatDateTime(EncodeDateTime(2024, 3, 1, 10, 0, 59, 999) + 0.9999999 * kMs),
              "2024-03-01 10:01:00");
    // Before the epoch too.
    EXPECT_EQ(FormatDateTime(-1.0 - 0.9999999999, true), "1899-12-28 00:00:00.000");
}

// Not-a-number is shown as day 0, and values outside the supported years stop at the nearest end
// of years 1 to 9999.
TEST(DateTime, DecodeNeverBreaksOnWildValues) {
    EXPECT_EQ(FormatDateTime(std::nan("")), "1899-12-30 00:00:00");
    EXPECT_EQ(FormatDateTime(std::numeric_limits<double>::infinity(), true), "9999-12-31 23:59:59.999");
    EXPECT_EQ(FormatDateTime(-1e300), "0001-01-01 00:00:00");
}

TEST(DateTime, ScanRejectsMalformedText) {
    EXPECT_TRUE(ScanDateTime("2024-05-06"));
    // Comparing an optional with a plain value is false when the optional is empty, so this checks
    // both success and value.
    EXPECT_EQ(ScanDateTime("2024-05-06"), EncodeDateTime(2024, 5, 6));
    // Fields have a fixed width, the separator is one space, and milliseconds are either left out
    // with their dot or given as exactly three digits.
    const char* bad[] = {"",
                         "2024-5-6",
                         "2024-05-06 ",
                         "2024-05-06T01:02:03",
                         "2024-05-06 01:02",
                         "2024-05-06 01:02:03.",
                         "2024-05-06 01:02:03.12",
                         "2024-05-06 01:02:03.1234",
                         "2024-05-06 24:00:00",
                         "2024-02-30 00:00:00",
                         "2024-05-06 01:02:03x",
                         " 2024-05-06",
                         "+024-05-06",
                         "0000-01-01"};
    for (const char* text : bad)
        EXPECT_FALSE(ScanDateTime(text)) << '"' << text << '"';
}

// Being the same is not transitive here: t matches t + 0.9 ms and that matches t + 1.8 ms, yet t
// does not match t + 1.8 ms.
TEST(DateTime, ComparesWithinOneMillisecond) {
    const TDateTime t = EncodeDateTime(2024, 6, 1, 12);
    EXPECT_TRUE(SameDateTime(t, t + 0.9 * kMs));
    EXPECT_TRUE(SameDateTime(t, t - 0.9 * kMs));
    EXPECT_FALSE(SameDateTime(t, t + 1.1 * kMs));
    EXPECT_EQ(CompareDateTime(t, t + 0.5 * kMs), 0);
    EXPECT_EQ(CompareDateTime(t, t + 2 * kMs), -1);
    EXPECT_EQ(CompareDateTime(t + 2 * kMs, t), 1);
}

TEST(DateTime, UnixConversions) {
    EXPECT_EQ(UnixToDateTime(0), 25569.0);
    EXPECT_EQ(FormatDateTime(UnixToDateTime(1700000000)), "2023-11-14 22:13:20");
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2023, 11, 14, 22, 13, 20)), 1700000000);
    // Seconds round down, not towards zero: 0.999 s gives 0 and -0.5 s gives -1.
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1970, 1, 1, 0, 0, 0, 999)), 0);
    EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -1);
    // 25569 days of 86400 seconds are 2209161600, so this is one second before 1899-12-30, where
    // the day number is negative.
    EXPECT_EQ(FormatDateTime(UnixToDateTime(-2209161601)), "1899-12-29 23:59:59");
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(-2209161601)), -2209161601);
}

TEST(LocalTime, FixedOffsetZone) {
    // POSIX zone strings count the offset westwards, which is why three hours east is written with
    // a minus. 22:30 UTC then falls on the next local day.
    const testing::TScopedTimeZone zone("XYZ-3"); // three hours east of UTC, no daylight saving
    const TDateTime utc = EncodeDateTime(2024, 1, 15, 22, 30, 0, 125);
    EXPECT_EQ(FormatDateTime(UTCToLocal(utc), true), "2024-01-16 01:30:00.125");
    EXPECT_TRUE(SameDateTime(LocalToUTC(UTCToLocal(utc)), utc));
}

TEST(LocalTime, DaylightSavingZone) {
    // The offset has to come from the date being converted, not from today: one hour in January,
    // two in July.
    const testing::TScopedTimeZone zone(testing::kCentralEurope);
    const TDateTime winter = EncodeDateTime(2024, 1, 10, 12);
    const TDateTime summer = EncodeDateTime(2024, 7, 10, 12);
    EXPECT_EQ(FormatDateTime(UTCToLocal(winter)), "2024-01-10 13:00:00");
    EXPECT_EQ(FormatDateTime(UTCToLocal(summer)), "2024-07-10 14:00:00");
    EXPECT_EQ(FormatDateTime(LocalToUTC(EncodeDateTime(2024, 7, 10, 14))), "2024-07-10 12:00:00");
    // Just after the switch to summer time (local 03:30 on 2024-03-31 is 01:30 UTC).
    EXPECT_EQ(FormatDateTime(LocalToUTC(EncodeDateTime(2024, 3, 31, 3, 30))), "2024-03-31 01:30:00");
    EXPECT_EQ(FormatDateTime(UTCToLocal(EncodeDateTime(2024, 3, 31, 1, 30))), "2024-03-31 03:30:00");
}

TEST(Clock, InjectedClockIsUsed) {
    TDateTime now = EncodeDateTime(2030, 1, 1);
    // The lambda captures now by reference, so moving the variable on by a day is seen at the next
    // reading.
    const TClock clock = [&now] { return now; };
    EXPECT_EQ(NowUTC(clock), EncodeDateTime(2030, 1, 1));
    now += 1.0;
    EXPECT_EQ(NowUTC(clock), EncodeDateTime(2030, 1, 2));
}

TEST(Clock, SystemClockAgreesWithTime) {
    const int64_t before = static_cast<int64_t>(std::time(nullptr));
    // An empty TClock falls back to the system clock. Reading time() before and after brackets the
    // result without assuming how long the calls take.
    const int64_t read = DateTimeToUnix(NowUTC(TClock{}));
    const int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(read, before);
    // A reading at 10.9996 s rounds to 11.000 s while time() still says 10, hence the extra
    // second.
    EXPECT_LE(read, after + 1); // the reading is rounded to milliseconds
}

} // namespace
} // namespace tolvane
