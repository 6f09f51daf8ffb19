// The BIOS's own slot IRQ routing data, found in the BIOS image by the code
// of its Get PCI Interrupt Routing Options function (Award and SystemSoft
// BIOSes) and laid out as that function would return it; on any other BIOS,
// what that function returns when the PCI BIOS is called in the emulator.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace veq {

inline constexpr std::size_t kSlotRoutingBufferSize = 1030;
inline constexpr std::size_t kSlotRoutingEntriesOffset = 6;
inline constexpr std::size_t kSlotRoutingEntrySize = 16;
inline constexpr std::size_t kMaxSlotRoutingData = 1024;

// Bytes 0-1 BufferSize, 2-5 DataBuffer (left zero), 6.. up to 64 entries.
inline std::array<std::uint8_t, kSlotRoutingBufferSize> SlotRoutingBuffer{};
inline std::uint32_t RoutingTableSize = 0;
inline std::uint32_t DedicatedPciIrqMask = 0;
// True when the last successful retrieval called the PCI BIOS's routing
// function rather than reading its data out of the BIOS image.
inline bool SlotRoutingFromBiosCall = false;

extern const std::string_view AwardDispatchPattern;
extern const std::string_view AwardHandlerPattern;
extern const std::string_view SystemSoftHandlerPattern;

// The caller zeroes SlotRoutingBuffer first. True when the routing data was
// found and stored; false changes nothing.
bool ReadSlotRouting();

}  // namespace veq
