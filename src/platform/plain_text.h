#pragma once
// Text from outside the program (the power supply's answers, its identity and
// user data) made fit to stand on one line of the log or of a file header.
#include <string>
#include <string_view>

namespace plat {

// The characters that end a line or control a terminal: C0 (TAB unless
// keepTab), DEL, the C1 range, the Unicode line and paragraph separators,
// and U+FDD0 and U+FDD1, which a Qt text view takes as frame marks and so as
// the start of a new paragraph.
bool IsControlChar(char32_t cp, bool keepTab);

// `text`, read as UTF-8, without those characters. A well-formed sequence is
// judged by the character it encodes, so a control byte inside a sequence
// goes alone and cannot leave the bytes around it to join into a removed
// character. A byte that starts no well-formed sequence stays when it is
// 0xA0 or above (a Latin-1 letter) and goes when it is 0x80..0x9F: a C1
// control to a Latin-1 reader, and the bytes without which no removed
// character can be formed again. The result, read as UTF-8, therefore holds
// none of them, and filtering it again changes nothing.
std::string WithoutControlChars(std::string_view text, bool keepTab);

}   // namespace plat
