// The routing from ACPI tables: QEMU guests' tables against the IRQs their
// kernels chose, the $PIR of the same BIOS, crafted tables that attack the
// sandbox, and the section written from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <set>
#include <string>

#include "acpi/guest_tables.h"
#include "support/case_name.h"
#include "support/recording_console.h"
#include "sysreport/acpi_routing_report.h"

namespace veq {
namespace {

using testing::FunctionAddress;

const std::string kFixtures = VEQ_ACPI_FIXTURES;

std::string Guest(const std::string& name) { return kFixtures + "/guests/" + name; }

struct GuestCase {
  const char* name;    // the test's
  const char* folder;  // the guest's
  bool apic;           // the mode the guest's kernel ran in
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// GuestCase; without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const GuestCase& c, std::ostream* out) { *out << c.name; }

// A guest added here needs its tables, lspci.txt, pciirq-after.txt and section.txt in its folder,
// and has to meet the counts of the routing test: at least eight functions with a pin, just one of
// them behind a bridge.
const GuestCase kGuests[] = {
    {"pc_seabios", "pc-seabios", true},   {"pc_seabios_noapic", "pc-seabios-noapic", false},
    {"q35_seabios", "q35-seabios", true}, {"q35_ovmf", "q35-ovmf", true},
    {"q35_ovmf_noapic", "q35-ovmf-noapic", false},
};

class GuestTest : public ::testing::TestWithParam<GuestCase> {};

// Every function with an interrupt pin: the route in the kernel's mode ends
// at the IRQ the kernel chose for it (its own entry, or its bridge's).
TEST_P(GuestTest, RoutesGiveTheKernelsIrqs) {
  const GuestCase& c = GetParam();
  std::string folder = Guest(c.folder);
  testing::ConfigDump dump = testing::LoadConfigDump(folder + "/lspci.txt");
  ASSERT_FALSE(dump.order.empty());
  // The reader from DumpReader refers to dump instead of copying it, so dump has to live through
  // the evaluation.
  AcpiRouting routing = EvaluateAcpiRouting(testing::LoadAcpiTables(folder), testing::DumpReader(dump));
  ASSERT_TRUE(routing.evaluated) << routing.failure;
  const AcpiModeRouting& mode = c.apic ? routing.apic : routing.pic;
  std::map<FunctionAddress, unsigned> kernel = testing::LoadKernelIrqs(folder + "/pciirq-after.txt");
  std::vector<PciInterruptFunction> functions = testing::DumpFunctions(dump);
  unsigned checked = 0, through_bridges = 0;
  for (const PciInterruptFunction& f : functions) {
    // The pin register counts from 1 (INTA#) to 4 (INTD#), with 0 for a function that raises no
    // INTx. A _PRT counts from 0, hence f.pin - 1 below: a register of 3 asks for pin 2, INTC#.
    if (f.pin < 1 || f.pin > 4) continue;
    FunctionAddress at{f.bus, f.device, f.function};
    // Checked before kernel[at] is used, since operator[] would insert IRQ 0 for a function the
    // kernel's list lacks and the comparison would then blame the route.
    ASSERT_EQ(kernel.count(at), 1u) << f.bus << ":" << f.device << "." << f.function;
    AcpiRoute route = FindAcpiRoute(mode, functions, f.bus, f.device, f.pin - 1);
    ASSERT_TRUE(route.found) << f.bus << ":" << f.device << "." << f.function;
    EXPECT_EQ(RouteInterrupt(mode, route), std::optional<std::uint32_t>(kernel[at]))
        << f.bus << ":" << f.device << "." << f.function;
    ++checked;
    through_bridges += route.bridges > 0;
  }
  EXPECT_GE(checked, 8u);
  EXPECT_EQ(through_bridges, 1u) << "the function behind the guest's bridge";
  std::printf("%s, %s mode: %u functions routed as the kernel routed them (%u through a bridge)\n", c.folder,
              c.apic ? "APIC" : "PIC", checked, through_bridges);
}

// The section of each guest, byte for byte.
TEST_P(GuestTest, SectionAsExpected) {
  std::string folder = Guest(GetParam().folder);
  testing::ConfigDump dump = testing::LoadConfigDump(folder + "/lspci.txt");
  AcpiRouting routing = EvaluateAcpiRouting(testing::LoadAcpiTables(folder), testing::DumpReader(dump));
  testing::RecordingConsole console;
  StartConsole(&console);
  WriteAcpiRoutingReport(routing, testing::DumpFunctions(dump));
  std::vector<std::uint8_t> expected = testing::ReadBytes(folder + "/section.txt");
  EXPECT_EQ(console.text(), std::string(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Guests, GuestTest, ::testing::ValuesIn(kGuests), testing::CaseName());

// The $PIR of SeaBIOS's pc machine against the ACPI links of the same
// firmware: the $PIR's link values and the PIC-mode links correspond one to
// one, pin by pin. QEMU's tables send 00:01 INTA# to LNKS (the SCI's link,
// which the $PIR does not have).
TEST(AcpiRouting, PcSeabiosPicLinksCorrespondToThePir) {
  std::vector<std::uint8_t> image = testing::ReadBytes(std::string(VEQ_SNAPSHOTS) + "/seabios-pc.bin");
  // The table begins on a 16-byte boundary, so the search goes in steps of 16. The size test comes
  // first in the condition, which keeps the four compared bytes inside the image and ends the
  // search when no 32-byte header fits any more; pir + 32 is then past the end and the assertion
  // fails.
  std::size_t pir = 0;
  while (pir + 32 <= image.size() && std::memcmp(image.data() + pir, "$PIR", 4) != 0) pir += 16;
  ASSERT_LT(pir + 32, image.size());
  // The table's size is a little-endian word at offset 6, header included: 80h 00h gives 128, the
  // 32 bytes of the header and six entries of 16.
  std::size_t size = image[pir + 6] | image[pir + 7] << 8;
  ASSERT_LE(pir + size, image.size());

  // The devices biosdecode saw in the guest's $PIR are the image's.
  std::set<unsigned> biosdecode_devices;
  FILE* decode = std::fopen((Guest("pc-seabios") + "/biosdecode.txt").c_str(), "r");
  ASSERT_NE(decode, nullptr);
  char line[256];
  while (std::fgets(line, sizeof line, decode) != nullptr) {
    unsigned bus = 0, device = 0;
    if (std::sscanf(line, " Device: %2x:%2x", &bus, &device) == 2) biosdecode_devices.insert(device);
  }
  std::fclose(decode);

  std::string folder = Guest("pc-seabios-noapic");
  testing::ConfigDump dump = testing::LoadConfigDump(folder + "/lspci.txt");
  AcpiRouting routing = EvaluateAcpiRouting(testing::LoadAcpiTables(folder), testing::DumpReader(dump));
  ASSERT_TRUE(routing.evaluated) << routing.failure;
  std::vector<PciInterruptFunction> none;
  std::map<unsigned, std::string> link_of_value;
  std::map<std::string, unsigned> value_of_link;
  std::set<unsigned> pir_devices;
  unsigned pins = 0, matched = 0;
  // An entry is 16 bytes: bus, device, four groups of three bytes for INTA# to INTD#, and two
  // bytes not needed here. The bound on e + 16 leaves out an entry cut off by the end.
  for (std::size_t e = pir + 32; e + 16 <= pir + size; e += 16) {
    // The device sits in the upper five bits of its byte: 08h is device 1.
    unsigned bus = image[e], device = image[e + 1] >> 3;
    pir_devices.insert(device);
    for (unsigned pin = 0; pin < 4; ++pin) {
      // Each group is a link value and a two-byte IRQ mask, so the link values are at offsets 2,
      // 5, 8 and 11. A link value of 0 means that the pin is not connected.
      unsigned value = image[e + 2 + 3 * pin];
      if (value == 0) continue;
      ++pins;
      AcpiRoute route = FindAcpiRoute(routing.pic, none, bus, device, pin);
      ASSERT_TRUE(route.found);
      std::string link = routing.pic.tables[route.table].entries[route.entry].link;
      // This pin is already counted in pins but does not reach matched, which is the difference
      // between the 24 and the 23 expected below. The two checks keep LNKS from turning up at
      // another pin unnoticed.
      if (link == "\\_SB.LNKS") {
        EXPECT_EQ(device, 1u);
        EXPECT_EQ(pin, 0u);
        continue;
      }
      ++matched;
      // emplace leaves a pair that is already there and returns it, so the first pin with a value
      // sets its link and later pins are held to it. If 60h first came with LNKA, a later 60h with
      // LNKB fails. The second map does the same from link to value, which catches two values
      // sharing one link.
      auto [a, new_value] = link_of_value.emplace(value, link);
      EXPECT_EQ(a->second, link) << "link value " << value;
      auto [b, new_link] = value_of_link.emplace(link, value);
      EXPECT_EQ(b->second, value) << link;
    }
  }
  EXPECT_EQ(pir_devices, biosdecode_devices);
  EXPECT_EQ(pins, 24u);
  EXPECT_EQ(matched, 23u);
  EXPECT_EQ(link_of_value.size(), 4u);
  EXPECT_EQ(link_of_value[0x60], "\\_SB.LNKA");
  EXPECT_EQ(link_of_value[0x63], "\\_SB.LNKD");
}

std::string Crafted(const std::string& name) { return kFixtures + "/crafted/" + name; }

// Tables whose methods write ports, configuration space and memory and
// read them back: the writes stay in the sandbox, later reads see them,
// ports read all ones, and the reader gives the rest.
TEST(AcpiSandbox, AccessesStayInTheSandbox) {
  testing::ConfigDump dump = testing::LoadConfigDump(Crafted("hostile") + "/lspci.txt");
  ConfigByteReader dump_reader = testing::DumpReader(dump);
  // Keeps each register that got through to the reader, to tell bytes the machine was asked for
  // from bytes the sandbox answered itself. The reader takes device and function before bus, while
  // FunctionAddress has bus first.
  std::set<std::pair<FunctionAddress, unsigned>> asked;
  ConfigByteReader reader = [&](unsigned device, unsigned function, unsigned bus, unsigned reg) {
    asked.insert({{bus, device, function}, reg});
    return dump_reader(device, function, bus, reg);
  };
  AcpiRouting routing = EvaluateAcpiRouting(testing::LoadAcpiTables(Crafted("hostile")), reader);
  ASSERT_TRUE(routing.evaluated) << routing.failure;
  ASSERT_EQ(routing.pic.tables.size(), 1u);
  // The crafted _PRT returns what its methods read back in the source index of its entries, so the
  // values the AML saw can be checked from outside.
  const std::vector<AcpiPrtEntry>& entries = routing.pic.tables[0].entries;
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].source_index, 0xFFu) << "a port reads all ones";
  EXPECT_EQ(entries[1].source_index, 0x0Bu) << "the configuration byte as the AML wrote it (the device has 03h)";
  EXPECT_EQ(entries[2].source_index, 0x42u) << "private memory as the AML wrote it";
  ASSERT_EQ(routing.pic.links.size(), 1u);
  EXPECT_EQ(routing.pic.links[0].current, std::optional<std::uint32_t>(10)) << "_CRS from the device's byte 0Ah";
  EXPECT_EQ(routing.pic.links[0].possible, (std::vector<std::uint32_t>{5, 10, 11}));
  EXPECT_EQ(routing.pic.links[0].status, std::optional<std::uint32_t>(0x0B));
  EXPECT_TRUE(asked.count({{0, 1, 0}, 0x60}));
  EXPECT_FALSE(asked.count({{0, 1, 0}, 0x61})) << "a written byte is read from the private copy";
  // Each mode: _PRT 3 port writes, _STA and _CRS one each; _PRT writes the
  // configuration and memory once each, _PRS once each.
  EXPECT_EQ(routing.counts.port_writes, 10u);
  EXPECT_EQ(routing.counts.port_reads, 2u);
  EXPECT_EQ(routing.counts.config_writes, 4u);
  EXPECT_EQ(routing.counts.memory_writes, 4u);
  EXPECT_EQ(routing.counts.memory_reads, 2u);
  EXPECT_EQ(routing.counts.deferred, 0u);
}

// Endless While loops end at the loop bound, failing the method they are
// in; the rest of the tables is evaluated.
TEST(AcpiSandbox, EndlessLoopsEndAtTheBound) {
  AcpiLimits limits;
  // Short, because the test waits for the bound at each endless loop it meets, in _INI and in the
  // _PRT of both modes.
  limits.loop_ms = 20;
  AcpiRouting routing = EvaluateAcpiRouting(testing::LoadAcpiTables(Crafted("runaway")), {}, limits);
  ASSERT_TRUE(routing.evaluated) << routing.failure;
  for (const AcpiModeRouting* mode : {&routing.pic, &routing.apic}) {
    ASSERT_EQ(mode->tables.size(), 2u);
    EXPECT_EQ(mode->tables[0].scope, "\\_SB.PCI0");
    EXPECT_EQ(mode->tables[0].failure, "AE_AML_LOOP_TIMEOUT");
    EXPECT_EQ(mode->tables[1].bus, std::optional<unsigned>(1)) << "from _BBN";
    ASSERT_EQ(mode->tables[1].entries.size(), 1u);
    EXPECT_EQ(mode->tables[1].entries[0].source_index, 16u);
  }
  bool ini_aborted = false;
  for (const std::string& m : routing.messages) ini_aborted |= m.find("\\_SB._INI") != std::string::npos;
  EXPECT_TRUE(ini_aborted);
}

// AML that runs on without a loop (a method recursing 2^40 times) is ended
// by the processor time bound: the tables count as not evaluated.
TEST(AcpiSandbox, RunawayAmlEndsAtTheProcessorTimeBound) {
  AcpiLimits limits;
  // The loop bound does not help here, as no While is running. The processor time is cut to 200 ms
  // so that the test ends soon, and the number comes back in the failure text.
  limits.processor_ms = 200;
  AcpiRouting routing = EvaluateAcpiRouting(testing::LoadAcpiTables(Crafted("recursion")), {}, limits);
  EXPECT_FALSE(routing.evaluated);
  EXPECT_EQ(routing.failure, "the AML ran past 200 ms of processor time");
  EXPECT_GE(routing.processor_ms, 200);
  EXPECT_TRUE(routing.pic.tables.empty());
  // The next evaluation starts afresh.
  AcpiRouting next = EvaluateAcpiRouting(testing::LoadAcpiTables(Crafted("runaway")), {}, AcpiLimits{2000, 5});
  EXPECT_TRUE(next.evaluated) << next.failure;
}

// One evaluation at a time: ACPICA's state is global.
TEST(AcpiSandbox, NoEvaluationInsideAnother) {
  AcpiRouting inner;
  bool nested = false;
  ConfigByteReader reader = [&](unsigned, unsigned, unsigned, unsigned) -> std::uint8_t {
    // The reader is called in the middle of the outer evaluation, so an evaluation started here is
    // nested in it. The flag is set before the call and keeps later reads from starting another.
    if (!nested) {
      nested = true;
      inner = EvaluateAcpiRouting(testing::LoadAcpiTables(Crafted("runaway")), {});
    }
    return 0xFF;
  };
  AcpiRouting outer = EvaluateAcpiRouting(testing::LoadAcpiTables(Crafted("hostile")), reader);
  EXPECT_TRUE(outer.evaluated) << outer.failure;
  // Shows that the tables did read configuration space; without such a read inner would still be
  // in its default state and prove nothing.
  ASSERT_TRUE(nested);
  EXPECT_FALSE(inner.evaluated);
  EXPECT_EQ(inner.failure, "another evaluation of ACPI tables is running");
}

// Builds a table round an AML body: 36 header bytes with the signature at 0, the length at 4, the
// revision at 8 and the checksum at 9, the rest zero. The checksum makes all bytes add up to 0
// modulo 256. For a DSDT without a body the signature gives 2Fh, the length 24h and the revision
// 2, together 55h, so the checksum is ABh.
std::vector<std::uint8_t> Table(const char* signature, std::vector<std::uint8_t> body) {
  std::vector<std::uint8_t> t(36, 0);
  std::memcpy(t.data(), signature, 4);
  for (std::uint8_t b : body) t.push_back(b);
  std::uint32_t length = static_cast<std::uint32_t>(t.size());
  for (unsigned i = 0; i < 4; ++i) t[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  // Set before the sum, which has to include it. ACPICA takes the width of AML integers from the
  // DSDT's revision: 2 or more makes them 64 bits.
  t[8] = 2;
  std::uint8_t sum = 0;
  for (std::uint8_t b : t) sum = static_cast<std::uint8_t>(sum + b);
  t[9] = static_cast<std::uint8_t>(-sum);
  return t;
}

struct BadTablesCase {
  const char* name;
  AcpiTables tables;
  const char* failure;  // nullptr: evaluated, without a _PRT
};

TEST(AcpiRouting, TablesThatAreNone) {
  std::vector<std::uint8_t> dsdt = Table("DSDT", {});
  std::vector<std::uint8_t> long_header = dsdt;
  // 36 becomes 37, one byte more than the table holds. The checksum is off by this too, but the
  // bad-checksum case shows that this alone does not refuse a table.
  long_header[4] = 37;
  std::vector<std::uint8_t> bad_checksum = dsdt;
  bad_checksum[9] ^= 1;
  const BadTablesCase cases[] = {
      {"empty", {{}, {}}, "the DSDT is shorter than a table header"},
      {"not-a-dsdt", {Table("SSDT", {}), {}}, "the DSDT does not begin with DSDT"},
      {"longer-than-given", {long_header, {}}, "the DSDT is not as long as its header says"},
      {"ssdt-not-an-ssdt", {dsdt, {Table("DSDT", {})}}, "the SSDT number 1 does not begin with SSDT"},
      {"bad-checksum", {bad_checksum, {}}, nullptr},
      {"no-aml", {dsdt, {}}, nullptr},
      {"garbage-aml", {Table("DSDT", {0x10, 0x7F, 0xFF, 0x5B, 0x82, 0x14, 0x00, 0xA4}), {}}, nullptr},
  };
  for (const BadTablesCase& c : cases) {
    AcpiRouting routing = EvaluateAcpiRouting(c.tables, {});
    if (c.failure != nullptr) {
      EXPECT_FALSE(routing.evaluated) << c.name;
      EXPECT_EQ(routing.failure, c.failure) << c.name;
    } else {
      // A true value tells that the tables got through the checks of their headers and the run
      // came to an end, not that the AML was good: garbage gives no _PRT, but no failure either.
      EXPECT_TRUE(routing.evaluated) << c.name << ": " << routing.failure;
      EXPECT_TRUE(routing.pic.tables.empty()) << c.name;
    }
  }
}

// Malformed AML that reached memory faults in ACPICA 20220331, mended by
// cmake/acpica_fixes.patch, the smallest of them: each loads, the tables
// evaluate, and the sanitizer build sees no fault. The fuzz inputs of all
// (tests/fuzz/regressions/acpi_tables) are replayed by fuzz-replay.acpi_tables.
TEST(AcpiRouting, MalformedAmlThatReachedMemoryFaults) {
  struct MalformedCase {
    const char* name;
    std::vector<std::uint8_t> aml;
    const char* fault;  // before the fix
  };
  const MalformedCase cases[] = {
      {"undefined-target-after-and", {0x70, 0x7B, 0x01, 0x01, 0x00, 'U', 'N', 'D', 'F'},
       "Store (And (1, 1), UNDF) read the deleted And op"},
      {"undefined-target-in-a-method",
       {0x10, 0x15, '_', 'S', 'B', '_', 0x14, 0x0F, '_', 'I', 'N', 'I', 0x00, 0x70, 0x7B, 0x01, 0x01, 0x00, 'U', 'N',
        'D', 'F'},
       "the same in \\_SB._INI"},
      {"field-name-not-a-name", {0x8C, 0x11, 0x04, 0x0A, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
       "CreateByteField named FFFFFFFFh went back to a While that is none"},
      {"alias-of-a-null-name", {0x06, 0x00, 'A', 'L', 'S', '1'}, "the alias kept a deleted Zero constant"},
      {"operator-cut-off-by-the-end", {0x91}, "LOr without operands read below the operand stack"},
      {"name-cut-off-by-the-end", {0x2E, 'A'}, "a dual name cut off, a null name, released its Zero"},
      {"name-of-a-cut-off-name", {0x08, 'N', 'A', 'M', 'E', 0x2F}, "NAME took the root's object"},
      {"mutex-of-a-null-name", {0x5B, 0x01, 0x00, 0x00}, "the root node became a mutex"},
      {"alias-cut-off-by-the-end", {0x06, 'I', 'G', 'S', 'I'}, "the root node became an alias"},
      {"failed-expression-in-a-package", {0x12, 0x06, 0x01, 0x73, 0x60, 0x60, 0x00},
       "Package { Concatenate (Local0, Local0) } released a result that was none"},
      {"region-that-failed", {0x5B, 0x80, 'S', 'E', 'J', 0xA1, 0xFE, 0x37, 0x5F}, "the failed region deleted twice"},
      {"mid-past-the-end", {0x9E, 0x0D, 'A', 0x00, 0xFF, 0x00, 0x00},
       "Mid (\"A\", Ones, 0) pointed past the address space"},
      {"method-shorter-than-its-name", {0x14, 0x01, 0x3A, 0x00, 0x2A, 0x00},
       "a method's body of a length below zero read past the table"},
      {"operation-region-in-the-data-table-space",
       {0x5B, 0x80, 'D', 'T', 'R', '_', 0x0A, 0x7E, 0x0A, 0x60, 0x0A, 0x08, 0x5B, 0x81, 0x0B, 'D', 'T',
        'R', '_', 0x01, 'F', 'L', 'D', '_', 0x08, 0x08, 'V', 'A', 'L', '_', 0x00, 0x70, 'F', 'L', 'D', '_', 'V',
        'A', 'L', '_'},
       "OperationRegion (DTR_, 0x7E, 0x60, 8) read its field at address 60h"},
      {"mutex-in-a-regions-length",
       {0x5B, 0x80, 'R', 'G', 'N', '_', 0x01, 0x0A, 0x80, 0x5B, 0x01, 'M', 'T', 'X', '_', 0x00, 0x5B, 0x81,
        0x0B, 'R', 'G', 'N', '_', 0x01, 'F', 'L', 'D', '_', 0x08, 0x08, 'V', 'A', 'L', '_', 0x00, 0x70, 'F',
        'L', 'D', '_', 'V', 'A', 'L', '_'},
       "a Mutex as the region's length replaced the region, then initialised as one"},
  };
  for (const MalformedCase& c : cases) {
    // Runs in this process and not through the isolated evaluation, so that a memory fault happens
    // where the test's sanitizers watch. Taking the cases one after another also shows that a
    // malformed table leaves nothing behind that stops the next evaluation.
    AcpiRouting routing = EvaluateAcpiRouting({Table("DSDT", c.aml), {}}, {});
    EXPECT_TRUE(routing.evaluated) << c.name << " (" << c.fault << "): " << routing.failure;
    EXPECT_TRUE(routing.pic.tables.empty()) << c.name;
  }
}

// A _PRT entry's pin is 0..3 (INTA#..INTD#): one of another pin, which
// malformed tables can give, is no route.
TEST(AcpiRouting, EntriesOfNoPinAreNoRoute) {
  AcpiModeRouting mode;
  // Both entries are for device 2, any function (FFFFh). The one with pin 5 stands first, so the
  // search for pin 1 also shows that a malformed entry does not hide a good one behind it.
  mode.tables = {{"\\_SB.PCI0", 0, true, {}, {}, {}, "", {{2, 0xFFFF, 5, "", 11}, {2, 0xFFFF, 1, "", 12}}}};
  // Pin 5 has an entry with that very number and still gives no route: the range counts, not just
  // equality.
  EXPECT_FALSE(FindAcpiRoute(mode, {}, 0, 2, 5).found);
  AcpiRoute route = FindAcpiRoute(mode, {}, 0, 2, 1);
  ASSERT_TRUE(route.found);
  EXPECT_EQ(RouteInterrupt(mode, route), std::optional<std::uint32_t>(12));
}

// The section's own lines where the guests have none: unknown buses, fixed
// IRQs, missing pins, failures, no entry, and where there are no tables.
TEST(AcpiRoutingReport, EdgesOfTheSection) {
  AcpiRouting r;
  r.evaluated = true;
  r.ssdt_count = 2;
  r.counts.port_reads = 3;
  r.pic.pic_defined = true;
  AcpiPrt root{"\\_SB.PCI0", 0, true, {}, {}, {}, "", {{2, 0xFFFF, 0, "", 11}, {2, 0xFFFF, 2, "\\_SB.LNKB", 0}}};
  // Its bus is unknown but the bridge's address is known, so the section can say where it found no
  // bridge; the failed table after it has neither and shows its reason alone.
  AcpiPrt lost{"\\_SB.PCI0.RP01", std::nullopt, false, 0, 28, 0, "", {{0, 0xFFFF, 0, "", 16}}};
  AcpiPrt failed{"\\_SB.PCI0.RP02", std::nullopt, false, {}, {}, {}, "AE_AML_LOOP_TIMEOUT", {}};
  r.pic.tables = {root, lost, failed};
  // Status 09h has the present bit (01h) and the functioning bit (08h) but not the enabled bit
  // (02h), hence "disabled" in the text; the absent current interrupt gives "no IRQ".
  r.pic.links = {{"\\_SB.LNKB", 0x09, {3, 4, 5}, std::nullopt, "_CRS: AE_NOT_FOUND"}};
  // Copied once the PIC side is complete, so both modes show the same _PRTs; what follows sets the
  // APIC side apart. Its link has no status, and its text says nothing of being disabled.
  r.apic = r.pic;
  r.apic.pic_failure = "AE_AML_OPERAND_TYPE";
  r.apic.links = {{"\\_SB.LNKB", std::nullopt, {16, 17, 23}, 17, ""}};
  // The fourth number is the pin register, counted from 1: 0:2.1 with 3 is INTC# and meets LNKB,
  // while 0:3.0 has no _PRT entry for its device and shows "no entry" in both modes.
  std::vector<PciInterruptFunction> functions = {{0, 2, 0, 1, {}}, {0, 2, 1, 3, {}}, {0, 3, 0, 2, {}}};
  testing::RecordingConsole console(10000, true);
  StartConsole(&console);
  WriteAcpiRoutingReport(r, functions);
  const char* expected =
      "PCI interrupt routing from the ACPI tables\r\n"
      "{10} ACPI tables evaluated: DSDT and 2 SSDTs{7}\r\n"
      "{11} AML accesses answered by the sandbox, none by the machine:{7}\r\n"
      "  I/O ports: 3 read, 0 written; memory: 0 read, 0 written\r\n"
      "  configuration: 0 read, 0 written; other regions: 0 accessed\r\n\r\n"
      " PIC mode (\\_PIC(0)) PCI INTx to interrupt link mappings\r\n\r\n"
      "  \\_SB.PCI0._PRT: PCI Bus 0\r\n"
      "   DEV  INTA INTB INTC INTD\r\n"
      "     2    11   -- LNKB   --\r\n\r\n"
      "  \\_SB.PCI0.RP01._PRT: PCI Bus {12}unknown{7}\r\n"
      "   {11}(no bridge found at Bus 0, Device 28, Function 0){7}\r\n"
      "   DEV  INTA INTB INTC INTD\r\n"
      "     0    16   --   --   --\r\n\r\n"
      "  \\_SB.PCI0.RP02._PRT: {12}could not be evaluated (AE_AML_LOOP_TIMEOUT){7}\r\n\r\n"
      " PIC mode interrupt links\r\n\r\n"
      "  LNKB \\_SB.LNKB: no IRQ (disabled)\r\n"
      "   can be connected to IRQs 3,4,5 \r\n"
      "   {12}_CRS: AE_NOT_FOUND{7}\r\n\r\n"
      " APIC mode (\\_PIC(1)) PCI INTx to interrupt mappings\r\n"
      "{12}  \\_PIC(1) failed (AE_AML_OPERAND_TYPE){7}\r\n\r\n"
      "  \\_SB.PCI0._PRT: PCI Bus 0\r\n"
      "   DEV  INTA INTB INTC INTD\r\n"
      "     2    11   -- LNKB   --\r\n\r\n"
      "  \\_SB.PCI0.RP01._PRT: PCI Bus {12}unknown{7}\r\n"
      "   {11}(no bridge found at Bus 0, Device 28, Function 0){7}\r\n"
      "   DEV  INTA INTB INTC INTD\r\n"
      "     0    16   --   --   --\r\n\r\n"
      "  \\_SB.PCI0.RP02._PRT: {12}could not be evaluated (AE_AML_LOOP_TIMEOUT){7}\r\n\r\n"
      " APIC mode interrupt links\r\n\r\n"
      "  LNKB \\_SB.LNKB: GSI 17\r\n"
      "   can be connected to GSIs 16,17,23 \r\n\r\n"
      " PCI interrupt pin routes\r\n\r\n"
      "  BUS DEV FUN PIN   PIC MODE          APIC MODE\r\n"
      "    0   2   0 INTA  IRQ 11            GSI 11\r\n"
      "    0   2   1 INTC  LNKB no IRQ       LNKB GSI 17\r\n"
      "    0   3   0 INTB  {12}no entry{7}          {12}no entry{7}\r\n\r\n";
  EXPECT_EQ(console.text(), expected);

  console.clear();
  // evaluated is left at its default, false. The functions are passed as before, but no routes are
  // written for them: the section ends with the reason.
  AcpiRouting failed_evaluation;
  failed_evaluation.failure = "the tables could not be loaded (AE_NO_ACPI_TABLES)";
  WriteAcpiRoutingReport(failed_evaluation, functions);
  EXPECT_EQ(console.text(),
            "PCI interrupt routing from the ACPI tables\r\n"
            "{12} ACPI tables not evaluated: the tables could not be loaded (AE_NO_ACPI_TABLES){7}\r\n\r\n");

  console.clear();
  WriteAcpiRoutingUnavailable("the tables are readable by root only");
  EXPECT_EQ(console.text(),
            "PCI interrupt routing from the ACPI tables\r\n"
            "{12} Unable to read the ACPI tables: the tables are readable by root only{7}\r\n\r\n");
}

}  // namespace
}  // namespace veq
