// The platform seams of the report output: a console screen, and the byte
// stream that takes the report when standard output is redirected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veq {

// A text attribute: bits 3..0 foreground, bits 6..4 background, bit 7 blink.
// The two flags mark a colour that is the screen's own default, which stands
// for the start-up attribute on screens that cannot tell it.
using Attribute = std::uint16_t;
inline constexpr Attribute kDefaultForeground = 0x100;
inline constexpr Attribute kDefaultBackground = 0x200;

enum class TextMode { Colour80x25, Font8x8 };

class Console {
 public:
  virtual ~Console() = default;
  // Puts text at the cursor in the attribute: the report's text as it
  // leaves the program (in the output's character set, see AppendOutput).
  // Returns 0, or the error number of a failed write.
  virtual int Write(std::string_view text, Attribute attribute) = 0;
  // Fills the screen with spaces in the attribute; cursor to the top left.
  virtual int Clear(Attribute attribute) = 0;
  // Waits for one key press, read without echo and not examined.
  virtual void WaitKey() = 0;
  virtual int Rows() = 0;

  // Where writing the text at the cursor now moves the cursor down a screen
  // row for the rows-th time: the character that does it, a line feed or,
  // on a screen that wraps long lines, the first character of the next row.
  struct RowMove {
    std::size_t at = std::string_view::npos;  // its start; npos: the text moves the cursor fewer rows
    std::size_t after = 0;                    // its end
    int moved = 0;                            // when at is npos: the rows the whole text moves the cursor
  };
  // Asked before the text is written. A screen without wrapping counts the
  // line feeds.
  virtual RowMove FindRowMove(std::string_view text, int rows) {
    RowMove move;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && ++move.moved == rows) return {i, i + 1, rows};
    }
    return move;
  }
  // The column of the cursor, counting from 1.
  virtual int CursorColumn() = 0;
  // The attribute under the cursor at start-up.
  virtual Attribute StartAttribute() = 0;
  // Switches the text mode; false when the screen refuses.
  virtual bool SetTextMode(TextMode mode) = 0;
  // At the end of the run: gives the screen back as the program found it
  // where the platform expects that (the terminal's own colours).
  virtual int Restore() { return 0; }
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes all bytes. Returns 0, or the error number of a failed write.
  virtual int Write(std::string_view bytes) = 0;
};

}  // namespace veq
