// Code page 437, the character set of all text inside the program, and its
// mapping to Unicode for output in a UTF-8 locale and for the database
// converter's transliteration. And the outside text shown in messages:
// code page 437 text of the database, and text the user gave (file names,
// lines quoted from the user's files), which is in the locale's character
// set and goes out as it stands.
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

// True when the locale the environment names (LC_ALL, LC_CTYPE, LANG) has
// UTF-8 as its character set. The program's own locale stays "C".
bool LocaleIsUtf8();
// How text leaves the program: converted to UTF-8 (true: the locale's
// character set is UTF-8) or as its bytes stand. Set once at start-up; the
// bytes that outside text has escaped follow it.
inline bool Utf8Output = false;

// Code-page-437 text from outside (database names) as shown in a message:
// printable characters as they stand, every control character (and DEL)
// escaped as \xHH, so that a message can never drive the terminal. Where
// the output is not UTF-8 the bytes go out as they are, and 80h-9Fh would
// be the terminal's 8-bit controls (CSI, OSC, DCS...): those are escaped
// too.
std::string EscapeControls(std::string_view cp437);

// Text the user gave, in the locale's character set, as it goes into a
// message written without conversion: escaped as above, where the output
// is UTF-8 also the bytes of no well-formed UTF-8 character and the
// characters U+0080-U+009F (the 8-bit controls spelt in UTF-8), byte by
// byte.
std::string EscapeGivenText(std::string_view text);

// Text the user gave as it goes into report text: escaped as above and
// marked so that it leaves the program as it stands, not converted from
// code page 437. The marks are the control characters SO and SI, which no
// other text of the report holds (outside text has its control characters
// escaped).
std::string GivenText(std::string_view text);

// Appends report text to output: converted to UTF-8 where the output is
// UTF-8, the given text between its marks copied as it stands, the marks
// left out.
void AppendOutput(std::string& out, std::string_view text);

}  // namespace veq
