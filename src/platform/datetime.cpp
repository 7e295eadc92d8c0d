#include "platform/datetime.h"

#include <atomic>
#include <cmath>
#include <ctime>

namespace plat {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// 1899-12-30 counted from 1970-01-01.
constexpr int64_t kEpochShiftDays = 25569;
// Years 1 to 9999 are all a date-time value is allowed to mean; outside of them
// a value is clamped rather than overflowing the calendar arithmetic.
constexpr int64_t kMinDays = -693593;   // 0001-01-01
constexpr int64_t kMaxDays = 2958465;   // 9999-12-31

std::atomic<TDateTime (*)()> g_nowSource{nullptr};

int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int64_t FloorMod(int64_t a, int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Proleptic Gregorian calendar, days relative to 1970-01-01 (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// Milliseconds since 1899-12-30 00:00, rounded to the nearest millisecond, so
// that 0.9999999 is the next midnight and never a 60th second.
int64_t ToTotalMs(TDateTime t)
{
    if (std::isnan(t))
        return 0;
    constexpr double lo = static_cast<double>(kMinDays);
    constexpr double hi = static_cast<double>(kMaxDays + 1);
    if (t < lo)
        t = lo;
    if (t > hi)
        t = hi;
    int64_t ms = std::llround(t * static_cast<double>(kMsPerDay));
    const int64_t maxMs = (kMaxDays + 1) * kMsPerDay - 1;
    return ms > maxMs ? maxMs : ms;
}

void AppendNumber(std::string& out, int64_t v, int minDigits)
{
    std::string s = std::to_string(v < 0 ? -v : v);
    if (static_cast<int>(s.size()) < minDigits)
        s.insert(0, static_cast<size_t>(minDigits) - s.size(), '0');
    if (v < 0)
        out += '-';
    out += s;
}

size_t RunLength(std::string_view s, size_t i)
{
    size_t n = 1;
    while (i + n < s.size() && s[i + n] == s[i])
        ++n;
    return n;
}

TDateTime RealNow()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return UnixMsToDateTime(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

}   // namespace

TDateTime Now()
{
    TDateTime (*src)() = g_nowSource.load(std::memory_order_acquire);
    return src ? src() : RealNow();
}

void SetNowSourceForTest(TDateTime (*source)())
{
    g_nowSource.store(source, std::memory_order_release);
}

TDateTime EncodeDateTime(const DateTimeParts& p)
{
    // Out-of-range months and days carry over as mktime does (month 13 is next
    // January, day 0 the last day of the month before).
    int64_t y = p.year;
    int64_t m = p.month;
    y += FloorDiv(m - 1, 12);
    m = FloorMod(m - 1, 12) + 1;
    if (y < -1000000)
        y = -1000000;
    if (y > 1000000)
        y = 1000000;
    const int64_t days = DaysFromCivil(y, m, 1) + (static_cast<int64_t>(p.day) - 1) + kEpochShiftDays;
    const int64_t ms = static_cast<int64_t>(p.hour) * 3600000 + static_cast<int64_t>(p.minute) * 60000 +
                       static_cast<int64_t>(p.second) * 1000 + p.msec;
    // A value before the epoch is still one continuous scale: -0.25 is
    // 1899-12-29 18:00, so differences of date-time values stay durations.
    return static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(kMsPerDay);
}

DateTimeParts DecodeDateTime(TDateTime t)
{
    const int64_t total = ToTotalMs(t);
    const int64_t days = FloorDiv(total, kMsPerDay);
    int64_t msOfDay = FloorMod(total, kMsPerDay);
    DateTimeParts p;
    CivilFromDays(days - kEpochShiftDays, p.year, p.month, p.day);
    p.hour = static_cast<int>(msOfDay / 3600000);
    msOfDay %= 3600000;
    p.minute = static_cast<int>(msOfDay / 60000);
    msOfDay %= 60000;
    p.second = static_cast<int>(msOfDay / 1000);
    p.msec = static_cast<int>(msOfDay % 1000);
    return p;
}

TDateTime UnixMsToDateTime(int64_t unixMs)
{
    const int64_t secs = FloorDiv(unixMs, 1000);
    const int64_t ms = FloorMod(unixMs, 1000);
    const time_t tt = static_cast<time_t>(secs);
    tm lt{};
    if (!localtime_r(&tt, &lt)) {
        // Beyond what the time-zone database can convert: treat it as UTC.
        return static_cast<double>(unixMs) / static_cast<double>(kMsPerDay) + static_cast<double>(kEpochShiftDays);
    }
    DateTimeParts p;
    p.year = lt.tm_year + 1900;
    p.month = lt.tm_mon + 1;
    p.day = lt.tm_mday;
    p.hour = lt.tm_hour;
    p.minute = lt.tm_min;
    p.second = lt.tm_sec;
    p.msec = static_cast<int>(ms);
    return EncodeDateTime(p);
}

int64_t DateTimeToUnixMs(TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    tm lt{};
    lt.tm_year = p.year - 1900;
    lt.tm_mon = p.month - 1;
    lt.tm_mday = p.day;
    lt.tm_hour = p.hour;
    lt.tm_min = p.minute;
    lt.tm_sec = p.second;
    lt.tm_isdst = -1;   // let the time-zone rules decide summer time
    const time_t secs = mktime(&lt);
    return static_cast<int64_t>(secs) * 1000 + p.msec;
}

std::string FormatDateTime(std::string_view pattern, TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    std::string out;
    out.reserve(pattern.size() + 8);
    // "m" means minutes only right after an hour field ("hh:mm"); any other
    // field in between ("hh dd mm") makes it the month again.
    bool lastWasHour = false;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        const size_t run = RunLength(pattern, i);
        switch (c) {
        case 'y':
            if (run >= 3)
                AppendNumber(out, p.year, 4);
            else
                AppendNumber(out, FloorMod(p.year, 100), 2);
            i += run > 4 ? 4 : run;
            lastWasHour = false;
            break;
        case 'm': {
            const size_t n = run >= 2 ? 2 : 1;
            AppendNumber(out, lastWasHour ? p.minute : p.month, static_cast<int>(n));
            i += n;
            lastWasHour = false;
            break;
        }
        case 'd': {
            const size_t n = run >= 2 ? 2 : 1;
            AppendNumber(out, p.day, static_cast<int>(n));
            i += n;
            lastWasHour = false;
            break;
        }
        case 'h': {
            const size_t n = run >= 2 ? 2 : 1;
            AppendNumber(out, p.hour, static_cast<int>(n));
            i += n;
            lastWasHour = true;
            break;
        }
        case 'n': {
            const size_t n = run >= 2 ? 2 : 1;
            AppendNumber(out, p.minute, static_cast<int>(n));
            i += n;
            lastWasHour = false;
            break;
        }
        case 's': {
            const size_t n = run >= 2 ? 2 : 1;
            AppendNumber(out, p.second, static_cast<int>(n));
            i += n;
            lastWasHour = false;
            break;
        }
        case 'z':
            if (run >= 3) {
                AppendNumber(out, p.msec, 3);
                i += 3;
            } else {
                AppendNumber(out, p.msec, 1);
                i += 1;
            }
            lastWasHour = false;
            break;
        default:
            out += c;
            ++i;
            break;
        }
    }
    return out;
}

std::string DateTimeToPlainText(TDateTime t)
{
    const DateTimeParts p = DecodeDateTime(t);
    std::string out;
    AppendNumber(out, p.day, 1);
    out += '-';
    AppendNumber(out, p.month, 1);
    out += '-';
    AppendNumber(out, FloorMod(p.year, 100), 2);
    // Midnight to the second: the milliseconds are not shown, so they do not
    // decide whether the time is.
    if (p.hour != 0 || p.minute != 0 || p.second != 0) {
        out += ' ';
        AppendNumber(out, p.hour, 2);
        out += ':';
        AppendNumber(out, p.minute, 2);
        out += ':';
        AppendNumber(out, p.second, 2);
    }
    return out;
}

}   // namespace plat
