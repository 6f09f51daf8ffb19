/*
 * Prints the used and the shared IRQs from the counts in IrqUseCount, so it must run after the
 * report sections that raise them.
 */
#include "sysreport/irq_summary.h"

#include "console/output.h"
#include "common/irq_use.h"

namespace veq {

void WriteIrqSummary() {
  LineEnd();
  WriteText("IRQ Summary: ");
  int used = 0;
  for (auto count : IrqUseCount)
    if (count >= 1) ++used;
  if (used == 0) {
    WriteText("No IRQ's are used by PCI Devices!");
  } else {
    bool first = true;
    for (unsigned irq = 0; irq < 16; ++irq) {
      if (IrqUseCount[irq] < 1) continue;
      // Only the first number carries the label: IRQs 5 and 11 give "IRQs 5,11".
      WriteText(first ? (used == 1 ? "IRQ " : "IRQs ") : ",");
      WriteNumber(irq);
      first = false;
    }
    WriteText(used == 1 ? " is" : " are");
    WriteText(" used by PCI devices");
  }
  LineEnd();
  WriteText("Shared IRQs: ");
  bool any = false;
  for (unsigned irq = 0; irq < 16; ++irq) {
    if (IrqUseCount[irq] < 2) continue;
    // Thirteen spaces, the length of "Shared IRQs: ", line up the second and later entries.
    if (any) WriteText("             ");
    WriteText("IRQ ");
    WriteNumber(irq);
    WriteText(" is shared by ");
    WriteNumber(IrqUseCount[irq]);
    WriteText(" PCI Devices");
    LineEnd();
    any = true;
  }
  if (!any) {
    WriteText("There are no shared PCI IRQs");
    LineEnd();
  }
}

}  // namespace veq
