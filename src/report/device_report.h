// The report block of one PCI function.
#pragma once

#include <string_view>

namespace veq {

inline bool ListFirstItem = true;

// Writes the block of the current function (or, in installer mode, its
// installer record).
void ReportFunction();
// One item of a comma-separated list, wrapping before column 78 onto a
// continuation line indented by three spaces.
void WriteListItem(std::string_view item);

}  // namespace veq
