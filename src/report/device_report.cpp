/*
 * Writes the report block of the function at the current scan position, reading its registers
 * afresh for each line. ReportFunction fixes the order of the lines and decides by header type,
 * class code and options which of them appear; the resource, class and capability parts are
 * written by other modules. The comma-separated lists share the flag ListFirstItem, which has to
 * be set to true before a list's first item. The summary mode drops most lines but still runs the
 * steps that count IRQ use.
 */
#include "report/device_report.h"

#include "access/config_access.h"
#include "common/hex.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "console/output.h"
#include "database/lookup.h"
#include "report/capabilities.h"
#include "report/class_names.h"
#include "report/resources.h"

namespace veq {
namespace {

void WriteHeadingLine() {
  WriteText(" Bus ");
  WriteInColour(std::to_string(ScanBus), kLightCyan);
  WriteText(" (");
  WriteText(BusKind[ScanBus] == kBusAgp ? "AGP" : BusKind[ScanBus] == kBusCardBus ? "CardBus" : "PCI");
  WriteText("), Device Number ");
  WriteInColour(std::to_string(ScanDevice), kLightCyan);
  WriteText(", Device Function ");
  WriteInColour(std::to_string(ScanFunction), kLightCyan);
  LineEnd();
}

void WriteIdentityLines() {
  std::uint16_t vendor = ReadConfigWord(0x00);
  WriteText(" Vendor ");
  WriteText(HexWord(vendor));
  WriteText("h ");
  LookupVendorName(vendor, false);
  LineEnd();
  std::uint16_t device = ReadConfigWord(0x02);
  WriteText(" Device ");
  WriteText(HexWord(device));
  WriteText("h ");
  LookupDeviceName(device);
  LineEnd();
}

struct BitName {
  unsigned bit;
  const char* name;
};

constexpr BitName kCommandBits[] = {
    {0, "I/O Access"},          {1, "Memory Access"},     {2, "BusMaster"},
    {3, "Special Cycles"},      {4, "MemWrite+Invalidate"}, {5, "VGA Palette Snoop"},
    {6, "Parity Error Response"}, {7, "Wait Cycles"},     {8, "System Errors"},
    {9, "Back-To-Back Transactions"},
};

constexpr BitName kStatusBits[] = {
    {4, "Has Capabilities List"},     {5, "Supports 66MHz"},         {6, "Has UDF"},
    {7, "Supports Back-To-Back Trans."}, {8, "Data parity Error Detected"}, {11, "Signalled Target Abort"},
    {12, "Received Target Abort"},    {13, "Received Master Abort"}, {14, "Signalled System Error"},
    {15, "Detected Parity Error"},
};

// Indexed by bits 10 and 9 of the status register, so the order of the strings is the order of the
// codes 0 to 3.
constexpr const char* kTimingItems[] = {"Fast Timing", "Medium Timing", "Slow Timing", "Unknown Timing"};

// " Command 0407h (I/O Access, ...)": the register in hex and, when it is
// not zero, the names of its set bits, and for the status register the
// DEVSEL timing as the last item.
template <std::size_t N>
void WriteRegisterLine(const char* label, unsigned reg, const BitName (&bits)[N], bool timing) {
  std::uint16_t value = ReadConfigWord(reg);
  WriteText(label);
  WriteText(HexWord(value));
  WriteText("h");
  if (value != 0) {
    // WriteListItem puts its separator before every item but the first; without this reset the
    // list would open with a comma left over from an earlier one.
    ListFirstItem = true;
    WriteText(" (");
    for (const auto& b : bits)
      if (ReadConfigWord(reg) & (1u << b.bit)) WriteListItem(b.name);
    // A status of 0290h has bits 4, 7 and 9 set: it lists the capabilities list, back-to-back
    // support and, from code 1, "Medium Timing". Code 0 is a real answer too, so the timing is
    // listed whenever the register is not zero.
    if (timing) WriteListItem(kTimingItems[(ReadConfigWord(reg) >> 9) & 3]);
    WriteText(")");
  }
  LineEnd();
}

void WriteRevisionLine() {
  WriteText(" Revision ");
  WriteText(HexByte(ReadConfigByte(0x08)));
  WriteText("h");
  WriteText(", Header Type ");
  WriteText(HexByte(ReadConfigByte(0x0E)));
  WriteText("h");
  WriteText(", Bus Latency ");
  WriteText(HexByte(ReadConfigByte(0x0D)));
  WriteText("h");
  LineEnd();
}

void WriteSelfTestLine() {
  // Bit 7 says that a self test exists and the low nibble is its completion code, which has a
  // meaning only with bit 7 set: 80h gives OK, 83h gives code 3h and Failed, 00h gives "not
  // supported" and no code.
  std::uint8_t bist = ReadConfigByte(0x0F);
  WriteText(" Self test ");
  WriteText(HexByte(bist));
  WriteText("h (Self test ");
  if ((bist & 0x80) == 0) WriteText("not ");
  WriteText("supported");
  if (bist & 0x80) {
    WriteText(": Completion code ");
    WriteText(HexNibble(bist & 0x0F));
    WriteText("h - ");
    if ((bist & 0x0F) == 0)
      WriteInColour("OK", kLightGreen);
    else
      WriteInColour("Failed!!", kLightRed);
  }
  WriteText(")");
  LineEnd();
}

void WriteCacheLineSizeLine() {
  std::uint8_t size = ReadConfigByte(0x0C);
  if (size == 0) return;
  WriteText(" Cache line size ");
  // The register counts DWords: 10h is written as 64 Bytes (16 DWords).
  WriteNumber(size * 4);
  WriteText(" Bytes (");
  WriteNumber(size);
  WriteText(" DWords)");
  LineEnd();
}

void WriteSubsystemLines() {
  std::uint16_t subsystem_vendor = ReadConfigWord(0x2C);
  std::uint16_t subsystem = ReadConfigWord(0x2E);
  WriteText(" Subsystem ID ");
  // The two words are joined into eight digits, subsystem first: subsystem 5678h of vendor 1234h
  // shows as 56781234h.
  WriteText(HexWord(subsystem));
  WriteText(HexWord(subsystem_vendor));
  WriteText("h");
  // True when the subsystem pair merely repeats the function's own vendor and device IDs. The
  // result of the first lookup is handed on to the vendor lookup below, so the two must stay in
  // this order.
  bool generic_id = subsystem_vendor == ReadConfigWord(0x00) && subsystem == ReadConfigWord(0x02);
  bool known_bad = LookupSubsystemName(subsystem, subsystem_vendor, generic_id);
  WriteText(" Subsystem Vendor ");
  WriteText(HexWord(subsystem_vendor));
  WriteText("h");
  LookupSubsystemVendorName(subsystem_vendor, known_bad);
}

}  // namespace

void WriteListItem(std::string_view item) {
  if (!ListFirstItem) {
    // An item of 10 characters still fits at column 68 and moves to a new line from column 69. The
    // comma stays on the old line.
    if (CursorColumn() + static_cast<int>(item.size()) > 78) {
      WriteText(",");
      LineEnd();
      WriteText("   ");
    } else {
      WriteText(", ");
    }
  }
  WriteText(item);
  ListFirstItem = false;
}

// StartUp calls this so that a further run in the same process does not report the unsized ROMs of
// the one before.
void ResetDeviceReports() {
  ListFirstItem = true;
  UnsizedRoms.clear();
}

void ReportFunction() {
  if (ShowBusInfo) WriteHeadingLine();
  WriteIdentityLines();
  if (!SummaryOnly) {
    WriteRegisterLine(" Command ", 0x04, kCommandBits, false);
    WriteRegisterLine(" Status ", 0x06, kStatusBits, true);
    WriteRevisionLine();
    WriteSelfTestLine();
    WriteCacheLineSizeLine();
    WriteClassLine();
  }
  // Base class 01h with sub-class 01h is an IDE controller. The call is made in summary mode as
  // well, because the block also counts the fixed IRQs 14 and 15.
  if (ReadConfigByte(0x0B) == 0x01 && ReadConfigByte(0x0A) == 0x01) WriteEideBlock();
  // Only a type 0 header has the subsystem IDs at 2Ch to 2Fh; all four bytes zero means that none
  // were given.
  if (HeaderType() == 0 &&
      (ReadConfigByte(0x2C) | ReadConfigByte(0x2D) | ReadConfigByte(0x2E) | ReadConfigByte(0x2F)) != 0)
    WriteSubsystemLines();
  if (!SummaryOnly && (HeaderType() == 0 || HeaderType() == 1)) WriteBaseAddressLines();
  WriteSystemIrqLine();
  // The sizing runs as the argument is evaluated, so summary mode skips the sizing itself and not
  // just its text.
  if (!SummaryOnly && (HeaderType() == 0 || HeaderType() == 1)) WriteExpansionRomLines(SizeExpansionRom());
  if (!SummaryOnly && HeaderType() == 1) WriteBridgeBlock();
  if (!SummaryOnly && HeaderType() == 2) WriteCardBusBlock();
  // Bit 4 of the status register announces the list; without it the pointer register is not to be
  // followed.
  if (!SummaryOnly && (ReadConfigWord(0x06) & 0x10)) ReportCapabilities();
  if (ShowHexDump) WriteHexDump();
  LineEnd();
}

}  // namespace veq
