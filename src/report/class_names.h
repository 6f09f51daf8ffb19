// The class line of the device report: base class and sub-class names from
// two tables built into the program.
#pragma once

#include <array>
#include <cstdint>

namespace veq {

struct SubClassName {
  std::uint8_t base_class;
  std::uint8_t sub_class;
  std::uint8_t interface;
  const char* name;
};

extern const std::array<const char*, 18> BaseClassNames;
extern const std::array<SubClassName, 120> SubClassNames;

void WriteClassLine();

}  // namespace veq
