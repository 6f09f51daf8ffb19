#include "console/output.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cp437.h"

namespace veq {
namespace {

Console* console = nullptr;
ByteSink* sink = nullptr;
bool paging = false;

// Redirected output not yet handed to the stream: the report's bytes are
// copied here as they come and written in pieces of this size. The room
// after it is never written; the check below reads into it.
constexpr std::size_t kFlushSize = 1 << 16;
constexpr std::size_t kCheckWidth = 16;
char pending[kFlushSize + kCheckWidth];
std::size_t pending_size = 0;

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

#if defined(__SSE2__)
// The bytes among the sixteen at p that cannot go out as they stand (see
// below), bit i for byte i: the SO mark and, where the output is UTF-8,
// those from 7Fh on, whose top bit adding 1 without carry sets.
inline unsigned Stops(const char* p) {
  alignas(16) static constexpr std::uint8_t kTops[2][16] = {
      {}, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}};
  const __m128i top = _mm_load_si128(reinterpret_cast<const __m128i*>(kTops[Utf8Output ? 1 : 0]));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x0E)), _mm_and_si128(_mm_adds_epu8(v, _mm_set1_epi8(1)), top))));
}
#endif

// Whether the n bytes at p, which stand in `pending`, go out as they stand:
// none is the mark that starts text the user gave (SO) and, where the output
// is UTF-8, none is a character of code page 437 that UTF-8 spells in other
// bytes (7Fh and above). Nearly every piece of the report is such; the
// others take AppendOutput's way. Sixteen bytes at a time where the
// processor compares that many at once (the loads may reach into the room
// after `pending`; what they find past the n bytes is not looked at).
inline bool StandsAsItIs(const char* p, std::size_t n) {
#if defined(__SSE2__)
  for (std::size_t i = 0;; i += kCheckWidth) {
    const unsigned stops = Stops(p + i);
    if (n - i <= kCheckWidth) return (stops << (32 - (n - i))) == 0;
    if (stops != 0) return false;
  }
#else
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b == 0x0E || (Utf8Output && b >= 0x7F)) return false;
  }
  return true;
#endif
}

// The same for a piece of 1 to 16 bytes.
inline bool ShortStandsAsItIs(const char* p, std::size_t n) {
#if defined(__SSE2__)
  return (Stops(p) << (32 - n)) == 0;
#else
  return StandsAsItIs(p, n);
#endif
}

// Copies a piece of 1 to 16 bytes to `to`, which has room for 16 bytes
// past them (in `pending`), in at most two moves of eight, four or one
// byte each way.
inline void CopyShortPiece(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + n - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + n - 8, &tail, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + n - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + n - 4, &tail, 4);
  } else {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// Bytes that leave the program as they are, added to the redirected output.
void AddPending(std::string_view bytes) {
  while (!bytes.empty()) {
    if (pending_size == kFlushSize) FlushReportOutput();
    const std::size_t n = std::min(bytes.size(), kFlushSize - pending_size);
    std::memcpy(pending + pending_size, bytes.data(), n);
    pending_size += n;
    bytes.remove_prefix(n);
  }
}

// Report text that needs converting, or more room than is left.
[[gnu::noinline]] void EmitConverted(std::string_view text) {
  std::string converted;
  AppendOutput(converted, text);
  AddPending(converted);
}

// Report text of more than 16 bytes, or that needs converting or more
// room than is left.
[[gnu::noinline]] void EmitLonger(std::string_view text) {
  const std::size_t n = text.size();
  if (n <= kFlushSize - pending_size) {
    char* at = pending + pending_size;
    std::memcpy(at, text.data(), n);
    if (StandsAsItIs(at, n)) {
      pending_size += n;
      return;
    }
  }
  EmitConverted(text);
}

// Report text added to the redirected output: copied in place and kept
// where it goes out as it stands, converted otherwise. Short pieces, most
// of the report's, are copied here without a call.
inline void EmitRedirected(std::string_view text) {
  const std::size_t n = text.size();
  if (n - 1 < 16 && n <= kFlushSize - pending_size) {
    char* at = pending + pending_size;
    CopyShortPiece(at, text.data(), n);
    if (ShortStandsAsItIs(at, n)) {
      pending_size += n;
      return;
    }
    EmitConverted(text);
  } else if (n != 0) {
    EmitLonger(text);
  }
}

// One write statement: on the console its text reaches the screen and the
// paging rule is applied before it returns.
[[gnu::noinline]] void EmitToConsole(std::string_view text) {
  if (console == nullptr) return;
  std::string bytes;
  AppendConsoleOutput(bytes, text);
  if (paging)
    PutPaged(bytes);
  else
    Put(bytes);
}

inline void Emit(std::string_view text) {
  if (OutputRedirected)
    EmitRedirected(text);
  else
    EmitToConsole(text);
}

// The text right-aligned in width columns: as one statement, the blanks
// first.
[[gnu::noinline]] void EmitPaddedText(std::string_view text, std::size_t blanks) {
  if (OutputRedirected && blanks <= kFlushSize - pending_size) {
    // The blanks in place, then the text: the same bytes.
    std::memset(pending + pending_size, ' ', blanks);
    pending_size += blanks;
    EmitRedirected(text);
    return;
  }
  std::string padded(blanks, ' ');
  padded.append(text);
  Emit(padded);
}

inline void EmitPadded(std::string_view text, int width) {
  if (width > static_cast<int>(text.size()))
    EmitPaddedText(text, static_cast<std::size_t>(width) - text.size());
  else
    Emit(text);
}

}  // namespace

void StartConsole(Console* screen) {
  console = screen;
  sink = nullptr;
  OutputRedirected = false;
  paging = false;
  LineCount = 0;
  pending_size = 0;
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

void WriteNumber(long value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  EmitPadded(std::string_view(digits, static_cast<std::size_t>(end - digits)), width);
}

void WriteChar(char ch, int width) { EmitPadded(std::string_view(&ch, 1), width); }

void LineEnd() {
  if (OutputRedirected && kFlushSize - pending_size >= 2) {
    pending[pending_size] = '\r';
    pending[pending_size + 1] = '\n';
    pending_size += 2;
    return;
  }
  Emit("\r\n");
}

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
  if (pending_size == 0 || sink == nullptr) return;
  const int error = sink->Write(std::string_view(pending, pending_size));
  pending_size = 0;
  if (error != 0) WriteFailed(error);
}

void EndReportOutput() {
  FlushReportOutput();
  if (console != nullptr) console->Restore();
}

}  // namespace veq
