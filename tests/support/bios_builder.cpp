/*
 * Writes code patterns and tables into a 64 KiB image at offsets the caller picks. The larger
 * builders lay a fixed pattern with PutBytes and then fill the operands inside it with PutWord;
 * the order matters, since the pattern would overwrite operands placed earlier. Offsets index the
 * image directly, and only the loops that check image.size() stop at its end, so everything else
 * needs room after its offset.
 */
#include "support/bios_builder.h"

#include "access/slot_routing.h"

namespace veq::testing {

void PutWord(Image& image, std::uint32_t at, std::uint16_t value) {
  image[at] = static_cast<std::uint8_t>(value);
  image[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutBytes(Image& image, std::uint32_t at, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) image[at + i] = static_cast<std::uint8_t>(bytes[i]);
}

// The device number sits above three function bits, left zero: device 2 gives 10h. Each pin takes
// three bytes from offset 2, the link and then the map, low byte first. Links count up from
// link_base, so 60h gives 60h to 63h, and the four pins share one map.
std::vector<std::uint8_t> SlotEntry(std::uint8_t bus, std::uint8_t device, std::uint8_t slot, std::uint8_t link_base,
                                    std::uint16_t irq_map) {
  std::vector<std::uint8_t> e(16, 0);
  e[0] = bus;
  e[1] = static_cast<std::uint8_t>(device << 3);
  for (unsigned pin = 0; pin < 4; ++pin) {
    e[2 + 3 * pin] = static_cast<std::uint8_t>(link_base + pin);
    e[3 + 3 * pin] = static_cast<std::uint8_t>(irq_map);
    e[4 + 3 * pin] = static_cast<std::uint8_t>(irq_map >> 8);
  }
  e[14] = slot;
  return e;
}

void PlaceAwardDispatcher(Image& image, std::uint32_t dispatch, std::uint32_t handler) {
  PutBytes(image, dispatch, AwardDispatchPattern);
  // A near call's displacement counts from the instruction after it, here dispatch + 7. With
  // dispatch 1000h and handler 1200h the word is 01F9h; a handler at 0F00h lies below and wraps to
  // FEF9h.
  PutWord(image, dispatch + 5, static_cast<std::uint16_t>(handler - (dispatch + 7)));
  image[dispatch + 8] = 0x07;
  PutWord(image, dispatch + 14, 0x1234);
}

void PlaceAwardHandler(Image& image, std::uint32_t handler, std::uint16_t size_at, std::uint16_t data_at) {
  PutBytes(image, handler, AwardHandlerPattern);
  PutWord(image, handler + 1, size_at);
  PutWord(image, handler + 25, data_at);
}

void PlaceAward(Image& image, std::uint32_t dispatch, std::uint32_t handler, std::uint16_t size_at,
                std::uint16_t data_at, const std::vector<std::uint8_t>& data) {
  PutBytes(image, 0xE000, "Award Software");
  PlaceAwardDispatcher(image, dispatch, handler);
  PlaceAwardHandler(image, handler, size_at, data_at);
  // The size word states the full length even when the copy below is cut at the image's end: 32
  // bytes at FFF0h place 16 but still announce 32.
  PutWord(image, size_at, static_cast<std::uint16_t>(data.size()));
  for (std::size_t i = 0; i < data.size() && data_at + i < image.size(); ++i) image[data_at + i] = data[i];
}

// Here the size is part of the code, not a word elsewhere: once in bytes and once in dwords, so 64
// bytes of data give 64 and 16. Data whose length is not a multiple of 4 loses the remainder in
// the second.
void PlaceSystemSoft(Image& image, std::uint32_t handler, std::uint16_t data_at, const std::vector<std::uint8_t>& data) {
  PutBytes(image, 0xE010, "SystemSoft");
  PutBytes(image, handler, SystemSoftHandlerPattern);
  PutWord(image, handler + 18, static_cast<std::uint16_t>(data.size()));
  image[handler + 21] = 0x30;
  PutWord(image, handler + 51, data_at);
  PutWord(image, handler + 64, data_at);
  PutWord(image, handler + 70, static_cast<std::uint16_t>(data.size() / 4));
  for (std::size_t i = 0; i < data.size(); ++i) image[data_at + i] = data[i];
}

void PlacePir(Image& image, std::uint32_t at, std::uint8_t major, std::uint8_t minor, std::uint16_t size,
              std::uint16_t exclusive_irqs, bool break_checksum) {
  PutBytes(image, at, "$PIR");
  image[at + 4] = minor;
  image[at + 5] = major;
  PutWord(image, at + 6, size);
  PutWord(image, at + 0x0A, exclusive_irqs);
  for (std::uint32_t i = 32; i < size && at + i < image.size(); ++i) image[at + i] = static_cast<std::uint8_t>(i * 7);
  // The checksum byte is zero while the sum is taken, so its negative brings the table to 0 modulo
  // 256: a sum of 34h stores CCh, or CDh when broken, leaving 1. This needs a size of at least
  // 20h, so that the sum covers byte 1Fh.
  image[at + 0x1F] = 0;
  std::uint8_t sum = 0;
  for (std::uint32_t i = 0; i < size && at + i < image.size(); ++i) sum = static_cast<std::uint8_t>(sum + image[at + i]);
  image[at + 0x1F] = static_cast<std::uint8_t>(-sum + (break_checksum ? 1 : 0));
}

}  // namespace veq::testing
