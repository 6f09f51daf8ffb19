// The IRQ list of the system reports: the ROM table test's and the slot
// routing report's lines of IRQs.
#pragma once

#include <cstdint>
#include <string_view>

namespace veq {

// Writes the label, then the numbers of the set bits 0..15 of the mask in
// ascending order ("," between them, one space after the last), or "None"
// when none is set, then ends the line. Bits above 15 are ignored.
void WriteIrqList(std::uint32_t mask, std::string_view label);

}  // namespace veq
