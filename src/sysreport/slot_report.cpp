/*
 * Reports the slot interrupt routing read into SlotRoutingBuffer. The retrieval has to come first,
 * since it also sets the table size, the source and the dedicated IRQ mask that the later steps
 * use. Both listings then walk the same entries, the first by the IRQs each pin can take, the
 * second by link value and the device found there.
 */
#include "sysreport/slot_report.h"

#include <string>

#include "access/config_access.h"
#include "access/slot_routing.h"
#include "common/error_flag.h"
#include "common/hex.h"
#include "common/options.h"
#include "console/output.h"
#include "database/lookup.h"
#include "sysreport/irq_list.h"

namespace veq {
namespace {

// The index is not checked, so callers must stay below the buffer's 64 entries.
const std::uint8_t* Entry(std::size_t index) {
  return SlotRoutingBuffer.data() + kSlotRoutingEntriesOffset + index * kSlotRoutingEntrySize;
}

// Each pin has three bytes from offset 2 on, a link value and then its IRQ map, low byte first.
// Pin 2 has its map in bytes 9 and 10; 20h and 0Ch there give 0C20h, IRQs 5, 10 and 11.
std::uint16_t IrqMap(const std::uint8_t* entry, unsigned pin) {
  return static_cast<std::uint16_t>(entry[3 + 3 * pin] | entry[4 + 3 * pin] << 8);
}

void WriteAvailabilityListing(std::size_t entries) {
  WriteText(" PCI slot IRQ availability listing");
  LineEnd();
  LineEnd();
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = Entry(i);
    WriteText("  PCI Bus ");
    WriteNumber(e[0]);
    WriteText(", Device ");
    // The upper five bits hold the device and the lower three the function: 58h is device 11,
    // function 0.
    WriteNumber(e[1] >> 3);
    WriteText(", Slot ");
    WriteText(HexByte(e[14]));
    LineEnd();
    for (unsigned pin = 0; pin < 4; ++pin) {
      std::string label = "   INT";
      label += static_cast<char>('A' + pin);
      label += "# can be connected to IRQs ";
      WriteIrqList(IrqMap(e, pin), label);
    }
    LineEnd();
  }
  LineEnd();
}

void WriteDeviceColumn(const std::uint8_t* e) {
  // Changes the program's selected function and does not put the former one back; the reads below
  // depend on the selection.
  SelectFunction(e[1] >> 3, e[1] & 7, e[0]);
  std::uint16_t vendor = ReadConfigWord(0x00);
  if (vendor == 0xFFFF) {
    WriteText("No Device Detected");
    return;
  }
  LookupVendorName(vendor, true);
  LookupDeviceName(ReadConfigWord(0x02));
}

void WriteMappingTable(std::size_t entries) {
  WriteText(" PCI slot INTx to IRQ-router mappings");
  LineEnd();
  LineEnd();
  WriteText("  SLOT BUS DEV  INTA INTB INTC INTD");
  LineEnd();
  for (std::size_t i = 0; i < entries; ++i) {
    const std::uint8_t* e = Entry(i);
    WriteText("   ");
    WriteText(HexByte(e[14]));
    WriteText("  ");
    WriteNumber(e[0], 2);
    WriteText("  ");
    WriteNumber(e[1] >> 3, 2);
    WriteText("   ");
    for (unsigned pin = 0; pin < 4; ++pin) {
      WriteText(" ");
      WriteText(HexByte(e[2 + 3 * pin]));
      WriteText("  ");
    }
    WriteDeviceColumn(e);
    LineEnd();
  }
}

}  // namespace

void WriteSlotRoutingReport() {
  LineEnd();
  WriteText("PCI slot IRQ mapping information");
  LineEnd();
  // Cleared first because the dump prints the whole buffer, so rows past the data read show zeros,
  // not leftovers.
  SlotRoutingBuffer.fill(0);
  // The retrieval's own flag: set, unless the routing data was found.
  ErrorFlag = !ReadSlotRouting();
  if (ErrorFlag) {
    WriteInColour(" Unable to read slot mapping information from PCI BIOS!", kLightRed);
    LineEnd();
  } else {
    WriteInColour(" PCI slot mapping information read successfully", kLightGreen);
    LineEnd();
    if (SlotRoutingFromBiosCall) {
      WriteInColour(" Source: the PCI BIOS function Get PCI Interrupt Routing Options (B10Eh)", kLightCyan);
      LineEnd();
    }
    LineEnd();
    if (ShowHexDump) DumpRoutingBuffer();
    // The buffer holds 64 entries; the retrieval never reports more.
    std::size_t entries = RoutingTableSize / kSlotRoutingEntrySize;
    WriteAvailabilityListing(entries);
    WriteMappingTable(entries);
    LineEnd();
    WriteIrqList(DedicatedPciIrqMask, " IRQ's dedicated to PCI : ");
  }
  LineEnd();
}

void DumpRoutingBuffer() {
  WriteText("Hex-Dump of IRQ Routing table : ");
  LineEnd();
  LineEnd();
  WriteText(HexDumpRow(0, SlotRoutingBuffer.data(), kSlotRoutingEntriesOffset));
  LineEnd();
  // Dumps all 64 entries, whatever the table size. The offset shown advances by 16 a row, which
  // agrees with Entry only while an entry has 16 bytes.
  for (unsigned r = 0; r < 64; ++r) {
    WriteText(HexDumpRow(16 * r + kSlotRoutingEntriesOffset, Entry(r), kSlotRoutingEntrySize));
    LineEnd();
  }
  LineEnd();
  LineEnd();
}

}  // namespace veq
