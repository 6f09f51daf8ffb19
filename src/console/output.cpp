#include "console/output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace veq {
namespace {

Console* console = nullptr;
ByteSink* sink = nullptr;
bool paging = false;
std::string pending;  // redirected text not yet handed to the stream

constexpr std::size_t kFlushSize = 1 << 16;

[[noreturn]] void WriteFailed(int error) {
  std::fprintf(stderr, "veq: the report could not be written: %s\n", std::strerror(error));
  std::exit(error);
}

// One write statement: on the console its text reaches the screen and the
// paging rule is applied before it returns.
void Emit(std::string_view text) {
  if (OutputRedirected) {
    pending.append(text);
    if (pending.size() >= kFlushSize) FlushReportOutput();
    return;
  }
  if (console == nullptr) return;
  if (paging) LineCount += console->RowsAdvancedBy(text);
  if (int error = console->Write(text, TextAttribute)) WriteFailed(error);
  // A window of one row still pauses after every row, and so goes on.
  if (paging && LineCount >= std::max(console->Rows() - 1, 1)) {
    console->WaitKey();
    LineCount = 0;
  }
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
