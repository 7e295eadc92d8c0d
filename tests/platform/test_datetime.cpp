/*
 * Tests the date-time value of the plat layer: a count of days from 1899-12-30 with the time of
 * day as its fraction. The checks run from calendar parts to that value and back, through pattern
 * formatting and plain text, through Unix milliseconds in the local zone, and through a clock that
 * a test can replace. Parts and At build values from calendar fields, and PartsText prints every
 * field at fixed width, so that one string comparison checks them all. ScopedTimeZone sets TZ
 * around the zone-dependent checks and restores it when it goes out of scope.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using plat::DateTimeParts;
using plat::DecodeDateTime;
using plat::EncodeDateTime;
using plat::FormatDateTime;
using plat::TDateTime;

namespace {

// The time fields default to zero, so a date given alone means the midnight that starts it.
DateTimeParts Parts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    DateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.hour = h;
    p.minute = mi;
    p.second = s;
    p.msec = ms;
    return p;
}

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return EncodeDateTime(Parts(y, mo, d, h, mi, s, ms));
}

// The fields are zero-padded to fixed widths, so year 1 prints as 0001 and a string comparison
// sees every field.
std::string PartsText(const DateTimeParts& p)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.msec);
    return buf;
}

// Runs a test body in a fixed time zone and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz)
    {
        // The old value is kept only when TZ was set, so the destructor unsets TZ again when it
        // had been unset before.
        if (const char* cur = std::getenv("TZ"))
            saved_ = cur;
        setenv("TZ", tz, 1);
        // tzset makes the C library read TZ again; without it, the local-time calls could go on
        // using the previous zone.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TDateTime FixedNow()
{
    // By the table in KnownDayNumbers this is 2024-03-05 06:00, well before any real present, so
    // the real clock reads later than it.
    return 45356.25;
}

} // namespace

TEST(DateTimeEncode, KnownDayNumbers)
{
    struct Case {
        DateTimeParts parts;
        double value;
    };
    // A fraction is added to the day number, not taken from it: 18:00 on 1899-12-29 is day -1 plus
    // 0.75, giving -0.25.
    const Case cases[] = {
        {Parts(1899, 12, 30), 0},
        {Parts(1899, 12, 31), 1},
        {Parts(1900, 1, 1), 2},
        {Parts(1900, 3, 1), 61},              // 1900 is no leap year
        {Parts(1970, 1, 1), 25569},
        {Parts(2000, 1, 1), 36526},
        {Parts(2024, 3, 5), 45356},
        {Parts(2024, 3, 5, 12), 45356.5},
        {Parts(2024, 3, 5, 6), 45356.25},
        {Parts(1899, 12, 29), -1},
        {Parts(1899, 12, 29, 18), -0.25},     // one continuous scale before the epoch
        {Parts(2024, 13, 1), 45658},          // month 13 = January of the next year
        {Parts(2025, 3, 0), 45716},           // day 0 = last day of February
    };
    for (const Case& c : cases)
        EXPECT_NEAR(EncodeDateTime(c.parts), c.value, 1e-9) << PartsText(c.parts);
}

TEST(DateTimeDecode, RoundTripsThroughTheCalendar)
{
    // The cases cover the century leap rules: 1900 and 2100 have no 29 February, while 1600 and
    // 2000 do. They also cover the last millisecond of 9999.
    const DateTimeParts cases[] = {
        Parts(1899, 12, 30),
        Parts(1900, 2, 28, 23, 59, 59, 999),
        Parts(1900, 3, 1),
        Parts(2000, 2, 29, 12, 0, 0, 1),
        Parts(2024, 2, 29, 7, 8, 9, 45),
        Parts(2024, 12, 31, 23, 59, 59, 999),
        Parts(2100, 2, 28, 1, 2, 3, 4),
        Parts(2100, 3, 1),
        Parts(1899, 12, 29, 18, 30),
        Parts(1600, 2, 29, 13, 14, 15, 16),
        Parts(9999, 12, 31, 23, 59, 59, 999),
    };
    for (const DateTimeParts& p : cases)
        EXPECT_EQ(PartsText(DecodeDateTime(EncodeDateTime(p))), PartsText(p));
}

TEST(DateTimeDecode, RoundsToTheNearestMillisecond)
{
    // Just short of midnight: the next day, never a 60th second.
    EXPECT_EQ(PartsText(DecodeDateTime(0.99999999999)), "1899-12-31 00:00:00.000");
    // 0.9999999 of a day is 86399991.36 ms, which rounds to 23:59:59.991.
    EXPECT_EQ(PartsText(DecodeDateTime(0.9999999)), "1899-12-30 23:59:59.991");
    // 0.4 ms past .999 rounds down. 0.6 ms rounds up, and the carry runs through the seconds into
    // the next minute.
    EXPECT_EQ(PartsText(DecodeDateTime(At(2024, 3, 5, 10, 20, 59, 999) + 0.4 / 86400000)),
              "2024-03-05 10:20:59.999");
    EXPECT_EQ(PartsText(DecodeDateTime(At(2024, 3, 5, 10, 20, 59, 999) + 0.6 / 86400000)),
              "2024-03-05 10:21:00.000");
    // A day's worth of sub-millisecond positions never gives out-of-range fields.
    const TDateTime base = At(2024, 6, 1);
    for (int i = 0; i < 20000; ++i) {
        // Each step of 4.3203125 s is 4320.3125 ms, so the fraction of a millisecond changes from
        // one position to the next. Twenty thousand steps span a little more than a day.
        const DateTimeParts p = DecodeDateTime(base + i * 4.3203125 / 86400.0 + 0.49 / 86400000);
        ASSERT_LT(p.second, 60) << i;
        ASSERT_LT(p.msec, 1000) << i;
        ASSERT_LT(p.minute, 60) << i;
        ASSERT_LT(p.hour, 24) << i;
    }
}

TEST(DateTimeDecode, OddValuesAreClampedNotCrashed)
{
    // Values outside the calendar are clamped to its first or last millisecond. NaN decodes as day
    // 0.
    EXPECT_EQ(PartsText(DecodeDateTime(1e300)), "9999-12-31 23:59:59.999");
    EXPECT_EQ(PartsText(DecodeDateTime(-1e300)), "0001-01-01 00:00:00.000");
    EXPECT_EQ(PartsText(DecodeDateTime(INFINITY)), "9999-12-31 23:59:59.999");
    EXPECT_EQ(PartsText(DecodeDateTime(std::nan(""))), "1899-12-30 00:00:00.000");
    EXPECT_FALSE(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", std::nan("")).empty());
}

TEST(DateTimeFormat, Patterns)
{
    // The fields are all below ten, so the padded and unpadded forms differ: 7 against 07, and 45
    // ms as 045.
    const TDateTime t = At(2024, 3, 5, 7, 8, 9, 45);
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 07:08:09.045"},
        {"yymmdd-hhnnss ", "240305-070809 "},
        {"hh:nn:ss.zzz", "07:08:09.045"},
        {"d-m-yy", "5-3-24"},
        {"h:n:s", "7:8:9"},
        {"hh:mm", "07:08"},          // minutes after an hour field
        {"h.m", "7.8"},
        {"hh dd mm", "07 05 03"},    // a day field in between: month again
        {"mm/dd/yyyy", "03/05/2024"},
        {"m", "3"},
        {"zzz", "045"},
        {"[x]_Q-T ", "[x]_Q-T "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, t), c.text) << c.pattern;
    // A year of 2009 shows that yy keeps its leading zero.
    EXPECT_EQ(FormatDateTime("yy dd hh:nn", At(2009, 11, 23, 23, 59)), "09 23 23:59");
}

TEST(DateTimePlainText, DateWithoutZerosAndTimeUnlessMidnight)
{
    struct Case {
        TDateTime t;
        const char* text;
    };
    const Case cases[] = {
        {At(2024, 3, 5, 7, 8, 9), "5-3-24 07:08:09"},
        {At(2024, 3, 5), "5-3-24"},
        {At(2026, 12, 31, 23, 59, 59, 999), "31-12-26 23:59:59"},
        {At(2025, 1, 1, 0, 0, 1), "1-1-25 00:00:01"},
        {At(2007, 10, 17, 15, 5, 3, 600), "17-10-07 15:05:03"},
        // Midnight to the second: the milliseconds do not bring the time back.
        {At(2024, 3, 5, 0, 0, 0, 500), "5-3-24"},
        {At(2024, 3, 5, 0, 0, 0, 999), "5-3-24"},
        {At(2024, 3, 4, 23, 59, 59, 999), "4-3-24 23:59:59"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::DateTimeToPlainText(c.t), c.text);
}

TEST(DateTimeUnix, LocalTimeConversion)
{
    {
        ScopedTimeZone utc("UTC0");
        // 25569 is 1970-01-01 in the table above, so Unix time 0 in UTC lands on it exactly.
        EXPECT_DOUBLE_EQ(plat::UnixMsToDateTime(0), 25569.0);
        EXPECT_EQ(plat::DateTimeToUnixMs(25569.0), 0);
        EXPECT_EQ(PartsText(DecodeDateTime(plat::UnixMsToDateTime(1700000000123))), "2023-11-14 22:13:20.123");
        // -1 ms falls on the day before the epoch, not on the epoch itself.
        EXPECT_EQ(PartsText(DecodeDateTime(plat::UnixMsToDateTime(-1))), "1969-12-31 23:59:59.999");
    }
    {
        // Two hours east of Greenwich: local midnight is 22:00 UTC of the day before.
        ScopedTimeZone east("XXX-2");
        EXPECT_EQ(PartsText(DecodeDateTime(plat::UnixMsToDateTime(0))), "1970-01-01 02:00:00.000");
        // Local midnight on 2024-03-05 at two hours east is 22:00 UTC on the 4th, which is
        // 1709589600000 ms.
        EXPECT_EQ(plat::DateTimeToUnixMs(At(2024, 3, 5)), 1709589600000LL);
    }
    // Whatever the zone here, instants away from summer-time changes round-trip.
    for (int64_t ms : {1700000000123LL, 1720000000999LL, 946684800000LL}) {
        EXPECT_EQ(plat::DateTimeToUnixMs(plat::UnixMsToDateTime(ms)), ms);
    }
}

TEST(DateTimeNow, RealClockAndTestHook)
{
    // time() drops the fraction of a second, so this bound can lie up to a second early.
    const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
    const TDateTime now = plat::Now();
    // time() reads the coarse clock, which may lag a few milliseconds behind
    // the one Now() reads: allow a second of slack on this side too.
    const int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000 + 2000;
    const int64_t nowMs = plat::DateTimeToUnixMs(now);
    EXPECT_GE(nowMs, before - 1000);   // one second of slack for a summer-time edge
    EXPECT_LE(nowMs, after);

    // Passing nullptr afterwards brings the real clock back. Without that, every later caller of
    // Now() in this process would read the fixed value.
    plat::SetNowSourceForTest(&FixedNow);
    EXPECT_EQ(plat::Now(), 45356.25);
    plat::SetNowSourceForTest(nullptr);
    EXPECT_GT(plat::Now(), 45356.25);
}
