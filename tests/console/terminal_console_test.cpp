// The terminal console on a pseudo-terminal: the colour codes it sends, the
// rows it counts for wrapped lines, and how many bytes make one key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "console/terminal.h"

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

// Colour codes on: no NO_COLOR, a terminal that takes them. The settings
// come back after the test.
class ColourTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("NO_COLOR", &no_colour_);
    Save("TERM", &term_);
    unsetenv("NO_COLOR");
    setenv("TERM", "xterm", 1);
  }
  void TearDown() override {
    Restore("NO_COLOR", no_colour_);
    Restore("TERM", term_);
  }

 private:
  struct Saved {
    bool set = false;
    std::string value;
  };
  static void Save(const char* name, Saved* saved) {
    const char* value = std::getenv(name);
    saved->set = value != nullptr;
    if (value != nullptr) saved->value = value;
  }
  static void Restore(const char* name, const Saved& saved) {
    if (saved.set)
      setenv(name, saved.value.c_str(), 1);
    else
      unsetenv(name);
  }
  Saved no_colour_, term_;
};

constexpr Attribute kDefault = kDefaultForeground | kDefaultBackground | 7;

TEST_F(ColourTerminal, LightGreyIsTheTerminalsOwnColourTheOthersMappedByColour) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  TerminalConsole console(pty.terminal(), true);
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

// Outside UTF-8 a byte 80h-9Fh that reaches the screen raw (a hex dump's
// character column) would be an 8-bit control: it is shown as ".", one
// column as before; in UTF-8 such bytes are parts of characters and stay.
TEST(TerminalConsole, EightBitControlsNeverReachTheScreenRaw) {
  Pty pty(80, 25);
  ASSERT_TRUE(pty.ok());
  TerminalConsole plain(pty.terminal(), false);
  ASSERT_EQ(plain.Write("a\x9B" "2J\x86\x80\xA0z", kDefault), 0);
  std::string got = pty.Read();
  EXPECT_EQ(got.substr(got.size() - 8), "a.2J..\xA0z");
  EXPECT_EQ(plain.CursorColumn(), 9);
  TerminalConsole utf8(pty.terminal(), true);
  ASSERT_EQ(utf8.Write("\xC2\x9B\xC3\xA9", kDefault), 0);
  got = pty.Read();
  EXPECT_EQ(got.substr(got.size() - 4), "\xC2\x9B\xC3\xA9");
}

TEST(TerminalConsole, CountsTheRowsLongLinesTakeAndUtf8CharactersAsOneColumn) {
  Pty pty(10, 5);
  ASSERT_TRUE(pty.ok());
  TerminalConsole console(pty.terminal(), true);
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
  for (const auto& c : cases) EXPECT_EQ(KeyLength(c.typed, c.utf8), c.length) << testing::PrintToString(c.typed);
  EXPECT_EQ(KeyLength("\x1b[" + std::string(40, '1'), true), 32u) << "an endless sequence ends";
}

}  // namespace
}  // namespace veq
