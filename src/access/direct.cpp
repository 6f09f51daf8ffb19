#include "access/direct.h"

#include <thread>

#include "access/backend.h"
#include "access/config_write.h"
#include "common/error_flag.h"

namespace veq {

std::uint32_t ConfigAddress(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  return 0x80000000u + (bus & 0xFF) * 0x10000u + (device & 0x1F) * 0x800u + (function & 7) * 0x100u +
         (reg & 0xFC);
}

std::uint32_t PortReadDword(std::uint16_t port) { return ActiveBackEnd().port_read_dword(port); }

void PortWriteDword(std::uint16_t port, std::uint32_t value) { BackEndPortWriteDword(port, value); }

// The address port is read back after the data access: when it no longer
// holds this program's address, someone else selected a register in between
// and the data may be theirs. The address port is left as it is, as the
// kernel leaves it: clearing it could break an access the kernel is making.
std::uint8_t DirectReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  const std::uint32_t address = ConfigAddress(device, function, bus, reg);
  ErrorFlag = false;
  for (unsigned attempt = 0; attempt < kPortReadAttempts; ++attempt) {
    if (attempt > 0) ++PortReadsRepeated;
    if (attempt > PortReadsLongestRun) PortReadsLongestRun = attempt;
    PortWriteDword(kConfigAddressPort, address);
    std::uint32_t v = PortReadDword(kConfigDataPort);
    if (PortReadDword(kConfigAddressPort) == address) return static_cast<std::uint8_t>((v >> (8 * (reg & 3))) & 0xFF);
    std::this_thread::yield();
  }
  ++PortReadsAbandoned;
  return 0xFF;
}

// Where a running kernel shares the ports, a write through them could land in
// the register the kernel selected at that moment: the write goes through the
// platform's own configuration write instead, and shows as refused when that
// fails.
void DirectWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                            std::uint16_t high, std::uint16_t low) {
  const BackEnd& backend = ActiveBackEnd();
  const std::uint32_t value = (std::uint32_t{high} << 16) | low;
  if (backend.ports_shared) {
    if (BackEndWriteConfigDword(device, function, bus, reg, value)) ErrorFlag = false;
    return;
  }
  PortWriteDword(kConfigAddressPort, ConfigAddress(device, function, bus, reg));
  PortWriteDword(kConfigDataPort, value);
  ErrorFlag = false;
}

}  // namespace veq
