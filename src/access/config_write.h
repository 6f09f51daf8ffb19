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
// the access path in use (UseBios); success clears ErrorFlag. The
// configuration cache is neither read nor changed.
void WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                      std::uint16_t high, std::uint16_t low);
void BiosWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                          std::uint16_t high, std::uint16_t low);
void DirectWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                            std::uint16_t high, std::uint16_t low);

// The active back end's write_config_dword and port_write_dword, which
// SetBackEnd keeps out of the table every caller sees.
bool BackEndWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value);
void BackEndPortWriteDword(std::uint16_t port, std::uint32_t value);
// A 32-bit port write through the active back end (the address port, and
// the data port of a configuration write).
void PortWriteDword(std::uint16_t port, std::uint32_t value);

}  // namespace veq
