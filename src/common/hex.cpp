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

std::string DumpCharacters(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += DumpShows(bytes[i]) ? static_cast<char>(bytes[i]) : '.';
  return text;
}

std::string HexDumpRow(unsigned offset, const std::uint8_t* bytes, std::size_t count) {
  std::string row = "  " + HexWord(offset) + "  ";
  for (std::size_t i = 0; i < 16; ++i) row += i < count ? HexByte(bytes[i]) + " " : std::string("   ");
  return row + "   " + DumpCharacters(bytes, count);
}

char InterruptPinLetter(std::uint8_t pin) {
  if (pin == 0) return '-';
  auto letter = static_cast<std::uint8_t>(0x40 + pin);
  return letter < 0x20 || letter == 0x7F ? '?' : static_cast<char>(letter);
}

}  // namespace veq
