/*
 * Walks the chain of capability entries that the current function keeps in its configuration space
 * and writes one text block for each. ReportCapabilities picks the head pointer by header type,
 * then follows the next pointers. Before an entry is decoded, its ID is looked up in kCapabilities
 * for the number of bytes the decoder will read, so that the whole entry is known to fit and to be
 * readable. The decoders take the entry's offset, read registers relative to it and write straight
 * to the report; they hold no state and do no checks of their own.
 */
#include "report/capabilities.h"

#include <array>

#include "access/config_access.h"
#include "common/hex.h"
#include "console/output.h"

namespace veq {
namespace {

void Line(const char* text) {
  WriteText(text);
  LineEnd();
}

void YesNo(const char* label, bool yes) {
  WriteText(label);
  WriteText(yes ? "Yes" : "No");
  LineEnd();
}

// Byte P+3 is the high half of the capabilities word at P+2, so its bits 1 and 2 are that word's
// bits 9 and 10.
void PowerManagement(unsigned p) {
  Line("  Power Management Capabilities");
  if (ReadConfigByte(p + 3) & 0x04) Line("    Supports power state D2");
  if (ReadConfigByte(p + 3) & 0x02) Line("    Supports power state D1");
  static constexpr const char* kStates[] = {
      "0 (Device fully-operational, no power saving)", "1 (Device operational, minimum power saving)",
      "2 (Device on standby, medium power saving)", "3 (Device fully-off, no power to device)"};
  WriteText("    Current Power State : D");
  // The mask keeps the index within the four strings: a control byte of 03h shows D3, and so does
  // FFh.
  WriteText(kStates[ReadConfigByte(p + 4) & 3]);
  LineEnd();
}

// The register holds the length less one. The sum is made in int, so FFh gives 256 and does not
// wrap to 0; a value of 0 gives "1 byte" without the plural.
void QueueLength(const char* label, std::uint8_t value) {
  WriteText(label);
  WriteNumber(value + 1);
  WriteText(" byte");
  if (value != 0) WriteText("s");
  LineEnd();
}

// Writes nothing when all three bits are clear, so Agp tests them first and puts its own text
// there.
void Speeds(std::uint8_t bits) {
  if (bits & 1) WriteText("1x ");
  if (bits & 2) WriteText("2x ");
  if (bits & 4) WriteText("4x ");
}

void Agp(unsigned p) {
  // The version is two nibbles, major then minor: 20h is written as 2.0.
  std::uint8_t version = ReadConfigByte(p + 2);
  WriteText("  AGP Capabilities, Version ");
  WriteNumber(version >> 4);
  WriteText(".");
  WriteNumber(version & 15);
  LineEnd();
  WriteText("    AGP Speed(s) Supported : ");
  // P+4 to P+7 tell what the device supports, while P+8 to P+0Bh, read further down, tell what is
  // now selected. The bit places are the same in both, which is why Speeds and QueueLength serve
  // for each.
  if ((ReadConfigByte(p + 4) & 7) != 0) {
    Speeds(ReadConfigByte(p + 4));
  } else {
    WriteInColour("None!!", kLightRed);
    WriteInColour(" (Assume Only 1x Support)", kLightCyan);
  }
  LineEnd();
  YesNo("    FW Transfers Supported : ", ReadConfigByte(p + 4) & 0x10);
  YesNo("    >4Gb Address Space Supported : ", ReadConfigByte(p + 4) & 0x20);
  YesNo("    Sideband Addressing Supported : ", ReadConfigByte(p + 5) & 0x02);
  QueueLength("    Maximum Command Queue Length : ", ReadConfigByte(p + 7));
  WriteText("    AGP Speed Selected : ");
  if ((ReadConfigByte(p + 8) & 7) != 0)
    Speeds(ReadConfigByte(p + 8));
  else
    WriteText("None Selected");
  LineEnd();
  YesNo("    FW Transfers Enabled : ", ReadConfigByte(p + 8) & 0x10);
  YesNo("    >4Gb Address Space Enabled : ", ReadConfigByte(p + 8) & 0x20);
  WriteText("    AGP Enabled : ");
  if (ReadConfigByte(p + 9) & 0x01)
    WriteInColour("Yes", kLightGreen);
  else
    WriteInColour("No", kLightRed);
  LineEnd();
  YesNo("    Sideband Addressing Enabled : ", ReadConfigByte(p + 9) & 0x02);
  QueueLength("    Current Command Queue Length : ", ReadConfigByte(p + 0x0B));
}

void SlotIdentification(unsigned p) {
  Line("  Slot Identification Capability");
  WriteText("    This is ");
  WriteText("a parent bridge");
  LineEnd();
  WriteText("    Number of slots on secondary side of this bridge : ");
  // Only the low five bits hold the count; the bits above them are flags and must stay out of the
  // number.
  WriteNumber(ReadConfigByte(p + 2) & 0x1F);
  LineEnd();
  WriteText("Chassis Number : ");
  WriteNumber(ReadConfigByte(p + 3));
  LineEnd();
}

void Msi(unsigned p) {
  Line("  Message Signalled Interrupt Capability");
  WriteText("    MSI is ");
  WriteText((ReadConfigByte(p + 2) & 0x01) ? "enabled" : "disabled");
  LineEnd();
  WriteText("    MSI function can generate ");
  WriteText((ReadConfigByte(p + 2) & 0x80) ? "64" : "32");
  WriteText("-bit addresses");
  LineEnd();
}

void PciX(unsigned p) {
  Line("  PCI-X Capability");
  WriteText("    Device AD bus size is ");
  // The PCI-X status register is the dword at P+4, so byte P+6 carries its bits 16 (bus width) and
  // 17 (133MHz).
  WriteText((ReadConfigByte(p + 6) & 0x01) ? "64" : "32");
  WriteText("-bit");
  LineEnd();
  WriteText("    Device maximum speed in PCI-X mode is ");
  WriteText((ReadConfigByte(p + 6) & 0x02) ? "133" : "66");
  WriteText("MHz");
  LineEnd();
}

void VitalProductData(unsigned) { Line("  Vital Product Data Capability"); }
void CompactPciHotSwap(unsigned) { Line("  CompactPCI Hot-Swap Capability"); }
void VendorDependant(unsigned) { Line("  Vendor-Dependant Capability"); }

// Each known capability: its ID, how many bytes from the entry's start its
// decoder reads (at least the ID and the next pointer), and the decoder.
struct CapabilityKind {
  std::uint8_t id;
  // Must be raised when a decoder starts to read further: it is the last offset read plus one, and
  // ReportCapabilities relies on it alone for its checks.
  unsigned size;
  void (*decode)(unsigned p);
};
constexpr CapabilityKind kCapabilities[] = {
    {0x01, 5, PowerManagement},     // up to P+4
    {0x02, 12, Agp},                // up to P+0Bh
    {0x03, 2, VitalProductData},
    {0x04, 4, SlotIdentification},  // up to P+3
    {0x05, 3, Msi},                 // up to P+2
    {0x06, 2, CompactPciHotSwap},
    {0x07, 7, PciX},                // up to P+6
    {0x09, 2, VendorDependant},
};

const CapabilityKind* KindOf(std::uint8_t id) {
  for (const auto& kind : kCapabilities)
    if (kind.id == id) return &kind;
  return nullptr;
}

// How many bytes from the entry's start its decoding reads.
unsigned EntrySize(std::uint8_t id) {
  const CapabilityKind* kind = KindOf(id);
  // An ID without a decoder still needs its own byte and the next pointer, hence 2.
  return kind != nullptr ? kind->size : 2;
}

void DecodeEntry(unsigned p, std::uint8_t id) {
  if (const CapabilityKind* kind = KindOf(id)) {
    kind->decode(p);
    return;
  }
  WriteText("  Unknown Capability (Code ");
  WriteText(HexByte(id));
  WriteText("h)!!");
  LineEnd();
}

}  // namespace

void ReportCapabilities() {
  Line(" New Capabilities List Information :");
  unsigned header_type = HeaderType();
  // A CardBus bridge (type 2) has its list pointer at 14h instead of 34h. A header type above 2
  // has no known place for it and is reported like an empty list.
  unsigned p = header_type <= 1 ? ReadConfigByte(0x34) : header_type == 2 ? ReadConfigByte(0x14) : 0;
  if (p == 0) {
    Line("  No New Capabilities Are Currently Enabled");
    return;
  }
  // A list that leads back to an entry already shown would never end.
  std::array<bool, kConfigSpaceSize> visited{};
  // P comes from a byte, so it stays within the visited array; a next pointer of 0 ends the list.
  while (p != 0) {
    if (visited[p]) {
      WriteInColour("  Capabilities list loops back to offset " + HexByte(p) + "h!!", kLightRed);
      LineEnd();
      return;
    }
    visited[p] = true;
    if (!ConfigReadable(p)) {
      WriteInColour("  Capability at offset " + HexByte(p) + "h could not be read", kLightCyan);
      LineEnd();
      return;
    }
    std::uint8_t id = ReadConfigByte(p);
    // An AGP entry at F8h would need 12 bytes, up to 104h, and is refused; a power management
    // entry at FBh ends exactly at FFh and passes.
    if (p + EntrySize(id) > kConfigSpaceSize) {
      // Its registers would lie past offset FFh, where configuration space ends.
      WriteInColour("  Capability (Code " + HexByte(id) + "h) at offset " + HexByte(p) +
                            "h passes the end of configuration space!!", kLightRed);
      LineEnd();
      // The entry is not decoded, but its next pointer can still be followed, unless the entry
      // starts at FFh and the pointer itself would lie outside.
      if (p + 1 >= kConfigSpaceSize) return;
    } else if (!ConfigReadable(p + EntrySize(id) - 1)) {
      WriteInColour("  Capability at offset " + HexByte(p) + "h could not be read", kLightCyan);
      LineEnd();
      return;
    } else {
      DecodeEntry(p, id);
    }
    p = ReadConfigByte(p + 1);
  }
}

}  // namespace veq
