#include "console/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/cp437.h"

namespace veq {
namespace {

Console* console = nullptr;
ByteSink* sink = nullptr;
bool paging = false;
std::string pending;  // redirected output not yet handed to the stream

constexpr std::size_t kFlushSize = 1 << 16;

// A closed pipe (the reader is done: "veq | head") ends the run quietly,
// with the same exit code as any failed write.
[[noreturn]] void WriteFailed(int error) {
  if (error != EPIPE) std::fprintf(stderr, "veq: the report could not be written: %s\n", std::strerror(error));
  std::exit(error);
}

void Put(std::string_view bytes) {
  if (int error = console->Write(bytes, TextAttribute)) WriteFailed(error);
}

void Pause() {
  console->WaitKey();
  LineCount = 0;
}

// Paged: the pause comes once the cursor has moved down rows - 1 screen
// rows (line ends, and the wraps of long lines), in the middle of a
// statement where that is where the screen fills, so that no row scrolls
// away unseen. A window of one row pauses just before each row goes, so
// that the pause shows it.
void PutPaged(std::string_view bytes) {
  while (!bytes.empty()) {
    const int rows = console->Rows();
    const int wanted = rows > 1 ? rows - 1 - LineCount : 1;
    if (wanted <= 0) {  // the window was made smaller: it is full already
      Pause();
      continue;
    }
    const Console::RowMove move = console->FindRowMove(bytes, wanted);
    if (move.at == std::string_view::npos) {
      Put(bytes);
      if (rows > 1) LineCount += move.moved;
      return;
    }
    if (rows > 1) {
      Put(bytes.substr(0, move.after));
      Pause();
    } else {
      Put(bytes.substr(0, move.at));
      Pause();
      Put(bytes.substr(move.at, move.after - move.at));
    }
    bytes.remove_prefix(move.after);
  }
}

// One write statement: on the console its text reaches the screen and the
// paging rule is applied before it returns.
void Emit(std::string_view text) {
  if (OutputRedirected) {
    AppendOutput(pending, text);
    if (pending.size() >= kFlushSize) FlushReportOutput();
    return;
  }
  if (console == nullptr) return;
  std::string bytes;
  AppendConsoleOutput(bytes, text);
  if (paging)
    PutPaged(bytes);
  else
    Put(bytes);
}

void EmitPadded(std::string_view text, int width) {
  if (width > static_cast<int>(text.size())) {
    std::string padded(static_cast<std::size_t>(width) - text.size(), ' ');
    padded.append(text);
    Emit(padded);
  } else {
    Emit(text);
  }
}

}  // namespace

void StartConsole(Console* screen) {
  console = screen;
  sink = nullptr;
  OutputRedirected = false;
  paging = false;
  LineCount = 0;
  pending.clear();
  NormalAttribute = screen != nullptr ? screen->StartAttribute() : 7;
  TextAttribute = NormalAttribute;
}

void RedirectReportOutput(ByteSink* stream) {
  sink = stream;
  OutputRedirected = true;
  paging = false;
}

void StartPaging() {
  ClearScreen();
  paging = true;
  LineCount = 0;
}

void WriteText(std::string_view text, int width) { EmitPadded(text, width); }

void WriteInColour(std::string_view text, int colour) {
  SetTextColour(colour);
  Emit(text);
  SetTextColour(kLightGrey);
}

void WriteNumber(long value, int width) { EmitPadded(std::to_string(value), width); }

void WriteChar(char ch, int width) { EmitPadded(std::string_view(&ch, 1), width); }

void LineEnd() { Emit("\r\n"); }

void SetTextColour(int colour) {
  Attribute attr = TextAttribute & ~(kDefaultForeground | 0x0F);
  if (colour > 15) attr |= 0x80;
  TextAttribute = static_cast<Attribute>(attr | (colour & 15));
}

void ClearScreen() {
  if (OutputRedirected || console == nullptr) return;
  if (int error = console->Clear(TextAttribute)) WriteFailed(error);
}

void SetTextMode(TextMode mode) {
  if (console == nullptr) return;
  console->SetTextMode(mode);  // a refused mode leaves the old one in force
  TextAttribute = NormalAttribute;
  if (int error = console->Clear(TextAttribute)) WriteFailed(error);
}

int CursorColumn() {
  if (console == nullptr) return 1;
  return console->CursorColumn();
}

void FlushReportOutput() {
  if (pending.empty() || sink == nullptr) return;
  int error = sink->Write(pending);
  pending.clear();
  if (error != 0) WriteFailed(error);
}

void EndReportOutput() {
  FlushReportOutput();
  if (console != nullptr) console->Restore();
}

}  // namespace veq
