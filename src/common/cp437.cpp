#include "common/cp437.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The locale name the C library takes for LC_CTYPE from the environment.
const char* LocaleName() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "";
}

// "UTF-8", "utf8", "UTF_8" alike: letters and digits only, any case.
bool NamesUtf8(std::string_view codeset) {
  static constexpr std::string_view kUtf8 = "utf8";
  std::size_t matched = 0;
  for (char c : codeset) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c < 'a' || c > 'z') && (c < '0' || c > '9')) continue;
    if (matched == kUtf8.size() || c != kUtf8[matched]) return false;
    ++matched;
  }
  return matched == kUtf8.size();
}

}  // namespace

bool IsUtf8Codeset(std::string_view codeset) { return NamesUtf8(codeset); }

namespace {

// The codeset part of a locale name ("language_TERRITORY.codeset@modifier").
std::string_view NamedCodeset(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view named = name.substr(dot + 1);
  return named.substr(0, named.find('@'));
}

}  // namespace

std::string LocaleCodeset() {
  // The names whose character set is known without loading the locale,
  // which costs more than the rest of the program's start (its files read
  // and mapped): the C locale's, and UTF-8 where the name says so.
  const std::string_view name = LocaleName();
  if (name.empty() || name == "C" || name == "POSIX") return "ANSI_X3.4-1968";
  if (NamesUtf8(NamedCodeset(name))) return "UTF-8";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* langinfo = nl_langinfo(CODESET);
    codeset = langinfo != nullptr ? langinfo : "";
  } else {
    // Not installed: the C locale's.
    codeset = nl_langinfo(CODESET);
  }
  std::setlocale(LC_CTYPE, "C");
  return codeset;
}

bool LocaleIsUtf8() { return IsUtf8Codeset(LocaleCodeset()); }

namespace detail {
std::array<bool, 256> dump_shows = [] {
  std::array<bool, 256> shows{};
  for (unsigned b = 0x20; b < 256; ++b) shows[b] = true;
  return shows;
}();
}  // namespace detail

namespace {

// The conversion for a console outside UTF-8 (StartLocaleConversion): made
// for each character when it is first shown, so that a run showing few
// (the screen banner of a redirected report) pays for those alone.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);
struct LocaleConversion {
  bool started = false;
  std::string codeset;
  bool opened = false;  // the descriptors below
  iconv_t exact = kNoIconv, translit = kNoIconv;
  bool single_byte = true;
  std::array<bool, 128> known{};
  std::array<std::string, 128> text;  // of 80h..FFh, where known
};
LocaleConversion conversion;
bool conversion_of_report = false;  // ConvertReportForConsole

void OpenConversion() {
  conversion.opened = true;
  conversion.exact = iconv_open(conversion.codeset.c_str(), "CP437");
  conversion.translit = iconv_open((conversion.codeset + "//TRANSLIT").c_str(), "CP437");
  std::setlocale(LC_CTYPE, "");
  conversion.single_byte = MB_CUR_MAX == 1;
  std::setlocale(LC_CTYPE, "C");
}

void CloseConversion() {
  if (conversion.exact != kNoIconv) iconv_close(conversion.exact);
  if (conversion.translit != kNoIconv) iconv_close(conversion.translit);
  conversion = {};
}

// One character through iconv: its bytes, or empty where iconv has none.
std::string ConvertOne(iconv_t cd, unsigned char byte) {
  if (cd == kNoIconv) return "";
  char in = static_cast<char>(byte);
  char out[32];
  char* in_at = &in;
  char* out_at = out;
  std::size_t in_left = 1, out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &out_at, &out_left) == static_cast<std::size_t>(-1))
    return "";
  return std::string(out, static_cast<std::size_t>(out_at - out));
}

// Bytes a terminal shows as characters: no control character (C0, DEL, and
// in a single-byte set the C1 controls 80h-9Fh).
bool Printable(std::string_view bytes, bool single_byte) {
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (single_byte && b >= 0x80 && b < 0xA0)) return false;
  }
  return !bytes.empty();
}

// The console's text of a character from 80h.
const std::string& ConvertedText(unsigned char byte) {
  const unsigned i = byte - 0x80u;
  if (conversion.known[i]) return conversion.text[i];
  if (!conversion.opened) OpenConversion();
  conversion.known[i] = true;
  conversion.text[i] = "?";
  // Transliteration follows the rules of the locale in use: the user's own
  // first; then C.UTF-8's, which has a plain letter for each accented one
  // ("u" for u umlaut) and "2" for the superscript; then the C locale's,
  // which has Latin letters for the Greek ones. (The program's own locale
  // is "C" again after.)
  for (const char* rules : {"", "C.UTF-8", "C"}) {
    if (std::setlocale(LC_CTYPE, rules) == nullptr) continue;
    std::string text = ConvertOne(conversion.translit, byte);
    if (text != "?" && Printable(text, conversion.single_byte)) {
      conversion.text[i] = std::move(text);
      break;
    }
  }
  std::setlocale(LC_CTYPE, "C");
  return conversion.text[i];
}

}  // namespace

void StartLocaleConversion(const std::string& codeset) {
  CloseConversion();
  conversion.started = true;
  conversion.codeset = codeset;
}

void StopLocaleConversion() {
  CloseConversion();
  conversion_of_report = false;
  for (unsigned b = 0x7F; b < 256; ++b) detail::dump_shows[b] = true;
}

void ConvertReportForConsole() {
  if (!conversion.started) return;
  if (!conversion.opened) OpenConversion();
  conversion_of_report = true;
  detail::dump_shows[0x7F] = false;
  for (unsigned i = 0; i < 128; ++i) {
    const std::string itself = ConvertOne(conversion.exact, static_cast<unsigned char>(0x80 + i));
    detail::dump_shows[0x80 + i] = itself.size() == 1 && Printable(itself, conversion.single_byte);
  }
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

namespace {

// Where the bytes go out as they are, 80h-9Fh would be 8-bit controls.
bool RawOutput() { return !Utf8Output && !conversion_of_report; }

bool Escaped(unsigned char byte, bool raw) { return IsC0OrDelete(byte) || (raw && byte >= 0x80 && byte < 0xA0); }

}  // namespace

bool EscapesAny(std::string_view cp437) {
  const bool raw = RawOutput();
  const char* p = cp437.data();
  const std::size_t n = cp437.size();
#if defined(__SSE2__)
  // Sixteen bytes at a time, the last sixteen overlapping those before.
  if (n >= 16) {
    const __m128i c0_top = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F), c1_bits = _mm_set1_epi8(static_cast<char>(0xE0));
    const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80)), c1_counts = _mm_set1_epi8(raw ? static_cast<char>(0xFF) : 0);
    auto escapes = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
      const __m128i control = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, c0_top), v), _mm_cmpeq_epi8(v, del));
      const __m128i eight_bit = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, c1_bits), c1), c1_counts);
      return _mm_movemask_epi8(_mm_or_si128(control, eight_bit)) != 0;
    };
    for (std::size_t at = 0; n - at > 16; at += 16)
      if (escapes(at)) return true;
    return escapes(n - 16);
  }
#endif
  for (std::size_t i = 0; i < n; ++i)
    if (Escaped(static_cast<unsigned char>(p[i]), raw)) return true;
  return false;
}

std::string EscapeControls(std::string_view cp437) {
  if (!EscapesAny(cp437)) return std::string(cp437);
  std::string out;
  out.reserve(cp437.size());
  const bool raw = RawOutput();
  for (char c : cp437) {
    auto b = static_cast<unsigned char>(c);
    if (Escaped(b, raw))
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

namespace {

void AppendConverted(std::string& out, std::string_view cp437) {
  std::size_t i = 0;
  while (i < cp437.size()) {
    std::size_t run = i;
    while (run < cp437.size() && static_cast<unsigned char>(cp437[run]) < 0x7F) ++run;
    out.append(cp437.data() + i, run - i);
    if (run == cp437.size()) break;
    const auto byte = static_cast<unsigned char>(cp437[run]);
    out += byte == 0x7F ? std::string_view("?") : std::string_view(ConvertedText(byte));
    i = run + 1;
  }
}

}  // namespace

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

void AppendConsoleOutput(std::string& out, std::string_view text) {
  if (Utf8Output || !conversion.started) {
    AppendOutput(out, text);
    return;
  }
  while (!text.empty()) {
    std::size_t start = text.find(kGivenStart);
    AppendConverted(out, text.substr(0, start));
    if (start == std::string_view::npos) return;
    text.remove_prefix(start + 1);
    std::size_t end = text.find(kGivenEnd);
    out.append(text.substr(0, end));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace veq
