/*
 * Prints the interrupt routing found by evaluating the machine's ACPI tables. The section writer
 * asks the active back end for the tables, has them evaluated with ReadConfigForAml answering the
 * configuration reads, and passes the result to the report writer. That goes through PIC mode and
 * then APIC mode, each as _PRT tables followed by interrupt links, and ends with a row for each
 * function that has an interrupt pin, resolved in both modes. The helpers share the console's
 * current text colour, so one that sets a colour directly must set light grey again before it
 * returns.
 */
#include "sysreport/acpi_routing_report.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "access/acpi/acpi_tables.h"
#include "access/backend.h"
#include "access/config_access.h"
#include "console/output.h"
#include "sysreport/irq_list.h"

namespace veq {
namespace {

const char kTitle[] = "PCI interrupt routing from the ACPI tables";
// Width of the PIC mode cell in the route rows. It matches the heading there, where "PIC MODE" and
// ten spaces come before "APIC MODE", so the two must change together.
constexpr int kRouteColumn = 18;

// Takes a pin counted from 0, so 2 gives "INTC". The mask keeps the letter within A to D whatever
// the number: 4 gives "INTA" again.
std::string Pin(unsigned pin) { return std::string("INT") + static_cast<char>('A' + (pin & 3)); }

// The link's own name, the last segment of its path: what the mapping
// tables show, as the BIOS's show a link value.
std::string Segment(const std::string& path) {
  // The search stops at the last of any of the three characters, the root mark, the separator or
  // the parent prefix: "\_SB.PCI0.LNKA" gives "LNKA". A path holding none of them is returned
  // whole.
  std::size_t at = path.find_last_of("\\.^");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The interrupts in ascending order as the IRQ list writer writes them;
// through it where all are IRQs 0..15, the same form above that.
void WriteInterruptList(const std::vector<std::uint32_t>& interrupts, const std::string& label) {
  // An empty list leaves small true and the mask 0, so WriteIrqList prints "None" for it.
  bool small = true;
  std::uint32_t mask = 0;
  for (std::uint32_t i : interrupts) {
    if (i > 15) small = false;
    // The test also keeps the shift in range, since shifting a 32-bit value by 32 or more is
    // undefined. Interrupts 5, 10 and 11 give the mask 0C20h.
    if (i <= 15) mask |= 1u << i;
  }
  if (small) {
    WriteIrqList(mask, label);
    return;
  }
  // Sorting has to come before unique, which drops only neighbouring duplicates: 20, 16, 20
  // becomes "16,20 ". The mask above needs no such step, as a repeated IRQ sets the same bit.
  std::vector<std::uint32_t> sorted = interrupts;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  WriteText(label);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    WriteNumber(sorted[i]);
    WriteText(i + 1 < sorted.size() ? "," : " ");
  }
  LineEnd();
}

void WriteCounts(const AcpiSandboxCounts& c) {
  WriteInColour(" AML accesses answered by the sandbox, none by the machine:", kLightCyan);
  LineEnd();
  // Prints one pair of counts without ending the line, so that two of them fit on a line with the
  // separator between.
  auto pair = [](const char* what, std::uint64_t read, std::uint64_t written) {
    WriteText(what);
    WriteNumber(static_cast<long>(read));
    WriteText(" read, ");
    WriteNumber(static_cast<long>(written));
    WriteText(" written");
  };
  WriteText("  ");
  pair("I/O ports: ", c.port_reads, c.port_writes);
  WriteText("; ");
  pair("memory: ", c.memory_reads, c.memory_writes);
  LineEnd();
  WriteText("  ");
  pair("configuration: ", c.config_reads, c.config_writes);
  WriteText("; other regions: ");
  WriteNumber(static_cast<long>(c.other_reads + c.other_writes));
  WriteText(" accessed");
  LineEnd();
}

void WritePlace(unsigned bus, unsigned device, unsigned function) {
  WriteText("Bus ");
  WriteNumber(bus);
  WriteText(", Device ");
  WriteNumber(device);
  WriteText(", Function ");
  WriteNumber(function);
}

void WritePrtHeading(const AcpiPrt& prt) {
  WriteText("  ");
  WriteText(prt.scope);
  WriteText("._PRT: ");
  // Only a failure that left no entries ends the heading here. One that comes with entries is
  // printed by WritePrtRows, below the rows that were obtained.
  if (!prt.failure.empty() && prt.entries.empty()) {
    WriteInColour("could not be evaluated (" + prt.failure + ")", kLightRed);
    LineEnd();
    return;
  }
  WriteText("PCI Bus ");
  if (prt.bus) {
    WriteNumber(*prt.bus);
  } else {
    WriteInColour("unknown", kLightRed);
  }
  LineEnd();
  if (prt.root_bridge) return;
  WriteText("   ");
  // Only bridge_bus is tested before all three values are read, so whoever fills the table must
  // set bus, device and function together. Whether the table's own bus is known then selects the
  // wording.
  if (prt.bridge_bus) {
    SetTextColour(kLightCyan);
    WriteText(prt.bus ? "(the bridge at " : "(no bridge found at ");
    WritePlace(*prt.bridge_bus, *prt.bridge_device, *prt.bridge_function);
    WriteText(")");
    SetTextColour(kLightGrey);
  } else {
    WriteInColour("(not a host bridge, and its place on a bus is unknown)", kLightCyan);
  }
  LineEnd();
}

// Writes a cell five columns wide, a space and four characters, to stay under the INTA to INTD
// headings. A null entry means that the table has none for this pin. An entry without a link shows
// its source index, the interrupt it is wired to. Link names shorter than four characters are
// padded, and longer ones are not cut.
void WriteCell(const AcpiPrtEntry* entry) {
  WriteText(" ");
  if (entry == nullptr) {
    WriteText("--", 4);
  } else if (entry->link.empty()) {
    WriteNumber(static_cast<long>(entry->source_index), 4);
  } else {
    std::string name = Segment(entry->link);
    WriteText(name);
    for (std::size_t i = name.size(); i < 4; ++i) WriteText(" ");
  }
}

void WritePrtRows(const AcpiPrt& prt) {
  WriteText("   DEV  INTA INTB INTC INTD");
  LineEnd();
  // Devices are listed in the order of their first entry, not by number, and each gets one row
  // however many entries it has.
  std::vector<unsigned> devices;
  for (const AcpiPrtEntry& e : prt.entries) {
    if (std::find(devices.begin(), devices.end(), e.device) == devices.end()) devices.push_back(e.device);
  }
  for (unsigned device : devices) {
    WriteText("   ");
    WriteNumber(device, 3);
    WriteText(" ");
    for (unsigned pin = 0; pin < 4; ++pin) {
      const AcpiPrtEntry* found = nullptr;
      for (const AcpiPrtEntry& e : prt.entries) {
        if (e.device == device && e.pin == pin) {
          // The first entry for a device and pin wins, so a later duplicate does not show.
          found = &e;
          break;
        }
      }
      WriteCell(found);
    }
    LineEnd();
  }
  if (!prt.failure.empty()) {
    WriteText("   ");
    WriteInColour(prt.failure, kLightRed);
    LineEnd();
  }
}

void WriteMappings(const AcpiModeRouting& mode, bool apic) {
  WriteText(apic ? " APIC mode (\\_PIC(1)) PCI INTx to interrupt mappings"
                 : " PIC mode (\\_PIC(0)) PCI INTx to interrupt link mappings");
  LineEnd();
  // Without a \_PIC method there was nothing to call, so pic_failure is looked at only when the
  // method is defined.
  if (!mode.pic_defined) {
    WriteInColour("  The tables define no \\_PIC: both modes have the same routing", kLightCyan);
    LineEnd();
  } else if (!mode.pic_failure.empty()) {
    WriteInColour(std::string("  \\_PIC(") + (apic ? "1" : "0") + ") failed (" + mode.pic_failure + ")", kLightRed);
    LineEnd();
  }
  LineEnd();
  if (mode.tables.empty()) {
    WriteInColour("  No _PRT in the tables", kLightRed);
    LineEnd();
    LineEnd();
  }
  for (const AcpiPrt& prt : mode.tables) {
    WritePrtHeading(prt);
    if (!prt.entries.empty()) WritePrtRows(prt);
    LineEnd();
  }
}

void WriteLinks(const AcpiModeRouting& mode, bool apic) {
  // Without links the heading is left out too.
  if (mode.links.empty()) return;
  const char* kind = apic ? "GSI" : "IRQ";
  WriteText(apic ? " APIC mode interrupt links" : " PIC mode interrupt links");
  LineEnd();
  LineEnd();
  for (const AcpiInterruptLink& link : mode.links) {
    std::string name = Segment(link.path);
    WriteText("  ");
    WriteText(name);
    for (std::size_t i = name.size(); i < 4; ++i) WriteText(" ");
    WriteText(" ");
    WriteText(link.path);
    WriteText(": ");
    if (link.current) {
      WriteText(kind);
      WriteText(" ");
      WriteNumber(static_cast<long>(*link.current));
    } else {
      WriteText("no ");
      WriteText(kind);
    }
    // Bit 1 of an ACPI device status says that the device is enabled: 0Dh is marked as disabled,
    // 0Fh is not. A link without a status gets no mark.
    if (link.status && (*link.status & 0x02) == 0) WriteText(" (disabled)");
    LineEnd();
    WriteInterruptList(link.possible, std::string("   can be connected to ") + kind + "s ");
    if (!link.failure.empty()) {
      WriteText("   ");
      WriteInColour(link.failure, kLightRed);
      LineEnd();
    }
  }
  LineEnd();
}

// A route's cell: the link and its interrupt, the fixed interrupt, or
// that there is no entry.
void WriteRouteCell(const AcpiModeRouting& mode, const AcpiRoute& route, bool apic, bool last) {
  const char* kind = apic ? "GSI " : "IRQ ";
  std::string text;
  // The table and entry indexes are used only for a found route; the other branch must not index
  // with them.
  if (!route.found) {
    WriteInColour("no entry", kLightRed);
    // Already printed in colour; the copy is kept only so that the padding below can count its
    // length.
    text = "no entry";
  } else {
    const AcpiPrtEntry& entry = mode.tables[route.table].entries[route.entry];
    if (!entry.link.empty()) text = Segment(entry.link) + " ";
    std::optional<std::uint32_t> irq = RouteInterrupt(mode, route);
    text += irq ? kind + std::to_string(*irq) : std::string("no ") + kind;
    // Takes off the space that ends kind, so that the cell reads "no IRQ" and not "no IRQ ".
    if (!irq) text.pop_back();
    WriteText(text);
  }
  if (last) return;
  // "LNKA IRQ 11" has 11 characters and gets 7 spaces. A text of 18 or more gets none and pushes
  // the next cell to the right.
  for (std::size_t i = text.size(); i < kRouteColumn; ++i) WriteText(" ");
}

// Names the place where the route ended after passing bridges. The mode text is empty when one
// line serves both modes, otherwise it must end in a space.
void WriteThrough(const AcpiRoute& route, const char* mode) {
  WriteText("     ");
  SetTextColour(kLightCyan);
  WriteText(mode);
  WriteText("through ");
  WriteText(Plural(route.bridges, "bridge", "bridges"));
  WriteText(" to Bus ");
  WriteNumber(route.bus);
  WriteText(", Device ");
  WriteNumber(route.device);
  WriteText(", ");
  WriteText(Pin(route.pin));
  SetTextColour(kLightGrey);
  LineEnd();
}

void WriteFunctionRoutes(const AcpiRouting& routing, const std::vector<PciInterruptFunction>& functions) {
  WriteText(" PCI interrupt pin routes");
  LineEnd();
  LineEnd();
  bool any = false;
  for (const PciInterruptFunction& f : functions) {
    // The pin is numbered as in configuration space, 1 to 4 for INTA to INTD and 0 for none. The
    // route search and Pin count from 0, hence the f.pin - 1 below; without this test a pin of 0
    // would wrap round.
    if (f.pin < 1 || f.pin > 4) continue;
    // The column heading waits for the first function with a pin, so a machine without any gets
    // only the closing message.
    if (!any) {
      WriteText("  BUS DEV FUN PIN   PIC MODE          APIC MODE");
      LineEnd();
      any = true;
    }
    AcpiRoute pic = FindAcpiRoute(routing.pic, functions, f.bus, f.device, f.pin - 1);
    AcpiRoute apic = FindAcpiRoute(routing.apic, functions, f.bus, f.device, f.pin - 1);
    WriteText("  ");
    WriteNumber(f.bus, 3);
    WriteText(" ");
    WriteNumber(f.device, 3);
    WriteText(" ");
    WriteNumber(f.function, 3);
    WriteText(" ");
    WriteText(Pin(f.pin - 1));
    WriteText("  ");
    WriteRouteCell(routing.pic, pic, false, false);
    WriteRouteCell(routing.apic, apic, true, true);
    LineEnd();
    bool pic_through = pic.found && pic.bridges > 0;
    bool apic_through = apic.found && apic.bridges > 0;
    // Routes count as the same when they end at the same bus, device and pin. A route that passes
    // no bridge needs no extra line, as its place is the function's own.
    bool same = pic_through && apic_through && pic.bus == apic.bus && pic.device == apic.device &&
                pic.pin == apic.pin;
    if (same) {
      WriteThrough(pic, "");
    } else {
      if (pic_through) WriteThrough(pic, "PIC mode ");
      if (apic_through) WriteThrough(apic, "APIC mode ");
    }
  }
  if (!any) {
    WriteText("  No function has an interrupt pin");
    LineEnd();
  }
}

}  // namespace

// An evaluation that failed prints its reason and nothing else. Otherwise the APIC mappings and
// links are printed only when they differ from the PIC ones, while the function rows at the end
// show both modes in either case.
void WriteAcpiRoutingReport(const AcpiRouting& routing, const std::vector<PciInterruptFunction>& functions) {
  WriteText(kTitle);
  LineEnd();
  if (!routing.evaluated) {
    WriteInColour(" ACPI tables not evaluated: " + routing.failure, kLightRed);
    LineEnd();
    LineEnd();
    return;
  }
  WriteInColour(" ACPI tables evaluated: DSDT and " +
                    (routing.ssdt_count == 0 ? std::string("no SSDT") : Plural(routing.ssdt_count, "SSDT", "SSDTs")),
                kLightGreen);
  LineEnd();
  WriteCounts(routing.counts);
  LineEnd();
  WriteMappings(routing.pic, false);
  WriteLinks(routing.pic, false);
  if (routing.apic == routing.pic) {
    // Tables without \_PIC, or whose \_PIC changes nothing.
    WriteText(" APIC mode (\\_PIC(1)): the same mappings and links as in PIC mode");
    LineEnd();
    LineEnd();
  } else {
    WriteMappings(routing.apic, true);
    WriteLinks(routing.apic, true);
  }
  WriteFunctionRoutes(routing, functions);
  LineEnd();
}

void WriteAcpiRoutingUnavailable(std::string_view why) {
  WriteText(kTitle);
  LineEnd();
  // The view is turned into a string because a string and a string_view cannot be joined with +.
  WriteInColour(std::string(" Unable to read the ACPI tables: ") + std::string(why), kLightRed);
  LineEnd();
  LineEnd();
}

std::uint8_t ReadConfigForAml(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  // The program's configuration access reaches the standard 256 bytes;
  // past them (PCI Express's extended space) the AML reads all ones, as
  // from a function that has none.
  std::uint8_t byte = 0xFF;
  // The numbers come from the AML, so they are checked before any access is made. Bus 256 or
  // device 32 gives FFh without touching the configuration space.
  if (bus < 256 && device < 32 && function < 8 && reg < kConfigSpaceSize) ReadConfigNow(device, function, bus, reg, 1, &byte);
  return byte;
}

void WriteAcpiRoutingSection(const std::vector<PciInterruptFunction>& functions) {
  AcpiTables tables;
  std::string why;
  switch (ActiveBackEnd().acpi_tables(ActiveState(), &tables, &why)) {
    case AcpiTablesFound::kNotKept:
      return;
    case AcpiTablesFound::kUnreadable:
      WriteAcpiRoutingUnavailable(why);
      return;
    case AcpiTablesFound::kRead:
      break;
  }
  // The reader is passed as a callback, so the configuration space is read only as the evaluation
  // asks for it.
  WriteAcpiRoutingReport(EvaluateAcpiRoutingIsolated(tables, ReadConfigForAml), functions);
}

}  // namespace veq
