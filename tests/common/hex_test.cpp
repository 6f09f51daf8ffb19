// The rows of a hex dump: the offset, the bytes, the padding of a short row
// and the character column, whose bytes below 20h show as dots.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/hex.h"

namespace veq {
namespace {

TEST(HexDumpRow, HoldsTheOffsetTheBytesAndTheirCharacters) {
  const std::uint8_t row[16] = {0x00, 0x1F, 0x20, 0x41, 0x7E, 0x7F, 0x80, 0xFF,
                                0x0A, 0x0D, 0x1A, 0x1B, 0x30, 0x61, 0xB3, 0xDB};
  EXPECT_EQ(HexDumpRow(0xF0, row, 16),
            "  00F0  00 1F 20 41 7E 7F 80 FF 0A 0D 1A 1B 30 61 B3 DB    .. A~\x7F\x80\xFF....0a\xB3\xDB");
  // A row of fewer bytes is padded with blanks to the width of sixteen.
  EXPECT_EQ(HexDumpRow(0x1234, row + 2, 6),
            "  1234  20 41 7E 7F 80 FF " + std::string(10 * 3 + 3, ' ') + " A~\x7F\x80\xFF");
  EXPECT_EQ(HexDumpRow(0, row, 0), std::string(2 + 4 + 2 + 16 * 3 + 3, ' ').replace(2, 4, "0000"));
}

}  // namespace
}  // namespace veq
