// The resource sections of the device report: the EIDE controller block,
// base addresses, the system IRQ, the expansion ROM size, the bridge blocks
// and the hex dump. The IRQ and EIDE sections count IrqUseCount.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "access/rom_sizing.h"

namespace veq {

// The expansion ROM of the current function, sized through the sizing
// primitive (access/rom_sizing.h): from the size the kernel found where it
// gives one, else by the checked sizing write. A ROM left unsized is added
// to UnsizedRoms, for the notes after the device reports.
struct RomSizing {
  std::uint32_t kb = 0;  // the size decoded, 0 for no ROM, an unknown read-back, or no size found
  bool unsized = false;  // no size found
  RomUnsized why = RomUnsized::kNone;
  bool restored = true;  // false: the kept value could not be written back
  std::uint32_t kept = 0;
};
RomSizing SizeExpansionRom();

// The ROMs of the run left unsized, with why and where.
struct UnsizedRom {
  RomUnsized why;
  unsigned bus, device, function;
  std::string detail;  // what was wrong with the record folder (RomUnsized::kNoRecord)
};
inline std::vector<UnsizedRom> UnsizedRoms;

// The notes on the ROM sizing of the run, in order: the ROMs left unsized,
// by why, then what happened to single registers (a restore that did not
// read back, a value put back from a left record, a record set aside).
std::vector<std::string> RomSizingNotes();

void WriteEideBlock();
void WriteBaseAddressLines();
void WriteSystemIrqLine();
// The expansion ROM's lines for a sizing made (SizeExpansionRom): a
// register left unrestored, and the size decoded.
void WriteExpansionRomLines(const RomSizing& rom);
void WriteBridgeBlock();
void WriteCardBusBlock();
void WriteHexDump();

}  // namespace veq
