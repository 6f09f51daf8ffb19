#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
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
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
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

}  // namespace

bool LocaleWantsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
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
int TerminalConsole::RowsAdvancedBy(std::string_view text) {
  int rows = 0;
  int column = column_;
  for (char ch : text) {
    if (ch == '\r') {
      column = 0;
    } else if (ch == '\n') {
      ++rows;
    } else if (ch == '\b') {
      if (column > 0) --column;
    } else if (column >= columns_) {
      ++rows;
      column = 1;
    } else {
      ++column;
    }
  }
  return rows;
}

void TerminalConsole::SelectAttribute(std::string& out, Attribute attribute) {
  if (colour_unknown) {
    colour_unknown = 0;
    current_ = -1;
  }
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
  if (utf8_)
    AppendUtf8(out, text);
  else
    out.append(text);
  for (char ch : text) {
    if (ch == '\r') {
      column_ = 0;
    } else if (ch == '\n') {
    } else if (ch == '\b') {
      if (column_ > 0) --column_;
    } else if (column_ >= columns_) {
      column_ = 1;
    } else {
      ++column_;
    }
  }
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

void TerminalConsole::WaitKey() {
  if (second_key_half_) {
    second_key_half_ = false;
    return;
  }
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
  if (tcsetattr(keys_, TCSANOW, &raw) == 0) {
    unsigned char key[16];
    ssize_t n;
    do n = ::read(keys_, key, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1 && key[0] == 0x1b) {
      // A function, cursor or editing key arrives as a sequence; it counts as
      // two characters, and the second satisfies the next pause.
      struct termios briefly = raw;
      briefly.c_cc[VMIN] = 0;
      briefly.c_cc[VTIME] = 1;
      tcsetattr(keys_, TCSANOW, &briefly);
      if (::read(keys_, key, sizeof key) > 0) second_key_half_ = true;
    }
  }
  keys_fd = -1;
  tcsetattr(keys_, TCSANOW, &old);
}

namespace {
std::unique_ptr<TerminalConsole> terminal;
std::unique_ptr<FdSink> standard_output;
bool utf8_output = false;
}  // namespace

bool StartTerminalConsole() {
  signal(SIGPIPE, SIG_IGN);  // a closed pipe shows as a failed write
  utf8_output = LocaleWantsUtf8();
  const bool stdout_is_console = isatty(1) == 1;
  if (stdout_is_console) {
    terminal = std::make_unique<TerminalConsole>(1, utf8_output);
  } else if (int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC | O_NOCTTY); tty >= 0) {
    terminal = std::make_unique<TerminalConsole>(tty, utf8_output);
  }
  if (terminal) InstallTerminalHandlers();
  StartConsole(terminal.get());
  return stdout_is_console;
}

void RedirectToStandardOutput() {
  standard_output = std::make_unique<FdSink>(1, utf8_output);
  RedirectReportOutput(standard_output.get());
}

int FdSink::Write(std::string_view bytes) {
  if (!utf8_) return WriteAll(fd_, bytes.data(), bytes.size());
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  AppendUtf8(out, bytes);
  return WriteAll(fd_, out.data(), out.size());
}

}  // namespace veq
