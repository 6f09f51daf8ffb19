// The back-end interface: everything the program needs of the platform for
// configuration access and BIOS data, as one table of operations. Each
// platform (the Linux kernel, a machine snapshot) fills one const table with
// designated initialisers; the optional members may be left out and get the
// default behaviour that SetBackEnd supplies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veq {

struct PciBiosFacts {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t mechanisms = 0;
  std::uint8_t last_bus = 0;
  // False when the platform cannot learn the version; the summary header
  // then says so in words, using version_unknown.
  bool version_known = true;
  const char* version_unknown = "";
};

// The answer of Get PCI Interrupt Routing Options (B10Eh).
struct PciRoutingOptions {
  std::vector<std::uint8_t> data;    // the routing entries, as many bytes as the BIOS gave
  std::uint16_t dedicated_irqs = 0;  // BX: the IRQs dedicated to PCI
};

// The machine's ACPI definition blocks (access/acpi/acpi_routing.h).
struct AcpiTables;

// What BackEnd::acpi_tables found of them: the platform keeps none (a
// snapshot without them: no section of them at all); read; or there but
// not readable, or not there on a live machine (one line says why).
enum class AcpiTablesFound { kNotKept, kRead, kUnreadable };

// Why the version is unknown where the facts come from the Linux kernel (a
// live run, or a snapshot captured from one).
inline constexpr const char* kKernelKnowsNoVersion = "the Linux kernel does not report it";

inline constexpr unsigned kConfigSpaceSize = 256;
inline constexpr std::size_t kBiosImageSize = 65536;
// The real-mode address space: physical 00000h-FFFFFh.
inline constexpr std::size_t kRealModeMemorySize = 0x100000;

// How a configuration byte is reached: through the platform's own service
// (the kernel, the snapshot) or through the configuration ports.
enum class AccessPath { kService, kPorts };

// What the platform knows of a running kernel that shares the
// configuration ports with this program (BackEnd::ports_shared): whether it
// has claimed them for PCI ("PCI conf1" in /proc/ioports: otherwise they
// may belong to another device), and on how many processors it runs (0:
// not known).
struct PortFacts {
  bool claimed_for_pci = true;
  unsigned online_processors = 1;
};

// How the taking of a function for its expansion ROM sizing ended: taken;
// another process held it for longer than the wait; or the platform has no
// way to write the function (the kernel does not list it).
enum class HoldOutcome { kTaken, kHeldElsewhere, kNoWay };

// What load_first_mib filled of the first MiB.
struct FirstMibRead {
  bool bios_segment = false;  // F0000h-FFFFFh, the BIOS image
  bool pci_bios = false;      // and what lies below it: a PCI BIOS to call over it in the emulator
};

// A back end's own state, kept for the run and given to each of its
// operations: each back end derives its state from this (a kernel's paths
// and open files, a snapshot's machine), so that two back ends, or two
// machines of one, never share any.
struct BackEndState {
  virtual ~BackEndState() = default;
};

// The operations of one kind of back end, each given the state of the
// back end in use.
struct BackEnd {
  // Required.

  // The service named on the "Searching for PCI Devices using " line.
  const char* (*service_name)(BackEndState& self);
  bool (*query_pci_bios)(BackEndState& self, PciBiosFacts* facts);
  // Reads `length` bytes of the function's configuration space from
  // `offset` on (offset + length at most 256) into `into`, which the caller
  // has filled with FFh, as the device holds them at the moment of the
  // call. Returns how many of them, from `offset` on, were read: fewer where
  // the platform refuses the rest (they stay FFh). A function that does not
  // exist reads FFh, all of it. Nothing is kept: the configuration cache
  // (access/config_access.h) is the one place that keeps bytes.
  unsigned (*read_config)(BackEndState& self, unsigned device, unsigned function, unsigned bus, unsigned offset,
                          unsigned length, std::uint8_t* into);
  // The one kind of configuration write. The active table holds none:
  // SetBackEnd keeps it (and port_write_dword) for the sizing primitive
  // alone (access/config_write.h).
  bool (*write_config_dword)(BackEndState& self, unsigned device, unsigned function, unsigned bus, unsigned reg,
                             std::uint32_t value);
  // Fills what the platform holds of the first MiB of physical memory
  // (kRealModeMemorySize bytes at `memory`, all zeros when it is called,
  // read once at start-up): the BIOS segment F0000h-FFFFFh and, only where
  // the machine's own PCI BIOS may be called on this platform, what the
  // platform gives below it (memory it cannot give stays zero). Reports
  // what it filled; writes nothing else.
  FirstMibRead (*load_first_mib)(BackEndState& self, std::uint8_t* memory);

  // Optional; the default is given with each.

  // Start and end of the run. Default: nothing.
  void (*open)(BackEndState& self) = nullptr;
  void (*close)(BackEndState& self) = nullptr;
  // Where the platform knows every function it has without asking any (a
  // dump): the functions of the bus, 32 bytes, one per device with bit f
  // set for function f. The bus scan passes over the others unasked (they
  // would read all ones). Null where every function must be asked, as on
  // live hardware. Default: none known, every function asked.
  const std::uint8_t* (*functions_on_bus)(BackEndState& self, unsigned bus) = nullptr;
  // The right to use the configuration ports; on failure *why tells the
  // user. Default: refused, the platform has no ports.
  bool (*open_ports)(BackEndState& self, std::string* why) = nullptr;
  std::uint32_t (*port_read_dword)(BackEndState& self, std::uint16_t port) = nullptr;
  void (*port_write_dword)(BackEndState& self, std::uint16_t port, std::uint32_t value) = nullptr;
  // True when other software (a running kernel) uses the configuration
  // ports at the same time as this program: a configuration write then goes
  // through write_config_dword, never through the ports, and the choice of
  // the access path weighs port_facts (access/access_path.h). Default:
  // false.
  bool ports_shared = false;
  // What the platform knows of that kernel. Default: it has claimed them,
  // on one processor.
  PortFacts (*port_facts)(BackEndState& self) = nullptr;
  // How many bytes of the function's configuration space, from offset 0,
  // can be read along the path (256 when all of it can), for a function of
  // that header type (register 0Eh without bit 7). Default: 256.
  unsigned (*readable_length)(BackEndState& self, unsigned device, unsigned function, unsigned bus, AccessPath path,
                              unsigned header_type) = nullptr;
  // The notice for a report whose configuration space could not all be
  // read along the path, or null when everything can be read. Default: null.
  const char* (*read_limit_notice)(BackEndState& self, AccessPath path) = nullptr;
  // The size of the function's expansion ROM as the platform found it (the
  // kernel sized every ROM register at boot), 0 for none: the register's
  // own, never that of a copy elsewhere (a boot ROM's shadow in system
  // memory). False where the platform cannot tell. Default: false.
  bool (*known_rom_size)(BackEndState& self, unsigned device, unsigned function, unsigned bus,
                         std::uint32_t* bytes) = nullptr;
  // Functions the platform lists outside PCI domain 0. Default: none.
  unsigned (*other_domain_functions)(BackEndState& self) = nullptr;
  // False where this process may not write the function's configuration
  // registers (an ordinary user under the Linux kernel); a function the
  // platform does not list is left to hold_function. Default: true.
  bool (*config_writable)(BackEndState& self, unsigned device, unsigned function, unsigned bus) = nullptr;
  // Takes the function for this process alone around its expansion ROM
  // sizing (access/rom_sizing.h), waiting at most wait_ms for another
  // process that holds it; release_function gives it back. Default: taken
  // at once, nothing to give back.
  HoldOutcome (*hold_function)(BackEndState& self, unsigned device, unsigned function, unsigned bus,
                               unsigned wait_ms) = nullptr;
  void (*release_function)(BackEndState& self) = nullptr;
  // True where a configuration write reaches a real device (not a dump):
  // the sizing primitive then records each value it keeps before its
  // sizing write, so that a run that dies in between leaves what the next
  // run needs to put it back. Default: false.
  bool sizing_writes_are_real = false;
  // The PCI BIOS's answer to Get PCI Interrupt Routing Options as the
  // platform recorded it, where it offers no BIOS to call (a snapshot of a
  // machine whose PCI BIOS needs more than the BIOS segment to answer).
  // False: none recorded. Default: false.
  bool (*recorded_routing_options)(BackEndState& self, PciRoutingOptions* options) = nullptr;
  // The machine's ACPI definition blocks, the DSDT and every SSDT in the
  // order they are loaded, into *tables; kUnreadable with *why in a few
  // words where they cannot be had. Default: kNotKept.
  AcpiTablesFound (*acpi_tables)(BackEndState& self, AcpiTables* tables, std::string* why) = nullptr;
};

// What a kernel that withholds bytes from an ordinary user (the Linux
// kernel) let a run read: each function's standard header only, and not
// the BIOS segment. The notice of such a run, or null when neither holds;
// a snapshot that records the limits of the run it was captured from gives
// the same notice.
struct KernelReadLimits {
  bool header_only = false;
  bool bios_segment_denied = false;
};
const char* KernelReadLimitNotice(const KernelReadLimits& limits);

// Makes the table, with that state, the active back end, with the defaults
// filled in for the optional members it leaves out; the state it had
// before goes. Refuses (false, nothing changed) a table that lacks a
// required member. Without a state the back end has none of its own.
bool SetBackEnd(const BackEnd* backend, std::unique_ptr<BackEndState> state = nullptr);

namespace detail {
extern BackEnd active_backend;  // only SetBackEnd changes them
extern BackEndState* active_state;
extern BackEndState no_state;
}  // namespace detail

// The active back end: every member set but the writes (null here); each
// is called with the active state.
inline const BackEnd& ActiveBackEnd() { return detail::active_backend; }
inline BackEndState& ActiveState() { return *detail::active_state; }

}  // namespace veq
