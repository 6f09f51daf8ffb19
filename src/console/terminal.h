// The console on a terminal: ANSI colours (none with NO_COLOR or TERM=dumb),
// the window size from the terminal, one key read without echo for the
// pager, and the terminal given back as it was on every way out, signals
// included. And the plain byte stream of redirected output.
#pragma once

#include <string>

#include "console/console.h"

namespace veq {

// True when the locale's character set is UTF-8, so that code-page-437 text
// must be converted on its way out.
bool LocaleWantsUtf8();

// Console set-up: the console is standard output when that is a terminal,
// else the controlling terminal (which then shows only the screen banner),
// else there is none. Returns whether standard output is the console.
bool StartTerminalConsole();
// Redirected output: the report goes to standard output as plain text.
void RedirectToStandardOutput();

class TerminalConsole final : public Console {
 public:
  // out: the terminal written to; keys are read from the controlling
  // terminal, or from standard input when that is a terminal.
  TerminalConsole(int out, bool utf8);
  ~TerminalConsole() override;
  TerminalConsole(const TerminalConsole&) = delete;
  TerminalConsole& operator=(const TerminalConsole&) = delete;

  int Write(std::string_view text, Attribute attribute) override;
  int Clear(Attribute attribute) override;
  void WaitKey() override;
  int Rows() override;
  int RowsAdvancedBy(std::string_view text) override;
  int CursorColumn() override { return column_ + 1; }
  Attribute StartAttribute() override { return kDefaultForeground | kDefaultBackground | 7; }
  bool SetTextMode(TextMode) override { return false; }  // terminals keep their size
  int Restore() override;

 private:
  int Send(const std::string& bytes);
  void SelectAttribute(std::string& out, Attribute attribute);

  int out_;
  int keys_ = -1;
  bool own_keys_ = false;
  bool utf8_;
  bool colours_;  // colour codes are sent
  bool escapes_;  // the terminal takes escape sequences at all
  int column_ = 0;
  int columns_ = 80;
  int rows_ = 25;
  bool second_key_half_ = false;  // a key sent as a sequence satisfies one more pause
  int current_ = -1;              // attribute the terminal shows now, -1 unknown
};

class FdSink final : public ByteSink {
 public:
  FdSink(int fd, bool utf8) : fd_(fd), utf8_(utf8) {}
  int Write(std::string_view bytes) override;

 private:
  int fd_;
  bool utf8_;
};

}  // namespace veq
