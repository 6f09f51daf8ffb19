// libFuzzer harness for the PCI BIOS caller: a first MiB made from the
// input, run through PCI BIOS Present and Get PCI Interrupt Routing
// Options. The configuration reads of the emulated code go to a pattern of
// the harness's own; nothing reaches a real port or real memory.
//
// Input: bytes 0-1 the entry offset in the F segment (the INT 1Ah vector
// is set to F000:that offset), then up to 64 KiB of the F segment from
// F0000h, then memory from 00000h up (the rest stays zero). Every input is
// a first MiB, the shortest too: missing entry bytes read as zero, so the
// empty input calls F000:0000 in zeroed memory. The harness itself has no
// coverage (coverage_ignore.txt), so an input it passed over would show
// libFuzzer nothing new, and from an empty corpus it would find nothing to
// start from and stop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "access/pci_bios_call.h"

namespace {

using veq::kBiosImageSize;
using veq::kRealModeMemorySize;

// Far smaller than the program's own bounds, so that looping inputs cost
// little (SeaBIOS's longest answer takes 176 instructions); every path of
// the bounds is reached all the same.
constexpr veq::PciBiosCallBounds kFuzzBounds{500, std::chrono::milliseconds(1000)};

bool PatternReader(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                   std::uint8_t* into) {
  for (unsigned i = 0; i < count; ++i)
    into[i] = static_cast<std::uint8_t>(device * 8 + function + bus * 31 + (reg + i) * 7);
  return true;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<std::uint8_t> memory(kRealModeMemorySize);
  // memset and memcpy: the sanitizer's own memmove, which std::copy would
  // reach, takes byte by byte what these take at the processor's speed.
  std::memset(memory.data(), 0, memory.size());
  const std::size_t entry_bytes = std::min<std::size_t>(size, 2);
  const std::uint16_t entry =
      static_cast<std::uint16_t>((entry_bytes > 0 ? data[0] : 0) | (entry_bytes > 1 ? data[1] << 8 : 0));
  data += entry_bytes, size -= entry_bytes;
  const std::size_t segment = std::min(size, kBiosImageSize);
  std::memcpy(memory.data() + (kRealModeMemorySize - kBiosImageSize), data, segment);
  std::memcpy(memory.data(), data + segment, std::min(size - segment, kRealModeMemorySize - kBiosImageSize));
  memory[0x68] = static_cast<std::uint8_t>(entry);
  memory[0x69] = static_cast<std::uint8_t>(entry >> 8);
  memory[0x6A] = 0x00;
  memory[0x6B] = 0xF0;

  // Read Configuration Byte directly; PCI BIOS Present and the routing
  // options through the program's own callers below. The call never
  // changes the memory it is given.
  {
    veq::CallMemory view(memory.data());
    veq::RealModeRegisters in;
    in.eax = 0xB108;
    in.ds = 0xF000;
    in.edi = veq::kRoutingHeaderAddress;
    veq::PciBiosCall call = veq::CallPciBios(view, in, PatternReader, kFuzzBounds);
    Check(call.instructions <= kFuzzBounds.instructions);
    Check(call.Answered() == (call.end == veq::PciBiosCallEnd::kReturned));
    Check(!call.Answered() || (call.refused_port_accesses == 0 && call.refused_config_writes == 0));
    Check(memory[0x7C00] == (size > kBiosImageSize + 0x7C00 ? data[kBiosImageSize + 0x7C00] : 0));
  }
  veq::PciBiosFacts facts;
  veq::PciBiosPresent(memory.data(), PatternReader, &facts, kFuzzBounds);
  veq::PciRoutingOptions options;
  if (veq::PciBiosRoutingOptions(memory.data(), PatternReader, &options, kFuzzBounds))
    Check(options.data.size() <= 0xFFFF);
  return 0;
}
