/*
 * Decodes the resource registers of the current function: IDE channels, base addresses, interrupt,
 * expansion ROM, bridge windows and the raw hex dump. Most of it reads and writes text at once,
 * but two results outlive the function. IRQ use is counted as the lines are written, for the
 * summary at the end, and ROMs that could not be sized are gathered in UnsizedRoms. After the scan
 * RomSizingNotes turns that list and the recorded sizing events into sentences, so it has to run
 * after the last function was reported.
 */
#include "report/resources.h"

#include "access/config_access.h"
#include "common/hex.h"
#include "common/irq_use.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "console/output.h"
#include "report/device_report.h"

namespace veq {
namespace {

void WriteRomSize(std::uint32_t kb) {
  WriteText(" Expansion ROM of ");
  // Sizes up to 512 Kb stay in Kb; from 1024 on they are rounded to whole Mb, so 1024 gives (1024
  // + 512) / 1024 = 1 and 16384 gives 16.
  if (kb > 1000) {
    WriteNumber((kb + 512) / 1024, 2);
    WriteText("Mb");
  } else {
    WriteNumber(kb);
    WriteText("Kb");
  }
  WriteText(" decoded by this card");
  LineEnd();
}

void WriteDumpRow(unsigned offset, const std::uint8_t* bytes) {
  WriteText(HexDumpRow(offset, bytes, 16));
  LineEnd();
}

// The ROM size in Kb that a sizing read-back (bytes 3, 2, 1 of the
// register) shows; false when it shows no ROM or a size the table lacks.
bool RomSizeFromReadBack(std::uint8_t b3, std::uint8_t b2, std::uint8_t b1, std::uint32_t* kb) {
  // No address bit answered the write, so there is no ROM. This test has to come first: the tables
  // below would take an all-zero answer for 16384 Kb.
  if (b3 == 0 && b2 == 0 && (b1 & 0xF8) == 0) return false;
  // The reserved bits 10..8 (the low three bits of B1) take no part: a
  // device that reads them as ones still reports its size.
  switch (b1 & 0xF8) {
    // Address bits below the ROM's size read back as zero, so the lowest set bit is the size: F8h
    // ends at bit 11, which is 2 Kb, and 80h at bit 15, which is 32 Kb.
    case 0xF8: *kb = 2; return true;
    case 0xF0: *kb = 4; return true;
    case 0xE0: *kb = 8; return true;
    case 0xC0: *kb = 16; return true;
    case 0x80: *kb = 32; return true;
    // No bit up to 15 is set, so the ROM is larger than 32 Kb and the next byte up decides.
    case 0x00: break;
    // A pattern with a gap, such as A0h, is no size mask.
    default: return false;
  }
  switch (b2) {
    case 0xFF: *kb = 64; return true;
    case 0xFE: *kb = 128; return true;
    case 0xFC: *kb = 256; return true;
    case 0xF8: *kb = 512; return true;
    case 0xF0: *kb = 1024; return true;
    case 0xE0: *kb = 2048; return true;
    case 0xC0: *kb = 4096; return true;
    case 0x80: *kb = 8192; return true;
    // B3 is not zero here, since the first test took the all-zero case. Its own bits are not
    // looked at: this is the largest size in the table.
    case 0x00: *kb = 16384; return true;
    default: return false;
  }
}

// The bus numbers 18h-1Ah of a bridge with their labels, then the latency
// timer 1Bh: " <first> bus number n, <second> bus number n, Subordinate bus
// number n", a line end, and " <latency>h" left open.
void WriteBusNumbersAndLatency(const char* first, const char* second, const char* latency) {
  WriteText(first);
  WriteNumber(ReadConfigByte(0x18));
  WriteText(second);
  WriteNumber(ReadConfigByte(0x19));
  WriteText(", Subordinate bus number ");
  WriteNumber(ReadConfigByte(0x1A));
  LineEnd();
  // The line stays open because WriteBridgeBlock adds the secondary status to it, while
  // WriteCardBusBlock ends it at once.
  WriteText(latency);
  WriteText(HexByte(ReadConfigByte(0x1B)));
  WriteText("h");
}

}  // namespace

void WriteEideBlock() {
  // In the programming interface byte, bit 7 stands for bus mastering, and bits 0 and 2 for native
  // mode on the primary and secondary channel. A clear mode bit means compatibility mode, with
  // fixed ports and IRQ.
  std::uint8_t p = ReadConfigByte(0x09);
  std::uint8_t line = ReadConfigByte(0x3C);
  if (!SummaryOnly) {
    WriteText(" PCI EIDE Controller Features :");
    LineEnd();
    WriteText("  BusMaster EIDE is ");
    if ((p & 0x80) == 0) {
      WriteInColour("NOT ", kLightRed);
    }
    WriteText("supported");
    LineEnd();
    WriteText("  Primary   Channel is ");
    WriteText((p & 0x01) == 0 ? "at I/O Port 01F0h and IRQ 14" : "in native mode at Addresses 0 & 1");
    LineEnd();
    WriteText("  Secondary Channel is ");
    WriteText((p & 0x04) == 0 ? "at I/O Port 0170h and IRQ 15" : "in native mode at Addresses 2 & 3");
    LineEnd();
  }
  // A channel in compatibility mode uses its fixed IRQ; when the interrupt
  // line already names it, the system IRQ line counts it.
  if ((p & 0x01) == 0 && line != 14) CountIrqUse(14);
  // With both channels in compatibility mode and an interrupt line of 14, only 15 is counted here
  // and WriteSystemIrqLine adds the 14; with a line of 0, both are counted here. Dropping the
  // comparison would count one IRQ twice.
  if ((p & 0x04) == 0 && line != 15) CountIrqUse(15);
}

void WriteBaseAddressLines() {
  // A type 0 header has six base address registers and a bridge has two; what follows them in a
  // bridge are its bus numbers. ReportFunction calls this for these two types only.
  unsigned last = HeaderType() == 0 ? 5 : 1;
  for (unsigned i = 0; i <= last; ++i) {
    std::uint32_t v = ReadConfigDword(0x10 + 4 * i);
    if (v == 0) continue;
    WriteText(" Address ");
    WriteNumber(i);
    WriteText(" is a");
    if (v & 1) {
      WriteText("n I/O Port : ");
      // The two low bits are flags and not part of the port: E001h is written as 0000E000h.
      WriteText(HexDword(v & ~3u));
      WriteText("h");
    } else {
      static constexpr const char* kRanges[] = {" (anywhere in 0-4Gb", " (below 1Mb", " (anywhere in 64-bit space",
                                                " (reserved"};
      WriteText(" Memory Address");
      // Bits 2 and 1 select the range and bit 3 means prefetchable; the low four bits are then
      // masked off. F000000Ch has range code 2 and bit 3 set, so it is shown as prefetchable,
      // anywhere in 64-bit space, at F0000000h.
      WriteText(kRanges[(v >> 1) & 3]);
      WriteText((v & 8) ? ", Prefetchable) : " : ") : ");
      WriteText(HexDword(v & ~15u));
      WriteText("h");
    }
    LineEnd();
  }
}

void WriteSystemIrqLine() {
  std::uint8_t line = ReadConfigByte(0x3C);
  // Only 1 to 15 are taken as IRQ numbers. Zero and values such as FFh mean no IRQ here: they give
  // no line and are not counted.
  if (line < 1 || line > 15) return;
  WriteText(" System IRQ ");
  WriteNumber(line);
  WriteText(", INT# ");
  std::uint8_t pin = ReadConfigByte(0x3D);
  WriteChar(InterruptPinLetter(pin));
  LineEnd();
  CountIrqUse(line);
}

// Sizes the ROM of the function at the scan position and returns the outcome for
// WriteExpansionRomLines. A failure is also filed in UnsizedRoms with its location, because its
// note is written only after the scan, when the scan position has moved on.
RomSizing SizeExpansionRom() {
  RomSizing rom;
  // A bridge has its ROM register at 38h, where a type 0 header has it at 30h.
  const unsigned reg = HeaderType() == 0 ? 0x30 : 0x38;
  const RomSizingResult r = SizeRomRegister(ScanDevice, ScanFunction, ScanBus, reg);
  // Taken over whether or not the device answered, since the failed restore has to be reported in
  // both cases.
  rom.kept = r.kept;
  rom.restored = r.restored;
  if (r.answered) {
    // The lowest byte, with the enable bit, is left out. An answer of FFFE0000h gives FFh, FEh and
    // 00h, which is 128 Kb; an answer that fits no size leaves 0, and no size line is written.
    if (!RomSizeFromReadBack(static_cast<std::uint8_t>(r.answer >> 24), static_cast<std::uint8_t>(r.answer >> 16),
                             static_cast<std::uint8_t>(r.answer >> 8), &rom.kb))
      rom.kb = 0;
  } else {
    rom.unsized = true;
    rom.why = r.unsized;
    UnsizedRoms.push_back({r.unsized, ScanBus, ScanDevice, ScanFunction, r.why});
  }
  return rom;
}

void WriteExpansionRomLines(const RomSizing& rom) {
  // A failed restore and a known size do not exclude each other, so both lines may appear. An
  // unsized ROM has kb at 0 and is silent here; RomSizingNotes tells of it.
  if (!rom.restored) {
    WriteInColour(" Expansion ROM register could not be restored to " + HexDword(rom.kept) + "h!!", kLightRed);
    LineEnd();
  }
  if (rom.kb != 0) WriteRomSize(rom.kb);
}

namespace {

std::string Location(unsigned bus, unsigned device, unsigned function) {
  return PciAddressText(bus, device, function);
}

// "1 function's expansion ROM could not be sized: " or the plural, with the
// reason in the singular or the plural.
std::string CouldNotBeSized(std::size_t n, const std::string& one, const std::string& more) {
  return n == 1 ? "1 function's expansion ROM could not be sized: " + one
                : std::to_string(n) + " functions' expansion ROMs could not be sized: " + more;
}

std::string WaitText() {
  const unsigned ms = SizingWaitMs();
  // Whole seconds are written as such: 1000 gives "1 second", 2000 "2 seconds", but 1500 gives
  // "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds")
                        : std::to_string(ms) + " ms";
}

// The texts for kNoWay and kNeedsWrite end with a full stop, the others are left open, because
// RomSizingNotes adds the functions' addresses and the stop to those. A new reason must agree with
// the test there. The detail is used by kNoRecord alone.
std::string UnsizedNote(RomUnsized why, std::size_t n, const std::string& detail) {
  switch (why) {
    case RomUnsized::kNoWay:
      return CouldNotBeSized(n, "the sizing write goes only through the kernel, which does not list that function.",
                             "the sizing write goes only through the kernel, which does not list those functions.");
    case RomUnsized::kNeedsWrite:
      return CouldNotBeSized(n,
                             "the kernel gives no size for it (it knows only a copy, as of the boot VGA's ROM in"
                             " system memory), and only root may make the sizing write.",
                             "the kernel gives no size for them (it knows only copies, as of the boot VGA's ROM in"
                             " system memory), and only root may make the sizing write.");
    case RomUnsized::kHeldElsewhere:
      return CouldNotBeSized(n, "another process was sizing it and held it for longer than " + WaitText(),
                             "other processes were sizing them and held them for longer than " + WaitText());
    case RomUnsized::kKeptUnread:
      return CouldNotBeSized(n, "the value in its ROM register could not be read, so nothing was written to it",
                             "the values in their ROM registers could not be read, so nothing was written to them");
    case RomUnsized::kNoRecord:
      return CouldNotBeSized(n, "the value to keep could not be recorded (" + detail +
                                    "), and no sizing write is made without that record",
                             "the values to keep could not be recorded (" + detail +
                                 "), and no sizing write is made without that record");
    case RomUnsized::kWriteRefused:
      return CouldNotBeSized(n, "the sizing write was refused", "the sizing writes were refused");
    case RomUnsized::kAnswerUnread:
      return CouldNotBeSized(n,
                             "its ROM register's answer to the sizing write could not be read; the value it held"
                             " was written back",
                             "their ROM registers' answers to the sizing write could not be read; the values they"
                             " held were written back");
    // Naming this value instead of using a default lets a compiler warn when a reason is added to
    // the enum without a text.
    case RomUnsized::kNone:
      break;
  }
  return "";
}

// In these texts the event's value is what the register holds or may hold now, or held before a
// put-back, and kept is the value from before the sizing.
std::string EventNote(const RomSizingEvent& e) {
  using Kind = RomSizingEvent::Kind;
  const std::string where = Location(e.bus, e.device, e.function) + "'s expansion ROM register";
  // Only the three restore cases use this sentence, and it stays empty when the event names no
  // record, so that no file is promised.
  const std::string kept_again =
      e.record.empty() ? "" : " The value it held is recorded in " + e.record + " for the next run to put back.";
  switch (e.kind) {
    case Kind::kRestoreDiffers:
      return where + " reads " + HexDword(e.value) + "h after the sizing, not the value it held before, " +
             HexDword(e.kept) + "h, which was written back." + kept_again;
    case Kind::kRestoreUnread:
      return where + " could not be read after the value it held before the sizing, " + HexDword(e.kept) +
             "h, was written back." + kept_again;
    case Kind::kNotRestored:
      return where + " could not be restored to " + HexDword(e.kept) + "h after the sizing: it may still hold " +
             HexDword(e.value) + "h." + kept_again;
    case Kind::kPutBack:
      return where + " held " + HexDword(e.value) +
             "h, the answer to the sizing write of a run that ended before its restore; the value that run recorded"
             " in " + e.record + ", " + HexDword(e.kept) + "h, was put back.";
    case Kind::kPutBackDiffers:
      return where + " held the answer to the sizing write of a run that ended before its restore; putting back the"
             " value that run recorded in " + e.record + ", " + HexDword(e.kept) +
             "h, did not take: the register reads " + HexDword(e.value) + "h. The record is kept.";
    case Kind::kSetAsideGarbled:
      return "The file " + e.record + " is not a record of an expansion ROM sizing of that function: it was set"
             " aside as " + e.set_aside_as + ", and nothing was written.";
    case Kind::kSetAsideNoAnswer:
      return "The record " + e.record + " of a sizing of " + where + " (the value kept " + HexDword(e.kept) +
             "h) was set aside as " + e.set_aside_as + ", and nothing was written: the register holds " +
             HexDword(e.value) + "h, not an answer to the sizing write.";
  }
  return "";
}

}  // namespace

// Groups the unsized ROMs by reason and detail, then adds one note for each sizing event. The
// reasons A, B, A give two notes: A for two functions, then B for one.
std::vector<std::string> RomSizingNotes() {
  std::vector<std::string> notes;
  // One note per reason (and detail), in the order each first came, the
  // functions named where the reason is of the moment.
  std::vector<bool> done(UnsizedRoms.size(), false);
  for (std::size_t i = 0; i < UnsizedRoms.size(); ++i) {
    if (done[i]) continue;
    const UnsizedRom& first = UnsizedRoms[i];
    std::size_t n = 0;
    std::string where;
    // Starting at i is enough: an earlier entry with the same reason and detail would have marked
    // this one as done.
    for (std::size_t j = i; j < UnsizedRoms.size(); ++j) {
      if (UnsizedRoms[j].why != first.why || UnsizedRoms[j].detail != first.detail) continue;
      done[j] = true;
      ++n;
      const UnsizedRom& rom = UnsizedRoms[j];
      where += (where.empty() ? "" : ", ") + Location(rom.bus, rom.device, rom.function);
    }
    std::string note = UnsizedNote(first.why, n, first.detail);
    // These two reasons come as finished sentences without addresses; the rest get the list of
    // functions and their full stop here.
    if (first.why != RomUnsized::kNoWay && first.why != RomUnsized::kNeedsWrite) note += " (" + where + ").";
    notes.push_back(note);
  }
  for (const auto& e : RomSizingEvents()) notes.push_back(EventNote(e));
  return notes;
}

void WriteBridgeBlock() {
  WriteBusNumbersAndLatency(" Primary bus number ", ", Secondary bus number ", " Secondary bus latency ");
  WriteText(", Secondary bus status ");
  // The high byte at 1Fh goes first, so that the two bytes read as one word.
  WriteText(HexByte(ReadConfigByte(0x1F)));
  WriteText(HexByte(ReadConfigByte(0x1E)));
  WriteText("h");
  LineEnd();
  // The control list below uses WriteListItem, which would otherwise begin with the separator of
  // an earlier list. If no bit is set, the label stands alone.
  ListFirstItem = true;
  WriteText(" Secondary bus controls : ");
  static constexpr struct {
    unsigned bit;
    const char* name;
  } kControls[] = {{0, "parity detection"}, {2, "ISA mapping"}, {3, "VGA mapping"},
                   {5, "master abort mode"}, {7, "back-to-back transactions"}};
  for (const auto& c : kControls)
    if (ReadConfigByte(0x3E) & (1u << c.bit)) WriteListItem(c.name);
  LineEnd();
  std::uint8_t base = ReadConfigByte(0x1C);
  std::uint8_t limit = ReadConfigByte(0x1D);
  // Both bytes zero is taken as no I/O window, and the line is left out.
  if (base != 0 || limit != 0) {
    WriteText(" I/O Port range accessable beyond bridge : ");
    // A nonzero low nibble marks 32-bit I/O addressing, with the upper 16 bits at 30h and 31h. A
    // base of 11h with 0002h there is written as 00021000h; a base of E0h gives just E000h.
    if ((base & 0x0F) != 0) {
      WriteText(HexByte(ReadConfigByte(0x31)));
      WriteText(HexByte(ReadConfigByte(0x30)));
    }
    WriteText(HexNibble(base >> 4));
    WriteText("000h to ");
    if ((limit & 0x0F) != 0) {
      WriteText(HexByte(ReadConfigByte(0x33)));
      WriteText(HexByte(ReadConfigByte(0x32)));
    }
    WriteText(HexNibble(limit >> 4));
    // The window is made of 4 Kb steps, and the limit names the last one, so its low 12 bits count
    // as ones: a limit of F0h ends at FFFFh.
    WriteText("FFFh");
    LineEnd();
  }
}

void WriteCardBusBlock() {
  WriteBusNumbersAndLatency(" PCI bus number ", ", CardBus bus number ", " CardBus latency ");
  LineEnd();
}

// Writes the rows in order and stops at the first that cannot be read. If only 00h to 3Fh are
// readable, four rows appear, followed by the notice for rows 0040h to 00F0h.
void WriteHexDump() {
  LineEnd();
  WriteText(" Hex-Dump of device configuration space follows:");
  LineEnd();
  for (unsigned offset = 0; offset < kConfigSpaceSize; offset += 16) {
    // The last byte of the row stands for all 16, so the test comes before any byte of the row is
    // fetched.
    if (!ConfigReadable(offset + 15)) {
      // Rows the platform withholds are not shown as if they were data.
      WriteInColour("  Rows " + HexWord(offset) + "h to 00F0h could not be read", kLightCyan);
      LineEnd();
      return;
    }
    std::uint8_t bytes[16];
    for (unsigned i = 0; i < 16; ++i) bytes[i] = ReadConfigByte(offset + i);
    WriteDumpRow(offset, bytes);
  }
}

}  // namespace veq
