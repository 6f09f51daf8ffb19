// Builds synthetic BIOS segment images from the code patterns the slot
// routing retrieval looks for, and $PIR routing tables.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace veq::testing {

using Image = std::array<std::uint8_t, 65536>;

void PutWord(Image& image, std::uint32_t at, std::uint16_t value);
void PutBytes(Image& image, std::uint32_t at, std::string_view bytes);
// One 16-byte slot entry: bus, devfn, four (link, IRQ map) pins, slot.
std::vector<std::uint8_t> SlotEntry(std::uint8_t bus, std::uint8_t device, std::uint8_t slot, std::uint8_t link_base,
                                    std::uint16_t irq_map);

// The Award dispatcher at `dispatch` calling the handler at `handler`, the
// handler naming the size word at `size_at` and the data at `data_at`.
void PlaceAwardDispatcher(Image& image, std::uint32_t dispatch, std::uint32_t handler);
void PlaceAwardHandler(Image& image, std::uint32_t handler, std::uint16_t size_at, std::uint16_t data_at);
void PlaceAward(Image& image, std::uint32_t dispatch, std::uint32_t handler, std::uint16_t size_at,
                std::uint16_t data_at, const std::vector<std::uint8_t>& data);
void PlaceSystemSoft(Image& image, std::uint32_t handler, std::uint16_t data_at, const std::vector<std::uint8_t>& data);

// A $PIR table header at `at` with `entries` slot entries after it and a
// correct checksum unless `break_checksum`.
void PlacePir(Image& image, std::uint32_t at, std::uint8_t major, std::uint8_t minor, std::uint16_t size,
              std::uint16_t exclusive_irqs, bool break_checksum = false);

}  // namespace veq::testing
