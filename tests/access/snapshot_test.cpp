#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "access/acpi/acpi_routing.h"
#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/config_write.h"
#include "access/direct.h"
#include "access/slot_routing.h"
#include "access/snapshot/snapshot.h"
#include "support/test_backend.h"
#include "common/hex.h"
#include "support/case_name.h"
#include "support/temp_dir.h"
#include "support/run_state.h"

namespace veq {
namespace {

const char* kBridgeAndNic =
    "00:00.0 Host bridge\n"
    "00: 86 80 37 12 06 00 80 02 02 00 00 06 00 00 00 00\n"
    "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "00:03.0 Ethernet controller\n"
    "00: ec 10 39 81 07 00 00 00 20 00 00 02 00 00 00 00\n"
    "10: 01 c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "20: 00 00 00 00 00 00 00 00 00 00 00 00 f4 1a 00 11\n"
    "30: 00 00 00 00 00 00 00 00 00 00 00 00 0b 01 00 00\n"
    "veq-rom 00:03.0 256K\n"
    "veq-pcibios 2.10 01 0\n";

// A snapshot of two functions, loaded as the machine; the service path is
// the one in use unless a test chooses the ports, and is left so after it.
class LoadedSnapshot : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    std::string error;
    ASSERT_TRUE(testing::UseSnapshot(files_.Write("machine.snap", kBridgeAndNic), &error)) << error;
  }
  testing::TempDir files_;
};

TEST_F(LoadedSnapshot, ReadsBytesAndAnswersAllOnesForAbsentFunctions) {
  SelectFunction(3, 0, 0);
  EXPECT_EQ(ReadConfigWord(0), 0x10EC);
  SelectFunction(4, 0, 0);
  EXPECT_EQ(ReadConfigWord(0), 0xFFFF);
  EXPECT_TRUE(QueryPciBios());
  EXPECT_EQ(PciBiosMajor, 2);
  EXPECT_EQ(PciBiosMinor, 0x10);
}

TEST_F(LoadedSnapshot, BytesTheDumpDoesNotHoldAreUnreadable) {
  SelectFunction(0, 0, 0);
  EXPECT_TRUE(ConfigReadable(0x3F));
  EXPECT_FALSE(ConfigReadable(0x40));
}

TEST_F(LoadedSnapshot, RomRegisterAnswersTheSizingWriteAndTakesTheKeptValueBack) {
  WriteConfigDword(3, 0, 0, 0x30, 0xFFFF, 0xFFFE);
  SelectFunction(3, 0, 0);
  EXPECT_EQ(ReadConfigDword(0x30), 0xFFFC0000u);
  WriteConfigDword(3, 0, 0, 0x30, 0, 0);
  SelectFunction(3, 0, 0);
  EXPECT_EQ(ReadConfigDword(0x30), 0u);
  // A function without a ROM reads back zero.
  WriteConfigDword(0, 0, 0, 0x30, 0xFFFF, 0xFFFE);
  SelectFunction(0, 0, 0);
  EXPECT_EQ(ReadConfigDword(0x30), 0u);
}

TEST_F(LoadedSnapshot, DirectAccessGoesThroughEmulatedPorts) {
  SetAccessPath(AccessPath::kPorts);
  std::uint32_t value = 0;
  EXPECT_TRUE(DirectReadConfigDword(3, 0, 0, 0x3D, &value));
  EXPECT_EQ(value, 0x0000010Bu);
  EXPECT_TRUE(DirectReadConfigDword(5, 0, 0, 0x00, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_TRUE(DirectWriteConfigDword(3, 0, 0, 0x30, 0xFFFFFFFEu));
  EXPECT_TRUE(DirectReadConfigDword(3, 0, 0, 0x32, &value));
  EXPECT_EQ(value, 0xFFFC0000u);
}

class Snapshot : public testing::RunStateTest {};

// Rows of every shape lspci or a hand gives them are read alike: either
// case, blanks after the bytes, a tab between them, LF, CR LF and lone CR
// line ends, and rows past FFh (checked, never used).
TEST_F(Snapshot, RowsOfEveryShapeAreReadAlike) {
  const std::string text =
      "00:00.0 x\r\n"
      "00: 86 80 37 12 06 00 80 02 02 00 00 06 00 00 00 00\r\n"
      "10: aA Bb cC Dd eE Ff 00 01 02 03 04 05 06 07 08 09 \t \r"
      "20:\t20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d 2e 2f\n"
      "100: 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\r"
      "ff0: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n"
      "30: 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f";
  testing::TempDir files;
  std::string error;
  ASSERT_TRUE(testing::UseSnapshot(files.Write("shapes.snap", text), &error)) << error;
  SetAccessPath(AccessPath::kService);
  SelectFunction(0, 0, 0);
  EXPECT_EQ(ReadConfigDword(0x00), 0x12378086u);
  EXPECT_EQ(ReadConfigDword(0x10), 0xDDCCBBAAu);
  EXPECT_EQ(ReadConfigDword(0x14), 0x0100FFEEu);
  EXPECT_EQ(ReadConfigDword(0x20), 0x23222120u);
  EXPECT_EQ(ReadConfigDword(0x3C), 0x3F3E3D3Cu);
  EXPECT_FALSE(ConfigReadable(0x40)) << "only the first 256 bytes are held, and rows 40h-F0h are not given";
}

struct BadSnapshot {
  const char* name;
  std::string text;
  const char* message;  // part of the error, which names the line
  friend void PrintTo(const BadSnapshot& c, std::ostream* os) { *os << c.name; }
};

class SnapshotErrors : public testing::RunStateTestWithParam<BadSnapshot> {};

// A function's address line and its 64-byte header, and lines of
// lspci -vvv's own for its expansion ROM.
std::string Function(const char* address) {
  std::string text = std::string(address) + " x\n";
  for (const char* row : {"00", "10", "20", "30"}) text += std::string(row) + ": " + "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
  return text;
}
const std::string kRom64K = "\tExpansion ROM at fe000000 [disabled] [size=64K]\n";

// An ACPI table's bytes: the signature, the length its header gives, and
// as many bytes as it holds.
std::string AcpiTable(const char* signature, std::uint32_t length, std::size_t holds) {
  std::string table(holds, '\0');
  table.replace(0, 4, signature, 4);
  if (holds >= 8)
    for (int i = 0; i < 4; ++i) table[4 + i] = static_cast<char>(length >> 8 * i);
  return table;
}

// Files the cases' veq-acpi lines name.
void WriteAcpiFiles(const testing::TempDir& files) {
  files.Write("DSDT", AcpiTable("DSDT", 40, 40));
  files.Write("DSDT2", AcpiTable("DSDT", 36, 36));
  files.Write("SSDT1", AcpiTable("SSDT", 36, 36));
  files.Write("FACP", AcpiTable("FACP", 36, 36));
  files.Write("short", AcpiTable("DSDT", 20, 20));
  files.Write("cut", AcpiTable("DSDT", 9550, 4096));
  files.Write("long", AcpiTable("SSDT", 36, 40));
  files.Write("empty", "");
  files.MakeDir("folder");
}

TEST_P(SnapshotErrors, NameTheFileAndTheLine) {
  testing::TempDir files;
  files.Write("bios.bin", std::string(kBiosImageSize, '\0'));
  WriteAcpiFiles(files);
  std::string path = files.Write("bad.snap", GetParam().text);
  std::string error;
  EXPECT_FALSE(testing::UseSnapshot(path, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotErrors,
    ::testing::Values(
        BadSnapshot{"ShortRow", "00:00.0 x\n00: 86 80 37\n", "line 2: a row holds 16 bytes"},
        BadSnapshot{"MalformedByte", "00:00.0 x\n00: 86 80 37 12 06 00 80 02 02 00 00 06 00 00 00 zz\n",
                    "line 2: malformed byte"},
        BadSnapshot{"BytesBeforeAnyFunction", "00: 86 80 37 12 06 00 80 02 02 00 00 06 00 00 00 00\n",
                    "line 1: configuration bytes before"},
        BadSnapshot{"FunctionListedTwice", "00:00.0 x\n00:00.0 y\n", "line 2: function listed twice"},
        BadSnapshot{"OffsetPastConfigurationSpace",
                    "00:00.0 x\n1000: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", "line 2: offset out of range"},
        BadSnapshot{"MalformedByteInARowPastFFh",
                    "00:00.0 x\n100: 86 80 37 12 06 00 80 02 02 00 00 06 00 00 0g 00\n", "line 2: malformed byte"},
        BadSnapshot{"RowPastFFhGivenTwice",
                    "00:00.0 x\n1f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                    "1f0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                    "line 3: row 1f0 given twice"},
        BadSnapshot{"RowPastFFhOfSeventeenBytes",
                    "00:00.0 x\n200: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", "line 2: a row holds 16 bytes, this one more"},
        BadSnapshot{"OffsetInsideARow", "00:00.0 x\n08: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                    "line 2: offset 08"},
        BadSnapshot{"UnknownExtensionLine", "veq-frobnicate 1\n", "line 1: unknown extension line"},
        BadSnapshot{"PciBiosVersionNotANumber", "veq-pcibios two\n", "line 1: expected \"veq-pcibios"},
        BadSnapshot{"RomSizeNotAMultipleOf2K", "00:00.0 x\nveq-rom 00:00.0 3000\n", "line 2: expected \"veq-rom"},
        BadSnapshot{"RomOfAnAbsentFunction", "veq-rom 00:07.0 64K\n", "line 1: veq-rom names a function"},
        BadSnapshot{"MissingBiosImage", "veq-bios missing.bin\n", "line 1: cannot use the BIOS image"},
        BadSnapshot{"NotADumpLine", "hello world\n", "line 1: not a line of a configuration dump"},
        // What a snapshot says once it may not say again: the second line
        // is the error, whichever of the two would have won.
        BadSnapshot{"PciBiosFactsThenNone", "veq-pcibios 2.10 01 1\nveq-pcibios none\n",
                    "line 2: veq-pcibios given twice (first on line 1)"},
        BadSnapshot{"PciBiosNoneThenFacts", "veq-pcibios none\n# facts\nveq-pcibios 2.10 01 1\n",
                    "line 3: veq-pcibios given twice (first on line 1)"},
        BadSnapshot{"PciBiosTwiceAlike", "veq-pcibios bios\nveq-pcibios bios\n",
                    "line 2: veq-pcibios given twice (first on line 1)"},
        BadSnapshot{"BiosImageTwice", "veq-bios bios.bin\nveq-bios bios.bin\n",
                    "line 2: veq-bios given twice (first on line 1)"},
        BadSnapshot{"RomTwiceForOneFunction", Function("00:03.0") + "veq-rom 00:03.0 64K\nveq-rom 0000:00:03.0 64K\n",
                    "line 7: veq-rom given twice for this function (first on line 6)"},
        BadSnapshot{"RomLineThenDifferentDetailLine", "veq-rom 00:03.0 32K\n" + Function("00:03.0") + kRom64K,
                    "line 7: the function's expansion ROM size differs from the one given on line 1"},
        BadSnapshot{"DetailLineThenDifferentRomLine", Function("00:03.0") + kRom64K + "veq-rom 00:03.0 128K\n",
                    "line 7: the function's expansion ROM size differs from the one given on line 6"},
        BadSnapshot{"DetailLineTwiceInOneBlock", Function("00:03.0") + kRom64K + kRom64K,
                    "line 7: expansion ROM size given twice for this function (first on line 6)"},
        // Nothing says what machine it is: no function, no veq- line.
        BadSnapshot{"Empty", "", "empty: it holds no function and no veq- line"},
        BadSnapshot{"OnlyBlankAndCommentLines", "# lspci -xxx\n\n  \t\r\n#\n",
                    "empty: it holds no function and no veq- line"},
        // A domain number has at most 8 hex digits, and at least one.
        BadSnapshot{"DomainOfNineDigits", Function("100000000:00:00.0"), "line 1: not a line of a configuration dump"},
        BadSnapshot{"DomainWithoutDigits", Function(":00:00.0"), "line 1: not a line of a configuration dump"},
        BadSnapshot{"WideDomainOfTheSameFunctionTwice", Function("10000:e0:00.0") + Function("00010000:e0:00.0"),
                    "line 6: function listed twice (first on line 1)"}),
    testing::CaseName());

// One size from two places that agree, and a size for each of two
// functions, are no conflict: each ROM answers the sizing write with its own.
TEST_F(Snapshot, RomSizesThatAgreeOrBelongToDifferentFunctionsAreTaken) {
  testing::TempDir files;
  std::string text = Function("00:03.0") + kRom64K + "veq-rom 00:03.0 64K\n" + Function("00:04.0") +
                     "veq-rom 00:04.0 2K\n";
  std::string error;
  ASSERT_TRUE(testing::UseSnapshot(files.Write("roms.snap", text), &error)) << error;
  for (auto [device, read_back] : {std::pair{3u, 0xFFFF0000u}, std::pair{4u, 0xFFFFF800u}}) {
    WriteConfigDword(device, 0, 0, 0x30, 0xFFFF, 0xFFFE);
    SelectFunction(device, 0, 0);
    EXPECT_EQ(ReadConfigDword(0x30), read_back) << "device " << device;
  }
}

// Domains as lspci writes them, 4 hex digits and more (a VMD controller's
// from 10000h on), up to 8: each its own function, counted apart from
// domain 0 (whose bus E0h stays its own as well), its veq-rom line taken.
// A machine without PCI is no empty snapshot: its veq-pcibios line says so.
TEST_F(Snapshot, DomainsOfAnyWidthUpToEightDigits) {
  testing::TempDir files;
  const std::string text = Function("0000:00:00.0") + Function("e0:00.0") + Function("0001:00:00.0") +
                           Function("10000:e0:00.0") + Function("ffffffff:ff:1f.7") + Function("1:02:03.4") +
                           "veq-rom 10000:e0:00.0 64K\n";
  std::string error;
  ASSERT_TRUE(testing::UseSnapshot(files.Write("domains.snap", text), &error)) << error;
  const BackEnd* backend = snapshot::SnapshotBackEnd();
  EXPECT_EQ(backend->other_domain_functions(ActiveState()), 4u);
  std::uint8_t value = 0xFF;
  EXPECT_EQ(backend->read_config(ActiveState(), 0, 0, 0xE0, 0x00, 1, &value), 1u);
  EXPECT_EQ(value, 0x00) << "domain 0's bus E0h holds its own function";
  EXPECT_TRUE(testing::UseSnapshot(files.Write("no-pci.snap", "# no PCI\nveq-pcibios none\n"), &error)) << error;
}

TEST_F(Snapshot, MissingFileIsAnError) {
  std::string error;
  EXPECT_FALSE(testing::UseSnapshot("/nonexistent/veq.snap", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

// The PCI BIOS's recorded answer to Get PCI Interrupt Routing Options: the
// slot routing of -P, as the routing function's own, with its dedicated
// IRQs; data of any size up to the BIOS's 16-bit one, a last word shorter
// than an entry, hex digits of either case.
struct RecordedRouting {
  const char* name;
  const char* line;
  std::uint32_t size;
  std::uint16_t dedicated_irqs;
  std::string entries;  // the first bytes of the buffer's entries
  friend void PrintTo(const RecordedRouting& c, std::ostream* os) { *os << c.name; }
};

class SnapshotRecordedRouting : public testing::RunStateTestWithParam<RecordedRouting> {};

TEST_P(SnapshotRecordedRouting, IsTheSlotRoutingOfTheRoutingFunction) {
  const RecordedRouting& c = GetParam();
  testing::TempDir files;
  std::string error;
  ASSERT_TRUE(testing::UseSnapshot(files.Write("m.snap", Function("00:00.0") + "veq-pcibios 2.10 01 0\n" + c.line),
                                     &error))
      << error;
  LoadBiosImage();
  SlotRoutingBuffer.fill(0);
  ASSERT_TRUE(ReadSlotRouting());
  EXPECT_TRUE(SlotRoutingFromBiosCall);
  EXPECT_EQ(RoutingTableSize, c.size);
  EXPECT_EQ(SlotRoutingBuffer[0] | SlotRoutingBuffer[1] << 8, static_cast<int>(c.size));
  EXPECT_EQ(DedicatedPciIrqMask, c.dedicated_irqs);
  EXPECT_EQ(std::string(SlotRoutingBuffer.begin() + kSlotRoutingEntriesOffset,
                        SlotRoutingBuffer.begin() + kSlotRoutingEntriesOffset + c.entries.size()),
            c.entries);
}

const std::string kTwoEntries("\x00\x08\x60\xf8\xde\x61\xf8\xde\x62\xf8\xde\x63\xf8\xde\x01\x00"
                              "\x01\x00\x61\xb8\x0c\x62\xb8\x0c\x63\xb8\x0c\x60\xb8\x0c\x00\x00",
                              32);

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotRecordedRouting,
    ::testing::Values(
        RecordedRouting{"TwoEntries",
                        "veq-pcibios-routing 0A00 32 000860f8de61f8de62f8de63f8de0100"
                        " 010061b80c62b80c63b80c60b80c0000\n",
                        32, 0x0A00, kTwoEntries},
        RecordedRouting{"UpperCaseAndBlanks",
                        "veq-pcibios-routing\t0a00  32 000860F8DE61F8DE62F8DE63F8DE0100"
                        "\t010061B80C62B80C63B80C60B80C0000 \n",
                        32, 0x0A00, kTwoEntries},
        RecordedRouting{"NoEntries", "veq-pcibios-routing 8000 0\n", 0, 0x8000, ""},
        RecordedRouting{"SizeNotAMultipleOf16", "veq-pcibios-routing 0000 18 000860f8de61f8de62f8de63f8de0100 0100\n",
                        18, 0, kTwoEntries.substr(0, 18)}),
    testing::CaseName());

// More routing data than the 64 entries the buffer holds: the first 64.
TEST_F(Snapshot, RecordedRoutingOfMoreThan64EntriesFillsTheBuffer) {
  // Entry i ends in the byte i.
  std::string line = "veq-pcibios-routing 0000 1040";
  for (unsigned i = 0; i < 65; ++i) line += " " + std::string(30, '0') + HexByte(i);
  testing::TempDir files;
  std::string error;
  ASSERT_TRUE(testing::UseSnapshot(files.Write("m.snap", "veq-pcibios 2.10 01 0\n" + line + "\n"), &error)) << error;
  LoadBiosImage();
  SlotRoutingBuffer.fill(0);
  ASSERT_TRUE(ReadSlotRouting());
  EXPECT_EQ(RoutingTableSize, 1024u);
  EXPECT_EQ(SlotRoutingBuffer[kSlotRoutingEntriesOffset + 63 * 16 + 15], 63);
}

// The recorded answer and the ROM size limits, malformed or repeated.
INSTANTIATE_TEST_SUITE_P(
    RecordedRoutingAndRomSizes, SnapshotErrors,
    ::testing::Values(
        BadSnapshot{"RoutingTwice", "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 0\nveq-pcibios-routing 0000 0\n",
                    "line 3: veq-pcibios-routing given twice (first on line 2)"},
        BadSnapshot{"RoutingIrqsNotFourHexDigits", "veq-pcibios 2.10 01 0\nveq-pcibios-routing A00 0\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingWithoutItsSize", "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0A00\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingSizePastTheBiosWord", "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 65536\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingWordOfMoreThanAnEntry",
                    "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 17 0000000000000000000000000000000000\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingShortWordBeforeTheLast",
                    "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 17 00 00000000000000000000000000000000\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingOddDigits", "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 1 000\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingNotHex", "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 1 0g\n",
                    "line 2: expected \"veq-pcibios-routing IRQS SIZE DATA\""},
        BadSnapshot{"RoutingFewerBytesThanItsSize",
                    "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 32 00000000000000000000000000000000\n",
                    "line 2: veq-pcibios-routing holds 16 bytes, not the 32 it gives as its size"},
        BadSnapshot{"RoutingMoreBytesThanItsSize", "veq-pcibios 2.10 01 0\nveq-pcibios-routing 0000 1 0000\n",
                    "line 2: veq-pcibios-routing holds more than the 1 bytes it gives as its size"},
        // The answers of a PCI BIOS that answered with its version, and only
        // of one: not beside a BIOS to call, none, the kernel's facts or no
        // facts at all, whichever line comes first.
        BadSnapshot{"RoutingBesideABiosToCall", "veq-pcibios-routing 0000 0\nveq-pcibios bios\n",
                    "line 1: veq-pcibios-routing needs the PCI BIOS facts"},
        BadSnapshot{"RoutingWithoutAPciBios", "veq-pcibios none\nveq-pcibios-routing 0000 0\n",
                    "line 2: veq-pcibios-routing needs the PCI BIOS facts"},
        BadSnapshot{"RoutingBesideTheKernelsFacts", "veq-pcibios kernel 01 0\nveq-pcibios-routing 0000 0\n",
                    "line 2: veq-pcibios-routing needs the PCI BIOS facts"},
        BadSnapshot{"RoutingWithoutFacts", "veq-pcibios-routing 0000 0\n",
                    "line 1: veq-pcibios-routing needs the PCI BIOS facts"},
        // A ROM base register decodes 2K to 2048M.
        BadSnapshot{"RomSizeZero", "00:00.0 x\nveq-rom 00:00.0 0\n",
                    "line 2: expected \"veq-rom BB:DD.F SIZE\" with a size in bytes or K or M, a multiple of 2K from 2K"
                    " to 2048M"},
        BadSnapshot{"RomSizeOf1K", "00:00.0 x\nveq-rom 00:00.0 1K\n", "from 2K to 2048M"},
        BadSnapshot{"RomSizeOf4096M", "00:00.0 x\nveq-rom 00:00.0 4096M\n", "from 2K to 2048M"},
        BadSnapshot{"RomSizeOf8192M", "00:00.0 x\nveq-rom 00:00.0 8192M\n", "from 2K to 2048M"}),
    testing::CaseName());

// The ends of the range a ROM base register decodes are taken.
// veq-acpi lines malformed, naming what is no table of the kind, or
// repeated.
INSTANTIATE_TEST_SUITE_P(
    AcpiTables, SnapshotErrors,
    ::testing::Values(
        BadSnapshot{"AcpiWithoutFile", "veq-acpi\n", "line 1: expected \"veq-acpi FILE\""},
        BadSnapshot{"AcpiTwoFiles", "veq-acpi DSDT SSDT1\n", "line 1: expected \"veq-acpi FILE\""},
        BadSnapshot{"AcpiMissingFile", "veq-acpi DSDT\nveq-acpi SSDT9\n", "line 2: cannot use the ACPI table"},
        BadSnapshot{"AcpiFolder", "veq-acpi folder\n", "line 1: cannot use the ACPI table"},
        BadSnapshot{"AcpiEmptyFile", "veq-acpi empty\n", "line 1: cannot use the ACPI table"},
        BadSnapshot{"AcpiShorterThanAHeader", "veq-acpi short\n",
                    "is not one whole table: it holds 20 bytes, less than a table header"},
        BadSnapshot{"AcpiCutShort", "veq-acpi cut\n", "it holds 4096 bytes, its header says 9550"},
        BadSnapshot{"AcpiLongerThanItsHeaderSays", "veq-acpi DSDT\nveq-acpi long\n",
                    "is not one whole table: it holds 40 bytes, its header says 36"},
        BadSnapshot{"AcpiNotADefinitionBlock", "veq-acpi FACP\n", "is no DSDT or SSDT (its signature is \"FACP\")"},
        BadSnapshot{"AcpiSameFileTwice", "veq-acpi DSDT\n# again\nveq-acpi ./DSDT\n",
                    "twice (first on line 1)"},
        BadSnapshot{"AcpiTwoDsdts", "veq-acpi DSDT\nveq-acpi SSDT1\nveq-acpi DSDT2\n",
                    "line 3: veq-acpi names a second DSDT (the first on line 1)"},
        BadSnapshot{"AcpiSsdtWithoutDsdt", "# tables\nveq-acpi SSDT1\n", "line 2: veq-acpi names SSDTs but no DSDT"}),
    testing::CaseName());

// The tables a snapshot's veq-acpi lines name: the DSDT by its signature
// wherever its line is, the SSDTs in the order of their lines; a checksum
// that does not add up is taken, as the kernel takes it. Without the lines
// the snapshot keeps no tables (the report then shows no section of them).
TEST_F(Snapshot, AcpiTablesAreTheDsdtAndTheSsdtsInTheOrderOfTheirLines) {
  testing::TempDir files;
  std::string ssdt2 = AcpiTable("SSDT", 37, 37);
  ssdt2[36] = 2;
  files.Write("tables/SSDT1", AcpiTable("SSDT", 36, 36));
  files.Write("tables/SSDT2", ssdt2);
  files.Write("tables/DSDT", AcpiTable("DSDT", 40, 40));  // checksum 0 does not add up
  std::string error;
  const BackEnd* backend = snapshot::SnapshotBackEnd();
  AcpiTables tables;
  std::string why;
  ASSERT_TRUE(testing::UseSnapshot(files.Write("m.snap", Function("00:00.0")), &error)) << error;
  EXPECT_EQ(backend->acpi_tables(ActiveState(), &tables, &why), AcpiTablesFound::kNotKept);
  ASSERT_TRUE(testing::UseSnapshot(files.Write("m.snap", "veq-acpi tables/SSDT2\n" + Function("00:00.0") +
                                                             "veq-acpi tables/DSDT\nveq-acpi " + (files / "tables/SSDT1") +
                                                             "\n"),
                                   &error))
      << error;
  ASSERT_EQ(backend->acpi_tables(ActiveState(), &tables, &why), AcpiTablesFound::kRead);
  EXPECT_EQ(tables.dsdt.size(), 40u);
  ASSERT_EQ(tables.ssdts.size(), 2u);
  EXPECT_EQ(tables.ssdts[0], std::vector<std::uint8_t>(ssdt2.begin(), ssdt2.end()));
  EXPECT_EQ(tables.ssdts[1].size(), 36u);
}

// The kernel numbers SSDTs up to SSDT999: a snapshot names no more.
TEST_F(Snapshot, AcpiTablesPastTheKernelsNumberingAreRefused) {
  testing::TempDir files;
  std::string text = "veq-acpi DSDT\n";
  files.Write("DSDT", AcpiTable("DSDT", 36, 36));
  for (unsigned n = 1; n <= 1000; ++n) {
    files.Write("SSDT" + std::to_string(n), AcpiTable("SSDT", 36, 36));
    text += "veq-acpi SSDT" + std::to_string(n) + "\n";
  }
  std::string error;
  EXPECT_FALSE(testing::UseSnapshot(files.Write("m.snap", text), &error));
  EXPECT_NE(error.find("line 1001: more than 999 SSDTs on veq-acpi lines"), std::string::npos) << error;
}

TEST_F(Snapshot, RomSizesOf2KAnd2048MAreTaken) {
  testing::TempDir files;
  std::string error;
  ASSERT_TRUE(testing::UseSnapshot(
      files.Write("roms.snap", Function("00:03.0") + "veq-rom 00:03.0 2K\n" + Function("00:04.0") +
                                   "veq-rom 00:04.0 2048M\n"),
      &error))
      << error;
}

}  // namespace
}  // namespace veq
