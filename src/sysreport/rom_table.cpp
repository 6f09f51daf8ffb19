/*
 * Looks for the $PIR table in the BIOS image and checks its version, size and checksum, printing a
 * verdict for each. A failed check does not stop the later ones; it only clears ok, which decides
 * the closing line. ErrorFlag tells whether a table was found, not whether it passed.
 */
#include "sysreport/rom_table.h"

#include <cstring>

#include "access/bios_image.h"
#include "common/error_flag.h"
#include "common/hex.h"
#include "console/output.h"
#include "sysreport/irq_list.h"

namespace veq {

void CheckRomRoutingTable() {
  WriteText("ROM PCI IRQ routing table Windows 9x Compatibility Tests....");
  LineEnd();
  ErrorFlag = true;
  std::uint32_t t = 0;
  // The signature "$PIR" on a 16-byte boundary below FFF0h, four bytes
  // compared at once.
  for (std::uint32_t offset = 0; offset <= 0xFFE0; offset += 16) {
    if (std::memcmp(BiosImage.data() + offset, "$PIR", 4) == 0) {
      t = offset;
      ErrorFlag = false;
      break;
    }
  }
  if (ErrorFlag) {
    WriteInColour("No ROM PCI IRQ routing table found!!!", kLightRed);
    LineEnd();
    return;
  }
  bool ok = true;
  WriteText(" ROM IRQ routing table found at F000h:");
  WriteText(HexWord(t));
  WriteText("h");
  LineEnd();

  std::uint8_t minor = BiosImageByte(t + 4);
  std::uint8_t major = BiosImageByte(t + 5);
  WriteText(" Table Version ");
  WriteNumber(major);
  WriteText(".");
  WriteNumber(minor);
  if (major == 1 && minor == 0) {
    WriteText(" - OK");
    LineEnd();
  } else {
    WriteText(" - ");
    WriteInColour("Invalid Version!", kLightRed);
    LineEnd();
    ok = false;
  }

  std::uint32_t size = BiosImageWord(t + 6);
  WriteText(" Table size ");
  WriteNumber(size);
  WriteText(" bytes - ");
  // The entries follow a 32-byte header in steps of 16, so 48 is the smallest size accepted: 32 is
  // too small, and 40 is no multiple of 16.
  if (size < 33 || size % 16 != 0) {
    WriteInColour("Invalid Size!", kLightRed);
    LineEnd();
    ok = false;
  } else {
    WriteText("OK");
    LineEnd();
  }

  WriteText(" Table Checksum ");
  WriteText(HexByte(BiosImageByte(t + 0x1F)));
  WriteText("h - ");
  // A declared size reaching past the image cannot be summed: the bytes it
  // names are not there, so the checksum fails.
  std::uint8_t sum = 0;
  // The sum wraps at 256 and includes the checksum byte itself, which is chosen to bring the total
  // to 0. If the other bytes add up to F0h, that byte must be 10h.
  for (std::uint32_t i = 0; i < size && t + i < kBiosImageSize; ++i) sum = static_cast<std::uint8_t>(sum + BiosImageByte(t + i));
  if (sum == 0 && t + size <= kBiosImageSize) {
    WriteText("OK");
    LineEnd();
  } else {
    WriteInColour("Failed!", kLightRed);
    LineEnd();
    ok = false;
  }

  WriteIrqList(BiosImageWord(t + 0x0A), " IRQ's dedicated to PCI : ");
  if (ok)
    WriteInColour(" The ROM PCI IRQ routing table appears to be OK.", kLightGreen);
  else
    WriteInColour(" The ROM PCI IRQ routing table appears to be faulty!!", kLightRed);
  LineEnd();
}

}  // namespace veq
