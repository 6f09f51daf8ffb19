// The capabilities list of the current function, one block per entry.
#pragma once

namespace veq {

void ReportCapabilities();

}  // namespace veq
