/*
 * Prints an IRQ mask as one line; each bit is cleared once printed, so what remains decides
 * between a comma and the closing space.
 */
#include "sysreport/irq_list.h"

#include "console/output.h"

namespace veq {

void WriteIrqList(std::uint32_t mask, std::string_view label) {
  WriteText(label);
  mask &= 0xFFFF;
  if (mask == 0) {
    WriteText("None");
  } else {
    for (unsigned irq = 0; irq < 16; ++irq) {
      if ((mask & (1u << irq)) == 0) continue;
      WriteNumber(irq);
      mask &= ~(1u << irq);
      WriteText(mask != 0 ? "," : " ");
    }
  }
  LineEnd();
}

}  // namespace veq
