#include "common/cp437.h"

#include <algorithm>
#include <array>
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

std::string EscapeControls(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace veq
