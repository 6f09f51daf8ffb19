#include "access/direct.h"

#include <thread>

#include "access/backend.h"
#include "access/config_write.h"

namespace veq {

std::uint32_t ConfigAddress(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  return 0x80000000u + (bus & 0xFF) * 0x10000u + (device & 0x1F) * 0x800u + (function & 7) * 0x100u +
         (reg & 0xFC);
}

std::uint32_t PortReadDword(std::uint16_t port) { return ActiveBackEnd().port_read_dword(ActiveState(), port); }

void PortWriteDword(std::uint16_t port, std::uint32_t value) { BackEndPortWriteDword(port, value); }

// The address port is read back after the data access: when it no longer
// holds this program's address, someone else selected a register in between
// and the data may be theirs. The address port is left as it is, as the
// kernel leaves it: clearing it could break an access the kernel is making.
bool DirectReadConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t* value) {
  const std::uint32_t address = ConfigAddress(device, function, bus, reg);
  for (unsigned attempt = 0; attempt < kPortReadAttempts; ++attempt) {
    if (attempt > 0) ++PortReadsRepeated;
    if (attempt > PortReadsLongestRun) PortReadsLongestRun = attempt;
    PortWriteDword(kConfigAddressPort, address);
    const std::uint32_t v = PortReadDword(kConfigDataPort);
    if (PortReadDword(kConfigAddressPort) == address) {
      *value = v;
      return true;
    }
    std::this_thread::yield();
  }
  *value = 0xFFFFFFFFu;
  return false;
}

// Where a running kernel shares the ports, a write through them could land in
// the register the kernel selected at that moment: the write goes through the
// platform's own configuration write instead, and shows as refused when that
// fails.
bool DirectWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  if (ActiveBackEnd().ports_shared) return BackEndWriteConfigDword(device, function, bus, reg, value);
  PortWriteDword(kConfigAddressPort, ConfigAddress(device, function, bus, reg));
  PortWriteDword(kConfigDataPort, value);
  return true;
}

}  // namespace veq
