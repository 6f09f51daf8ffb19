#include "common/cp437.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstring>
#include <utility>

namespace veq {
namespace {

constexpr std::array<char16_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

constexpr char32_t kHouse = 0x2302;

// (code point, byte) pairs of the upper half, sorted by code point.
const std::array<std::pair<char16_t, unsigned char>, 128>& ReverseTable() {
  static const auto table = [] {
    std::array<std::pair<char16_t, unsigned char>, 128> t{};
    for (unsigned i = 0; i < 128; ++i) t[i] = {kUpperHalf[i], static_cast<unsigned char>(0x80 + i)};
    std::sort(t.begin(), t.end());
    return t;
  }();
  return table;
}

void AppendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char32_t Cp437ToUnicode(unsigned char byte) {
  if (byte < 0x7F) return byte;
  if (byte == 0x7F) return kHouse;
  return kUpperHalf[byte - 0x80];
}

unsigned char UnicodeToCp437(char32_t code) {
  if (code > 0 && code < 0x7F) return static_cast<unsigned char>(code);
  if (code == kHouse) return 0x7F;
  if (code > 0xFFFF) return 0;
  const auto& table = ReverseTable();
  auto it = std::lower_bound(table.begin(), table.end(), std::pair<char16_t, unsigned char>{static_cast<char16_t>(code), 0});
  return it != table.end() && it->first == code ? it->second : 0;
}

void AppendUtf8(std::string& out, std::string_view cp437) {
  out.reserve(out.size() + cp437.size());
  std::size_t i = 0;
  while (i < cp437.size()) {
    // A run of characters that UTF-8 spells as they are goes out whole.
    std::size_t run = i;
    while (run < cp437.size() && static_cast<unsigned char>(cp437[run]) < 0x7F) ++run;
    out.append(cp437.data() + i, run - i);
    if (run == cp437.size()) break;
    AppendCodePoint(out, Cp437ToUnicode(static_cast<unsigned char>(cp437[run])));
    i = run + 1;
  }
}

bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  bool utf8 = codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  std::setlocale(LC_CTYPE, "C");
  return utf8;
}

namespace {

constexpr char kGivenStart = '\x0E';  // SO
constexpr char kGivenEnd = '\x0F';    // SI

void AppendEscaped(std::string& out, unsigned char byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

bool IsC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// The length of the well-formed UTF-8 character at the start of the text
// (shortest form, no surrogates, at most U+10FFFF), or 0.
std::size_t Utf8CharacterLength(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) {
    length = 2;
  } else if (lead < 0xF0) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF5) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::string EscapeControls(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto b = static_cast<unsigned char>(c);
    if (IsC0OrDelete(b) || (!Utf8Output && b >= 0x80 && b < 0xA0))
      AppendEscaped(out, b);
    else
      out += c;
  }
  return out;
}

std::string EscapeGivenText(std::string_view text) {
  if (!Utf8Output) return EscapeControls(text);
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = Utf8CharacterLength(text);
    auto lead = static_cast<unsigned char>(text[0]);
    // U+0080-U+009F are C2 80 to C2 9F.
    bool c1 = lead == 0xC2 && length == 2 && static_cast<unsigned char>(text[1]) < 0xA0;
    if (length == 0 || IsC0OrDelete(lead) || c1) {
      length = std::max<std::size_t>(length, 1);
      for (std::size_t i = 0; i < length; ++i) AppendEscaped(out, static_cast<unsigned char>(text[i]));
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string GivenText(std::string_view text) {
  std::string out(1, kGivenStart);
  out += EscapeGivenText(text);
  out += kGivenEnd;
  return out;
}

void AppendOutput(std::string& out, std::string_view text) {
  while (!text.empty()) {
    std::size_t start = text.find(kGivenStart);
    std::string_view cp437 = text.substr(0, start);
    if (Utf8Output)
      AppendUtf8(out, cp437);
    else
      out.append(cp437);
    if (start == std::string_view::npos) return;
    text.remove_prefix(start + 1);
    std::size_t end = text.find(kGivenEnd);
    out.append(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace veq
