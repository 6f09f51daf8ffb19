#include "report/resources.h"

#include "access/config_access.h"
#include "common/error_flag.h"
#include "common/hex.h"
#include "console/output.h"
#include "driver/options.h"
#include "report/device_report.h"

namespace veq {
namespace {

void WriteRomSize(std::uint32_t kb) {
  WriteText(" Expansion ROM of ");
  if (kb > 1000) {
    WriteNumber((kb + 512) / 1024, 2);
    WriteText("Mb");
  } else {
    WriteNumber(kb);
    WriteText("Kb");
  }
  WriteText(" decoded by this card");
  LineEnd();
}

// Selecting the function again empties the cache: the next reads reach the
// device.
void Reselect() { SelectFunction(ScanDevice, ScanFunction, ScanBus); }

void WriteDumpRow(unsigned offset, const std::uint8_t* bytes) {
  WriteText(HexDumpRow(offset, bytes, 16));
  LineEnd();
}

// The ROM size in Kb that a sizing read-back (bytes 3, 2, 1 of the
// register) shows; false when it shows no ROM or a size the table lacks.
bool RomSizeFromReadBack(std::uint8_t b3, std::uint8_t b2, std::uint8_t b1, std::uint32_t* kb) {
  if (b3 == 0 && b2 == 0 && (b1 & 0xF8) == 0) return false;
  // The reserved bits 10..8 (the low three bits of B1) take no part: a
  // device that reads them as ones still reports its size.
  switch (b1 & 0xF8) {
    case 0xF8: *kb = 2; return true;
    case 0xF0: *kb = 4; return true;
    case 0xE0: *kb = 8; return true;
    case 0xC0: *kb = 16; return true;
    case 0x80: *kb = 32; return true;
    case 0x00: break;
    default: return false;
  }
  switch (b2) {
    case 0xFF: *kb = 64; return true;
    case 0xFE: *kb = 128; return true;
    case 0xFC: *kb = 256; return true;
    case 0xF8: *kb = 512; return true;
    case 0xF0: *kb = 1024; return true;
    case 0xE0: *kb = 2048; return true;
    case 0xC0: *kb = 4096; return true;
    case 0x80: *kb = 8192; return true;
    case 0x00: *kb = 16384; return true;
    default: return false;
  }
}

// The bus numbers 18h-1Ah of a bridge with their labels, then the latency
// timer 1Bh: " <first> bus number n, <second> bus number n, Subordinate bus
// number n", a line end, and " <latency>h" left open.
void WriteBusNumbersAndLatency(const char* first, const char* second, const char* latency) {
  WriteText(first);
  WriteNumber(ReadConfigByte(0x18));
  WriteText(second);
  WriteNumber(ReadConfigByte(0x19));
  WriteText(", Subordinate bus number ");
  WriteNumber(ReadConfigByte(0x1A));
  LineEnd();
  WriteText(latency);
  WriteText(HexByte(ReadConfigByte(0x1B)));
  WriteText("h");
}

}  // namespace

void WriteEideBlock() {
  std::uint8_t p = ReadConfigByte(0x09);
  std::uint8_t line = ReadConfigByte(0x3C);
  if (!SummaryOnly) {
    WriteText(" PCI EIDE Controller Features :");
    LineEnd();
    WriteText("  BusMaster EIDE is ");
    if ((p & 0x80) == 0) {
      WriteInColour("NOT ", kLightRed);
    }
    WriteText("supported");
    LineEnd();
    WriteText("  Primary   Channel is ");
    WriteText((p & 0x01) == 0 ? "at I/O Port 01F0h and IRQ 14" : "in native mode at Addresses 0 & 1");
    LineEnd();
    WriteText("  Secondary Channel is ");
    WriteText((p & 0x04) == 0 ? "at I/O Port 0170h and IRQ 15" : "in native mode at Addresses 2 & 3");
    LineEnd();
  }
  // A channel in compatibility mode uses its fixed IRQ; when the interrupt
  // line already names it, the system IRQ line counts it.
  if ((p & 0x01) == 0 && line != 14) CountIrqUse(14);
  if ((p & 0x04) == 0 && line != 15) CountIrqUse(15);
}

void WriteBaseAddressLines() {
  unsigned last = HeaderType() == 0 ? 5 : 1;
  for (unsigned i = 0; i <= last; ++i) {
    std::uint32_t v = ReadConfigDword(0x10 + 4 * i);
    if (v == 0) continue;
    WriteText(" Address ");
    WriteNumber(i);
    WriteText(" is a");
    if (v & 1) {
      WriteText("n I/O Port : ");
      WriteText(HexDword(v & ~3u));
      WriteText("h");
    } else {
      static constexpr const char* kRanges[] = {" (anywhere in 0-4Gb", " (below 1Mb", " (anywhere in 64-bit space",
                                                " (reserved"};
      WriteText(" Memory Address");
      WriteText(kRanges[(v >> 1) & 3]);
      WriteText((v & 8) ? ", Prefetchable) : " : ") : ");
      WriteText(HexDword(v & ~15u));
      WriteText("h");
    }
    LineEnd();
  }
}

void WriteSystemIrqLine() {
  std::uint8_t line = ReadConfigByte(0x3C);
  if (line < 1 || line > 15) return;
  WriteText(" System IRQ ");
  WriteNumber(line);
  WriteText(", INT# ");
  std::uint8_t pin = ReadConfigByte(0x3D);
  WriteChar(InterruptPinLetter(pin));
  LineEnd();
  CountIrqUse(line);
}

RomSizing SizeExpansionRom() {
  RomSizing result;
  const unsigned reg = HeaderType() == 0 ? 0x30 : 0x38;
  const BackEnd& backend = ActiveBackEnd();

  // From reading the value to keep to its restore, the function is this
  // process's alone and the interrupt signals are held off: the value kept
  // is read afresh now, since one read before could be another process's
  // sizing value, and no interrupt can leave the sizing value behind.
  bool sized = false;
  std::uint8_t b1 = 0, b2 = 0, b3 = 0;
  if (backend.hold_function(ScanDevice, ScanFunction, ScanBus)) {
    Reselect();
    result.kept = ReadConfigDword(reg);
    ErrorFlag = true;
    WriteConfigDword(ScanDevice, ScanFunction, ScanBus, reg, 0xFFFF, 0xFFFE);
    sized = !ErrorFlag;
    if (sized) {
      Reselect();
      b3 = ReadConfigByte(reg + 3);
      b2 = ReadConfigByte(reg + 2);
      b1 = ReadConfigByte(reg + 1);
      for (int attempt = 0; attempt < 2; ++attempt) {
        ErrorFlag = true;
        WriteConfigDword(ScanDevice, ScanFunction, ScanBus, reg, static_cast<std::uint16_t>(result.kept >> 16),
                         static_cast<std::uint16_t>(result.kept & 0xFFFF));
        result.restored = !ErrorFlag;
        if (result.restored) break;
      }
      Reselect();
    }
    backend.release_function();
  } else {
    result.kept = ReadConfigDword(reg);
  }

  if (sized) {
    if (!RomSizeFromReadBack(b3, b2, b1, &result.kb)) result.kb = 0;
  } else {
    // The sizing write was refused (an ordinary user) or could not be
    // made; the platform may know the size already. It goes through the
    // same rules as a read-back, as the register would answer the sizing
    // write of a ROM of that size.
    std::uint32_t bytes = 0;
    if (backend.known_rom_size(ScanDevice, ScanFunction, ScanBus, &bytes)) {
      const std::uint32_t read_back = bytes == 0 ? 0 : ~(bytes - 1) & 0xFFFFF800u;
      if (!RomSizeFromReadBack(static_cast<std::uint8_t>(read_back >> 24), static_cast<std::uint8_t>(read_back >> 16),
                               static_cast<std::uint8_t>(read_back >> 8), &result.kb))
        result.kb = 0;
    } else {
      result.unsized = true;
    }
  }
  return result;
}

void WriteExpansionRomLine() {
  const RomSizing rom = SizeExpansionRom();
  if (rom.unsized && !UseBios) ++RomsUnsizedThroughPorts;
  if (!rom.restored) {
    WriteInColour(" Expansion ROM register could not be restored to " + HexDword(rom.kept) + "h!!", kLightRed);
    LineEnd();
  }
  if (rom.kb != 0) WriteRomSize(rom.kb);
}

void WriteBridgeBlock() {
  WriteBusNumbersAndLatency(" Primary bus number ", ", Secondary bus number ", " Secondary bus latency ");
  WriteText(", Secondary bus status ");
  WriteText(HexByte(ReadConfigByte(0x1F)));
  WriteText(HexByte(ReadConfigByte(0x1E)));
  WriteText("h");
  LineEnd();
  ListFirstItem = true;
  WriteText(" Secondary bus controls : ");
  static constexpr struct {
    unsigned bit;
    const char* name;
  } kControls[] = {{0, "parity detection"}, {2, "ISA mapping"}, {3, "VGA mapping"},
                   {5, "master abort mode"}, {7, "back-to-back transactions"}};
  for (const auto& c : kControls)
    if (ReadConfigByte(0x3E) & (1u << c.bit)) WriteListItem(c.name);
  LineEnd();
  std::uint8_t base = ReadConfigByte(0x1C);
  std::uint8_t limit = ReadConfigByte(0x1D);
  if (base != 0 || limit != 0) {
    WriteText(" I/O Port range accessable beyond bridge : ");
    if ((base & 0x0F) != 0) {
      WriteText(HexByte(ReadConfigByte(0x31)));
      WriteText(HexByte(ReadConfigByte(0x30)));
    }
    WriteText(HexNibble(base >> 4));
    WriteText("000h to ");
    if ((limit & 0x0F) != 0) {
      WriteText(HexByte(ReadConfigByte(0x33)));
      WriteText(HexByte(ReadConfigByte(0x32)));
    }
    WriteText(HexNibble(limit >> 4));
    WriteText("FFFh");
    LineEnd();
  }
}

void WriteCardBusBlock() {
  WriteBusNumbersAndLatency(" PCI bus number ", ", CardBus bus number ", " CardBus latency ");
  LineEnd();
}

void WriteHexDump() {
  LineEnd();
  WriteText(" Hex-Dump of device configuration space follows:");
  LineEnd();
  for (unsigned offset = 0; offset < kConfigSpaceSize; offset += 16) {
    if (!ConfigReadable(offset + 15)) {
      // Rows the platform withholds are not shown as if they were data.
      WriteInColour("  Rows " + HexWord(offset) + "h to 00F0h could not be read", kLightCyan);
      LineEnd();
      return;
    }
    std::uint8_t bytes[16];
    for (unsigned i = 0; i < 16; ++i) bytes[i] = ReadConfigByte(offset + i);
    WriteDumpRow(offset, bytes);
  }
}

}  // namespace veq
