/*
 * Turns register values, PCI addresses and raw bytes into fixed-width text. The upper-case hex
 * formatters all rest on HexDigit, which looks only at the low four bits, so they shift a value
 * and leave its higher bits in place. The dump functions share DumpCharacter, which puts a dot for
 * a byte that DumpShows rejects.
 */
#include "common/hex.h"

#include "common/cp437.h"

namespace veq {

char HexDigit(unsigned value) {
  value &= 15;
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

std::string HexNibble(unsigned value) { return std::string(1, HexDigit(value)); }

std::string HexByte(unsigned value) {
  return std::string{HexDigit(value >> 4), HexDigit(value)};
}

std::string HexWord(unsigned value) {
  return std::string{HexDigit(value >> 12), HexDigit(value >> 8), HexDigit(value >> 4),
                     HexDigit(value)};
}

std::string HexDword(std::uint32_t value) { return HexWord(value >> 16) + HexWord(value & 0xFFFF); }

namespace {

// The character column's character of a byte.
char DumpCharacter(std::uint8_t byte) { return DumpShows(byte) ? static_cast<char>(byte) : '.'; }

}  // namespace

std::string DumpCharacters(const std::uint8_t* bytes, std::size_t count) {
  std::string text(count, '.');
  for (std::size_t i = 0; i < count; ++i) text[i] = DumpCharacter(bytes[i]);
  return text;
}

// The row is made in place: blanks first, then the digits and characters
// written into them.
std::string HexDumpRow(unsigned offset, const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t kBytesAt = 8, kCharactersAt = kBytesAt + 16 * 3 + 3;
  // The character column starts at 8 + 48 + 3 = 59, so a row of 4 bytes is 63 long.
  std::string row(kCharactersAt + count, ' ');
  char* at = row.data();
  for (int i = 0; i < 4; ++i) at[2 + i] = HexDigit(offset >> (12 - 4 * i));
  for (std::size_t i = 0; i < count && i < 16; ++i) {
    at[kBytesAt + 3 * i] = HexDigit(bytes[i] >> 4);
    at[kBytesAt + 3 * i + 1] = HexDigit(bytes[i]);
  }
  for (std::size_t i = 0; i < count; ++i) at[kCharactersAt + i] = DumpCharacter(bytes[i]);
  return row;
}

std::string PciAddressText(unsigned bus, unsigned device, unsigned function) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // The masks keep the digit indexes below 16; bus 0, device 1Fh, function 3 gives "00:1f.3".
  bus &= 0xFF;
  device &= 0x1F;
  return {kDigits[bus >> 4], kDigits[bus & 15], ':', kDigits[device >> 4], kDigits[device & 15], '.',
          static_cast<char>('0' + (function & 7))};
}

char InterruptPinLetter(std::uint8_t pin) {
  if (pin == 0) return '-';
  // The cast wraps at 256: pin C0h makes 100h, kept as 0, which becomes "?" below.
  auto letter = static_cast<std::uint8_t>(0x40 + pin);
  return letter < 0x20 || letter == 0x7F ? '?' : static_cast<char>(letter);
}

}  // namespace veq
