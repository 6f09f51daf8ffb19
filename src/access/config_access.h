// Configuration space of the current function, cached byte by byte, and the
// dispatch of every uncached read to the PCI BIOS back end or to direct
// access through Configuration Mechanism 1 (the one kind of write is
// dispatched in access/config_write.h, for the ROM sizing primitive alone).
#pragma once

#include <array>
#include <cstdint>

#include "access/backend.h"
#include "common/error_flag.h"

namespace veq {

inline std::uint32_t CurrentDevice = 0;
inline std::uint32_t CurrentFunction = 0;
inline std::uint32_t CurrentBus = 0;

// The cached bytes of the current function. A byte is valid when its mark
// equals the current generation; emptying the cache starts a new generation,
// which drops every byte at once without touching them.
struct ConfigCacheData {
  std::array<std::uint8_t, kConfigSpaceSize> data{};
  std::array<std::uint32_t, kConfigSpaceSize> valid_in{};
  std::uint32_t generation = 1;
  bool Valid(unsigned reg) const { return valid_in[reg] == generation; }
};
inline ConfigCacheData ConfigCache;

// True: the BIOS back end; false: Configuration Mechanism 1.
inline bool UseBios = true;

// PCI BIOS facts, 0 until QueryPciBios succeeds.
inline std::uint8_t PciBiosMajor = 0;
inline std::uint8_t PciBiosMinor = 0;
inline std::uint8_t PciMechanisms = 0;
inline std::uint8_t PciLastBus = 0;
inline bool PciBiosVersionKnown = true;
inline const char* PciBiosVersionUnknown = "";

void InvalidateConfigCache();
void SelectFunction(unsigned device, unsigned function, unsigned bus);
// The bytes the back end holds in memory of the current function (its
// held_bytes), asked for at the first read after a selection.
struct HeldConfigBytes {
  bool asked = false;
  const std::uint8_t* bytes = nullptr;
  unsigned readable = 0;
};
inline HeldConfigBytes HeldBytes;

// A byte not yet in the cache: read from the back end and kept.
std::uint8_t FetchConfigByte(unsigned reg);
inline std::uint8_t ReadConfigByte(unsigned reg) {
  if (reg < kConfigSpaceSize) {
    if (ConfigCache.Valid(reg)) return ConfigCache.data[reg];
    if (UseBios && HeldBytes.bytes != nullptr && reg < HeldBytes.readable) {
      ErrorFlag = false;  // as a successful request of the back end
      ConfigCache.valid_in[reg] = ConfigCache.generation;
      return ConfigCache.data[reg] = HeldBytes.bytes[reg];
    }
  }
  return FetchConfigByte(reg);
}
// Wider reads are made of byte reads, the low address first.
inline std::uint16_t ReadConfigWord(unsigned reg) {
  std::uint16_t low = ReadConfigByte(reg);
  return static_cast<std::uint16_t>(low + 256 * ReadConfigByte(reg + 1));
}
inline std::uint32_t ReadConfigDword(unsigned reg) {
  std::uint32_t low = ReadConfigWord(reg);
  return low + 65536u * ReadConfigWord(reg + 2);
}
// True when the byte at the offset of the current function can be read
// along the access path in use (a platform may withhold the bytes past the
// standard header, a snapshot may not hold them).
bool ConfigReadable(unsigned reg);
// The back end's notice that some configuration bytes cannot be read along
// the access path in use, or null.
const char* ReadLimitNotice();
// The header type of the current function: register 0Eh without bit 7,
// the multi-function flag (0 device, 1 PCI-to-PCI bridge, 2 CardBus bridge).
unsigned HeaderType();

std::uint8_t RawReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg);
// The one kind of write is not here: see access/config_write.h.

// The PCI BIOS back end's operations; success clears ErrorFlag.
void OpenOemHelper();
void CloseOemHelper();
void QueryPciBios();
std::uint8_t BiosReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg);

}  // namespace veq
