// libFuzzer harness for the PCI BIOS caller: a first MiB made from the
// input, run through PCI BIOS Present and Get PCI Interrupt Routing
// Options. The configuration reads of the emulated code go to a pattern of
// the harness's own; nothing reaches a real port or real memory.
//
// Input: bytes 0-1 the entry offset in the F segment (the INT 1Ah vector
// is set to F000:that offset), then up to 64 KiB of the F segment from
// F0000h, then memory from 00000h up (the rest stays zero).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "access/pci_bios_call.h"

namespace {

using veq::kBiosImageSize;
using veq::kRealModeMemorySize;

// Far smaller than the program's own bounds, so that looping inputs cost
// little (SeaBIOS's longest answer takes 176 instructions); every path of
// the bounds is reached all the same.
constexpr veq::PciBiosCallBounds kFuzzBounds{2'000, std::chrono::milliseconds(1000)};

std::uint8_t PatternReader(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  return static_cast<std::uint8_t>(device * 8 + function + bus * 31 + reg * 7);
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static std::vector<std::uint8_t> memory(kRealModeMemorySize);
  std::fill(memory.begin(), memory.end(), 0);
  const std::uint16_t entry = static_cast<std::uint16_t>(data[0] | data[1] << 8);
  data += 2, size -= 2;
  const std::size_t segment = std::min(size, kBiosImageSize);
  std::copy_n(data, segment, memory.begin() + (kRealModeMemorySize - kBiosImageSize));
  std::copy_n(data + segment, std::min(size - segment, kRealModeMemorySize - kBiosImageSize), memory.begin());
  memory[0x68] = static_cast<std::uint8_t>(entry);
  memory[0x69] = static_cast<std::uint8_t>(entry >> 8);
  memory[0x6A] = 0x00;
  memory[0x6B] = 0xF0;

  // Read Configuration Byte directly; PCI BIOS Present and the routing
  // options through the program's own callers below.
  for (std::uint32_t function : {0xB108u}) {
    std::vector<std::uint8_t> copy = memory;
    veq::RealModeRegisters in;
    in.eax = function;
    in.ds = 0xF000;
    in.edi = veq::kRoutingHeaderAddress;
    veq::PciBiosCall call = veq::CallPciBios(copy.data(), in, PatternReader, kFuzzBounds);
    Check(call.instructions <= kFuzzBounds.instructions);
    Check(call.Answered() == (call.end == veq::PciBiosCallEnd::kReturned));
    Check(!call.Answered() || (call.refused_port_accesses == 0 && call.refused_config_writes == 0));
  }
  veq::PciBiosFacts facts;
  veq::PciBiosPresent(memory.data(), PatternReader, &facts, kFuzzBounds);
  veq::PciRoutingOptions options;
  if (veq::PciBiosRoutingOptions(memory.data(), PatternReader, &options, kFuzzBounds))
    Check(options.data.size() <= 0xFFFF);
  return 0;
}
