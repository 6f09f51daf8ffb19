// The summary header, and the walk over every bus, device and function
// that hands each present function to the device report.
#pragma once

#include "report/device_report.h"

namespace veq {

void WriteSummaryHeader();
// Walks every bus the PCI BIOS reports and the buses behind bridges past
// them; each present function, made current, goes to visit (the device
// report, or the installer record in installer mode).
void ScanAllBuses(void (*visit)());
inline void ScanAllBuses() { ScanAllBuses(ReportFunction); }

}  // namespace veq
