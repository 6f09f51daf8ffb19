// How many functions use each IRQ 0..15: counted by the device report,
// read by the IRQ usage summary; cleared at start-up.
#pragma once

#include <array>
#include <cstdint>

namespace veq {

inline std::array<std::uint8_t, 16> IrqUseCount{};

// Counts one more use of the IRQ; a count stays at 255 rather than wrap
// round to "unused".
inline void CountIrqUse(unsigned irq) {
  if (IrqUseCount[irq] < 255) ++IrqUseCount[irq];
}
inline void ClearIrqUseCount() { IrqUseCount.fill(0); }

}  // namespace veq
