/*
 * Runs the check of the ROM's PCI IRQ routing table over images built in memory and compares what
 * it prints. In Check, a callback edits a zeroed image, the image is copied over the global
 * BiosImage, and the printed text comes back from a recording console. Report composes the whole
 * text expected of a good table. BiosImage keeps the image after Check returns and ChecksumOf
 * reads it there, so ChecksumOf has to come after Check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "access/bios_image.h"
#include "support/bios_builder.h"
#include "support/recording_console.h"
#include "sysreport/rom_table.h"
#include "support/run_state.h"

namespace veq {
namespace {

using testing::Image;

const std::string kHeading = "ROM PCI IRQ routing table Windows 9x Compatibility Tests....\r\n";

std::string Check(const std::function<void(Image&)>& build) {
  Image image{};
  build(image);
  std::copy(image.begin(), image.end(), BiosImage.begin());
  testing::RecordingConsole console;
  StartConsole(&console);
  CheckRomRoutingTable();
  return console.text();
}

// irqs brings its own trailing space, as in "9,10,11 ". ok picks the closing line alone; the
// verdicts on version, size and checksum come inside their arguments.
std::string Report(const char* at, const char* version, const char* size, const char* checksum,
                   const char* irqs, bool ok) {
  return kHeading + " ROM IRQ routing table found at F000h:" + at + "h\r\n Table Version " + version + "\r\n" +
         " Table size " + size + "\r\n Table Checksum " + checksum + "\r\n IRQ's dedicated to PCI : " + irqs +
         "\r\n" + (ok ? " The ROM PCI IRQ routing table appears to be OK." : " The ROM PCI IRQ routing table appears to be faulty!!") +
         "\r\n";
}

std::string ChecksumOf(std::uint32_t at) { return std::string(1, "0123456789ABCDEF"[BiosImage[at + 0x1F] >> 4]) + "0123456789ABCDEF"[BiosImage[at + 0x1F] & 15]; }

class RomRoutingTable : public testing::RunStateTest {};

TEST_F(RomRoutingTable, NotFound) {
  std::string none = kHeading + "No ROM PCI IRQ routing table found!!!\r\n";
  EXPECT_EQ(Check([](Image&) {}), none);
  EXPECT_EQ(Check([](Image& i) { testing::PlacePir(i, 0x1008, 1, 0, 48, 0); }), none) << "off a 16-byte boundary";
  EXPECT_EQ(Check([](Image& i) { testing::PutBytes(i, 0xFFF0, "$PIR"); }), none) << "FFF0h is not examined";
}

TEST_F(RomRoutingTable, GoodTableAtZero) {
  // Bits 9, 10 and 11 make up 0E00h, hence the list "9,10,11 " below.
  std::string out = Check([](Image& i) { testing::PlacePir(i, 0, 1, 0, 48, 0x0E00); });
  EXPECT_EQ(out, Report("0000", "1.0 - OK", "48 bytes - OK", (ChecksumOf(0) + "h - OK").c_str(), "9,10,11 ", true));
}

TEST_F(RomRoutingTable, OnlyTheFirstOfTwoTablesIsTested) {
  // The first table has the invalid version 1.1, the later one a valid 1.0: a search that went on
  // to a better table would name 3000h.
  std::string out = Check([](Image& i) {
    testing::PlacePir(i, 0x2000, 1, 1, 48, 0);
    testing::PlacePir(i, 0x3000, 1, 0, 48, 0);
  });
  EXPECT_NE(out.find("F000h:2000h"), std::string::npos);
  EXPECT_NE(out.find(" Table Version 1.1 - Invalid Version!\r\n"), std::string::npos);
  EXPECT_NE(out.find("faulty!!"), std::string::npos);
}

struct SizeCase {
  std::uint16_t size;
  const char* verdict;
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << "table size " << c.size; }
};

class RomTableSize : public testing::RunStateTestWithParam<SizeCase> {};

TEST_P(RomTableSize, IsTested) {
  std::string out = Check([&](Image& i) { testing::PlacePir(i, 0x100, 1, 0, GetParam().size, 0); });
  EXPECT_NE(out.find(" Table size " + std::to_string(GetParam().size) + " bytes - " + GetParam().verdict + "\r\n"),
            std::string::npos)
      << out;
}

// A header takes 32 bytes and a slot entry 16: 32 has no entry, 40 half of one, 48 exactly one.
INSTANTIATE_TEST_SUITE_P(Cases, RomTableSize,
                         ::testing::Values(SizeCase{32, "Invalid Size!"}, SizeCase{40, "Invalid Size!"},
                                           SizeCase{48, "OK"}, SizeCase{0, "Invalid Size!"}),
                         [](const auto& test) { return "Size" + std::to_string(test.param.size); });

TEST_F(RomRoutingTable, SizeZeroSumsNothing) {
  // 11Fh is the checksum byte (100h + 1Fh), set after PlacePir so that its value stands. A sum
  // over no bytes is zero whatever that byte holds, so the line says OK though the size is
  // invalid.
  std::string out = Check([](Image& i) { testing::PlacePir(i, 0x100, 1, 0, 0, 0); i[0x11F] = 0x5A; });
  EXPECT_NE(out.find(" Table Checksum 5Ah - OK\r\n"), std::string::npos) << out;
}

TEST_F(RomRoutingTable, SizeAndChecksumBothFail) {
  // The true spoils the checksum. Both verdicts must then appear: a bad size does not cut the
  // report short.
  std::string out = Check([](Image& i) { testing::PlacePir(i, 0x100, 1, 0, 40, 0, true); });
  EXPECT_NE(out.find("bytes - Invalid Size!\r\n Table Checksum "), std::string::npos) << out;
  EXPECT_NE(out.find("h - Failed!\r\n IRQ's dedicated to PCI : None\r\n The ROM PCI IRQ routing table appears to be faulty!!"),
            std::string::npos)
      << out;
}

// A declared size passing the end of the image: the bytes are not there,
// and the checksum counts as failed even when what is there adds up.
TEST_F(RomRoutingTable, SizePastTheEndFailsTheChecksum) {
  // FFE0h + 64 is 10020h, 32 bytes past the end. 64 is itself a valid size, so the checksum is
  // what fails.
  std::string out = Check([](Image& i) { testing::PlacePir(i, 0xFFE0, 1, 0, 64, 0); });
  EXPECT_NE(out.find(" Table size 64 bytes - OK\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("h - Failed!\r\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace veq
