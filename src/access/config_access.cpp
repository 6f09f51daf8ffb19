#include "access/config_access.h"

#include <algorithm>
#include <cstring>

#include "access/config_write.h"
#include "access/direct.h"

namespace veq {
namespace {

AccessPath path_in_use = AccessPath::kService;

// Readable length of the current function along the path it was asked
// for, asked of the back end once per selection; -1 before.
int readable = -1;
AccessPath readable_path = AccessPath::kService;

bool IsCurrent(unsigned device, unsigned function, unsigned bus) {
  return device == CurrentDevice && function == CurrentFunction && bus == CurrentBus;
}

// Reads count bytes from reg on from the device along the path, into `into`
// (filled with FFh first). Returns how many from reg on were read; through
// the ports, *unread counts the bytes of the dwords no attempt could read
// undisturbed.
unsigned ReadFromDevice(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                        std::uint8_t* into, unsigned* unread) {
  std::fill_n(into, count, 0xFF);
  *unread = 0;
  if (AccessPathInUse() == AccessPath::kService)
    return std::min(ActiveBackEnd().read_config(ActiveState(), device, function, bus, reg, count, into), count);
  unsigned read = 0;
  bool undisturbed = true;
  for (unsigned dword = reg & ~3u; dword < reg + count; dword += 4) {
    std::uint32_t value = 0xFFFFFFFFu;
    const bool got = DirectReadConfigDword(device, function, bus, dword, &value);
    for (unsigned at = std::max(dword, reg); at < std::min(dword + 4, reg + count); ++at) {
      into[at - reg] = static_cast<std::uint8_t>(value >> (8 * (at & 3)));
      if (!got) ++*unread;
    }
    undisturbed = undisturbed && got;
    if (undisturbed) read = std::min(dword + 4, reg + count) - reg;
  }
  return read;
}

// The cache takes count bytes from reg on, as read just now. The two reads
// nearly every fetch makes, the whole header and a dword, take counts known
// here, so that their bytes and marks are stored a few at a time.
template <unsigned kCount>
void KeepFixed(unsigned reg, const std::uint8_t* bytes) {
  static_assert(kCount % 4 == 0);
  std::memcpy(ConfigCache.data.data() + reg, bytes, kCount);
  const std::uint32_t g = ConfigCache.generation;
  const std::uint32_t marks[4] = {g, g, g, g};
  for (unsigned at = 0; at < kCount; at += 4) std::memcpy(ConfigCache.valid_in.data() + reg + at, marks, sizeof marks);
}
void Keep(unsigned reg, unsigned count, const std::uint8_t* bytes) {
  if (count == kConfigHeaderSize && reg == 0) return KeepFixed<kConfigHeaderSize>(0, bytes);
  if (count == 4 && reg % 4 == 0) return KeepFixed<4>(reg, bytes);
  std::copy_n(bytes, count, ConfigCache.data.begin() + reg);
  std::fill_n(ConfigCache.valid_in.begin() + reg, count, ConfigCache.generation);
}

}  // namespace

void SetAccessPath(AccessPath path) {
  path_in_use = path;
  PortReadsAbandoned = 0;
  ResetPortReadCounts();
}

AccessPath AccessPathInUse() { return path_in_use; }

void InvalidateConfigCache() {
  if (++ConfigCache.generation == 0) {  // after 2^32 selections: start the marks afresh
    ConfigCache.valid_in.fill(0);
    ConfigCache.generation = 1;
  }
}

void SelectFunction(unsigned device, unsigned function, unsigned bus) {
  CurrentDevice = device;
  CurrentFunction = function;
  CurrentBus = bus;
  readable = -1;
  ConfigCache.header_read = false;
  InvalidateConfigCache();
}

std::uint8_t FetchConfigByte(unsigned reg) {
  if (reg >= kConfigSpaceSize) return 0xFF;  // outside configuration space: never read
  unsigned first = reg & ~3u, count = 4;
  if (AccessPathInUse() == AccessPath::kService && reg < kConfigHeaderSize && !ConfigCache.header_read) {
    first = 0;
    count = kConfigHeaderSize;
    ConfigCache.header_read = true;
  }
  std::uint8_t bytes[kConfigHeaderSize];
  unsigned unread = 0;
  ReadFromDevice(CurrentDevice, CurrentFunction, CurrentBus, first, count, bytes, &unread);
  PortReadsAbandoned += unread;
  // Bytes the platform refused are kept as the FFh they read as.
  Keep(first, count, bytes);
  return ConfigCache.data[reg];
}

unsigned ReadConfigNow(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                       std::uint8_t* into) {
  if (reg >= kConfigSpaceSize) {
    std::fill_n(into, count, 0xFF);
    return 0;
  }
  const unsigned asked = count;
  count = std::min(count, kConfigSpaceSize - reg);
  std::fill_n(into + count, asked - count, 0xFF);
  unsigned unread = 0;
  const unsigned read = ReadFromDevice(device, function, bus, reg, count, into, &unread);
  if (IsCurrent(device, function, bus)) Keep(reg, read, into);
  return read;
}

bool ConfigReadable(unsigned reg) {
  if (reg >= kConfigSpaceSize) return false;
  if (readable < 0 || readable_path != AccessPathInUse()) {
    readable_path = AccessPathInUse();
    const unsigned header_type = HeaderType();
    readable = static_cast<int>(ActiveBackEnd().readable_length(ActiveState(), CurrentDevice, CurrentFunction,
                                                                 CurrentBus, readable_path, header_type));
  }
  return static_cast<int>(reg) < readable;
}

const char* ReadLimitNotice() { return ActiveBackEnd().read_limit_notice(ActiveState(), AccessPathInUse()); }

unsigned HeaderType() { return ReadConfigByte(0x0E) & 0x7F; }

bool WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint16_t high,
                      std::uint16_t low) {
  const std::uint32_t value = (std::uint32_t{high} << 16) | low;
  const bool written = AccessPathInUse() == AccessPath::kService
                           ? BackEndWriteConfigDword(device, function, bus, reg & 0xFC, value)
                           : DirectWriteConfigDword(device, function, bus, reg & 0xFC, value);
  if (IsCurrent(device, function, bus)) {
    if (written)
      InvalidateConfigCache();
    else
      std::fill_n(ConfigCache.valid_in.begin() + (reg & 0xFC), 4, 0);  // a refused write may still have reached it
  }
  return written;
}

}  // namespace veq
