// The IRQ usage summary: the IRQs the PCI functions use and share.
#pragma once

namespace veq {

void WriteIrqSummary();

}  // namespace veq
