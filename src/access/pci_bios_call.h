// The machine's own PCI BIOS, called through INT 1Ah in an x86 emulator
// (libx86emu) over a private view of the first MiB of physical memory.
//
// Nothing the BIOS code does reaches real memory: every access goes to the
// view, and one beyond the first MiB ends the call. Of the I/O ports only
// the configuration ports CF8h-CFFh are served, by this program: the
// address the code writes to CF8h is held here and never reaches the real
// port (a running kernel shares it), a read of CF8h returns that address,
// and a read of CFCh-CFFh reads the register the address selects through
// the reader the caller gives (on the machine, a read from the device now
// along the access path in use, access/config_access.h). Writes to CFCh-CFFh and every access to any other port are
// refused: reads give all ones, writes are dropped, and the call counts
// them and fails. A call also fails when it faults, halts anywhere but in
// the calling stub, or runs past its instruction count or its time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "access/backend.h"

namespace veq {

struct RealModeRegisters {
  std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0;
  std::uint16_t ds = 0, es = 0;
  std::uint32_t eflags = 0x0002;
};

// The bounds of one call. Each repetition of a repeated string instruction
// counts as one instruction; the time is processor time, not the clock's.
struct PciBiosCallBounds {
  std::uint64_t instructions;
  std::chrono::milliseconds time;
};
// A PCI BIOS function takes some tens to a few thousand instructions
// (SeaBIOS: 61 for PCI BIOS Present); a million is far beyond any of them
// and still ends a looping BIOS within a fraction of a second.
inline constexpr PciBiosCallBounds kPciBiosCallBounds{1'000'000, std::chrono::milliseconds(1000)};

enum class PciBiosCallEnd {
  kReturned,          // back in the calling stub: the BIOS answered
  kInstructionBound,  // ran past the instruction count
  kTimeBound,         // ran past the time limit
  kFault,             // a processor exception (invalid opcode, divide error, ...)
  kStrayHalt,         // halted elsewhere than in the calling stub
  kOutsideMemory,     // reached memory beyond the first MiB
  kPortRefused,       // a port other than CF8h-CFFh, or a write to configuration space
  kConfigReadFailed,  // a configuration read the reader could not make trustworthy
};

struct PciBiosCall {
  PciBiosCallEnd end = PciBiosCallEnd::kReturned;
  RealModeRegisters registers;  // as the call left them
  std::uint64_t instructions = 0;
  // Accesses to ports other than CF8h-CFFh (and to those ports in a width
  // Configuration Mechanism 1 does not define), and writes to CFCh-CFFh.
  unsigned refused_port_accesses = 0;
  unsigned refused_config_writes = 0;
  // Configuration bytes read through the reader.
  unsigned config_bytes_read = 0;

  bool Answered() const { return end == PciBiosCallEnd::kReturned; }
};

// Reads count bytes (1, 2 or 4, within one dword) of a function's
// configuration space from reg on into `into`, for a data port read of the
// emulated code; false where the read cannot be trusted (through the ports,
// one the kernel disturbed), which ends the call.
using ConfigReader = bool (*)(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                              std::uint8_t* into);

// Where the call puts what it needs in its view of memory: the stub
// (INT 1Ah, HLT) and the stack below it, the header of a routing options
// buffer, and the routing data behind that header's pointer.
inline constexpr std::uint32_t kCallStubAddress = 0x7C00;
inline constexpr std::uint32_t kRoutingHeaderAddress = 0x7C10;
inline constexpr std::uint16_t kRoutingDataSegment = 0x1000;

// The first MiB as calls see it: the caller's kRealModeMemorySize bytes,
// never changed, under a page of its own for each 4 KiB page written. A
// call writes a few pages (the interrupt table, its stack, a routing
// buffer), so no call copies the whole MiB.
class CallMemory {
 public:
  explicit CallMemory(const std::uint8_t* first_mib) : base_(first_mib) {}
  std::uint8_t Read(std::uint32_t address) const {
    const auto& page = pages_[address >> kPageBits];
    return page ? (*page)[address & kPageMask] : base_[address];
  }
  void Write(std::uint32_t address, std::uint8_t value);

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::uint32_t kPageMask = (1u << kPageBits) - 1;
  using Page = std::array<std::uint8_t, std::size_t{1} << kPageBits>;
  const std::uint8_t* base_;
  std::array<std::unique_ptr<Page>, (kRealModeMemorySize >> kPageBits)> pages_;
};

// Raises INT 1Ah with the registers given, over `memory`, which keeps what
// the call writes. The entry is the INT 1Ah vector when it points into
// C0000h-FFFFFh, otherwise F000:FE6E.
PciBiosCall CallPciBios(CallMemory& memory, const RealModeRegisters& in, ConfigReader reader,
                        const PciBiosCallBounds& bounds = kPciBiosCallBounds);

// PCI BIOS Present (AX=B101h) over first_mib. True when the BIOS
// answers 'PCI ' in EDX with AH 0 and the carry clear; the facts are then
// its version (BH.BL), mechanisms (AL) and last bus (CL).
bool PciBiosPresent(const std::uint8_t* first_mib, ConfigReader reader, PciBiosFacts* facts,
                    const PciBiosCallBounds& bounds = kPciBiosCallBounds);

// Get PCI Interrupt Routing Options (AX=B10Eh), each call over first_mib as
// it stands: asked with a buffer of size 0 first, which the BIOS answers
// with AH 89h and the size it needs, then with a buffer of that size.
bool PciBiosRoutingOptions(const std::uint8_t* first_mib, ConfigReader reader, PciRoutingOptions* options,
                           const PciBiosCallBounds& bounds = kPciBiosCallBounds);

// Configuration bytes the emulated PCI BIOS code has read on this machine,
// by the access path they went along.
struct PciBiosReadCounts {
  unsigned through_service = 0;
  unsigned through_ports = 0;
};
inline PciBiosReadCounts PciBiosReads;

// The PCI BIOS of the active back end: its first MiB as the start-up read
// it (access/bios_image.h), with the emulated
// code's configuration reads made from the device at each read, along the
// access path in use (access/config_access.h): a byte the platform refuses
// reads FFh; a port read the kernel disturbed ends the call, which then
// counts as not answered. False when there is no PCI BIOS to call or it does
// not answer.
bool AskPciBiosPresent(PciBiosFacts* facts);
// Asks PCI BIOS Present first; routing options only from a BIOS that is there.
// Where the back end recorded the BIOS's answer instead (a snapshot), that
// answer.
bool AskPciBiosRoutingOptions(PciRoutingOptions* options);

// Whether the 64 KiB BIOS segment alone, at F0000h with zeros elsewhere (as
// a snapshot's BIOS image gives it to the PCI BIOS), answers PCI BIOS
// Present and the routing options exactly as the active back end's whole
// first MiB does. False where the machine's answers need more than the
// segment: an INT 1Ah handler hooked in elsewhere (an option ROM, the E
// segment), or data the BIOS code reads outside the segment.
bool SegmentAloneAnswersAsTheMachine(const std::uint8_t* segment);

}  // namespace veq
