// The PCI interrupt routing that the machine's ACPI tables describe: each
// _PRT (a root bridge's or a bridge's table of device, pin and the link
// device or fixed interrupt it goes to) and each link device's possible
// and current interrupts, in PIC mode (\_PIC(0)) and in APIC mode
// (\_PIC(1)); evaluated by ACPICA in the sandbox (sandbox.h), given here as
// plain data. Also the route a function's interrupt pin takes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace veq {

// The definition blocks: the DSDT and every SSDT, each the table's bytes
// as the firmware gives them (header included).
struct AcpiTables {
  std::vector<std::uint8_t> dsdt;
  std::vector<std::vector<std::uint8_t>> ssdts;
};

// One byte of a function's configuration space, 0FFh where there is none;
// reg 0..0FFFh. The program passes its configuration access on the path in
// use.
using ConfigByteReader =
    std::function<std::uint8_t(unsigned device, unsigned function, unsigned bus, unsigned reg)>;

struct AcpiLimits {
  // Processor time of the whole evaluation (loading, initialisation, both
  // modes); past it the tables count as not evaluated.
  unsigned processor_ms = 5000;
  // One While loop, in the sandbox's time (processor time and the time the
  // AML asked to sleep or stall).
  unsigned loop_ms = 1000;
  // All memory ACPICA holds at once.
  std::size_t memory_bytes = 256u << 20;
};

// The accesses the sandbox answered in place of the machine.
struct AcpiSandboxCounts {
  std::uint64_t port_reads = 0;     // answered with all ones
  std::uint64_t port_writes = 0;    // dropped
  std::uint64_t memory_reads = 0;   // private memory (system memory space)
  std::uint64_t memory_writes = 0;
  std::uint64_t config_reads = 0;   // through the reader (or the private copy)
  std::uint64_t config_writes = 0;  // kept in the private copy
  std::uint64_t other_reads = 0;    // other region spaces (EC, CMOS, SMBus...)
  std::uint64_t other_writes = 0;
  std::uint64_t deferred = 0;       // work to run later, dropped
  std::uint64_t refused = 0;        // memory maps, handlers and the like refused
  bool operator==(const AcpiSandboxCounts&) const = default;
};

struct AcpiInterruptLink {
  std::string path;                      // "\_SB.LNKA"
  std::optional<std::uint32_t> status;   // _STA, when it has one
  std::vector<std::uint32_t> possible;   // _PRS, in its order
  std::optional<std::uint32_t> current;  // _CRS; none when it gives 0 or nothing
  std::string failure;                   // "_CRS: AE_..." and the like
  bool operator==(const AcpiInterruptLink&) const = default;
};

struct AcpiPrtEntry {
  unsigned device = 0;     // the high word of the entry's address
  unsigned function = 0;   // the low word (0FFFFh: every function)
  unsigned pin = 0;        // 0..3: INTA#..INTD#
  std::string link;        // the link device's path; empty: a fixed interrupt
  std::uint32_t source_index = 0;  // the fixed interrupt, or the link's resource index
  bool operator==(const AcpiPrtEntry&) const = default;
};

struct AcpiPrt {
  std::string scope;                // the device the _PRT belongs to: "\_SB.PCI0"
  std::optional<unsigned> bus;      // the bus it describes, when known
  bool root_bridge = false;         // a host bridge (bus from _BBN, or 0)
  // A bridge: its place on its parent bus (bus from its secondary bus
  // register), when known.
  std::optional<unsigned> bridge_bus, bridge_device, bridge_function;
  std::string failure;              // the _PRT could not be evaluated
  std::vector<AcpiPrtEntry> entries;
  bool operator==(const AcpiPrt&) const = default;
};

struct AcpiModeRouting {
  bool pic_defined = false;         // the tables define \_PIC
  std::string pic_failure;          // \_PIC(mode) failed
  std::vector<AcpiPrt> tables;      // namespace order
  std::vector<AcpiInterruptLink> links;  // in the order the entries name them
  const AcpiInterruptLink* FindLink(const std::string& path) const;
  bool operator==(const AcpiModeRouting&) const = default;
};

struct AcpiRouting {
  bool evaluated = false;   // false: failure says why, nothing else holds
  std::string failure;
  std::size_t ssdt_count = 0;
  AcpiModeRouting pic, apic;
  AcpiSandboxCounts counts;
  double processor_ms = 0;
  std::vector<std::string> messages;  // ACPICA's own, the first ones
  bool operator==(const AcpiRouting&) const = default;
};

// Loads the tables into ACPICA in the sandbox, initialises the namespace
// (_INI, _REG), then for \_PIC(0) and \_PIC(1) in turn evaluates every _PRT
// and each link device's _STA, _PRS and _CRS. Bridges' secondary buses and
// every configuration read of the AML come through the reader.
AcpiRouting EvaluateAcpiRouting(const AcpiTables& tables, const ConfigByteReader& reader,
                                const AcpiLimits& limits = {});

// The same evaluation in a child process that cannot reach the machine
// even if the interpreter's memory is corrupted (tables from a snapshot may
// be anyone's): before it touches the tables it installs a system call
// filter that allows memory management, its two pipes to this process and
// clock reads, and kills it for anything else. Its configuration reads
// come back here and are answered through the reader, in this process; its
// result comes back encoded. A child that dies, is killed by its filter,
// answers malformed or runs past a bound a little above limits'
// processor time (isolation.h) gives tables not evaluated, with the reason.
AcpiRouting EvaluateAcpiRoutingIsolated(const AcpiTables& tables, const ConfigByteReader& reader,
                                        const AcpiLimits& limits = {});

// A function as the route lookup needs it.
struct PciInterruptFunction {
  unsigned bus = 0, device = 0, function = 0;
  unsigned pin = 0;                       // interrupt pin register: 1..4, 0 none
  std::optional<unsigned> secondary_bus;  // bridges
};

// Where a pin's interrupt goes in one mode: the _PRT entry for the
// function's own bus and device, or, where its bus has none, the entry of
// the bridge above through the standard swizzle ((device + pin) mod 4) and
// so on up. bus, device and pin are where the entry was found; bridges the
// number of bridges passed.
struct AcpiRoute {
  bool found = false;
  std::size_t table = 0, entry = 0;
  unsigned bus = 0, device = 0, pin = 0;
  unsigned bridges = 0;
};

AcpiRoute FindAcpiRoute(const AcpiModeRouting& mode, const std::vector<PciInterruptFunction>& functions,
                        unsigned bus, unsigned device, unsigned pin);
// The interrupt a route ends at: the fixed one, or the link's current one.
std::optional<std::uint32_t> RouteInterrupt(const AcpiModeRouting& mode, const AcpiRoute& route);

}  // namespace veq
