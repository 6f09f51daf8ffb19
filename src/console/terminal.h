// The console on a terminal: ANSI colours (none with NO_COLOR or TERM=dumb),
// the window size from the terminal, one key read without echo for the
// pager, and the terminal given back as it was on every way out, signals
// included. And the plain byte stream of redirected output.
#pragma once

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

// Console set-up: the console is standard output when that is a terminal,
// else the controlling terminal (which then shows only the screen banner),
// else there is none. Returns whether standard output is the console.
bool StartTerminalConsole();
// The stream of redirected output: standard output, as plain text.
ByteSink* StandardOutputSink();

class TerminalConsole final : public Console {
 public:
  // out: the terminal written to, utf8 whether it takes UTF-8; keys are
  // read from the controlling terminal, or from standard input when that is
  // a terminal.
  TerminalConsole(int out, bool utf8);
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

 private:
  int Send(const std::string& bytes);
  void SelectAttribute(std::string& out, Attribute attribute);
  // Moves the column as the terminal does for one byte; true when the
  // cursor goes down a row.
  bool Step(unsigned char byte, int* column) const;
  bool ReadKeyByte(int timeout_ms);

  int out_;
  int keys_ = -1;
  bool own_keys_ = false;
  bool utf8_;      // the terminal takes UTF-8: a character's later bytes take no column
  bool colours_;  // colour codes are sent
  bool escapes_;  // the terminal takes escape sequences at all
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
