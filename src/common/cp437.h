// Code page 437, the character set of all text inside the program, and its
// mapping to Unicode for output in a UTF-8 locale and for the database
// converter's transliteration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veq {

// The Unicode code point of a code-page-437 byte. Bytes below 20h map to
// themselves (they are control characters here); 7Fh is the house sign.
char32_t Cp437ToUnicode(unsigned char byte);
// The code-page-437 byte of a code point, or 0 when the code page has none.
unsigned char UnicodeToCp437(char32_t code);
// Appends the UTF-8 form of a code-page-437 text.
void AppendUtf8(std::string& out, std::string_view cp437);

// The text shown for outside text in a message: printable characters as
// they stand, every control character (and DEL) escaped as \xHH, so that
// a message can never drive the terminal.
std::string EscapeControls(std::string_view text);

}  // namespace veq
