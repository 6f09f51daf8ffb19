// The summary header, and the walk over every bus, device and function
// that hands each present function to the device report.
#pragma once

namespace veq {

void WriteSummaryHeader();
// Walks every bus the PCI BIOS reports and the buses behind bridges past
// them; each present function, made current (and its location in ScanBus,
// ScanDevice and ScanFunction), goes to visit (the device report, or the
// installer record in installer mode). BusKind starts afresh.
void ScanAllBuses(void (*visit)());

}  // namespace veq
