// A console for tests: records the text written to it, optionally with the
// colour changes marked as {n}, and the pauses of the pager as <PAUSE>.
#pragma once

#include <string>

#include "console/console.h"
#include "console/output.h"

namespace veq::testing {

class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(int rows = 10000, bool mark_colours = false) : rows_(rows), mark_colours_(mark_colours) {}

  int Write(std::string_view text, Attribute attribute) override {
    if (mark_colours_ && attribute != shown_) {
      shown_ = attribute;
      text_ += "{" + std::to_string(attribute & 0xFF) + "}";
    }
    text_.append(text);
    for (char c : text) column_ = c == '\r' ? 0 : c == '\n' ? column_ : column_ + 1;
    return 0;
  }
  int Clear(Attribute) override {
    text_ += "<CLEAR>";
    column_ = 0;
    return 0;
  }
  void WaitKey() override {
    text_ += "<PAUSE>";
    ++pauses_;
  }
  int Rows() override { return rows_; }
  int CursorColumn() override { return column_ + 1; }
  Attribute StartAttribute() override { return 7; }
  bool SetTextMode(TextMode) override { return false; }

  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }
  int pauses() const { return pauses_; }

 private:
  int rows_;
  bool mark_colours_;
  Attribute shown_ = 7;
  std::string text_;
  int column_ = 0;
  int pauses_ = 0;
};

}  // namespace veq::testing
