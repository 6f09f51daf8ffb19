// Outside text in messages: code page 437 text of the database and text the
// user gave (file names, quoted lines) never drive the terminal, in a UTF-8
// locale and in the C locale; the user's text goes out as it was given. The
// locale's character set, and the conversion for a console outside UTF-8.
#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/hex.h"
#include "support/run_state.h"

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

struct ShownText {
  const char* what;
  std::string text;
  std::string utf8;  // as shown where the output is UTF-8
  std::string c;     // as shown in the C locale
};

TEST(EscapeControls, CodePage437TextShowsItsControlsEscaped) {
  const ShownText cases[] = {
      {"plain", "plain text: ok", "plain text: ok", "plain text: ok"},
      {"C0 and DEL", std::string("\x1b]2;title\a\x1b[41m a\0b\x7f", 20), "\\x1B]2;title\\x07\\x1B[41m a\\x00b\\x7F",
       "\\x1B]2;title\\x07\\x1B[41m a\\x00b\\x7F"},
      // 9Bh, 9Dh, 9Ch: the 8-bit CSI, OSC and ST where bytes go out as they are.
      {"C1", "\x9B" "31m\x9D" "2;T\x9C", "\xC2\xA2" "31m\xC2\xA5" "2;T\xC2\xA3", "\\x9B31m\\x9D2;T\\x9C"},
      {"letters", "caf\x82 \xA0\xE1\xFF", "caf\xC3\xA9 \xC3\xA1\xC3\x9F\xC2\xA0", "caf\\x82 \xA0\xE1\xFF"},
  };
  for (const ShownText& c : cases) {
    {
      OutputCharset charset(true);
      EXPECT_EQ(Output(EscapeControls(c.text)), c.utf8) << c.what << ", UTF-8";
    }
    OutputCharset charset(false);
    EXPECT_EQ(Output(EscapeControls(c.text)), c.c) << c.what << ", C locale";
  }
}

// EscapesAny looks at sixteen bytes at a time where it can: it must say
// exactly whether the byte-by-byte escaping changes the text, for each byte
// value at each place of texts of every length around those sixteen, and
// EscapeControls must give what that escaping gives.
TEST(EscapeControls, TheQuickCheckAgreesWithTheByteByByteEscaping) {
  for (bool utf8 : {true, false}) {
    OutputCharset charset(utf8);
    auto escaped = [&](unsigned char b) { return b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80 && b < 0xA0); };
    for (std::size_t size = 1; size <= 40; ++size) {
      for (std::size_t at = 0; at < size; ++at) {
        for (unsigned value = 0; value < 256; ++value) {
          std::string text(size, 'a');
          text[at] = static_cast<char>(value);
          std::string plain;
          for (char c : text) {
            const auto b = static_cast<unsigned char>(c);
            plain += escaped(b) ? "\\x" + HexByte(b) : std::string(1, c);
          }
          ASSERT_EQ(EscapesAny(text), plain != text) << size << " bytes, " << HexByte(value) << " at " << at;
          ASSERT_EQ(EscapeControls(text), plain) << size << " bytes, " << HexByte(value) << " at " << at;
        }
      }
    }
    EXPECT_FALSE(EscapesAny(""));
  }
}

TEST(GivenText, GoesOutAsGivenWithItsControlsEscaped) {
  const ShownText cases[] = {
      {"UTF-8 name", "Gr\xC3\xBC\xC3\x9F" "e.snap", "Gr\xC3\xBC\xC3\x9F" "e.snap", "Gr\xC3\xBC\xC3\\x9Fe.snap"},
      {"C0", "a\x1b[2Jb\n", "a\\x1B[2Jb\\x0A", "a\\x1B[2Jb\\x0A"},
      // U+009B spelt in UTF-8 is a CSI to a UTF-8 terminal; a lone 9Bh is no
      // character at all there.
      {"C1", "\xC2\x9B" "1m \x9B" "2J", "\\xC2\\x9B1m \\x9B2J", "\xC2\\x9B" "1m \\x9B2J"},
      {"malformed UTF-8", "\xC3(\xE2\x82 \xF8\xED\xA0\x80", "\\xC3(\\xE2\\x82 \\xF8\\xED\\xA0\\x80",
       "\xC3(\xE2\\x82 \xF8\xED\xA0\\x80"},
      {"the marks themselves", "\x0E\x0F", "\\x0E\\x0F", "\\x0E\\x0F"},
  };
  for (const ShownText& c : cases) {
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

namespace veq {
namespace {

// Environment variables set for one test, put back after it (nullptr:
// unset).
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;
  static void Set(const char* name, const char* value) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(LocaleCodeset, ANameThatSaysUtf8IsUtf8WhetherOrNotItIsInstalled) {
  LocaleEnvironment saved;
  const char* kAscii = "ANSI_X3.4-1968";
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* codeset;
  } cases[] = {
      {"C", nullptr, nullptr, kAscii},
      {"POSIX", nullptr, nullptr, kAscii},
      {"C.UTF-8", nullptr, nullptr, "UTF-8"},
      {"C.utf8", nullptr, nullptr, "UTF-8"},
      {"xx_YY.UTF-8", nullptr, nullptr, "UTF-8"},  // not installed
      {"xx_YY.utf8@euro", nullptr, nullptr, "UTF-8"},
      {"xx_YY.ISO-8859-1", nullptr, nullptr, kAscii},  // not installed: the C locale
      {"xx_YY", nullptr, nullptr, kAscii},
      {"", "xx_YY.UTF-8", "C", "UTF-8"},  // an empty LC_ALL counts as unset
      {nullptr, nullptr, "xx_YY.UTF-8", "UTF-8"},
      {"C", nullptr, "xx_YY.UTF-8", kAscii},
      {"", "", "", kAscii},
  };
  for (const Case& c : cases) {
    LocaleEnvironment::Set("LC_ALL", c.lc_all);
    LocaleEnvironment::Set("LC_CTYPE", c.lc_ctype);
    LocaleEnvironment::Set("LANG", c.lang);
    EXPECT_EQ(LocaleCodeset(), c.codeset) << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
                                          << " " << (c.lang ? c.lang : "-");
  }
}

class LocaleConversion : public testing::RunStateTest {};
// The names known without loading a locale give what loading it gives,
// for every locale this system has.
TEST(LocaleCodeset, AsTheCLibraryGivesForEachInstalledLocale) {
  LocaleEnvironment saved;
  LocaleEnvironment::Set("LC_CTYPE", nullptr);
  LocaleEnvironment::Set("LANG", nullptr);
  std::vector<std::string> names = {"", "C", "POSIX", "C.UTF-8", "C.utf8"};
  if (FILE* list = popen("locale -a 2>/dev/null", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, list) != nullptr) names.emplace_back(line, std::strcspn(line, "\n"));
    pclose(list);
  }
  for (const std::string& name : names) {
    LocaleEnvironment::Set("LC_ALL", name.c_str());
    if (std::setlocale(LC_CTYPE, "") == nullptr) continue;  // not installed
    const std::string loaded = nl_langinfo(CODESET);
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(LocaleCodeset(), loaded) << "\"" << name << "\"";
  }
}

// A console outside UTF-8: code page 437 converted to the locale's
// character set, transliterated where the set lacks a character, "?" where
// nothing stands for it, "." in the hex dump for what the set lacks; the
// user's text as given; redirected output unchanged.
TEST_F(LocaleConversion, ConvertsCodePage437ForTheConsole) {
  LocaleEnvironment saved;
  LocaleEnvironment::Set("LC_ALL", "C");  // the transliteration rules of the C locale, then of C.UTF-8
  const std::string text = "f\x81r X\xFD \xC4\xB3\xDA 0.44\xE1qz \xB0 \x9B" + GivenText("\xFC");
  struct Case {
    const char* codeset;
    std::string shown;
    std::string in_dump;  // the characters of 81h FDh E1h C4h B0h 7Fh 41h 1Fh in the hex dump
  } cases[] = {
      {"ANSI_X3.4-1968", "fur X2 -|+ 0.44ssqz ? c\xFC", "......A."},
      {"ISO-8859-1", "f\xFCr X\xB2 -|+ 0.44\xDFqz ? \xA2\xFC", "\x81\xFD\xE1...A."},
      {"NO-SUCH-CODESET", "f?r X? ??? 0.44?qz ? ?\xFC", "......A."},
  };
  OutputCharset charset(false);
  const std::uint8_t dumped[] = {0x81, 0xFD, 0xE1, 0xC4, 0xB0, 0x7F, 0x41, 0x1F};
  for (const Case& c : cases) {
    StartLocaleConversion(c.codeset);
    ConvertReportForConsole();
    std::string shown;
    AppendConsoleOutput(shown, text);
    EXPECT_EQ(shown, c.shown) << c.codeset;
    EXPECT_EQ(Output(text), "f\x81r X\xFD \xC4\xB3\xDA 0.44\xE1qz \xB0 \x9B\xFC") << c.codeset << ": redirected, as it was";
    EXPECT_EQ(DumpCharacters(dumped, sizeof dumped), c.in_dump) << c.codeset;
    EXPECT_EQ(EscapeControls("\x81\x9B"), "\x81\x9B") << c.codeset << ": converted, no byte 80h-9Fh goes out raw";
    StopLocaleConversion();
  }
  EXPECT_EQ(DumpCharacters(dumped, sizeof dumped), "\x81\xFD\xE1\xC4\xB0\x7F" "A.") << "without a console to convert for";
  EXPECT_EQ(EscapeControls("\x81\x9B"), "\\x81\\x9B");
  std::string shown;
  AppendConsoleOutput(shown, "\x81");
  EXPECT_EQ(shown, "\x81") << "nothing converted once the conversion stopped";
}

}  // namespace
}  // namespace veq
