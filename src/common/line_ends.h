// Line ends of the text files the program and its converter read (the
// device database, pci.ids, machine snapshots): LF, CR LF, or a CR on its
// own, as Unix, DOS and old Macintosh files end their lines. A line's text
// never holds a CR or an LF.
//
// The one scanner of line ends: FindLineEnd, and beneath it, for loops of
// their own that look at 16 bytes at a time, LineEndBits16.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veq {

inline bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

#if defined(__SSE2__)
// The CRs and LFs among the 16 bytes at data: bit i set for byte i.
inline unsigned LineEndBits16(const char* data) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')))));
}
#endif

// The offset of the first CR or LF at or after `from`, or `end` when there
// is none before it. Both bytes are looked for at once, 16 bytes at a time
// where the processor compares that many.
inline std::size_t FindLineEnd(const char* data, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
  for (; from < end && end - from >= 16; from += 16)
    if (const unsigned bits = LineEndBits16(data + from))
      return from + static_cast<std::size_t>(std::countr_zero(bits));
#endif
  for (; from < end; ++from)
    if (IsLineEndByte(data[from])) return from;
  return end;
}

// The offset after the line end at `at`, a CR or LF before `end`: a CR and
// the LF right after it are one line end.
inline std::size_t SkipLineEnd(const char* data, std::size_t at, std::size_t end) {
  return at + (data[at] == '\r' && at + 1 < end && data[at + 1] == '\n' ? 2 : 1);
}

// Takes the first line off *text: returns its text and removes it and its
// line end. *ended says whether it had a line end (the last line of a file
// need not).
inline std::string_view TakeLine(std::string_view* text, bool* ended) {
  const std::size_t end = FindLineEnd(text->data(), 0, text->size());
  std::string_view line = text->substr(0, end);
  *ended = end < text->size();
  text->remove_prefix(*ended ? SkipLineEnd(text->data(), end, text->size()) : end);
  return line;
}

}  // namespace veq
