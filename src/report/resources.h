// The resource sections of the device report: the EIDE controller block,
// base addresses, the system IRQ, the expansion ROM size, the bridge blocks
// and the hex dump. The IRQ and EIDE sections count IrqUseCount.
#pragma once

namespace veq {

void WriteEideBlock();
void WriteBaseAddressLines();
void WriteSystemIrqLine();
void WriteExpansionRomLine();
void WriteBridgeBlock();
void WriteCardBusBlock();
void WriteHexDump();

}  // namespace veq
