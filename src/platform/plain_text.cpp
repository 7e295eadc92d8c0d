/*
 * Strips control characters from UTF-8 text. WithoutControlChars walks the bytes: ASCII bytes are
 * tested directly, longer sequences are decoded by Utf8Sequence and kept or dropped whole after
 * IsControlChar, and stray bytes are judged one at a time.
 */
#include "platform/plain_text.h"

namespace plat {

namespace {

// Length of the well-formed UTF-8 sequence that starts at s[i], with its code
// point; 0 when none starts there.
size_t Utf8Sequence(std::string_view s, size_t i, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t least = 0;
    // Lead bytes 0xC0 and 0xC1 are excluded because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
        least = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        least = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off at the end of the text counts as none.
    if (i + len > s.size())
        return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0u) != 0x80u)
            return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    // Overlong forms fail the `least` test (E0 80 80 decodes to 0, below 0x800); ED A0 80 decodes
    // to the surrogate 0xD800.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

}   // namespace

bool IsControlChar(char32_t cp, bool keepTab)
{
    if (cp == U'\t')
        return !keepTab;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFDD0 || cp == 0xFDD1;
}

std::string WithoutControlChars(std::string_view text, bool keepTab)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (!IsControlChar(b, keepTab))
                out += text[i];
            ++i;
            continue;
        }
        char32_t cp = 0;
        const size_t len = Utf8Sequence(text, i, cp);
        if (len > 0) {
            if (!IsControlChar(cp, keepTab))
                out.append(text.substr(i, len));
            i += len;
            continue;
        }
        // A byte starting no well-formed sequence is dropped in 0x80–0x9F and kept as it is above
        // that.
        if (b > 0x9F)
            out += text[i];
        ++i;
    }
    return out;
}

}   // namespace plat
