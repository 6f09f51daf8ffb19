// Line ends of the text files the program and its converter read (the
// device database, pci.ids): LF, CR LF, or a CR on its own, as Unix, DOS
// and old Macintosh files end their lines. A line's text never holds a CR
// or an LF.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace veq {

inline bool IsLineEndByte(char c) { return c == '\n' || c == '\r'; }

// The offset of the first CR or LF at or after `from`, or `end` when there
// is none before it. Searched a window at a time, so that no search for one
// of the two bytes runs on to the end of a file that holds only the other.
inline std::size_t FindLineEnd(const char* data, std::size_t from, std::size_t end) {
  constexpr std::size_t kWindow = 256;
  while (from < end) {
    const std::size_t size = std::min(end - from, kWindow);
    const char* window = data + from;
    const void* lf = std::memchr(window, '\n', size);
    const std::size_t before_lf = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - window) : size;
    const void* cr = std::memchr(window, '\r', before_lf);
    if (cr != nullptr) return from + static_cast<std::size_t>(static_cast<const char*>(cr) - window);
    if (lf != nullptr) return from + before_lf;
    from += size;
  }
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
