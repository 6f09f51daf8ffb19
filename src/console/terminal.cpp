#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/cp437.h"
#include "console/output.h"

namespace veq {
namespace {

// Text-mode colour numbers in ANSI order: text mode counts blue as 1 and red
// as 4, ANSI the other way round.
constexpr int kAnsiOfColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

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
  signal(sig, SIG_DFL);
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
}

// No colour codes where the user asks for none (NO_COLOR, any value) or the
// terminal cannot take them (TERM=dumb: no escape sequences at all).
bool TerminalIsDumb() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::strcmp(term, "dumb") == 0;
}
bool ColoursWanted() { return std::getenv("NO_COLOR") == nullptr && !TerminalIsDumb(); }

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

TerminalConsole::TerminalConsole(int out, bool utf8)
    : out_(out), utf8_(utf8), colours_(ColoursWanted()), escapes_(!TerminalIsDumb()) {
  keys_ = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (keys_ >= 0) {
    own_keys_ = true;
  } else if (isatty(0)) {
    keys_ = 0;
  }
  Rows();
  screen_fd = out_;
}

TerminalConsole::~TerminalConsole() {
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
  if (!colours_ || current_ == attribute) return;
  current_ = attribute;
  coloured = attribute != StartAttribute();
  out += "\x1b[0";
  if ((attribute & kDefaultForeground) == 0) {
    int fg = attribute & 15;
    out += ';';
    out += std::to_string((fg & 8 ? 90 : 30) + kAnsiOfColour[fg & 7]);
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
  const std::size_t start = out.size();
  out.append(text);
  // Outside UTF-8 the bytes 80h-9Fh are the terminal's 8-bit controls (CSI,
  // OSC, ...): one that reaches the screen raw (a character of the hex dump,
  // whose code page 437 glyph such a terminal cannot show) is shown as "."
  // instead, as the dump shows the bytes below 20h.
  if (!utf8_)
    std::replace_if(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                    [](char ch) { return Byte(ch) >= 0x80 && Byte(ch) <= 0x9F; }, '.');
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
  if (current_ < 0 || current_ == StartAttribute()) return 0;
  current_ = StartAttribute();
  coloured = 0;
  return Send(kResetAttributes);
}

// One byte from the keys, within the time when one is given.
bool TerminalConsole::ReadKeyByte(int timeout_ms) {
  if (timeout_ms >= 0) {
    pollfd p{keys_, POLLIN, 0};
    int ready;
    do ready = poll(&p, 1, timeout_ms);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
  }
  char byte;
  ssize_t n;
  do n = ::read(keys_, &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n != 1) return false;
  typed_ += byte;
  return true;
}

void TerminalConsole::WaitKey() {
  if (keys_ < 0) return;
  struct termios old {};
  if (tcgetattr(keys_, &old) != 0) return;
  struct termios raw = old;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  cooked_termios = old;
  raw_termios = raw;
  keys_fd = keys_;
  // The whole key: a function or cursor key sends a sequence, a letter
  // beyond ASCII several bytes, and each is one key press. Bytes are read
  // one at a time, so that the keys typed after it stay for the next pause.
  if (tcsetattr(keys_, TCSANOW, &raw) == 0 && (!typed_.empty() || ReadKeyByte(-1))) {
    std::size_t length;
    while ((length = KeyLength(typed_, utf8_)) == 0 && ReadKeyByte(kRestOfKeyMs)) {
    }
    typed_.erase(0, length == 0 ? typed_.size() : length);
  }
  keys_fd = -1;
  tcsetattr(keys_, TCSANOW, &old);
}

namespace {
std::unique_ptr<TerminalConsole> terminal;
std::unique_ptr<FdSink> standard_output;
}  // namespace

bool StartTerminalConsole() {
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a failed write
  Utf8Output = LocaleIsUtf8();
  const bool stdout_is_console = isatty(1) == 1;
  if (stdout_is_console) {
    terminal = std::make_unique<TerminalConsole>(1, Utf8Output);
  } else if (int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY); tty >= 0) {
    terminal = std::make_unique<TerminalConsole>(tty, Utf8Output);
  }
  if (terminal) InstallTerminalHandlers();
  StartConsole(terminal.get());
  return stdout_is_console;
}

ByteSink* StandardOutputSink() {
  if (!standard_output) standard_output = std::make_unique<FdSink>(1);
  return standard_output.get();
}

int FdSink::Write(std::string_view bytes) { return WriteAll(fd_, bytes.data(), bytes.size()); }

}  // namespace veq
