// The report output: every line of the report goes through these
// operations, to the console (coloured and paged) or, when standard output
// is redirected, to a plain byte stream.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace veq {

// Colour numbers of the sixteen text-mode colours used by the report.
enum Colour : int {
  kDarkGrey = 8,
  kLightGrey = 7,
  kLightGreen = 10,
  kLightCyan = 11,
  kLightRed = 12,
  kYellow = 14,
  kWhite = 15,
};

inline bool OutputRedirected = false;
inline Attribute NormalAttribute = 7;
inline Attribute TextAttribute = 7;
inline std::int32_t LineCount = 0;

// Console set-up: the console becomes the report output; the start-up
// attribute is taken from it. Nothing is cleared yet.
void StartConsole(Console* console);
// Redirected: the report output switches to the byte stream.
void RedirectReportOutput(ByteSink* sink);
// On the console: clears the screen and starts paging.
void StartPaging();

// Text is code page 437, converted on its way out where the locale wants
// UTF-8, and on a console outside UTF-8 to the locale's character set; text
// the user gave goes in through GivenText and out as given.
void WriteText(std::string_view text, int width = 0);
// The text in the colour, then back to light grey, the normal colour.
void WriteInColour(std::string_view text, int colour);
void WriteNumber(long value, int width = 0);
void WriteChar(char ch, int width = 0);
void LineEnd();
void SetTextColour(int colour);
void ClearScreen();
void SetTextMode(TextMode mode);
// The 1-based column of the console's cursor; with redirected output the
// cursor stays where the screen banner left it.
int CursorColumn();

// Sends what the redirected stream still holds; a failure ends the program
// as every failed write does.
void FlushReportOutput();
// The end of the run: flushes, and gives the console its own colours back.
void EndReportOutput();

}  // namespace veq
