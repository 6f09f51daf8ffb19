// Fuzz target: a DSDT through ACPICA in the sandbox, both modes evaluated,
// then the section written from what came out.
//
// The input is the table: its first 36 bytes the header, whose signature,
// length and checksum are set here (so that every input reaches the
// interpreter; the revision byte stays the input's, since it sets the
// width of AML integers), the rest the AML. Configuration reads see a host
// bridge at 00:00.0 and a PCI-to-PCI bridge at 00:01.0 with bus 1 behind
// it. The bounds are the sandbox's own, smaller, so that a run that loops
// ends in well under libFuzzer's timeout.
//
// Invariants checked beyond the sanitizers: a failed evaluation says why
// and holds no routing; every entry's pin is 0..3 or the route lookup does
// not find it; the section is written whatever the tables held.
#include <cstdint>
#include <cstring>
#include <vector>

#include "access/acpi/acpi_routing.h"
#include "fuzz_support.h"
#include "support/recording_console.h"
#include "sysreport/acpi_routing_report.h"

namespace veq::fuzz {
namespace {

std::uint8_t ReadConfig(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  if (bus != 0 || function != 0 || device > 1 || reg > 0xFF) return 0xFF;
  static const std::uint8_t host[16] = {0x86, 0x80, 0x37, 0x12, 0x07, 0x00, 0x00, 0x00,
                                        0x02, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00};
  static const std::uint8_t bridge[32] = {0x86, 0x80, 0x4E, 0x24, 0x07, 0x00, 0x10, 0x00, 0x00, 0x00, 0x04,
                                          0x06, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x01};
  if (reg == 0x3D) return device == 1 ? 1 : 0;
  if (device == 0) return reg < 16 ? host[reg] : 0;
  return reg < 32 ? bridge[reg] : (reg == 0x60 ? 0x0A : 0);
}

void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  AcpiTables tables;
  tables.dsdt.assign(data, data + size);
  if (tables.dsdt.size() < 36) tables.dsdt.resize(36, 0);
  std::memcpy(tables.dsdt.data(), "DSDT", 4);
  std::uint32_t length = static_cast<std::uint32_t>(tables.dsdt.size());
  for (unsigned i = 0; i < 4; ++i) tables.dsdt[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  tables.dsdt[9] = 0;
  std::uint8_t sum = 0;
  for (std::uint8_t b : tables.dsdt) sum = static_cast<std::uint8_t>(sum + b);
  tables.dsdt[9] = static_cast<std::uint8_t>(-sum);

  AcpiLimits limits;
  limits.processor_ms = 1000;
  limits.loop_ms = 10;
  limits.memory_bytes = 64u << 20;
  AcpiRouting routing = EvaluateAcpiRouting(tables, fuzz::ReadConfig, limits);
  if (!routing.evaluated) {
    fuzz::Check(!routing.failure.empty(), "a failed evaluation says why");
    fuzz::Check(routing.pic.tables.empty() && routing.apic.tables.empty(), "a failed evaluation holds no routing");
  }
  std::vector<PciInterruptFunction> functions = {{0, 0, 0, 0, {}}, {0, 1, 0, 1, 1}, {1, 0, 0, 1, {}}, {1, 5, 0, 4, {}}};
  for (const AcpiModeRouting* mode : {&routing.pic, &routing.apic}) {
    for (const AcpiPrt& prt : mode->tables) {
      for (const AcpiPrtEntry& e : prt.entries) {
        AcpiRoute route = FindAcpiRoute(*mode, functions, prt.bus.value_or(0), e.device, e.pin);
        fuzz::Check(!route.found || route.pin <= 3, "a route ends at a pin 0..3");
      }
    }
  }
  testing::RecordingConsole console;
  StartConsole(&console);
  WriteAcpiRoutingReport(routing, functions);
  fuzz::Check(console.text().find("PCI interrupt routing from the ACPI tables") != std::string::npos,
              "the section has its title");
  return 0;
}
