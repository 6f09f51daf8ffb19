// The resource sections of the device report: the EIDE controller block,
// base addresses, the system IRQ, the expansion ROM size, the bridge blocks
// and the hex dump. The IRQ and EIDE sections count IrqUseCount.
#pragma once

#include <cstdint>

namespace veq {

// The expansion ROM of the current function, sized: the sizing write of all
// ones, the read-back, and the kept value written back, with the function
// held for this process alone and the interrupt signals held off. Where the
// platform refuses the write, the size it already knows stands in.
struct RomSizing {
  std::uint32_t kept = 0;  // the register's value before the sizing
  bool restored = true;    // false: the kept value could not be written back
  std::uint32_t kb = 0;    // the size decoded, 0 for no ROM or an unknown read-back
  bool unsized = false;    // neither sized nor known to the platform
};
RomSizing SizeExpansionRom();

// Functions reported through the configuration ports whose ROM could not be
// sized: the sizing write goes through the platform's own service, which
// refused it (a function the kernel does not list).
inline unsigned RomsUnsizedThroughPorts = 0;

void WriteEideBlock();
void WriteBaseAddressLines();
void WriteSystemIrqLine();
void WriteExpansionRomLine();
void WriteBridgeBlock();
void WriteCardBusBlock();
void WriteHexDump();

}  // namespace veq
