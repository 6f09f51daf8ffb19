#include <gtest/gtest.h>

#include <string>

#include "sysreport/irq_list.h"
#include "console/output.h"
#include "support/recording_console.h"
#include "support/run_state.h"

namespace veq {
namespace {

using testing::RecordingConsole;

class Paging : public testing::RunStateTest {};

TEST_F(Paging, PausesAfterEveryRowsMinusOneLineEnds) {
  RecordingConsole console(25);
  StartConsole(&console);
  StartPaging();
  for (int i = 0; i < 50; ++i) {
    WriteText("line");
    LineEnd();
  }
  EXPECT_EQ(console.pauses(), 2);
  // The first pause comes right after the 24th line end.
  std::string text = console.text();
  std::size_t first = text.find("<PAUSE>");
  std::string before = text.substr(0, first);
  EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 24);
  EXPECT_EQ(before.substr(before.size() - 2), "\r\n");
}

TEST_F(Paging, TextWithoutLineEndCountsNothing) {
  RecordingConsole console(3);
  StartConsole(&console);
  StartPaging();
  for (int i = 0; i < 10; ++i) WriteText("x");
  EXPECT_EQ(console.pauses(), 0);
  LineEnd();
  LineEnd();
  EXPECT_EQ(console.pauses(), 1);
}

// A console that wraps long lines at ten columns as a terminal does: after
// the last column the cursor waits there, and the next character goes on
// at the next row.
class NarrowConsole final : public Console {
 public:
  int Write(std::string_view text, Attribute) override {
    text_.append(text);
    for (char c : text) Step(c, &column_);
    return 0;
  }
  int Clear(Attribute) override { return 0; }
  void WaitKey() override { text_ += "<PAUSE>"; }
  int Rows() override { return rows_; }
  RowMove FindRowMove(std::string_view text, int rows) override {
    RowMove move;
    int column = column_;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (Step(text[i], &column) && ++move.moved == rows) return {i, i + 1, rows};
    return move;
  }
  int CursorColumn() override { return column_ + 1; }
  Attribute StartAttribute() override { return 7; }
  bool SetTextMode(TextMode) override { return false; }
  std::string text_;
  int rows_ = 4;

 private:
  static bool Step(char c, int* column) {
    if (c == '\r') *column = 0;
    if (c == '\n') return true;
    if (c == '\r' || c == '\n') return false;
    if (*column < 10) return ++*column, false;
    *column = 1;
    return true;
  }
  int column_ = 0;
};

TEST_F(Paging, CountsWrappedRowsAndPausesWhereTheScreenFills) {
  NarrowConsole narrow;  // four rows: a pause after three
  StartConsole(&narrow);
  StartPaging();
  WriteText(std::string(25, 'x'));  // three rows
  LineEnd();
  EXPECT_EQ(narrow.text_, std::string(25, 'x') + "\r\n<PAUSE>") << "two wraps and a line end";
  narrow.text_.clear();
  WriteText("ab");
  LineEnd();
  // A long statement: the screen is full when its 21st character starts the
  // third row, and the pause comes there, not at its end two rows later.
  WriteText(std::string(40, 'y'));
  EXPECT_EQ(narrow.text_, "ab\r\n" + std::string(21, 'y') + "<PAUSE>" + std::string(19, 'y'));
  narrow.text_.clear();
  WriteText(std::string(11, 'z'));  // rows started by the 31st y, the first z and the 11th z
  EXPECT_EQ(narrow.text_, std::string(11, 'z') + "<PAUSE>");
}

TEST_F(Paging, AOneRowWindowPausesBeforeEachRowGoes) {
  NarrowConsole narrow;
  narrow.rows_ = 1;
  StartConsole(&narrow);
  StartPaging();
  WriteText("first");
  LineEnd();
  LineEnd();
  WriteText(std::string(15, 'w'));
  LineEnd();
  EXPECT_EQ(narrow.text_, "first\r<PAUSE>\n\r<PAUSE>\n" + std::string(10, 'w') + "<PAUSE>" + std::string(5, 'w') +
                              "\r<PAUSE>\n")
      << "each pause shows the row before it goes, the empty row of a blank line too";
}

class Output : public testing::RunStateTest {};

TEST_F(Output, FieldWidthsRightAlign) {
  RecordingConsole console;
  StartConsole(&console);
  WriteNumber(7, 2);
  WriteNumber(-5);
  WriteText("ab", 4);
  WriteChar('c', 3);
  WriteNumber(123, 2);
  EXPECT_EQ(console.text(), " 7-5  ab  c123");
}

TEST_F(Output, ColourChangesKeepBackgroundAndBlink) {
  RecordingConsole console;
  StartConsole(&console);
  TextAttribute = 0x17;
  SetTextColour(14);
  EXPECT_EQ(TextAttribute, 0x1E);
  SetTextColour(18);  // above 15: foreground 2 and the blink bit
  EXPECT_EQ(TextAttribute, 0x92);
}

class IrqList : public testing::RunStateTest {};

TEST_F(IrqList, NumbersOrNone) {
  RecordingConsole console;
  StartConsole(&console);
  WriteIrqList(0, "L: ");
  WriteIrqList(0x0E00, "L: ");
  WriteIrqList(0x10001, "L: ");  // bit 16 ignored
  EXPECT_EQ(console.text(), "L: None\r\nL: 9,10,11 \r\nL: 0 \r\n");
}

}  // namespace
}  // namespace veq
