// The resource sections of the device report: the EIDE controller block,
// base addresses, the system IRQ, the expansion ROM size, the bridge blocks
// and the hex dump. The IRQ and EIDE sections count IrqUseCount.
#pragma once

#include <cstdint>

namespace veq {

void WriteEideBlock();
void WriteBaseAddressLines();
void WriteSystemIrqLine();
void WriteExpansionRomLine();
void WriteBridgeBlock();
void WriteCardBusBlock();
void WriteHexDump();

// The ROM size in Kb that a sizing read-back (bytes 3, 2, 1 of the
// register) shows; false when it shows no ROM or a size the table lacks.
bool RomSizeFromReadBack(std::uint8_t b3, std::uint8_t b2, std::uint8_t b1, std::uint32_t* kb);

}  // namespace veq
