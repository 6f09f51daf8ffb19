// Code page 437, the character set of all text inside the program, and its
// mapping to Unicode for output in a UTF-8 locale and for the database
// converter's transliteration; its conversion to the locale's character set
// for a console outside UTF-8. And the outside text shown in messages:
// code page 437 text of the database, and text the user gave (file names,
// lines quoted from the user's files), which is in the locale's character
// set and goes out as it stands.
#pragma once

#include <array>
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

// The character set of the locale the environment names (LC_ALL, LC_CTYPE,
// LANG: the first that is set and not empty), as the C library names it:
// "UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" (ASCII, the C locale). A locale
// that is not installed is the C locale to the C library; but where its name
// says UTF-8 ("en_US.UTF-8", "de_DE.utf8") the character set is UTF-8: the
// user's terminal speaks what the user named, whether or not this system
// has that locale. Only the other names are looked up (the locale loaded
// for a moment); the program's own locale stays "C".
std::string LocaleCodeset();
bool IsUtf8Codeset(std::string_view codeset);
// True when the locale's character set is UTF-8 (LocaleCodeset).
bool LocaleIsUtf8();
// How text leaves the program: converted to UTF-8 (true: the locale's
// character set is UTF-8) or, outside UTF-8, as its bytes stand (redirected
// output: files and the programs reading them take code page 437) or
// converted to the locale's character set (a console: StartLocaleConversion,
// AppendConsoleOutput).
// Set once at start-up; the bytes that outside text has escaped follow it.
inline bool Utf8Output = false;

// A console outside UTF-8: the code page 437 text it shows is converted to
// the locale's character set through iconv (glibc's CP437), one character
// at a time, with transliteration where the set lacks the character ("ss"
// for the beta sign in ASCII, "-" for a box rule, "u" for u umlaut), and "?"
// where there is none; never a byte that the set does not define as a
// printable character. Each character is converted once, when it is first
// shown. Where iconv cannot convert to the codeset every character past
// ASCII is "?". 7Fh, the house sign in code page 437, is DEL to glibc's
// CP437 and to every other set: it is "?" too.
void StartLocaleConversion(const std::string& codeset);
// The report itself goes to that console (set at start-up, after
// StartLocaleConversion): its code page 437 text never reaches a terminal
// raw, so EscapeControls leaves the bytes 80h-9Fh as the characters they
// are, and the hex dump's character column shows as "." what the set does
// not have as one character of its own (DumpShows).
void ConvertReportForConsole();
// Back to no conversion, the report's text unconverted (for tests).
void StopLocaleConversion();
// Whether the hex dump's character column shows the byte as its code page
// 437 character: every byte from 20h on; on a console outside UTF-8 only
// those its character set has, exactly and as one byte. The others are ".".
inline bool DumpShows(unsigned char byte);

// Code-page-437 text from outside (database names) as shown in a message:
// printable characters as they stand, every control character (and DEL)
// escaped as \xHH, so that a message can never drive the terminal. Where
// the output is not UTF-8 the bytes go out as they are, and 80h-9Fh would
// be the terminal's 8-bit controls (CSI, OSC, DCS...): those are escaped
// too.
std::string EscapeControls(std::string_view cp437);
// Whether EscapeControls escapes any byte of the text (false: it gives the
// text as it is).
bool EscapesAny(std::string_view cp437);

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
// The same for a console: outside UTF-8 converted to the locale's
// character set once StartLocaleConversion has run.
void AppendConsoleOutput(std::string& out, std::string_view text);

namespace detail {
extern std::array<bool, 256> dump_shows;
}  // namespace detail
inline bool DumpShows(unsigned char byte) { return detail::dump_shows[byte]; }

}  // namespace veq
