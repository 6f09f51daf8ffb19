#include <gtest/gtest.h>

#include <string>

#include "common/irq_list.h"
#include "console/output.h"
#include "support/recording_console.h"

namespace veq {
namespace {

using testing::RecordingConsole;

TEST(Paging, PausesAfterEveryRowsMinusOneLineEnds) {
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

TEST(Paging, TextWithoutLineEndCountsNothing) {
  RecordingConsole console(3);
  StartConsole(&console);
  StartPaging();
  for (int i = 0; i < 10; ++i) WriteText("x");
  EXPECT_EQ(console.pauses(), 0);
  LineEnd();
  LineEnd();
  EXPECT_EQ(console.pauses(), 1);
}

// A console that wraps: the pager counts the rows the text takes on the
// screen, so a long line counts twice on a narrow screen.
class NarrowConsole final : public Console {
 public:
  int Write(std::string_view text, Attribute) override {
    text_.append(text);
    return 0;
  }
  int Clear(Attribute) override { return 0; }
  void WaitKey() override { text_ += "<PAUSE>"; }
  int Rows() override { return rows_; }
  int RowsAdvancedBy(std::string_view text) override {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n') + text.size() / 40);
  }
  int CursorColumn() override { return 1; }
  Attribute StartAttribute() override { return 7; }
  bool SetTextMode(TextMode) override { return false; }
  std::string text_;
  int rows_ = 4;
};

TEST(Paging, CountsScreenRowsAndPausesInAOneRowWindow) {
  NarrowConsole narrow;
  StartConsole(&narrow);
  StartPaging();
  WriteText(std::string(45, 'x'));  // two rows
  LineEnd();
  WriteText("y");
  LineEnd();
  EXPECT_EQ(narrow.text_, std::string(45, 'x') + "\r\ny\r\n<PAUSE>") << "three rows of line ends and a wrap";
  narrow.text_.clear();
  narrow.rows_ = 1;
  LineEnd();
  LineEnd();
  EXPECT_EQ(narrow.text_, "\r\n<PAUSE>\r\n<PAUSE>") << "one row: a pause after every row";
}

TEST(Output, FieldWidthsRightAlign) {
  RecordingConsole console;
  StartConsole(&console);
  WriteNumber(7, 2);
  WriteNumber(-5);
  WriteText("ab", 4);
  WriteChar('c', 3);
  WriteNumber(123, 2);
  EXPECT_EQ(console.text(), " 7-5  ab  c123");
}

TEST(Output, ColourChangesKeepBackgroundAndBlink) {
  RecordingConsole console;
  StartConsole(&console);
  TextAttribute = 0x17;
  SetTextColour(14);
  EXPECT_EQ(TextAttribute, 0x1E);
  SetTextColour(18);  // above 15: foreground 2 and the blink bit
  EXPECT_EQ(TextAttribute, 0x92);
}

TEST(IrqList, NumbersOrNone) {
  RecordingConsole console;
  StartConsole(&console);
  WriteIrqList(0, "L: ");
  WriteIrqList(0x0E00, "L: ");
  WriteIrqList(0x10001, "L: ");  // bit 16 ignored
  EXPECT_EQ(console.text(), "L: None\r\nL: 9,10,11 \r\nL: 0 \r\n");
}

}  // namespace
}  // namespace veq
