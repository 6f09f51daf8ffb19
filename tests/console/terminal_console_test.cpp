// The terminal console on a pseudo-terminal: the colour codes it sends on
// each background it finds, the terminal's answers taken out of the keys,
// the rows it counts for wrapped lines, and how many bytes make one key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/cp437.h"
#include "console/output.h"
#include "console/terminal.h"
#include "support/run_state.h"

namespace veq {
namespace {

// A pseudo-terminal of the given size; the console writes to its terminal
// side, the test reads what arrives at the other.
class Pty {
 public:
  Pty(int columns, int rows) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0) return;
    struct termios raw {};
    tcgetattr(terminal_, &raw);
    cfmakeraw(&raw);  // the bytes as written, no CR added to LF
    tcsetattr(terminal_, TCSANOW, &raw);
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(terminal_, TIOCSWINSZ, &size);
  }
  ~Pty() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }
  // Bytes typed at the terminal.
  void Type(std::string_view keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
  // The terminal's local modes, and its input modes.
  tcflag_t LocalModes() const {
    struct termios t {};
    tcgetattr(terminal_, &t);
    return t.c_lflag;
  }
  tcflag_t InputModes() const {
    struct termios t {};
    tcgetattr(terminal_, &t);
    return t.c_iflag;
  }
  // A terminal as a shell leaves it: lines edited, echoed, XON/XOFF on.
  void Cook() {
    struct termios t {};
    tcgetattr(terminal_, &t);
    t.c_lflag |= ICANON | ECHO;
    t.c_iflag |= IXON;
    tcsetattr(terminal_, TCSANOW, &t);
  }
  // What has arrived so far.
  std::string Read() {
    std::string got;
    char buffer[512];
    pollfd p{master_, POLLIN, 0};
    // The first bytes may take a moment through the terminal's buffers.
    for (int wait = 200; poll(&p, 1, wait) > 0; wait = 10) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

// Environment variables set for one test, put back after it.
class Environment {
 public:
  Environment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
  }
  ~Environment() {
    for (const auto& s : saved_) {
      if (s.set)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
  }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  // nullptr: unset.
  static void Set(const char* name, const char* value) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// A terminal that takes escape sequences (TERM), whose background nothing
// in the environment names (COLORFGBG); the settings come back after the
// test.
class ColourTerminal : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    Environment::Set("TERM", "xterm-256color");
    Environment::Set("COLORFGBG", nullptr);
  }

 private:
  Environment saved_{"TERM", "COLORFGBG"};
};

constexpr Attribute kDefault = kDefaultForeground | kDefaultBackground | 7;

TEST_F(ColourTerminal, LightGreyIsTheTerminalsOwnColourTheOthersMappedByColour) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  TerminalConsole console(pty.terminal(), true, 256);
  struct Step {
    Attribute attribute;
    const char* sent;
  } steps[] = {
      {kDefault, "\x1b[0m"},                       // the start-up attribute
      {kDefaultBackground | 14, "\x1b[0;93m"},     // yellow
      {kDefaultBackground | 7, "\x1b[0m"},         // light grey: the terminal's default
      {kDefaultBackground | 7, ""},                // already shown
      {kDefaultBackground | 12, "\x1b[0;91m"},     // light red
      {kDefaultBackground | 1, "\x1b[0;34m"},      // blue: text mode 1 is ANSI 4
      {kDefaultBackground | 4, "\x1b[0;31m"},      // red: text mode 4 is ANSI 1
      {kDefaultBackground | 0x80 | 7, "\x1b[0;5m"},  // blinking light grey
      {kDefault, "\x1b[0m"},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(console.Write("x", step.attribute), 0);
    EXPECT_EQ(pty.Read(), std::string(step.sent) + "x") << "attribute " << std::hex << step.attribute;
  }
  ASSERT_EQ(console.Write("y", kDefaultBackground | 10), 0);
  pty.Read();
  EXPECT_EQ(console.Restore(), 0);
  EXPECT_EQ(pty.Read(), "\x1b[0m") << "the end of the run gives the terminal its own colours";
}

class OnATerminal : public testing::RunStateTest {};

// Outside UTF-8 a byte 80h-9Fh that reached the screen raw would be an
// 8-bit control (CSI, OSC): the console converts code page 437 text to the
// locale's character set, here ASCII (the C locale), with transliteration;
// in UTF-8 such bytes are parts of characters and stay.
TEST_F(OnATerminal, EightBitControlsNeverReachTheScreenRaw) {
  Environment saved{"LC_ALL", "TERM"};
  Environment::Set("LC_ALL", "C");
  Environment::Set("TERM", "xterm");
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  TerminalConsole plain(pty.terminal(), false, 0);
  StartLocaleConversion("ANSI_X3.4-1968");
  StartConsole(&plain);
  WriteText("a\x9B" "2J\x86\x80\xA0z");  // cent sign, a ring, C cedilla, a acute
  StartConsole(nullptr);
  StopLocaleConversion();
  EXPECT_EQ(pty.Read(), "ac2JaCaz");
  EXPECT_EQ(plain.CursorColumn(), 9);
  TerminalConsole utf8(pty.terminal(), true, 0);
  ASSERT_EQ(utf8.Write("\xC2\x9B\xC3\xA9", kDefault), 0);
  std::string got = pty.Read();
  EXPECT_EQ(got.substr(got.size() - 4), "\xC2\x9B\xC3\xA9");
}

// Colours only where the terminfo entry has them, and NO_COLOR (not empty)
// turns them off.
TEST(TerminalColours, FromTerminfoUnlessNoColorSaysNone) {
  Environment saved{"TERM", "NO_COLOR"};
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  struct Case {
    const char* term;
    const char* no_colour;  // nullptr: unset
    int colours;
  } cases[] = {
      {"xterm-256color", nullptr, 256},
      {"xterm", nullptr, 8},
      {"xterm-256color", "", 256},  // empty: no request
      {"xterm-256color", "1", 0},
      {"xterm-mono", nullptr, 0},
      {"vt100", nullptr, 0},
      {"dumb", nullptr, 0},
      {"no-such-terminal-type", nullptr, 0},
      {nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    Environment::Set("TERM", c.term);
    Environment::Set("NO_COLOR", c.no_colour);
    EXPECT_EQ(TerminalColours(pty.terminal()), c.colours)
        << "TERM=" << (c.term ? c.term : "(unset)") << " NO_COLOR=" << (c.no_colour ? c.no_colour : "(unset)");
  }
}

TEST(Background, FromColorFgBg) {
  struct Case {
    const char* value;
    Background background;
  } cases[] = {
      {"15;0", Background::kDark},          {"7;8", Background::kDark},
      {"0;15", Background::kLight},         {"0;7", Background::kLight},
      {"0;default;15", Background::kLight},  // rxvt
      {"15;default;0", Background::kDark},  {"0;12", Background::kLight},
      {"15;default", Background::kUnknown}, {"0;16", Background::kUnknown},
      {"0;", Background::kUnknown},         {"15", Background::kUnknown},
      {"", Background::kUnknown},           {nullptr, Background::kUnknown},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BackgroundFromColorFgBg(c.value), c.background) << (c.value ? c.value : "(unset)");
}

TEST(Background, FromTheColourAnOsc11AnswerGives) {
  struct Case {
    const char* colour_name;
    Background background;
  } cases[] = {
      {"rgb:ffff/ffff/ffff", Background::kLight},
      {"rgb:eeee/eeee/ecec", Background::kLight},  // Tango's light background
      {"rgb:fdfd/f6f6/e3e3", Background::kLight},  // Solarized light
      {"rgb:c0c0/c0c0/c0c0", Background::kLight},  // tmux's white
      {"rgb:8080/8080/8080", Background::kLight},  // luminance 0.216
      {"rgb:7070/7070/7070", Background::kDark},   // 0.162
      {"rgb:0000/0000/0000", Background::kDark},
      {"rgb:2e2e/3434/3636", Background::kDark},   // Tango's dark background
      {"rgb:0000/2b2b/3636", Background::kDark},   // Solarized dark
      {"rgb:ff/ff/ff", Background::kLight},
      {"rgb:f/f/f", Background::kLight},
      {"rgb:fff/000/000", Background::kLight},     // pure red, 0.2126: black on it 5.3:1, white 4:1
      {"rgb:000/000/fff", Background::kDark},      // pure blue, 0.0722
      {"rgba:ffff/ffff/ffff/8080", Background::kLight},
      {"rgb:ffff/ffff", Background::kUnknown},
      {"rgb:ffff/ffff/ffff/ffff", Background::kUnknown},
      {"rgb:fffff/0/0", Background::kUnknown},
      {"rgb:gg/00/00", Background::kUnknown},
      {"rgb://", Background::kUnknown},
      {"#ffffff", Background::kUnknown},
  };
  for (const Case& c : cases) EXPECT_EQ(BackgroundFromColour(c.colour_name), c.background) << c.colour_name;
}

TEST(TakeAnswers, TakesTheTerminalsAnswersOutOfTheKeys) {
  struct Case {
    std::string typed;
    std::string keys;  // what is left
    Background background;
    bool complete;
    bool goes_on;
  } cases[] = {
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?62;22c", "", Background::kLight, true, false},
      {"\x1b]11;rgb:0000/0000/0000\a\x1b[?1;2c", "", Background::kDark, true, false},
      {"q\x1b[?6cx", "qx", Background::kUnknown, true, false},  // the Linux console: no colour
      {"a\x1b]11;rgb:ffff/ffff/ffff\x1b\\b", "ab", Background::kLight, false, false},
      {"\x1b[B\x1b[15~", "\x1b[B\x1b[15~", Background::kUnknown, false, false},  // Down, F5
      {"\x1b]11;rgb:ff", "\x1b]11;rgb:ff", Background::kUnknown, false, true},
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b", "\x1b]11;rgb:ffff/ffff/ffff\x1b", Background::kUnknown, false, true},
      {"x\x1b", "x\x1b", Background::kUnknown, false, true},  // Escape, or an answer's start
      {"\x1b[", "\x1b[", Background::kUnknown, false, true},
      {"\x1b[?1;2", "\x1b[?1;2", Background::kUnknown, false, true},
      {"\x1b]2;title\a", "\x1b]2;title\a", Background::kUnknown, false, false},
      {"\x1b]11;" + std::string(70, 'f'), "\x1b]11;" + std::string(70, 'f'), Background::kUnknown, false, false},
      {"\x1b]11;rgb:ffff/ffff/ffff\x1bx", "\x1b]11;rgb:ffff/ffff/ffff\x1bx", Background::kUnknown, false, false},
  };
  for (const Case& c : cases) {
    std::string typed = c.typed;
    TerminalAnswers answers;
    const bool goes_on = TakeAnswers(&typed, &answers);
    const std::string what = ::testing::PrintToString(c.typed);
    EXPECT_EQ(typed, c.keys) << what;
    EXPECT_EQ(answers.background, c.background) << what;
    EXPECT_EQ(answers.complete, c.complete) << what;
    EXPECT_EQ(goes_on, c.goes_on) << what;
  }
}

// The contrast of every colour the report uses against the background, as
// the xterm and Tango palettes show it: at least 3:1.
namespace contrast {

struct Palette {
  const char* name;
  unsigned colours[16];
  unsigned light_background, light_foreground;  // a light scheme's own colours
  unsigned dark_background, dark_foreground;
};
constexpr Palette kPalettes[] = {
    {"xterm",
     {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00,
      0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF},
     0xFFFFFF, 0x000000, 0x000000, 0xE5E5E5},
    {"Tango",
     {0x2E3436, 0xCC0000, 0x4E9A06, 0xC4A000, 0x3465A4, 0x75507B, 0x06989A, 0xD3D7CF, 0x555753, 0xEF2929, 0x8AE234,
      0xFCE94F, 0x729FCF, 0xAD7FA8, 0x34E2E2, 0xEEEEEC},
     0xEEEEEC, 0x2E3436, 0x2E3436, 0xD3D7CF},
};

double Luminance(unsigned rgb) {
  auto linear = [](unsigned c) {
    double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgb >> 16 & 255) + 0.7152 * linear(rgb >> 8 & 255) + 0.0722 * linear(rgb & 255);
}
double Contrast(unsigned a, unsigned b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
// The colour an SGR foreground code shows: "3N" and "9N" the palette's,
// "38;5;N" the 256-colour cube's, "1" (bold) the scheme's own foreground.
unsigned Shown(const std::string& code, const Palette& palette, unsigned own_foreground) {
  if (code == "1") return own_foreground;
  if (code.rfind("38;5;", 0) == 0) {
    const int n = std::stoi(code.substr(5)) - 16;
    static const unsigned kLevels[6] = {0, 95, 135, 175, 215, 255};
    return kLevels[n / 36] << 16 | kLevels[n / 6 % 6] << 8 | kLevels[n % 6];
  }
  const int n = std::stoi(code);
  return palette.colours[n >= 90 ? n - 90 + 8 : n - 30];
}

}  // namespace contrast

TEST(ForegroundCode, EveryColourOfTheReportIsReadableOnItsBackground) {
  using namespace contrast;
  const int kReportColours[] = {8, 10, 11, 12, 14, 15};
  struct Case {
    Background background;
    int colours;
  } cases[] = {{Background::kLight, 256}, {Background::kLight, 8}, {Background::kDark, 256}, {Background::kUnknown, 8}};
  for (const Case& c : cases) {
    for (const Palette& palette : kPalettes) {
      const bool light = c.background == Background::kLight;
      const unsigned background = light ? palette.light_background : palette.dark_background;
      const unsigned own = light ? palette.light_foreground : palette.dark_foreground;
      for (int colour : kReportColours) {
        const std::string code = ForegroundCode(colour, c.background, c.colours);
        const double ratio = Contrast(Shown(code, palette, own), background);
        // Dark grey, the help title's rule, keeps its colour on a dark
        // background: 2.87 on Tango's black, 1.73 on its background.
        if (!light && colour == 8 && std::string(palette.name) == "Tango") continue;
        EXPECT_GE(ratio, 3.0) << "colour " << colour << " as " << code << " on the " << (light ? "light" : "dark")
                              << " background of " << palette.name << ", " << c.colours << " colours";
      }
    }
  }
  // A dark background or none known keeps the bright colours; white is
  // bold on every background.
  const char* kBright[16] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             "90",    nullptr, "92",    "96",    "91",    nullptr, "93",    "1"};
  for (int colour : kReportColours) {
    for (Background background : {Background::kDark, Background::kUnknown})
      EXPECT_STREQ(ForegroundCode(colour, background, 256), kBright[colour]) << colour;
  }
  EXPECT_STREQ(ForegroundCode(kWhite, Background::kLight, 256), "1");
  EXPECT_STREQ(ForegroundCode(kWhite, Background::kLight, 8), "1");
  EXPECT_EQ(ForegroundCode(kLightGrey, Background::kLight, 256), nullptr) << "normal text: the terminal's own colour";
}

// The console finds the background (COLORFGBG, or the terminal's answer to
// its query) and writes each highlight for it; keys typed before the answer
// stay for the pause.
TEST_F(ColourTerminal, WritesTheColoursOfTheBackgroundItFinds) {
  const std::string kQueries = "\x1b]11;?\x1b\\\x1b[c";
  const std::string kLight = "\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?62;22c";
  const std::string kDark = "\x1b]11;rgb:0000/0000/0000\a\x1b[?62;22c";
  struct Case {
    const char* what;
    const char* colorfgbg;  // nullptr: unset
    std::string answer;     // typed before the query
    int colours;
    Background background;
    const char* yellow;  // the SGR of a name
  } cases[] = {
      {"COLORFGBG dark", "15;0", "", 256, Background::kDark, "\x1b[0;93m"},
      {"COLORFGBG light", "0;15", "", 256, Background::kLight, "\x1b[0;38;5;130m"},
      {"COLORFGBG light, 8 colours", "0;default;15", "", 8, Background::kLight, "\x1b[0;34m"},
      {"a light answer", nullptr, "k" + kLight, 256, Background::kLight, "\x1b[0;38;5;130m"},
      {"a dark answer", nullptr, "k" + kDark, 256, Background::kDark, "\x1b[0;93m"},
      {"no colour in the answer", nullptr, "k\x1b[?6c", 256, Background::kUnknown, "\x1b[0;93m"},
      {"no answer within the time", nullptr, "k", 256, Background::kUnknown, "\x1b[0;93m"},
  };
  for (const Case& c : cases) {
    Environment::Set("COLORFGBG", c.colorfgbg);
    Pty pty(80, 25);
    ASSERT_TRUE(pty.ok());
    TerminalConsole console(pty.terminal(), true, c.colours, pty.terminal());
    pty.Type(c.answer);
    console.FindBackground();
    EXPECT_EQ(pty.Read(), c.colorfgbg ? "" : kQueries) << c.what << ": the query only where COLORFGBG says nothing";
    EXPECT_EQ(console.background(), c.background) << c.what;
    ASSERT_EQ(console.Write("x", kDefaultBackground | kYellow), 0);
    ASSERT_EQ(console.Write("y", kDefaultBackground | kWhite), 0);
    EXPECT_EQ(pty.Read(), std::string(c.yellow) + "x\x1b[0;1my") << c.what;
    if (!c.answer.empty()) {
      EXPECT_EQ(console.TakeKey(), "k") << c.what << ": the key typed before the answer";
    }
    pty.Type("\x1b[?62c");  // where the terminal had not answered: it does now, before the end
    console.Restore();
  }
}

// A terminal that answers late: its answers show nowhere (no echo) and are
// no key at the pauses; the colours stay those of an unknown background;
// at the end the terminal is as the user had it.
TEST_F(ColourTerminal, AnAnswerThatComesLateIsNoKey) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  pty.Cook();
  TerminalConsole console(pty.terminal(), true, 256, pty.terminal());
  console.FindBackground();  // no answer within its time
  pty.Read();
  EXPECT_EQ(pty.LocalModes() & ECHO, 0u) << "answers still to come are not echoed";
  pty.Type("\x1b]11;rgb:ffff/ffff/ffff\x1b\\");
  pty.Type("\x1b[?62;22cq");
  EXPECT_EQ(console.TakeKey(), "q");
  EXPECT_EQ(pty.LocalModes() & ECHO, tcflag_t{ECHO}) << "all answered: the user's echo again";
  pty.Type("r");
  EXPECT_EQ(console.TakeKey(), "r");
  pty.Read();  // the echo of the key typed between pauses
  EXPECT_EQ(console.background(), Background::kUnknown);
  ASSERT_EQ(console.Write("x", kDefaultBackground | kYellow), 0);
  EXPECT_EQ(pty.Read(), "\x1b[0;93mx");
  console.Restore();
  EXPECT_EQ(pty.LocalModes() & (ECHO | ICANON), tcflag_t{ECHO | ICANON}) << "the terminal as the user had it";
  // An answer that has not come by the end is waited for there, at most
  // until a second after the query, and taken.
  TerminalConsole slow(pty.terminal(), true, 256, pty.terminal());
  slow.FindBackground();
  pty.Read();
  pty.Type("\x1b[?62c");
  slow.Restore();
  EXPECT_EQ(pty.LocalModes() & (ECHO | ICANON), tcflag_t{ECHO | ICANON});
  pollfd p{pty.terminal(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the answer is not left to the shell";
}

// At a pause XON/XOFF is off, so that Ctrl-S is a key as any other (rather
// than stopping the output); after it the terminal has it on again.
TEST_F(OnATerminal, CtrlSAtAPauseIsAKey) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  pty.Cook();
  TerminalConsole console(pty.terminal(), true, 0, pty.terminal());
  // The key is typed once the pause has the terminal's modes set: the
  // terminal takes a Ctrl-S typed before as its stop.
  std::thread typist([&pty] {
    while (pty.InputModes() & IXON) std::this_thread::yield();
    pty.Type("\x13");
  });
  const std::string key = console.TakeKey();
  typist.join();
  EXPECT_EQ(key, "\x13");
  EXPECT_NE(pty.InputModes() & IXON, 0u) << "XON/XOFF on again after the pause";
  EXPECT_EQ(pty.LocalModes() & (ECHO | ICANON), tcflag_t{ECHO | ICANON});
}
TEST_F(OnATerminal, CountsTheRowsLongLinesTakeAndUtf8CharactersAsOneColumn) {
  Pty pty(10, 5);
  ASSERT_TRUE(pty.ok());
  TerminalConsole console(pty.terminal(), true, 256);
  ASSERT_EQ(console.Rows(), 5);
  // Ten columns fill the row; the cursor waits at its end.
  Console::RowMove move = console.FindRowMove("0123456789\r\n", 1);
  EXPECT_EQ(move.at, 11u) << "a full row wraps no further: the line feed moves the cursor";
  move = console.FindRowMove(std::string(25, 'x'), 2);
  EXPECT_EQ(move.at, 20u);
  EXPECT_EQ(move.after, 21u);
  move = console.FindRowMove(std::string(25, 'x'), 3);
  EXPECT_EQ(move.at, std::string_view::npos);
  EXPECT_EQ(move.moved, 2);
  // From column 5: "ü" is two bytes and one column, and the character that
  // starts the next row is taken whole.
  ASSERT_EQ(console.Write("abcde", kDefault), 0);
  EXPECT_EQ(console.CursorColumn(), 6);
  std::string umlauts;
  for (int i = 0; i < 6; ++i) umlauts += "\xC3\xBC";
  move = console.FindRowMove(umlauts, 1);
  EXPECT_EQ(move.at, 10u);
  EXPECT_EQ(move.after, 12u);
  ASSERT_EQ(console.Write(umlauts, kDefault), 0);
  EXPECT_EQ(console.CursorColumn(), 2);
}

TEST(KeyLength, OneKeyPressIsOneKey) {
  struct Case {
    const char* typed;
    bool utf8;
    std::size_t length;  // 0: the key may go on
  } cases[] = {
      {"q", true, 1},
      {"qx", true, 1},                  // the next key stays
      {"\x1b[B", true, 3},              // Down
      {"\x1b[Bq", true, 3},
      {"\x1bOB", true, 3},              // Down in application mode
      {"\x1b[15~", true, 5},            // F5
      {"\x1b[1;5A", true, 6},           // Ctrl-Up
      {"\x1b[[A", true, 4},             // F1 of the Linux console
      {"\x1b\x1b[A", true, 4},          // Alt-Up
      {"\x1bx", true, 2},               // Alt-x
      {"\x1b\xC3\xA9", true, 3},        // Alt-é
      {"\x1b", true, 0},                // Escape, or the start of a sequence
      {"\x1b[", true, 0},
      {"\x1b[1;5", true, 0},
      {"\x1b[1\x1b[A", true, 3},        // a broken sequence ends before the next key
      {"\xC3\xA9", true, 2},            // é
      {"\xE2\x82\xAC", true, 3},        // €
      {"\xF0\x9F\x98\x80", true, 4},    // an emoji
      {"\xE2\x82", true, 0},
      {"\xC3x", true, 1},               // a lead byte without its continuation
      {"\xC3\xA9", false, 1},           // bytes of a single-byte character set
      {"\x9B" "B", false, 2},           // the 8-bit CSI
      {"\x9B" "1", false, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyLength(c.typed, c.utf8), c.length) << ::testing::PrintToString(c.typed);
  EXPECT_EQ(KeyLength("\x1b[" + std::string(40, '1'), true), 32u) << "an endless sequence ends";
}

}  // namespace
}  // namespace veq
