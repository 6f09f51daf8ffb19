// The slot IRQ routing report (switch P) and the dump of the routing
// buffer (with switch D).
#pragma once

namespace veq {

void WriteSlotRoutingReport();
void DumpRoutingBuffer();

}  // namespace veq
