#include "access/direct.h"

#include "access/backend.h"
#include "common/error_flag.h"

namespace veq {

std::uint32_t ConfigAddress(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  return 0x80000000u + (bus & 0xFF) * 0x10000u + (device & 0x1F) * 0x800u + (function & 7) * 0x100u +
         (reg & 0xFC);
}

std::uint32_t PortReadDword(std::uint16_t port) { return ActiveBackEnd().port_read_dword(port); }

void PortWriteDword(std::uint16_t port, std::uint32_t value) { ActiveBackEnd().port_write_dword(port, value); }

std::uint8_t DirectReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  PortWriteDword(kConfigAddressPort, ConfigAddress(device, function, bus, reg));
  std::uint32_t v = PortReadDword(kConfigDataPort);
  auto result = static_cast<std::uint8_t>((v >> (8 * (reg & 3))) & 0xFF);
  ErrorFlag = false;
  PortWriteDword(kConfigAddressPort, 0);  // no configuration cycles between accesses
  return result;
}

void DirectWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                            std::uint16_t high, std::uint16_t low) {
  PortWriteDword(kConfigAddressPort, ConfigAddress(device, function, bus, reg));
  PortWriteDword(kConfigDataPort, (std::uint32_t{high} << 16) | low);
  ErrorFlag = false;
  PortWriteDword(kConfigAddressPort, 0);
}

}  // namespace veq
