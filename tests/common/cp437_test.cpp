// Outside text in messages: code page 437 text of the database and text the
// user gave (file names, quoted lines) never drive the terminal, in a UTF-8
// locale and in the C locale; the user's text goes out as it was given.
#include <gtest/gtest.h>

#include <string>

#include "common/cp437.h"

namespace veq {
namespace {

// The output's character set for one test, put back after it.
class OutputCharset {
 public:
  explicit OutputCharset(bool utf8) : saved_(Utf8Output) { Utf8Output = utf8; }
  ~OutputCharset() { Utf8Output = saved_; }

 private:
  bool saved_;
};

std::string Output(std::string_view text) {
  std::string out;
  AppendOutput(out, text);
  return out;
}

struct Case {
  const char* what;
  std::string text;
  std::string utf8;  // as shown where the output is UTF-8
  std::string c;     // as shown in the C locale
};

TEST(EscapeControls, CodePage437TextShowsItsControlsEscaped) {
  const Case cases[] = {
      {"plain", "plain text: ok", "plain text: ok", "plain text: ok"},
      {"C0 and DEL", std::string("\x1b]2;title\a\x1b[41m a\0b\x7f", 20), "\\x1B]2;title\\x07\\x1B[41m a\\x00b\\x7F",
       "\\x1B]2;title\\x07\\x1B[41m a\\x00b\\x7F"},
      // 9Bh, 9Dh, 9Ch: the 8-bit CSI, OSC and ST where bytes go out as they are.
      {"C1", "\x9B" "31m\x9D" "2;T\x9C", "\xC2\xA2" "31m\xC2\xA5" "2;T\xC2\xA3", "\\x9B31m\\x9D2;T\\x9C"},
      {"letters", "caf\x82 \xA0\xE1\xFF", "caf\xC3\xA9 \xC3\xA1\xC3\x9F\xC2\xA0", "caf\\x82 \xA0\xE1\xFF"},
  };
  for (const Case& c : cases) {
    {
      OutputCharset charset(true);
      EXPECT_EQ(Output(EscapeControls(c.text)), c.utf8) << c.what << ", UTF-8";
    }
    OutputCharset charset(false);
    EXPECT_EQ(Output(EscapeControls(c.text)), c.c) << c.what << ", C locale";
  }
}

TEST(GivenText, GoesOutAsGivenWithItsControlsEscaped) {
  const Case cases[] = {
      {"UTF-8 name", "Gr\xC3\xBC\xC3\x9F" "e.snap", "Gr\xC3\xBC\xC3\x9F" "e.snap", "Gr\xC3\xBC\xC3\\x9Fe.snap"},
      {"C0", "a\x1b[2Jb\n", "a\\x1B[2Jb\\x0A", "a\\x1B[2Jb\\x0A"},
      // U+009B spelt in UTF-8 is a CSI to a UTF-8 terminal; a lone 9Bh is no
      // character at all there.
      {"C1", "\xC2\x9B" "1m \x9B" "2J", "\\xC2\\x9B1m \\x9B2J", "\xC2\\x9B" "1m \\x9B2J"},
      {"malformed UTF-8", "\xC3(\xE2\x82 \xF8\xED\xA0\x80", "\\xC3(\\xE2\\x82 \\xF8\\xED\\xA0\\x80",
       "\xC3(\xE2\\x82 \xF8\xED\xA0\\x80"},
      {"the marks themselves", "\x0E\x0F", "\\x0E\\x0F", "\\x0E\\x0F"},
  };
  for (const Case& c : cases) {
    {
      OutputCharset charset(true);
      EXPECT_EQ(Output("[" + GivenText(c.text) + "]"), "[" + c.utf8 + "]") << c.what << ", UTF-8";
      EXPECT_EQ(EscapeGivenText(c.text), c.utf8) << c.what << ", UTF-8, unmarked";
    }
    OutputCharset charset(false);
    EXPECT_EQ(Output("[" + GivenText(c.text) + "]"), "[" + c.c + "]") << c.what << ", C locale";
    EXPECT_EQ(EscapeGivenText(c.text), c.c) << c.what << ", C locale, unmarked";
  }
}

TEST(GivenText, SitsInCodePage437TextThatIsStillConverted) {
  OutputCharset charset(true);
  EXPECT_EQ(Output("\x82 " + GivenText("\xC3\xA9") + " \x82 " + GivenText("x") + "\x82"),
            "\xC3\xA9 \xC3\xA9 \xC3\xA9 x\xC3\xA9");
}

}  // namespace
}  // namespace veq
