#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/cp437.h"
#include "console/output.h"
#include "support/recording_console.h"
#include "support/run_state.h"
#include "sysreport/irq_list.h"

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

// A redirected report's stream: every write kept, in its pieces.
class RecordingSink final : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return 0;
  }
  std::string all() const {
    std::string out;
    for (const auto& w : writes) out += w;
    return out;
  }
  std::vector<std::string> writes;
};

// Redirected output is copied in place where it goes out as it stands and
// converted otherwise: the stream must get exactly what AppendOutput makes
// of the same statements, for short and long pieces, pieces that need
// converting among them, right-aligned ones, and pieces that meet the end
// of the 64 KiB the output is written in.
class RedirectedOutput : public testing::RunStateTest {};

TEST_F(RedirectedOutput, GivesWhatTheConversionGivesForEveryPiece) {
  const std::string given = GivenText("f\xc3\xbcr \x1b");  // text the user gave, between its marks
  const std::vector<std::string> pieces = {
      "a", "ab", "abc", "abcd", "abcdefg", "abcdefgh", "0123456789ABCDE", "0123456789ABCDEF",
      "0123456789ABCDEFG", std::string(40, 'x'), std::string(33, 'y') + "\x7F",
      "\x7F", "\x80", "\xE1" "d", "Intel\xAE", "\xFF", std::string(15, 'z') + "\x81", "\x0F" "si alone",
      given, "before " + given + " after", std::string(20, 'w') + "\xC4\xC4" + std::string(20, 'w')};
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "code page 437");
    const bool saved = Utf8Output;
    Utf8Output = utf8;
    RecordingSink sink;
    StartConsole(nullptr);
    RedirectReportOutput(&sink);
    std::string expected;
    auto text = [&](const std::string& piece, int width) {
      WriteText(piece, width);
      if (width > static_cast<int>(piece.size())) expected.append(static_cast<std::size_t>(width) - piece.size(), ' ');
      AppendOutput(expected, piece);
    };
    // Enough rounds to cross the 64 KiB pieces of the stream several times,
    // each round shifted by one byte so that every piece meets the end.
    for (int round = 0; round < 400; ++round) {
      text(std::string(static_cast<std::size_t>(round % 17), '.'), 0);
      for (const auto& piece : pieces) {
        text(piece, 0);
        text(piece, 12);
        WriteInColour(piece, kYellow);
        AppendOutput(expected, piece);
        LineEnd();
        expected += "\r\n";
      }
      WriteNumber(-round, 6);
      expected += std::string(6 - std::to_string(-round).size(), ' ') + std::to_string(-round);
      WriteChar('c', 2);
      expected += " c";
    }
    FlushReportOutput();
    Utf8Output = saved;
    ASSERT_GT(expected.size(), std::size_t{4} << 16);
    EXPECT_EQ(sink.all(), expected);
    for (const auto& w : sink.writes) EXPECT_LE(w.size(), std::size_t{1} << 16);
  }
  StartConsole(nullptr);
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
