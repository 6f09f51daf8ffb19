// The 64 KiB copy of the system BIOS segment (physical F0000h-FFFFFh),
// taken once at start-up, and the searches over it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "access/backend.h"

namespace veq {

inline std::array<std::uint8_t, kBiosImageSize> BiosImage{};

// Fills BiosImage through the back end; all zeros when it cannot be read.
void LoadBiosImage();
std::uint8_t BiosImageByte(std::uint32_t offset);
// Little-endian word; 0 where it would pass the end of the image.
std::uint16_t BiosImageWord(std::uint32_t offset);
bool BiosSignatureAt(std::uint32_t offset, std::string_view text);
// A pattern byte 3Fh ("?") matches any byte. A position from which the
// pattern would reach past offset FFFFh does not match.
bool MatchBiosPattern(std::string_view pattern, std::uint32_t offset);

}  // namespace veq
