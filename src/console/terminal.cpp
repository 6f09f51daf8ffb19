#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/cp437.h"
#include "common/hex.h"
#include "console/output.h"
#include "console/terminfo.h"

namespace veq {
namespace {

// Text-mode colour numbers in ANSI order: text mode counts blue as 1 and red
// as 4, ANSI the other way round.
constexpr int kAnsiOfColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The foreground of each text-mode colour, by background. The report uses
// 8 (the help rule), 10, 11, 12, 14 and 15; 7 is the terminal's own colour.
// Contrast (WCAG) against the background: in the xterm palette on its
// background / in Tango's (GNOME Terminal) on its own; the light
// backgrounds FFFFFF / EEEEEC, the dark ones 000000 / 2E3436 (bold text in
// the terminal's own foreground: E5E5E5 / D3D7CF on dark, 000000 / 2E3436
// on light):
//
//   dark or unknown   8  90         5.24 / 1.73
//                    10  92        15.30 / 7.83
//                    11  96        16.75 / 7.90
//                    12  91         5.25 / 3.02
//                    14  93        19.56 / 10.18
//                    15  1 (bold)  16.67 / 8.67
//   light             8  90         4.00 / 6.29
//                    10  38;5;28    4.70 / 4.05   (the 256-colour cube: 008700)
//                    11  38;5;30    4.36 / 3.75   (008787)
//                    12  31         5.84 / 5.07
//                    14  38;5;130   4.71 / 4.05   (AF5F00)
//                    15  1 (bold)  21.00 / 10.89
//   light, 8 or 16   10  1 (bold)  21.00 / 10.89
//   colours          11  35         4.69 / 5.67
//                    14  34         9.40 / 5.10
//
// On a light background no bright ANSI colour reaches 3:1 (93 yellow 1.07,
// 96 cyan 1.25, 92 green 1.37 on white in xterm's palette), nor do xterm's
// green and cyan (2.16, 1.98). A dark or unknown background keeps the bright
// colours as they were; dark grey, used only for the rule under the help
// title, stays below 3:1 there in Tango's palette.
constexpr const char* kDarkForeground[16] = {"30", "34", "32", "36", "31", "35", "33", nullptr,
                                             "90", "94", "92", "96", "91", "95", "93", "1"};
constexpr const char* kLightForeground16[16] = {"30", "34", "1", "35", "31", "35", "34", nullptr,
                                                "90", "34", "1", "35", "31", "35", "34", "1"};
constexpr const char* kLightForeground256[16] = {"30", "34", "38;5;28", "38;5;30", "31", "35", "38;5;130", nullptr,
                                                 "90", "34", "38;5;28", "38;5;30", "31", "35", "38;5;130", "1"};

// The queries sent at start-up: the background colour (OSC 11), then the
// device attributes (DA), which every terminal answers.
constexpr char kQueries[] = "\x1b]11;?\x1b\\\x1b[c";
// How long the start waits for the answers, and how long after the query an
// answer that has not come is still looked for (the end of the run waits
// for the rest of that time): a terminal that answers does so at once, but
// a slow connection may hold its answer back.
constexpr int kAnswerMs = 200;
constexpr int kLateAnswersMs = 1000;
// An answer longer than this is none.
constexpr std::size_t kLongestAnswer = 64;

constexpr char kResetAttributes[] = "\x1b[0m";

// Writes everything, waiting while a non-blocking descriptor is full.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, -1) < 0 && errno != EINTR) return errno;
        continue;
      }
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// What the signal handlers need to give the terminal back: the key mode of
// a pause, and whether the terminal shows a colour of the program's. Set and
// read with signals in mind: plain flags, the termios copies written before
// the flags that publish them.
struct termios cooked_termios;
struct termios raw_termios;
volatile sig_atomic_t keys_fd = -1;        // the key terminal, while a pause waits
volatile sig_atomic_t screen_fd = -1;      // the terminal written to
volatile sig_atomic_t coloured = 0;        // the terminal shows the program's colours
volatile sig_atomic_t colour_unknown = 0;  // a stop reset them: send the attribute again

void GiveTerminalBack() {
  if (keys_fd >= 0) tcsetattr(keys_fd, TCSANOW, &cooked_termios);
  if (coloured && screen_fd >= 0) {
    ssize_t ignored = ::write(screen_fd, kResetAttributes, sizeof kResetAttributes - 1);
    (void)ignored;
    coloured = 0;
    colour_unknown = 1;
  }
}

// Interrupted or ended by a signal: the terminal as it was, then the
// signal's own effect.
void OnFatalSignal(int sig) {
  GiveTerminalBack();
  if (signal(sig, SIG_DFL) == SIG_ERR) _exit(128 + sig);  // the signal's exit status, as the shell gives it
  raise(sig);
}

// Ctrl-Z: the terminal as it was while the program is stopped.
void OnStop(int) {
  int saved = errno;
  GiveTerminalBack();
  raise(SIGSTOP);
  errno = saved;
}

// Continued (after a stop of any kind): a pause takes its key without echo
// again.
void OnContinue(int) {
  int saved = errno;
  if (keys_fd >= 0) tcsetattr(keys_fd, TCSANOW, &raw_termios);
  colour_unknown = 1;
  errno = saved;
}

void InstallTerminalHandlers() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnFatalSignal;
  // SIGBUS too: no file is mapped, so one comes from another process (a
  // kill) or from a fault of the program's own, and either ends the run.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGBUS}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) sigaction(sig, &action, nullptr);
  }
  struct sigaction old_stop {};
  sigaction(SIGTSTP, nullptr, &old_stop);
  if (old_stop.sa_handler != SIG_IGN) {
    action.sa_handler = OnStop;
    sigaction(SIGTSTP, &action, nullptr);
  }
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);
  // A failed write ends the run through exit: the terminal as it was first.
  std::atexit(GiveTerminalBack);
}

// TERM=dumb: no escape sequences at all.
bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}

// Both descriptors are the same terminal: the same device, or both the
// controlling terminal (which /dev/tty opens under a device of its own).
bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || !S_ISCHR(sa.st_mode) || !S_ISCHR(sb.st_mode)) return false;
  return sa.st_rdev == sb.st_rdev || (tcgetsid(a) >= 0 && tcgetsid(b) >= 0);
}

// The program runs in the background of its controlling terminal, where
// changing its modes or reading it would stop the program.
bool InBackground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

// x to the power 2.4, for x in 0..1: x squared times the fifth root of x
// squared, found by Newton's method (the maths library, for this one
// answer, would be one more library to load at every start).
double Power24(double x) {
  const double square = x * x;
  if (square <= 0) return 0;
  double root = 1;  // above the root: the steps come down to it
  for (int i = 0; i < 100; ++i) {
    const double fourth = root * root * root * root;
    const double next = root - (fourth * root - square) / (5 * fourth);
    if (next >= root) break;
    root = next;
  }
  return square * root;
}

// An sRGB component, 0..1, as linear light.
double Linear(double c) { return c <= 0.04045 ? c / 12.92 : Power24((c + 0.055) / 1.055); }

// One component of an X11 colour name (rgb:RRRR/GGGG/BBBB): 1 to 4 hex
// digits, as a fraction of their largest value.
bool ColourComponent(std::string_view digits, double* value) {
  if (digits.empty() || digits.size() > 4) return false;
  unsigned v = 0;
  for (char c : digits) {
    const int d = HexValue(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  *value = v / static_cast<double>((1u << (4 * digits.size())) - 1);
  return true;
}

unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

// A sequence longer than this is taken as ending there.
constexpr std::size_t kLongestKey = 32;
// How long a pause waits for the rest of a key that has begun: a terminal
// sends a key's bytes together, so only a lone ESC (the Escape key) waits
// it out.
constexpr int kRestOfKeyMs = 100;

// The end of a control sequence whose parameters begin at typed[i]: after
// its final byte; before a byte that cannot be part of it; 0 while it may
// go on.
std::size_t ControlSequenceEnd(std::string_view typed, std::size_t i) {
  for (; i < typed.size() && i < kLongestKey; ++i) {
    unsigned char b = Byte(typed[i]);
    if (b >= 0x40 && b <= 0x7E) return i + 1;
    if (b < 0x20 || b > 0x3F) return i;
  }
  return i < kLongestKey ? 0 : i;
}

// One character: a byte, or in UTF-8 a lead byte and its continuation
// bytes (a malformed one ends before the byte that does not continue it).
std::size_t CharacterLength(std::string_view typed, bool utf8) {
  unsigned char lead = Byte(typed[0]);
  if (!utf8 || lead < 0xC2 || lead > 0xF4) return 1;
  std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  for (std::size_t i = 1; i < length; ++i) {
    if (i == typed.size()) return 0;
    if ((Byte(typed[i]) & 0xC0) != 0x80) return i;
  }
  return length;
}

// A key that begins with ESC: ESC [ parameters final (the Linux console's
// F1-F5: ESC [ [ letter), ESC O letter, or with Alt, ESC before a key.
std::size_t EscapeKeyLength(std::string_view typed, bool utf8, bool alt) {
  if (typed.size() < 2) return 0;
  if (typed[1] == '[') {
    if (typed.size() < 3) return 0;
    if (typed[2] == '[') return typed.size() < 4 ? 0 : 4;
    return ControlSequenceEnd(typed, 2);
  }
  if (typed[1] == 'O') return typed.size() < 3 ? 0 : 3;
  if (!alt) return 1;
  std::size_t key = typed[1] == '\x1b' ? EscapeKeyLength(typed.substr(1), utf8, false)
                                        : CharacterLength(typed.substr(1), utf8);
  return key == 0 ? 0 : 1 + key;
}

}  // namespace

std::size_t KeyLength(std::string_view typed, bool utf8) {
  if (typed.empty()) return 0;
  unsigned char first = Byte(typed[0]);
  if (first == 0x1B) return EscapeKeyLength(typed, utf8, true);
  // Where bytes are not UTF-8, a terminal may send the 8-bit CSI and SS3.
  if (!utf8 && first == 0x9B) return ControlSequenceEnd(typed, 1);
  if (!utf8 && first == 0x8F) return typed.size() < 2 ? 0 : 2;
  return CharacterLength(typed, utf8);
}

Background BackgroundFromColorFgBg(const char* value) {
  if (value == nullptr) return Background::kUnknown;
  const std::string_view fields(value);
  const std::size_t semicolon = fields.rfind(';');
  if (semicolon == std::string_view::npos) return Background::kUnknown;
  const std::string_view last = fields.substr(semicolon + 1);
  if (last.empty() || last.size() > 2 || last.find_first_not_of("0123456789") != std::string_view::npos)
    return Background::kUnknown;
  const int colour = last.size() == 1 ? last[0] - '0' : (last[0] - '0') * 10 + (last[1] - '0');
  if (colour > 15) return Background::kUnknown;
  return colour <= 6 || colour == 8 ? Background::kDark : Background::kLight;
}

Background BackgroundFromColour(std::string_view colour_name) {
  std::size_t components = 3;
  if (colour_name.substr(0, 4) == "rgb:") {
    colour_name.remove_prefix(4);
  } else if (colour_name.substr(0, 5) == "rgba:") {
    colour_name.remove_prefix(5);
    components = 4;
  } else {
    return Background::kUnknown;
  }
  double rgb[4] = {};
  for (std::size_t i = 0; i < components; ++i) {
    const std::size_t slash = colour_name.find('/');
    if ((slash == std::string_view::npos) != (i + 1 == components)) return Background::kUnknown;
    if (!ColourComponent(colour_name.substr(0, slash), &rgb[i])) return Background::kUnknown;
    colour_name.remove_prefix(slash == std::string_view::npos ? colour_name.size() : slash + 1);
  }
  const double luminance = 0.2126 * Linear(rgb[0]) + 0.7152 * Linear(rgb[1]) + 0.0722 * Linear(rgb[2]);
  // Black on it contrasts more than white: (L + 0.05) / 0.05 > 1.05 / (L + 0.05).
  return (luminance + 0.05) * (luminance + 0.05) > 0.0525 ? Background::kLight : Background::kDark;
}

bool TakeAnswers(std::string* typed, TerminalAnswers* answers) {
  static constexpr std::string_view kColour = "\x1b]11;", kAttributes = "\x1b[?";
  std::string& t = *typed;
  for (std::size_t i = 0; (i = t.find('\x1b', i)) != std::string::npos;) {
    const std::string_view rest = std::string_view(t).substr(i);
    // What may still become an answer once more bytes come.
    const bool may_go_on = rest.size() < kLongestAnswer;
    if ((rest.size() < kColour.size() && kColour.substr(0, rest.size()) == rest) ||
        (rest.size() < kAttributes.size() && kAttributes.substr(0, rest.size()) == rest))
      return true;
    std::size_t length = 0;
    if (rest.substr(0, kColour.size()) == kColour) {
      const std::size_t end = rest.find_first_of("\a\x1b", kColour.size());
      if (end == std::string_view::npos || (rest[end] == '\x1b' && end + 1 == rest.size())) {
        if (may_go_on) return true;
      } else if (rest[end] == '\a' || rest[end + 1] == '\\') {
        length = end + (rest[end] == '\a' ? 1 : 2);
        answers->background = BackgroundFromColour(rest.substr(kColour.size(), end - kColour.size()));
      }
    } else if (rest.substr(0, kAttributes.size()) == kAttributes) {
      std::size_t end = kAttributes.size();
      while (end < rest.size() && ((rest[end] >= '0' && rest[end] <= '9') || rest[end] == ';')) ++end;
      if (end == rest.size()) {
        if (may_go_on) return true;
      } else if (rest[end] == 'c') {
        length = end + 1;
        answers->complete = true;
      }
    }
    if (length == 0) {
      ++i;  // a key
    } else {
      t.erase(i, length);
    }
  }
  return false;
}

const char* ForegroundCode(int colour, Background background, int colours) {
  colour &= 15;
  if (background != Background::kLight) return kDarkForeground[colour];
  return colours >= 256 ? kLightForeground256[colour] : kLightForeground16[colour];
}

int TerminalColours(int fd) {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && *no_colour != '\0') return 0;
  return TerminfoColours(std::getenv("TERM"), fd);
}

TerminalConsole::TerminalConsole(int out, bool utf8, int colours, int keys)
    : out_(out), utf8_(utf8), colours_(colours), escapes_(!TerminalIsDumb()) {
  if (keys >= 0) {
    keys_ = keys;
  } else if ((keys_ = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY)) >= 0) {
    own_keys_ = true;
  } else if (isatty(0)) {
    keys_ = 0;
  }
  Rows();
  screen_fd = out_;
}

TerminalConsole::~TerminalConsole() {
  if (answers_awaited_) EndAwaitingAnswers();
  screen_fd = -1;
  if (own_keys_) ::close(keys_);
}

int TerminalConsole::Rows() {
  struct winsize size {};
  if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    columns_ = size.ws_col;
  }
  return rows_;
}

// The terminal's cursor as text moves it: after the last column it waits
// there, and the next character goes to the start of the next row.
bool TerminalConsole::Step(unsigned char byte, int* column) const {
  if (utf8_ && (byte & 0xC0) == 0x80) return false;  // within a character
  switch (byte) {
    case '\r':
      *column = 0;
      return false;
    case '\n':
      return true;
    case '\b':
      if (*column > 0) --*column;
      return false;
    default:
      if (*column >= columns_) {
        *column = 1;
        return true;
      }
      ++*column;
      return false;
  }
}

Console::RowMove TerminalConsole::FindRowMove(std::string_view text, int rows) {
  RowMove move;
  int column = column_;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!Step(Byte(text[i]), &column) || ++move.moved < rows) continue;
    std::size_t after = i + 1;
    while (utf8_ && after < text.size() && (Byte(text[after]) & 0xC0) == 0x80) ++after;
    return {i, after, rows};
  }
  return move;
}

void TerminalConsole::SelectAttribute(std::string& out, Attribute attribute) {
  if (colour_unknown) {
    colour_unknown = 0;
    current_ = -1;
  }
  // Light grey, the normal text colour, is the terminal's own, so that a
  // light background stays readable.
  if ((attribute & 15) == kLightGrey) attribute |= kDefaultForeground;
  if (colours_ == 0 || current_ == attribute) return;
  current_ = attribute;
  coloured = attribute != StartAttribute();
  out += "\x1b[0";
  if ((attribute & kDefaultForeground) == 0) {
    if (const char* code = ForegroundCode(attribute & 15, background_, colours_)) {
      out += ';';
      out += code;
    }
  }
  if ((attribute & kDefaultBackground) == 0) {
    out += ';';
    out += std::to_string(40 + kAnsiOfColour[(attribute >> 4) & 7]);
  }
  if (attribute & 0x80) out += ";5";
  out += 'm';
}

int TerminalConsole::Send(const std::string& bytes) { return WriteAll(out_, bytes.data(), bytes.size()); }

int TerminalConsole::Write(std::string_view text, Attribute attribute) {
  std::string out;
  SelectAttribute(out, attribute);
  out.append(text);
  for (char ch : text) Step(Byte(ch), &column_);
  return Send(out);
}

int TerminalConsole::Clear(Attribute attribute) {
  std::string out;
  SelectAttribute(out, attribute);
  if (escapes_) out += "\x1b[H\x1b[2J";
  column_ = 0;
  return Send(out);
}

int TerminalConsole::Restore() {
  int error = 0;
  if (current_ >= 0 && current_ != StartAttribute()) {
    current_ = StartAttribute();
    coloured = 0;
    error = Send(kResetAttributes);
  }
  if (answers_awaited_) {
    // What the terminal still answers within their time is taken here, not
    // left to the shell as typed text.
    const auto since = std::chrono::steady_clock::now() - asked_at_;
    const auto left = kLateAnswersMs - std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    TerminalAnswers late;
    ReadAnswers(static_cast<int>(std::max<long long>(left, 0)), &late);
    EndAwaitingAnswers();
  }
  return error;
}

void TerminalConsole::EndAwaitingAnswers() {
  answers_awaited_ = false;
  keys_fd = -1;
  tcsetattr(keys_, TCSANOW, &user_termios_);
}

bool TerminalConsole::ReadKeys(int timeout_ms, std::size_t most) {
  if (timeout_ms >= 0) {
    pollfd p{keys_, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
  }
  char bytes[kLongestAnswer];
  ssize_t n;
  do n = ::read(keys_, bytes, std::min(most, sizeof bytes));
  while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  typed_.append(bytes, static_cast<std::size_t>(n));
  return true;
}

void TerminalConsole::ReadAnswers(int timeout_ms, TerminalAnswers* answers) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    TakeAnswers(&typed_, answers);
    if (answers->complete) {
      answers_awaited_ = false;
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ReadKeys(static_cast<int>(std::max<long long>(left.count(), 0)), kLongestAnswer)) return;
  }
}

void TerminalConsole::FindBackground() {
  if (colours_ == 0 || !escapes_) return;
  background_ = BackgroundFromColorFgBg(std::getenv("COLORFGBG"));
  if (background_ != Background::kUnknown || keys_ < 0 || !SameTerminal(out_, keys_) || InBackground(keys_)) return;
  struct termios user {};
  if (tcgetattr(keys_, &user) != 0) return;
  // The answers come as typed text: not echoed, and taken without a line end.
  struct termios quiet = user;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 1;
  quiet.c_cc[VTIME] = 0;
  user_termios_ = user;
  cooked_termios = user;
  raw_termios = quiet;
  keys_fd = keys_;
  if (tcsetattr(keys_, TCSANOW, &quiet) != 0 || Send(kQueries) != 0) {
    EndAwaitingAnswers();
    return;
  }
  asked_at_ = std::chrono::steady_clock::now();
  answers_awaited_ = true;
  TerminalAnswers answers;
  ReadAnswers(kAnswerMs, &answers);
  background_ = answers.background;
  // Until the terminal has answered, the keys stay unechoed, so that an
  // answer that comes late shows nowhere; the pauses take it out.
  if (!answers_awaited_) EndAwaitingAnswers();
}

// The whole key: a function or cursor key sends a sequence, a letter beyond
// ASCII several bytes, and each is one key press. Bytes are read one at a
// time, so that the keys typed after it stay for the next pause; answers of
// the terminal that come meanwhile are no keys.
std::string TerminalConsole::ReadKey() {
  for (;;) {
    bool answer_goes_on = false;
    if (answers_awaited_) {
      TerminalAnswers late;
      answer_goes_on = TakeAnswers(&typed_, &late);
      if (late.complete) answers_awaited_ = false;
    }
    if (typed_.empty()) {
      if (!ReadKeys(-1, 1)) return "";
      continue;
    }
    if (answer_goes_on && ReadKeys(kRestOfKeyMs, 1)) continue;
    std::size_t length = KeyLength(typed_, utf8_);
    if (length == 0 && ReadKeys(kRestOfKeyMs, 1)) continue;
    if (length == 0) length = typed_.size();
    std::string key = typed_.substr(0, length);
    typed_.erase(0, length);
    return key;
  }
}

void TerminalConsole::WaitKey() { TakeKey(); }

std::string TerminalConsole::TakeKey() {
  if (keys_ < 0) return "";
  struct termios old {};
  if (tcgetattr(keys_, &old) != 0) return "";
  // While answers are awaited the keys are already unechoed; the user's own
  // settings are those kept when that began.
  if (!answers_awaited_) user_termios_ = old;
  struct termios raw = old;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);  // Ctrl-S and Ctrl-Q go on as every key does
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  cooked_termios = user_termios_;
  raw_termios = raw;
  keys_fd = keys_;
  std::string key;
  if (tcsetattr(keys_, TCSANOW, &raw) == 0) key = ReadKey();
  if (answers_awaited_) {
    raw_termios = old;
    tcsetattr(keys_, TCSANOW, &old);
  } else {
    keys_fd = -1;
    tcsetattr(keys_, TCSANOW, &user_termios_);
  }
  return key;
}

namespace {
std::unique_ptr<TerminalConsole> terminal;
std::unique_ptr<FdSink> standard_output;
}  // namespace

bool StartTerminalConsole() {
  // A closed pipe shows as a failed write (EPIPE): the signal ignored, or
  // where it cannot be, held off.
  if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    sigset_t pipe_signal;
    if (sigemptyset(&pipe_signal) == 0 && sigaddset(&pipe_signal, SIGPIPE) == 0)
      sigprocmask(SIG_BLOCK, &pipe_signal, nullptr);  // where even that fails, a closed pipe ends the run
  }
  const std::string codeset = LocaleCodeset();
  Utf8Output = IsUtf8Codeset(codeset);
  const bool stdout_is_console = isatty(1) == 1;
  // Redirected, the controlling terminal shows the screen banner only, in
  // the start-up colours.
  int screen = stdout_is_console ? 1 : ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (screen >= 0) {
    if (!Utf8Output) {
      StartLocaleConversion(codeset);
      if (stdout_is_console) ConvertReportForConsole();
    }
    terminal = std::make_unique<TerminalConsole>(screen, Utf8Output, stdout_is_console ? TerminalColours(screen) : 0);
    InstallTerminalHandlers();
    if (stdout_is_console) terminal->FindBackground();
  }
  StartConsole(terminal.get());
  return stdout_is_console;
}

ByteSink* StandardOutputSink() {
  if (!standard_output) standard_output = std::make_unique<FdSink>(1);
  return standard_output.get();
}

int FdSink::Write(std::string_view bytes) { return WriteAll(fd_, bytes.data(), bytes.size()); }

}  // namespace veq
