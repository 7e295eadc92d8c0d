#pragma once
// Date-time values: local time as a double counting days since 1899-12-30, the
// time of day as the fraction.
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

using TDateTime = double;

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

TDateTime Now();
// Months and days out of range carry over (month 13 = January of the next
// year). Values before 1899-12-30 stay on one continuous scale: -0.25 is
// 1899-12-29 18:00. Decoding clamps to the years 1 to 9999 (NaN gives the epoch).
TDateTime EncodeDateTime(const DateTimeParts& p);
DateTimeParts DecodeDateTime(TDateTime t);    // rounded to the nearest millisecond
TDateTime UnixMsToDateTime(int64_t unixMs);   // to local time
int64_t DateTimeToUnixMs(TDateTime t);        // from local time

// Pattern formatter: "yyyy" "yy" year, "mm" "m" month (minutes when following an
// hour field), "dd" "d" day, "hh" "h" hour (24 h), "nn" "n" minutes, "ss" "s"
// seconds, "zzz" milliseconds; every other character is written unchanged.
std::string FormatDateTime(std::string_view pattern, TDateTime t);

// "d-m-yy hh:nn:ss"; the time is left out at 00:00:00 to the second.
std::string DateTimeToPlainText(TDateTime t);

// Test hook: replaces the clock behind Now() (nullptr restores the real one).
void SetNowSourceForTest(TDateTime (*source)());

}   // namespace plat
