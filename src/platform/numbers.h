#pragma once
// Number formatting and parsing with the program's own conventions: "." is the
// decimal separator whatever the user's locale, and "%f" without a precision
// writes two decimals.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace plat {

// One argument of Format: an integer, a floating-point value or a text.
class FmtArg {
public:
    enum class Kind { Int, Float, Text };
    FmtArg(int v) : kind_(Kind::Int), i_(v) {}
    FmtArg(unsigned v) : kind_(Kind::Int), i_(v) {}
    FmtArg(long v) : kind_(Kind::Int), i_(v) {}
    FmtArg(unsigned long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
    FmtArg(long long v) : kind_(Kind::Int), i_(v) {}
    FmtArg(unsigned long long v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
    FmtArg(double v) : kind_(Kind::Float), f_(v) {}
    FmtArg(float v) : kind_(Kind::Float), f_(v) {}
    FmtArg(const char* v) : kind_(Kind::Text), s_(v ? v : "") {}
    FmtArg(std::string_view v) : kind_(Kind::Text), s_(v) {}
    FmtArg(const std::string& v) : kind_(Kind::Text), s_(v) {}

    Kind kind() const { return kind_; }
    int64_t asInt() const { return i_; }
    double asFloat() const { return f_; }
    std::string_view asText() const { return s_; }

private:
    Kind kind_;
    int64_t i_ = 0;
    double f_ = 0;
    std::string_view s_;
};

// printf-like formatting: %d (signed), %u (unsigned 32-bit), %x (capital hex,
// no prefix), %f / %.Nf / %W.Nf / %Wf (no precision = 2 decimals), %e, %g,
// %s, %% and widths padded on the left with blanks ("-" pads on the right).
// A mismatched or missing argument never crashes: it writes nothing for it.
// A "0" flag fills numbers with zeros after the sign, as in C ("%03d" -> "007");
// "%u" and "%x" show a negative int as its 32-bit pattern (-1 -> "FFFFFFFF").
std::string Format(std::string_view fmt, std::initializer_list<FmtArg> args);

// Shortest text that reads back as the same value with 15 significant digits,
// without exponent for ordinary magnitudes ("12.5", "0.001", "3").
std::string FloatToStr(double v);
std::string IntToStr(int64_t v);

// Parsing. Leading and trailing blanks are allowed; "." is the only decimal
// separator; anything else makes the text unusable (Try* returns false, *Def
// returns the default).
bool TryStrToFloat(std::string_view text, double& out);
double StrToFloatDef(std::string_view text, double def);
bool TryStrToInt(std::string_view text, int& out);   // decimal, optional sign
int StrToIntDef(std::string_view text, int def);
bool TryStrToInt64(std::string_view text, int64_t& out);

// Nearest integer, halves to even (2.5 -> 2, 3.5 -> 4, -2.5 -> -2).
int64_t RoundHalfEven(double v);

std::string Trim(std::string_view s);
std::string ToUpperAscii(std::string_view s);
std::string ToLowerAscii(std::string_view s);

}   // namespace plat
