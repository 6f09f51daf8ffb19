// The summary header, and the walk over every bus, device and function
// that hands each present function to the device report.
#pragma once

namespace veq {

void WriteSummaryHeader();
void ScanAllBuses();

}  // namespace veq
