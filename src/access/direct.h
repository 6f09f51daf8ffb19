// Direct configuration access through the ports of Configuration
// Mechanism 1: CF8h takes the configuration address, CFCh carries the data.
#pragma once

#include <cstdint>

namespace veq {

inline constexpr std::uint16_t kConfigAddressPort = 0xCF8;
inline constexpr std::uint16_t kConfigDataPort = 0xCFC;

// Another user of the ports (a running kernel) may write the address port
// between this program's address write and its data access; the read is then
// made again, at most this many times in all. Under a kernel busy with the
// ports on other processors, disturbances come in runs (a guest with four
// processors and three lspci loops once disturbed 16 attempts in a row), so
// the bound is far above any run seen, and the program gives way to others
// between attempts.
inline constexpr unsigned kPortReadAttempts = 1000;
// Reads made again because the address port had moved, and the longest
// run of disturbed attempts of one read.
inline unsigned PortReadsRepeated = 0;
inline unsigned PortReadsLongestRun = 0;
inline void ResetPortReadCounts() { PortReadsRepeated = PortReadsLongestRun = 0; }

std::uint32_t ConfigAddress(unsigned device, unsigned function, unsigned bus, unsigned reg);
// The register a configuration address (the value of the address port)
// selects: its dword, whatever the enable bit.
struct ConfigRegister {
  unsigned device, function, bus, reg;
};
inline ConfigRegister SelectedRegister(std::uint32_t address) {
  return {(address >> 11) & 0x1F, (address >> 8) & 7, (address >> 16) & 0xFF, address & 0xFC};
}
// The dword register that holds reg, read through the ports and verified:
// false where no attempt could read it undisturbed (*value is then
// FFFFFFFFh).
bool DirectReadConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t* value);
// (The write through the ports, and port writes, are in access/config_write.h.)

// A 32-bit port read, realised by the active back end.
std::uint32_t PortReadDword(std::uint16_t port);

}  // namespace veq
