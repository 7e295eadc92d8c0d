#include "platform/numbers.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace plat {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view TrimView(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Special values are written as the program has always shown them, not as the
// C library's lower-case "nan"/"inf".
bool SpecialFloatText(double v, std::string& out)
{
    if (std::isnan(v)) {
        out = "NAN";
        return true;
    }
    if (std::isinf(v)) {
        out = v < 0 ? "-INF" : "INF";
        return true;
    }
    return false;
}

// A value that rounds to zero at the precision shown is written as zero: a
// "-0.00" would show the operator a negative value that is not there.
void DropMinusOfZero(std::string& text)
{
    if (text.empty() || text[0] != '-')
        return;
    for (char c : text) {
        if (c == 'e' || c == 'E')
            break;
        if (c >= '1' && c <= '9')
            return;
    }
    text.erase(0, 1);
}

// std::to_chars never looks at the C locale and rounds the exact binary value
// correctly, so "." stays the separator even after QApplication switched the
// process to the user's locale.
std::string CharsText(double v, std::chars_format fmt, int precision)
{
    std::string special;
    if (SpecialFloatText(v, special))
        return special;
    // Largest double has 309 integer digits; precision is capped by the caller.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, v, fmt, precision);
    if (r.ec != std::errc())
        return {};
    std::string text(buf, r.ptr);
    DropMinusOfZero(text);
    return text;
}

std::string UnsignedText(uint64_t v, int base, bool upper)
{
    char buf[72];
    auto r = std::to_chars(buf, buf + sizeof buf, v, base);
    std::string s(buf, r.ptr);
    if (upper)
        for (char& c : s)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// "%u" and "%x" show the 32-bit pattern of a negative int, as the program's
// status words are 32-bit registers; values beyond 32 bits keep all 64.
uint64_t UnsignedView(int64_t v)
{
    if (v < 0 && v >= std::numeric_limits<int32_t>::min())
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return static_cast<uint64_t>(v);
}

// "%.3d" asks for at least three digits, zero-filled after the sign.
std::string MinDigits(std::string digits, int precision)
{
    bool neg = !digits.empty() && digits[0] == '-';
    size_t ndig = digits.size() - (neg ? 1 : 0);
    if (precision > 0 && ndig < static_cast<size_t>(precision))
        digits.insert(neg ? 1 : 0, static_cast<size_t>(precision) - ndig, '0');
    return digits;
}

}   // namespace

std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args)
{
    constexpr int kMaxWidth = 4096;      // a runaway width must not eat memory
    constexpr int kMaxPrecision = 100;   // beyond this a double has nothing to say

    std::string out;
    out.reserve(fmt.size() + 16);
    const FmtArg* next = args.begin();
    const FmtArg* end = args.end();

    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        size_t start = i++;
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        bool leftAlign = false;
        bool zeroPad = false;
        while (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '0')) {
            (fmt[i] == '-' ? leftAlign : zeroPad) = true;
            ++i;
        }
        int width = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            if (width < kMaxWidth)
                width = width * 10 + (fmt[i] - '0');
            ++i;
        }
        if (width > kMaxWidth)
            width = kMaxWidth;
        int precision = -1;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            precision = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                if (precision <= kMaxPrecision)
                    precision = precision * 10 + (fmt[i] - '0');
                ++i;
            }
            if (precision > kMaxPrecision)
                precision = kMaxPrecision;
        }
        // C length modifiers carry no meaning here; accept them so "%lu" works.
        while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'L' || fmt[i] == 'z' || fmt[i] == 'j'))
            ++i;
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i++];

        std::string piece;
        bool known = true;
        bool matched = false;
        bool haveArg = next != end;
        const FmtArg* arg = haveArg ? next : nullptr;
        switch (conv) {
        case 'd':
        case 'i':
            if (arg && arg->kind() == FmtArg::Kind::Int) {
                matched = true;
                char buf[32];
                auto r = std::to_chars(buf, buf + sizeof buf, arg->asInt());
                piece = MinDigits(std::string(buf, r.ptr), precision);
            }
            break;
        case 'u':
            if ((matched = arg && arg->kind() == FmtArg::Kind::Int))
                piece = MinDigits(UnsignedText(UnsignedView(arg->asInt()), 10, false), precision);
            break;
        case 'x':
        case 'X':
            if ((matched = arg && arg->kind() == FmtArg::Kind::Int))
                piece = MinDigits(UnsignedText(UnsignedView(arg->asInt()), 16, true), precision);
            break;
        case 'f':
        case 'F':
            if ((matched = arg && arg->kind() == FmtArg::Kind::Float))
                piece = CharsText(arg->asFloat(), std::chars_format::fixed, precision < 0 ? 2 : precision);
            break;
        case 'e':
        case 'E':
            if ((matched = arg && arg->kind() == FmtArg::Kind::Float))
                piece = CharsText(arg->asFloat(), std::chars_format::scientific, precision < 0 ? 6 : precision);
            break;
        case 'g':
        case 'G':
            if ((matched = arg && arg->kind() == FmtArg::Kind::Float))
                piece = CharsText(arg->asFloat(), std::chars_format::general,
                                  precision < 0 ? 6 : (precision == 0 ? 1 : precision));
            break;
        case 's':
            if (arg && arg->kind() == FmtArg::Kind::Text) {
                matched = true;
                std::string_view t = arg->asText();
                if (precision >= 0 && static_cast<size_t>(precision) < t.size())
                    t = t.substr(0, static_cast<size_t>(precision));
                piece.assign(t);
            }
            break;
        default:
            known = false;
            break;
        }
        if (!known) {
            // Not a conversion we know: keep the text as written, use no argument.
            out.append(fmt.substr(start, i - start));
            continue;
        }
        if (haveArg)
            ++next;
        // Missing or mismatched argument: nothing is written for it, not even padding.
        if (!matched)
            continue;
        if (static_cast<int>(piece.size()) < width) {
            size_t pad = static_cast<size_t>(width) - piece.size();
            // As in C, "%03d" fills with zeros after the sign; texts, special
            // values and left-aligned fields always fill with blanks.
            const bool special = piece.ends_with("NAN") || piece.ends_with("INF");
            if (leftAlign)
                piece.append(pad, ' ');
            else if (zeroPad && conv != 's' && !special)
                piece.insert(piece[0] == '-' ? 1 : 0, pad, '0');
            else
                piece.insert(0, pad, ' ');
        }
        out += piece;
    }
    return out;
}

std::string FloatToStr(double v)
{
    std::string special;
    if (SpecialFloatText(v, special))
        return special;
    if (v == 0)
        return "0";

    // 15 significant digits, correctly rounded, then laid out by hand.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    std::string_view s(buf, static_cast<size_t>(r.ptr - buf));
    bool neg = false;
    if (!s.empty() && s[0] == '-') {
        neg = true;
        s.remove_prefix(1);
    }
    size_t ePos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, ePos))
        if (c != '.')
            digits += c;
    int exp = 0;
    std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = neg ? "-" : "";
    if (exp >= 15 || exp < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'E';
        out += std::to_string(exp);
    } else if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    } else {
        size_t intDigits = static_cast<size_t>(exp) + 1;
        if (digits.size() <= intDigits) {
            out += digits;
            out.append(intDigits - digits.size(), '0');
        } else {
            out.append(digits, 0, intDigits);
            out += '.';
            out.append(digits, intDigits, std::string::npos);
        }
    }
    return out;
}

std::string IntToStr(int64_t v)
{
    return std::to_string(v);
}

namespace {

// The significant digits of an unsigned decimal number that from_chars has
// accepted, without leading and trailing zeros, and the power of ten that
// puts the decimal point in front of them: "0.0180e3" gives "18" and 2.
// False for zero and for an exponent beyond 64 bits.
bool DecimalDigits(std::string_view t, std::string& digits, int64_t& point)
{
    const size_t ePos = t.find_first_of("eE");
    int64_t exp = 0;
    if (ePos != std::string_view::npos) {
        const char* first = t.data() + ePos + 1;
        const char* last = t.data() + t.size();
        if (first != last && *first == '+')
            ++first;
        const auto r = std::from_chars(first, last, exp);
        if (r.ec != std::errc() || r.ptr != last)
            return false;
    }
    digits.clear();
    int64_t intDigits = 0;
    bool afterPoint = false;
    for (const char c : t.substr(0, ePos)) {
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        digits += c;
        if (!afterPoint)
            ++intDigits;
    }
    const size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos)
        return false;
    digits.erase(0, lead);
    intDigits -= static_cast<int64_t>(lead);
    digits.erase(digits.find_last_not_of('0') + 1);
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 2;
    if (exp > kLimit || exp < -kLimit)
        return false;
    point = intDigits + exp;
    return true;
}

// A text beyond the largest finite double that is that double rounded to the
// digits the text has: what the formatting writes for the largest values
// ("1.79769313486232E308", "1.80e+308"). Any other text out of range stays
// unusable.
bool IsRoundedLargestDouble(std::string_view unsignedText)
{
    std::string digits;
    int64_t point = 0;
    if (!DecimalDigits(unsignedText, digits, point))
        return false;
    // The largest double has 309 significant digits; no rounding of it has more.
    constexpr size_t kMaxDigits = 309;
    if (digits.empty() || digits.size() > kMaxDigits)
        return false;
    char buf[kMaxDigits + 16];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::numeric_limits<double>::max(),
                                 std::chars_format::scientific, static_cast<int>(digits.size()) - 1);
    if (r.ec != std::errc())
        return false;
    std::string maxDigits;
    int64_t maxPoint = 0;
    if (!DecimalDigits(std::string_view(buf, static_cast<size_t>(r.ptr - buf)), maxDigits, maxPoint))
        return false;
    return digits == maxDigits && point == maxPoint;
}

}   // namespace

bool TryStrToFloat(std::string_view text, double& out)
{
    std::string_view t = TrimView(text);
    if (t.empty())
        return false;
    size_t pos = 0;
    if (t[0] == '+') {
        // from_chars takes only "-"; a "+-" pair must stay unusable.
        pos = 1;
        if (t.size() < 2 || t[1] == '-')
            return false;
    } else if (t[0] == '-') {
        pos = 1;
    }
    // Only digits or "." may start the number: no "inf", "nan" or hex forms.
    if (pos >= t.size() || !((t[pos] >= '0' && t[pos] <= '9') || t[pos] == '.'))
        return false;
    double v = 0;
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    const char* last = t.data() + t.size();
    auto r = std::from_chars(first, last, v, std::chars_format::general);
    if (r.ptr != last)
        return false;
    if (r.ec == std::errc::result_out_of_range) {
        // The formatting rounds the largest doubles up beyond the range; read
        // back, they are the largest double again.
        const bool negative = t[0] == '-';
        if (!IsRoundedLargestDouble(t.substr(pos)))
            return false;
        v = negative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
    } else if (r.ec != std::errc()) {
        return false;
    }
    out = v;
    return true;
}

double StrToFloatDef(std::string_view text, double def)
{
    double v;
    return TryStrToFloat(text, v) ? v : def;
}

bool TryStrToInt64(std::string_view text, int64_t& out)
{
    std::string_view t = TrimView(text);
    if (t.empty())
        return false;
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (*first == '+') {
        ++first;
        if (first == last || *first == '-')
            return false;
    }
    int64_t v = 0;
    auto r = std::from_chars(first, last, v, 10);
    if (r.ec != std::errc() || r.ptr != last)
        return false;
    out = v;
    return true;
}

bool TryStrToInt(std::string_view text, int& out)
{
    int64_t v;
    if (!TryStrToInt64(text, v) || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(v);
    return true;
}

int StrToIntDef(std::string_view text, int def)
{
    int v;
    return TryStrToInt(text, v) ? v : def;
}

int64_t RoundHalfEven(double v)
{
    if (std::isnan(v))
        return 0;
    // 2^63 is exact in a double; anything at or beyond it does not fit.
    constexpr double kTwo63 = 9223372036854775808.0;
    if (v >= kTwo63)
        return std::numeric_limits<int64_t>::max();
    if (v < -kTwo63)
        return std::numeric_limits<int64_t>::min();
    // Independent of the FPU rounding mode, which a library may have changed.
    // v - floor(v) is exact for every double.
    double fl = std::floor(v);
    double diff = v - fl;
    if (diff > 0.5 || (diff == 0.5 && std::fmod(fl, 2.0) != 0.0))
        fl += 1.0;
    if (fl >= kTwo63)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(fl);
}

std::string Trim(std::string_view s)
{
    return std::string(TrimView(s));
}

std::string ToUpperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return r;
}

std::string ToLowerAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

}   // namespace plat
