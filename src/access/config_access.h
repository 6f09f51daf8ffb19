// Configuration space of the current function, cached, and the dispatch of
// every read (and of the one kind of write, access/config_write.h) along
// the access path in use: the platform's own service (the back end's
// read_config) or Configuration Mechanism 1 through the ports
// (access/direct.h).
//
// The cache is the one place that keeps configuration bytes, and one rule
// says when a byte is read again from the device:
// - a read gives the byte the cache holds; a byte it does not hold is read
//   from the device;
// - a read "now" (ReadConfigNow) reads from the device whatever the cache
//   holds: the emulated PCI BIOS's reads (BIOS code may poll a register)
//   and the expansion ROM sizing's (made with the function taken); the
//   cache takes what it reads of the current function;
// - a write to the current function drops what the cache holds of it:
//   every byte after a write that was made, the written dword after one
//   that was refused;
// - SelectFunction and InvalidateConfigCache drop every byte.
//
// A byte that is not held is read with the bytes around it: on the
// platform's service the whole standard header at the function's first
// read of it (one request, where the bus scan and every report read most of
// it), otherwise its dword (through the ports, one verified round). After
// the bytes were dropped without a new selection, only what is read again
// is read, a dword at a time.
#pragma once

#include <array>
#include <cstdint>

#include "access/backend.h"

namespace veq {

inline std::uint32_t CurrentDevice = 0;
inline std::uint32_t CurrentFunction = 0;
inline std::uint32_t CurrentBus = 0;

// The standard header, read whole at a function's first read of it.
inline constexpr unsigned kConfigHeaderSize = 64;

// The cached bytes of the current function. A byte is valid when its mark
// equals the current generation; emptying the cache starts a new generation,
// which drops every byte at once without touching them.
struct ConfigCacheData {
  std::array<std::uint8_t, kConfigSpaceSize> data{};
  std::array<std::uint32_t, kConfigSpaceSize> valid_in{};
  std::uint32_t generation = 1;
  bool header_read = false;  // the header was read whole since the selection
  bool Valid(unsigned reg) const { return valid_in[reg] == generation; }
};
inline ConfigCacheData ConfigCache;

// Bytes of the cache's reads through the ports that no attempt could read
// undisturbed since the path was set: they read as FFh (the note after the
// device reports).
inline unsigned PortReadsAbandoned = 0;

// The access path the reads and the write go along from now on: the
// platform's own service until the start-up has chosen
// (access/access_path.h). Bytes the cache holds stay; the counts of the
// path's reads (here and in access/direct.h) start from 0.
void SetAccessPath(AccessPath path);
AccessPath AccessPathInUse();

void InvalidateConfigCache();
void SelectFunction(unsigned device, unsigned function, unsigned bus);

// A byte not yet in the cache: read from the device with the bytes around
// it, and kept.
std::uint8_t FetchConfigByte(unsigned reg);
inline std::uint8_t ReadConfigByte(unsigned reg) {
  if (reg < kConfigSpaceSize && ConfigCache.Valid(reg)) return ConfigCache.data[reg];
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

// Reads count bytes from reg on (reg + count at most 256) of the function
// from the device now, along the access path in use, whatever the cache
// holds; the cache takes those it reads of the current function. Returns how
// many of them, from reg on, were read; the rest read FFh: bytes the
// platform refused or, through the ports, that no attempt could read
// undisturbed.
unsigned ReadConfigNow(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                       std::uint8_t* into);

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

// The one kind of write is not here: see access/config_write.h.

}  // namespace veq
