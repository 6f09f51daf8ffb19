#include "access/slot_routing.h"

#include <algorithm>

#include "access/bios_image.h"
#include "access/pci_bios_call.h"

namespace veq {
namespace {

using namespace std::string_view_literals;

// cmp al,0Eh; jne +5; call near ????; jmp short ??; cmp al,0Fh; jne +5; call near ????
constexpr std::string_view kAwardDispatch =
    "\x3C\x0E\x75\x05\xE8\x3F\x3F\xEB\x3F\x3C\x0F\x75\x05\xE8\x3F\x3F"sv;

// mov si,size; mov cx,[si]; cmp cx,es:[di]; mov es:[di],cx; jbe; mov [bp+1],89h;
// stc; ret; push es; les di,es:[di+2]; mov si,data; shr cx,2; cld; rep movsd;
// pop es; mov [bp+1],0; clc; ret
constexpr std::string_view kAwardHandler =
    "\xBE\x3F\x3F\x8B\x0C\x26\x3B\x0D\x26\x89\x0D\x76\x06\xC6\x46\x01\x89\xF9\xC3\x06"
    "\x26\xC4\x7D\x02\xBE\x3F\x3F\xC1\xE9\x02\xFC\xF3\x66\xA5\x07\xC6\x46\x01\x00\xF8\xC3"sv;

// push edi; test ah,40h; jne; and edi,0FFFFh; cmp word es:[edi],size; jb;
// push es; push edi; mov word es:[edi],0; test ah,40h; je; les edi,es:[edi+2];
// mov esi,E8000h; add esi,table; jmp short; les di,es:[edi+2]; mov esi,table;
// mov ecx,count
constexpr std::string_view kSystemSoftHandler =
    "\x66\x57\xF6\xC4\x40\x75\x07\x66\x81\xE7\xFF\xFF\x00\x00\x67\x26\x81\x3F\x3F\x3F"
    "\x72\x3F\x06\x66\x57\x67\x26\xC7\x07\x00\x00\xF6\xC4\x40\x74\x15\x67\x66\x26\xC4"
    "\x7F\x02\x66\xBE\x00\x80\x0E\x00\x66\x81\xC6\x3F\x3F\x00\x00\xEB\x0B\x67\x26\xC4"
    "\x7F\x02\x66\xBE\x3F\x3F\x00\x00\x66\xB9\x3F\x3F\x00\x00"sv;

static_assert(kAwardDispatch.size() == 16);
static_assert(kAwardHandler.size() == 41);
static_assert(kSystemSoftHandler.size() == 74);
static_assert(kSystemSoftHandler[17] == '\x3F', "the compare's immediate, matched as a wildcard");

// Fills the routing buffer with size bytes of routing data (at most 64
// entries: beyond them the data is left out, the sizes set to match), and
// the results that go with it.
void FillRoutingBuffer(const std::uint8_t* data, std::size_t size, std::uint16_t dedicated_irqs, bool from_call) {
  size = std::min(size, kMaxSlotRoutingData);
  DedicatedPciIrqMask = dedicated_irqs;
  RoutingTableSize = static_cast<std::uint32_t>(size);
  SlotRoutingBuffer[0] = static_cast<std::uint8_t>(size & 0xFF);
  SlotRoutingBuffer[1] = static_cast<std::uint8_t>(size >> 8);
  std::copy_n(data, size, SlotRoutingBuffer.begin() + kSlotRoutingEntriesOffset);
  SlotRoutingFromBiosCall = from_call;
}

// Copies the routing data out of the image; fails when the source would
// pass the end of the image.
bool StoreResults(std::uint32_t size, std::uint32_t source) {
  size = std::min<std::uint32_t>(size, kMaxSlotRoutingData);
  if (source + size > kBiosImageSize) return false;
  FillRoutingBuffer(BiosImage.data() + source, size, 0, false);
  return true;
}

// True when the routing data was stored. A handler whose size word or data
// would pass the end of the image ends the search as failed.
bool SearchAward() {
  for (std::uint32_t i = 0; i <= 0xFFF0; ++i) {
    if (BiosImage[i] != 0x3C || !MatchBiosPattern(kAwardDispatch, i)) continue;
    std::uint32_t h = (i + 7 + BiosImageWord(i + 5)) & 0xFFFF;
    if (!MatchBiosPattern(kAwardHandler, h)) continue;
    std::uint32_t a = BiosImageWord(h + 1);
    if (a + 1 >= kBiosImageSize) return false;
    return StoreResults(BiosImageWord(a), BiosImageWord(h + 25));
  }
  return false;
}

bool SearchSystemSoft() {
  for (std::uint32_t j = 0; j <= 0xFF00; ++j) {
    if (BiosImage[j] != 0x66 || !MatchBiosPattern(kSystemSoftHandler, j)) continue;
    // The table offset is used as it stands in the code, without the E8000h
    // base the code adds to it.
    return StoreResults(BiosImageWord(j + 18), BiosImageWord(j + 51));
  }
  return false;
}

// The routing function itself, run in the emulator; the mask of dedicated
// IRQs is its BX.
bool CallRoutingFunction() {
  PciRoutingOptions options;
  if (!AskPciBiosRoutingOptions(&options)) return false;
  FillRoutingBuffer(options.data.data(), options.data.size(), options.dedicated_irqs, true);
  return true;
}

}  // namespace

const std::string_view AwardDispatchPattern = kAwardDispatch;
const std::string_view AwardHandlerPattern = kAwardHandler;
const std::string_view SystemSoftHandlerPattern = kSystemSoftHandler;

bool ReadSlotRouting() {
  if (BiosSignatureAt(0xE000, "Award") && SearchAward()) return true;
  if (BiosSignatureAt(0xE010, "SystemSoft") && SearchSystemSoft()) return true;
  return CallRoutingFunction();
}

}  // namespace veq
