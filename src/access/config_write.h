// The configuration writes: the dispatch of the one kind of write to the
// PCI BIOS back end or to Configuration Mechanism 1, and the active back
// end's own write operations. Only access/ includes this. The program's one
// write, the expansion ROM sizing, goes through the sizing primitive
// (access/rom_sizing.h) and nowhere else; the report and veq-capture ask the
// primitive for a size and cannot reach a write.
#pragma once

#include <cstdint>

namespace veq {

// Writes the 32-bit value high x 65536 + low to the dword register along
// the access path in use; true when it was written. What the configuration
// cache holds of the function is dropped (access/config_access.h).
bool WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint16_t high,
                      std::uint16_t low);
// The write through Configuration Mechanism 1 (access/direct.h).
bool DirectWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value);

// The active back end's write_config_dword and port_write_dword, which
// SetBackEnd keeps out of the table every caller sees.
bool BackEndWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value);
void BackEndPortWriteDword(std::uint16_t port, std::uint32_t value);
// A 32-bit port write through the active back end (the address port, and
// the data port of a configuration write).
void PortWriteDword(std::uint16_t port, std::uint32_t value);

}  // namespace veq
