// The console on a terminal: ANSI colours where the terminal's terminfo
// entry has colours (none with NO_COLOR), in shades that stay readable on
// the terminal's background; the window size from the terminal, one key
// read without echo for the pager, and the terminal given back as it was on
// every way out, signals included. And the plain byte stream of redirected
// output.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "console/console.h"

namespace veq {

// The keys a pause reads: how many of the bytes typed (read from the
// terminal, the first of them the start of a key) make up the first key,
// or 0 when all of them belong to a key that may go on. A key is one byte,
// an escape sequence (ESC [ ... final, ESC O x, and the same after one more
// ESC, as Alt sends it) or, where the terminal speaks UTF-8, one character.
std::size_t KeyLength(std::string_view typed, bool utf8);

// The terminal's background, as far as the terminal tells it.
enum class Background { kUnknown, kDark, kLight };

// The background a COLORFGBG value names ("15;0", "0;default;15": the last
// field, a colour number): dark for 0-6 and 8, light for 7 and 9-15, as
// the terminals that set it mean it; unknown for anything else.
Background BackgroundFromColorFgBg(const char* value);
// The background of a colour as a terminal answers the OSC 11 query,
// "rgb:RRRR/GGGG/BBBB" (1 to 4 hex digits a component; "rgba:" with a
// fourth, the opacity, too): light where black text would contrast with it
// more than white text does (relative luminance above 0.179), else dark.
Background BackgroundFromColour(std::string_view colour_name);

// What the terminal has answered to the queries the console sends at
// start-up: the background colour (OSC 11), and the device attributes
// (DA), which every terminal answers, after the colour where it answers
// that, so that nothing more comes once they are there.
struct TerminalAnswers {
  Background background = Background::kUnknown;
  bool complete = false;
};
// Takes the complete answers out of the bytes read from the terminal
// ("ESC ] 11 ; colour" ended by BEL or ESC \, and "ESC [ ? params c"),
// leaving the keys typed around them. Returns whether the bytes end with
// what may be the beginning of an answer (more of it to read).
bool TakeAnswers(std::string* typed, TerminalAnswers* answers);

// The SGR parameters that set the foreground of a text-mode colour 0..15
// on the background, for a terminal of that many colours; nullptr for light
// grey, the normal text colour, which is the terminal's own. A dark or
// unknown background takes the bright ANSI colours as they are; a light
// one darker shades (the 256-colour cube where the terminal has it). White,
// the colour of warnings, is bold in the terminal's own colour on any
// background.
const char* ForegroundCode(int colour, Background background, int colours);

// The colours of the terminal standard output or the console writes to: 0
// where the user asks for none (NO_COLOR set and not empty) or the
// terminal's terminfo entry (TERM) has none (dumb, vt100, xterm-mono, a name
// terminfo does not know, no TERM); else the entry's number (8, 16, 256).
int TerminalColours(int fd);

// Console set-up: the console is standard output when that is a terminal,
// else the controlling terminal (which then shows only the screen banner),
// else there is none. Returns whether standard output is the console.
bool StartTerminalConsole();
// The stream of redirected output: standard output, as plain text.
ByteSink* StandardOutputSink();

class TerminalConsole final : public Console {
 public:
  // out: the terminal written to, utf8 whether it takes UTF-8, colours how
  // many it shows (0: no colour codes are sent); keys are read from keys,
  // or by default from the controlling terminal, or from standard input
  // when that is a terminal.
  TerminalConsole(int out, bool utf8, int colours, int keys = -1);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  int Write(std::string_view text, Attribute attribute) override;
  int Clear(Attribute attribute) override;
  void WaitKey() override;
  int Rows() override;
  RowMove FindRowMove(std::string_view text, int rows) override;
  int CursorColumn() override { return column_ + 1; }
  Attribute StartAttribute() override { return kDefaultForeground | kDefaultBackground | 7; }
  bool SetTextMode(TextMode) override { return false; }  // terminals keep their size
  int Restore() override;

  // The background the colours are chosen for: COLORFGBG where it says;
  // else the terminal's answer to an OSC 11 query, awaited a short time,
  // where the keys come from the terminal written to and the program is in
  // its foreground. Keys typed meanwhile stay for the pauses; answers that
  // come later are taken out of the keys (and not echoed) until the
  // terminal has answered, at the latest at the end of the run.
  void FindBackground();
  Background background() const { return background_; }
  // The pause's key press, as it came (empty when the keys ended).
  std::string TakeKey();

 private:
  int Send(const std::string& bytes);
  void SelectAttribute(std::string& out, Attribute attribute);
  // Moves the column as the terminal does for one byte; true when the
  // cursor goes down a row.
  bool Step(unsigned char byte, int* column) const;
  // Reads at most the count of bytes that have come from the keys, within
  // the time when one is given (-1: waits); false when none came.
  bool ReadKeys(int timeout_ms, std::size_t most);
  std::string ReadKey();
  // Reads and takes the terminal's answers for up to the time given, or
  // until they are complete.
  void ReadAnswers(int timeout_ms, TerminalAnswers* answers);
  void EndAwaitingAnswers();

  int out_;
  int keys_ = -1;
  bool own_keys_ = false;
  bool utf8_;      // the terminal takes UTF-8: a character's later bytes take no column
  int colours_;    // how many the terminal shows; 0: colour codes are not sent
  bool escapes_;  // the terminal takes escape sequences at all
  Background background_ = Background::kUnknown;
  bool answers_awaited_ = false;  // the terminal has not yet answered all of the queries
  std::chrono::steady_clock::time_point asked_at_;
  struct termios user_termios_ {};  // the key terminal's settings as the user had them
  int column_ = 0;
  int columns_ = 80;
  int rows_ = 25;
  std::string typed_;  // bytes read from the keys, not yet taken by a pause
  int current_ = -1;   // attribute the terminal shows now, -1 unknown
};

class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  int Write(std::string_view bytes) override;

 private:
  int fd_;
};

}  // namespace veq
