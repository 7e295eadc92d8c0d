/*
 * Implements the helpers shared by several windows: edit-key filters, duration texts in both
 * directions, SI formatting, and fixed-width index and byte texts. The three SecondsTo formatters
 * split a count with SplitSeconds and differ only in how many units they print. TextToSeconds
 * first maps each character through DurationCharToken, which turns unit letters into "!U*"
 * markers. It then cuts the result at each "*" into number-and-unit pieces, parses each number
 * with ParseDurationNumber and weights it with UnitSeconds.
 */
#include "app/utilsu.h"

#include "app/notice_sink.h"
#include "app/sharedu.h"
#include "platform/numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int kWeek = 604800;
constexpr int kDay = 86400;
constexpr int kHour = 3600;
constexpr int kMinute = 60;

struct Split {
    int w, d, h, m, s;
};

// Each field is the remainder left by the next larger unit, e.g. 90061 gives 0w 1d 1h 1m 1s.
// Callers pass only positive counts.
Split SplitSeconds(int s)
{
    return {s / kWeek, (s % kWeek) / kDay, (s % kDay) / kHour, (s % kHour) / kMinute, s % kMinute};
}

// 'S', and any letter other than W, D, H or M, counts as one second.
int UnitSeconds(char unit)
{
    switch (unit) {
    case 'W':
        return kWeek;
    case 'D':
        return kDay;
    case 'H':
        return kHour;
    case 'M':
        return kMinute;
    default:
        return 1;
    }
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Digits with at most one decimal point and at least one digit; the whole part
// must fit a signed 32-bit value.
bool ParseDurationNumber(std::string_view s, double& out)
{
    if (s.empty())
        return false;
    int digits = 0;
    int points = 0;
    int64_t whole = 0;
    double frac = 0;
    // Each fractional digit is worth a tenth of the one before it, so "2.25" gives 2 + 0.2 + 0.05.
    double scale = 0.1;
    for (char c : s) {
        if (c == '.') {
            if (++points > 1)
                return false;
        } else if (IsDigit(c)) {
            ++digits;
            if (points == 0) {
                whole = whole * 10 + (c - '0');
                // The check runs after every digit, so the 64-bit accumulator never runs far past
                // the 32-bit limit before the text is rejected.
                if (whole > std::numeric_limits<int32_t>::max())
                    return false;
            } else {
                frac += (c - '0') * scale;
                scale *= 0.1;
            }
        } else {
            return false;
        }
    }
    // A lone "." is rejected here; "5." is read as 5.
    if (digits == 0)
        return false;
    out = static_cast<double>(whole) + frac;
    return true;
}

bool IsPlainInt(std::string_view s, int max_len)
{
    if (s.empty() || static_cast<int>(s.size()) > max_len)
        return false;
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return true;
}

}   // namespace

char NumKeyFilter(char key)
{
    switch (key) {
    case '\b':
    case '-':
    case 'E':
    case 'e':
        return key;
    case ',':
    case '.':
        return DecimalChar;
    default:
        return IsDigit(key) ? key : '\0';
    }
}

char DigitKeyFilter(char key)
{
    if (key == '\b' || key == '-' || IsDigit(key))
        return key;
    return '\0';
}

// Smaller units are dropped, not rounded: 3725 gives "1h 2m".
std::string SecondsToText(int seconds)
{
    if (seconds <= 0)
        return "0s";
    const Split p = SplitSeconds(seconds);
    if (p.w > 0)
        return plat::Format("%dw %dd %dh", {p.w, p.d, p.h});
    if (p.d > 0)
        return plat::Format("%dd %dh", {p.d, p.h});
    if (p.h > 0)
        return plat::Format("%dh %dm", {p.h, p.m});
    return plat::Format("%dm %ds", {p.m, p.s});
}

std::string SecondsToLongText(int seconds)
{
    if (seconds <= 0)
        return "0s";
    const Split p = SplitSeconds(seconds);
    if (p.w > 0)
        return plat::Format("%dw %dd %dh %dm %ds", {p.w, p.d, p.h, p.m, p.s});
    if (p.d > 0)
        return plat::Format("%dd %dh %dm %ds", {p.d, p.h, p.m, p.s});
    if (p.h > 0)
        return plat::Format("%dh %dm %ds", {p.h, p.m, p.s});
    return plat::Format("%dm %ds", {p.m, p.s});
}

// Each field is padded to two characters: 65 gives " 0w 0d 0h 1m 5s". A week count above 99 makes
// the text longer.
std::string SecondsToFixedText(int seconds)
{
    if (seconds <= 0)
        return "0s";
    const Split p = SplitSeconds(seconds);
    return plat::Format("%2dw%2dd%2dh%2dm%2ds", {p.w, p.d, p.h, p.m, p.s});
}

// Characters other than digits, "." and unit letters become empty, so "1 h" reads the same as
// "1h".
std::string DurationCharToken(char c)
{
    // The decimal point stays so that "1.5h" reads as an hour and a half
    // rather than fifteen hours.
    if (IsDigit(c) || c == '.')
        return std::string(1, c);
    switch (c) {
    case 'w':
    case 'W':
        return "!W*";
    case 'd':
    case 'D':
        return "!D*";
    case 'h':
    case 'H':
        return "!H*";
    case 'm':
    case 'M':
        return "!M*";
    case 's':
    case 'S':
        return "!S*";
    default:
        return {};
    }
}

// Example: "1m30" becomes "1!M*30". The first piece "1!M*" gives 60, and the two-digit tail adds
// 30, for 90. "1hm" fails because the piece "!M*" has no number.
int TextToSeconds(std::string_view text)
{
    std::string t;
    for (char c : text)
        t += DurationCharToken(c);

    constexpr double kMax = std::numeric_limits<int32_t>::max();
    auto finish = [&](double total) -> int {
        const int64_t r = plat::RoundHalfEven(total);
        return r > kMax ? -3 : static_cast<int>(r);
    };

    // A bare number counts as seconds.
    double value = 0;
    if (t.find('!') == std::string::npos)
        return ParseDurationNumber(t, value) ? finish(value) : -3;

    double sum = 0;
    std::string_view rest(t);
    for (;;) {
        const size_t star = rest.find('*');
        // A tail of three or more characters with no unit after it ends here: "1m300" gives -3.
        if (star == std::string_view::npos)
            return -3;
        const std::string_view token = rest.substr(0, star + 1);   // "<number>!<unit>*"
        const size_t bang = token.find('!');
        if (bang == std::string_view::npos || bang + 2 >= token.size())
            return -3;
        if (!ParseDurationNumber(token.substr(0, bang), value))
            return -3;
        sum += value * UnitSeconds(token[bang + 1]);
        // The sum is checked after each piece, so an oversized text is rejected before the rest of
        // it is parsed.
        if (sum > kMax)
            return -3;
        rest.remove_prefix(star + 1);
        // One or two digits after the last unit are seconds ("1m30"); anything
        // longer must be followed by a unit of its own.
        if (rest.size() < 3) {
            if (rest.empty())
                return finish(sum);
            if (IsPlainInt(rest, 2))
                return finish(sum + plat::StrToIntDef(rest, 0));
        }
    }
}

std::string FormatSI(double x)
{
    const double a = std::fabs(x);
    struct Row {
        double above;
        const char* fmt;
        double factor;
    };
    // The last row whose threshold |x| exceeds wins.
    static const Row rows[] = {
        {10, "%6.3f", 1},
        {100, "%6.2f", 1},
        {1000, "%6.1f", 1},
        {9999, "%.2fk", 1e-3},
        {99999, "%.1fk", 1e-3},
        {999999, "%.3fM", 1e-6},
        {9999999, "%.2fM", 1e-6},
        {99999999, "%.1fM", 1e-6},
        {999999999, "%.3fG", 1e-9},
        {9999999999.0, "%.2fG", 1e-9},
        {99999999999.0, "%.1fG", 1e-9},
        {999999999999.0, "%.3fT", 1e-12},
        {9999999999999.0, "%.2fT", 1e-12},
        {99999999999999.0, "%.1fT", 1e-12},
    };
    const char* fmt = "%6.4f";
    double factor = 1;
    // The thresholds rise row by row, so the loop keeps the last one passed. Example: 25000 passes
    // 9999 but not 99999, giving "%.2fk" and "25.00k". A NaN passes no row and keeps "%6.4f".
    for (const Row& r : rows) {
        if (a > r.above) {
            fmt = r.fmt;
            factor = r.factor;
        }
    }
    return plat::Format(fmt, {x * factor});
}

std::string IndexText3(uint16_t n)
{
    // 7 gives "007"; 1234 is clamped and gives "999".
    const int v = n > 999 ? 999 : n;
    const char digits[4] = {static_cast<char>('0' + v / 100), static_cast<char>('0' + v / 10 % 10),
                            static_cast<char>('0' + v % 10), '\0'};
    return digits;
}

std::string StripControlChars(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) > 30)
            out += c;
    return out;
}

std::string ByteToHex2(uint8_t b)
{
    static const char hex[] = "0123456789ABCDEF";
    return {hex[b >> 4], hex[b & 15]};
}

std::string ByteToDec3(uint8_t b)
{
    // A uint8_t never exceeds 255, so IndexText3's clamp never applies here.
    return IndexText3(b);
}

void ShowWarningBox(const std::string& text)
{
    PostNotice(TNoticeKind::Warning, text);
}
