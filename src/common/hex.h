// Hexadecimal formatting of register values: upper case, fixed width,
// leading zeros kept, no prefix and no suffix.
#pragma once

#include <cstdint>
#include <string>

namespace veq {

// The character of a value 0..15: "0".."9", then "A".."F".
char HexDigit(unsigned value);

// The value of a hex digit of either case, -1 for any other character.
namespace detail {
struct HexDigitValues {
  signed char value[256];
  constexpr HexDigitValues() : value() {
    for (int c = 0; c < 256; ++c)
      value[c] = static_cast<signed char>(c >= '0' && c <= '9'   ? c - '0'
                                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                 : -1);
  }
};
inline constexpr HexDigitValues kHexDigitValues;
}  // namespace detail
inline int HexValue(char c) { return detail::kHexDigitValues.value[static_cast<unsigned char>(c)]; }
// One character for the low four bits of a byte.
std::string HexNibble(unsigned value);
// Two characters, high four bits first.
std::string HexByte(unsigned value);
// Four characters of a value 0..FFFFh, most significant first.
std::string HexWord(unsigned value);
// Eight characters: HexWord of the high half, then of the low half.
std::string HexDword(std::uint32_t value);
// One row of a hex dump: two spaces, the offset as HexWord, two spaces, up to
// 16 bytes as HexByte and a space each (a row of fewer bytes padded with
// blanks to the width of 16), three spaces, the character column.
std::string HexDumpRow(unsigned offset, const std::uint8_t* bytes, std::size_t count);
// A function's address as lspci and the kernel write it, "bb:dd.f": the bus
// and the device in two lower-case hex digits each.
std::string PciAddressText(unsigned bus, unsigned device, unsigned function);
// The letter of an interrupt pin register: "-" for 0 (no pin), "A".."D"
// for 1..4, the character 40h + pin beyond; "?" where that character would
// be a control character (pins 3Fh and C0h-DFh), which must never reach a
// terminal or an installer record.
char InterruptPinLetter(std::uint8_t pin);
// The character column of a hex dump: "." for a byte below 20h, every other
// byte as the character it is (but on a console outside UTF-8 "." for those
// its character set lacks: DumpShows).
std::string DumpCharacters(const std::uint8_t* bytes, std::size_t count);

}  // namespace veq
