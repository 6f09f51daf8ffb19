// The first MiB of physical memory as the platform gives it, read once at
// start-up: the 64 KiB system BIOS segment (physical F0000h-FFFFFh) and the
// searches over it, and, where the machine's own PCI BIOS may be called,
// the rest of it for the emulator (access/pci_bios_call.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "access/backend.h"

namespace veq {

inline constexpr std::uint32_t kBiosSegmentAddress = 0xF0000;

// The first MiB; its pages are the program's only where written, all zeros
// until LoadBiosImage.
inline std::array<std::uint8_t, kRealModeMemorySize> RealModeMemory{};
// Its BIOS segment.
inline const std::span<std::uint8_t, kBiosImageSize> BiosImage{RealModeMemory.data() + kBiosSegmentAddress,
                                                               kBiosImageSize};
// True where LoadBiosImage filled all of RealModeMemory, for a PCI BIOS to
// be called over it.
inline bool PciBiosCallable = false;

// Fills RealModeMemory through the back end: BiosImage all zeros where the
// segment cannot be read, the rest zeros where no PCI BIOS can be called.
void LoadBiosImage();
std::uint8_t BiosImageByte(std::uint32_t offset);
// Little-endian word; 0 where it would pass the end of the image.
std::uint16_t BiosImageWord(std::uint32_t offset);
bool BiosSignatureAt(std::uint32_t offset, std::string_view text);
// A pattern byte 3Fh ("?") matches any byte. A position from which the
// pattern would reach past offset FFFFh does not match.
bool MatchBiosPattern(std::string_view pattern, std::uint32_t offset);

}  // namespace veq
