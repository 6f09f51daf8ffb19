#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

#include <memory>

#include "common/cp437.h"
#include "console/output.h"

namespace veq {
namespace {

// Text-mode colour numbers in ANSI order: text mode counts blue as 1 and red
// as 4, ANSI the other way round.
constexpr int kAnsiOfColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The terminal settings to put back if the program is interrupted during a
// pause, while echo is off.
struct termios saved_termios;
volatile sig_atomic_t saved_fd = -1;

void RestoreTerminalAndDie(int sig) {
  if (saved_fd >= 0) tcsetattr(saved_fd, TCSANOW, &saved_termios);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool LocaleWantsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

TerminalConsole::TerminalConsole(int out, bool utf8) : out_(out), utf8_(utf8) {
  keys_ = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
  if (keys_ >= 0) {
    own_keys_ = true;
  } else if (isatty(0)) {
    keys_ = 0;
  }
  Rows();
}

TerminalConsole::~TerminalConsole() {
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

void TerminalConsole::SelectAttribute(std::string& out, Attribute attribute) {
  if (current_ == attribute) return;
  current_ = attribute;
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
    } else if (++column_ >= columns_) {
      column_ = 0;
    }
  }
  return Send(out);
}

int TerminalConsole::Clear(Attribute attribute) {
  std::string out;
  SelectAttribute(out, attribute);
  out += "\x1b[H\x1b[2J";
  column_ = 0;
  return Send(out);
}

int TerminalConsole::Restore() {
  if (current_ < 0 || current_ == StartAttribute()) return 0;
  current_ = StartAttribute();
  return Send("\x1b[0m");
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
  saved_termios = old;
  saved_fd = keys_;
  struct sigaction restore {}, old_int {}, old_term {}, old_quit {}, old_hup {};
  restore.sa_handler = RestoreTerminalAndDie;
  sigaction(SIGINT, &restore, &old_int);
  sigaction(SIGTERM, &restore, &old_term);
  sigaction(SIGQUIT, &restore, &old_quit);
  sigaction(SIGHUP, &restore, &old_hup);
  if (tcsetattr(keys_, TCSANOW, &raw) == 0) {
    unsigned char key[16];
    ssize_t n;
    do n = ::read(keys_, key, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1 && key[0] == 0x1b) {
      // A function, cursor or editing key arrives as a sequence; it counts as
      // two characters, and the second satisfies the next pause.
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 1;
      tcsetattr(keys_, TCSANOW, &raw);
      if (::read(keys_, key, sizeof key) > 0) second_key_half_ = true;
    }
    tcsetattr(keys_, TCSANOW, &old);
  }
  saved_fd = -1;
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGTERM, &old_term, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  sigaction(SIGHUP, &old_hup, nullptr);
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
  } else if (int tty = ::open("/dev/tty", O_WRONLY | O_CLOEXEC); tty >= 0) {
    terminal = std::make_unique<TerminalConsole>(tty, utf8_output);
  }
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
