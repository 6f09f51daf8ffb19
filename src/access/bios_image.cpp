#include "access/bios_image.h"

#include <algorithm>
#include <cstring>

namespace veq {

namespace {

bool loaded = false;

// All the bytes are zero: the first is, and each equals the one after it
// (one compare of the C library, many bytes at a time, and no memory of
// zeros to compare with).
bool AllZero(const std::uint8_t* bytes, std::size_t size) {
  return size == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0);
}

}  // namespace

// A run loads once, into the zeros the memory starts as (pages never
// written cost nothing); a load after another (the machine of an earlier
// run in the same process, as in tests) clears first what that one wrote.
// A segment the back end could not give reads as zeros: it leaves such
// memory as it found it, so the segment is cleared only where something
// else wrote it (a test's image): a run without an image writes none of its
// pages.
void LoadBiosImage() {
  if (loaded) RealModeMemory.fill(0);
  loaded = true;
  const FirstMibRead read = ActiveBackEnd().load_first_mib(ActiveState(), RealModeMemory.data());
  if (!read.bios_segment && !AllZero(BiosImage.data(), BiosImage.size()))
    std::fill(BiosImage.begin(), BiosImage.end(), 0);
  PciBiosCallable = read.pci_bios;
}

std::uint8_t BiosImageByte(std::uint32_t offset) { return offset < kBiosImageSize ? BiosImage[offset] : 0; }

std::uint16_t BiosImageWord(std::uint32_t offset) {
  if (offset + 1 >= kBiosImageSize) return 0;
  return static_cast<std::uint16_t>(BiosImage[offset] + 256 * BiosImage[offset + 1]);
}

bool BiosSignatureAt(std::uint32_t offset, std::string_view text) {
  if (offset + text.size() > kBiosImageSize) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (BiosImage[offset + i] != static_cast<std::uint8_t>(text[i])) return false;
  return true;
}

bool MatchBiosPattern(std::string_view pattern, std::uint32_t offset) {
  if (pattern.empty() || offset + pattern.size() > kBiosImageSize) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    auto p = static_cast<std::uint8_t>(pattern[i]);
    if (p != 0x3F && p != BiosImage[offset + i]) return false;
  }
  return true;
}

}  // namespace veq
