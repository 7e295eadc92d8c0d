// Text from the power supply made fit for one line: what goes, what stays, and
// that no byte sequence can leave a line-breaking character behind once the
// control characters inside it are gone.
#include "platform/plain_text.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <string>
#include <vector>

using plat::WithoutControlChars;

namespace {

// What a text view or a terminal takes as the end of a line or a control.
bool BreaksOrControls(char32_t cp, bool keepTab)
{
    if (cp == U'\t')
        return !keepTab;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFDD0 || cp == 0xFDD1;
}

// The first such character in `bytes` read as UTF-8, or 0.
char32_t FirstBreakOrControl(const std::string& bytes, bool keepTab)
{
    const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    for (char32_t cp : decoded.toUcs4())
        if (BreaksOrControls(cp, keepTab))
            return cp;
    return 0;
}

std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

} // namespace

// A control byte inside a multi-byte sequence goes alone; the bytes around it
// must not join into the character that a byte filter was meant to stop.
TEST(PlainText, ControlBytesInsideASequenceLeaveNoBreakBehind)
{
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"line separator around CR", "1.20\xE2\x80\r\xA8" "FORGED-LINE", "1.20\xE2\xA8" "FORGED-LINE"},
        {"line separator, CR first", "x\xE2\r\x80\xA8y", "x\xE2\xA8y"},
        {"paragraph separator around LF", "x\xE2\x80\n\xA9y", "x\xE2\xA9y"},
        {"NEL around CR", "x\xC2\r\x85y", "x\xC2y"},
        {"frame mark around NUL", std::string("x\xEF\xB7\0\x90y", 6), "x\xEF\xB7y"},
        {"whole separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xC2\x85" "d\xEF\xB7\x90" "e\xEF\xB7\x91" "f", "abcdef"},
        {"C1 bytes outside UTF-8", "a\x85" "b\x9F" "c\x80" "d", "abcd"},
        {"Latin-1 letters and UTF-8 text stay", "\xB5" "A \xC2\xB0" "C \xE2\x80\x94 \xF0\x9F\x94\x8B",
         "\xB5" "A \xC2\xB0" "C \xE2\x80\x94 \xF0\x9F\x94\x8B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Hex(WithoutControlChars(c.in, true)), Hex(c.out));
    }
}

TEST(PlainText, TabStaysOnlyWhenAsked)
{
    EXPECT_EQ(WithoutControlChars("0\tcode", true), "0\tcode");
    EXPECT_EQ(WithoutControlChars("0\tcode", false), "0code");
}

// Every short sequence of the bytes that make up the removed characters, with
// control bytes between them: the result never holds one of them, read as
// UTF-8, and filtering it again changes nothing.
TEST(PlainText, NoByteSequenceLeavesABreakBehind)
{
    const std::vector<unsigned char> alphabet = {0x0D, 0x0A, 0x09, 0x00, 0x41, 0x80, 0x85, 0x90, 0x9F,
                                                 0xA8, 0xB7, 0xC2, 0xE2, 0xEF};
    constexpr int kMaxLength = 5;
    std::vector<size_t> digits;
    int checked = 0;
    for (int length = 1; length <= kMaxLength; ++length) {
        digits.assign(static_cast<size_t>(length), 0);
        for (;;) {
            std::string in;
            for (size_t d : digits)
                in += static_cast<char>(alphabet[d]);
            for (bool keepTab : {true, false}) {
                const std::string out = WithoutControlChars(in, keepTab);
                ASSERT_EQ(FirstBreakOrControl(out, keepTab), 0u) << Hex(in) << "-> " << Hex(out);
                ASSERT_EQ(WithoutControlChars(out, keepTab), out) << Hex(in);
            }
            ++checked;
            size_t k = 0;
            while (k < digits.size() && ++digits[k] == alphabet.size())
                digits[k++] = 0;
            if (k == digits.size())
                break;
        }
    }
    EXPECT_GT(checked, 500000);
}
