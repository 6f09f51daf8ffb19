// The report block of one PCI function.
#pragma once

#include <string_view>

namespace veq {

inline bool ListFirstItem = true;

// The report's own state back to its start: the list writer, the ROMs
// left unsized.
void ResetDeviceReports();
// Writes the block of the current function.
void ReportFunction();
// One item of a comma-separated list, wrapping before column 78 onto a
// continuation line indented by three spaces.
void WriteListItem(std::string_view item);

}  // namespace veq
