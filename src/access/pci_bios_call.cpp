#include "access/pci_bios_call.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <string>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/direct.h"

// The emulator's header defines short type names (u8, u32, ...) as macros:
// it is included last, here only.
#include <x86emu.h>

namespace veq {
namespace {

// The call's time is the processor time this thread spends on it, in the
// emulator and in the reads it makes: a run that is stopped (Ctrl-Z) or
// waits for the processor while the call runs does not use up its bound.
struct CallClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<CallClock>;
  [[maybe_unused]] static constexpr bool is_steady = true;
  static time_point now() {
    timespec t{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return time_point{};  // the instruction bound still holds
    return time_point{std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)};
  }
};
using Clock = CallClock;

constexpr std::uint32_t kFallbackEntry = 0xF000FE6Eu;  // F000:FE6E, the INT 1Ah entry of the PC BIOS
constexpr std::uint32_t kPciSignature = 0x20494350u;   // "PCI " in EDX
constexpr std::uint8_t kBufferTooSmall = 0x89;
constexpr std::uint32_t kRoutingData = std::uint32_t{kRoutingDataSegment} << 4;
// How often, in instructions, the clock is looked at.
constexpr std::uint64_t kClockInterval = 256;

struct CallState {
  CallMemory* memory = nullptr;
  ConfigReader reader = nullptr;
  PciBiosCallBounds bounds = kPciBiosCallBounds;
  Clock::time_point deadline;
  std::uint64_t steps = 0;  // instructions begun, for the clock
  std::uint32_t config_address = 0;
  bool ended = false;
  PciBiosCall result;
};

CallState& State(x86emu_t* emu) { return *static_cast<CallState*>(emu->_private); }

// The first reason to stop is the one the call ends with.
void Stop(x86emu_t* emu, PciBiosCallEnd end) {
  CallState& s = State(emu);
  if (!s.ended) {
    s.ended = true;
    s.result.end = end;
  }
  x86emu_stop(emu);
}

bool PastDeadline(CallState& s) { return Clock::now() > s.deadline; }

unsigned Width(unsigned type) {
  switch (type & 0xFF) {
    case X86EMU_MEMIO_16:
      return 2;
    case X86EMU_MEMIO_32:
      return 4;
    default:
      return 1;
  }
}

std::uint32_t AllOnes(unsigned bytes) { return bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1; }

void Port(x86emu_t* emu, std::uint32_t port, std::uint32_t* value, unsigned bytes, bool write) {
  CallState& s = State(emu);
  if (port == kConfigAddressPort && bytes == 4) {
    if (write)
      s.config_address = *value;
    else
      *value = s.config_address;
    return;
  }
  const bool data_port = port >= kConfigDataPort && port + bytes <= kConfigDataPort + 4u;
  if (data_port && write) {
    ++s.result.refused_config_writes;
    Stop(emu, PciBiosCallEnd::kPortRefused);
    return;
  }
  if (data_port && (s.config_address & 0x80000000u)) {
    const ConfigRegister r = SelectedRegister(s.config_address);
    std::uint8_t read[4];
    const bool trusted = s.reader(r.device, r.function, r.bus, r.reg + (port - kConfigDataPort), bytes, read);
    s.result.config_bytes_read += bytes;
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= std::uint32_t{read[i]} << (8 * i);
    *value = v;
    if (!trusted) Stop(emu, PciBiosCallEnd::kConfigReadFailed);
    if (PastDeadline(s)) Stop(emu, PciBiosCallEnd::kTimeBound);
    return;
  }
  // Any other port, a data port read with no register selected, or a byte
  // or word access to CF8h-CFBh (where chipsets keep other registers, the
  // reset control at CF9h among them).
  ++s.result.refused_port_accesses;
  if (!write) *value = AllOnes(bytes);
  Stop(emu, PciBiosCallEnd::kPortRefused);
}

unsigned MemoryAndPorts(x86emu_t* emu, u32 address, u32* value, unsigned type) {
  CallState& s = State(emu);
  const unsigned bytes = Width(type);
  const unsigned kind = type & ~0xFFu;
  if (kind == X86EMU_MEMIO_I || kind == X86EMU_MEMIO_O) {
    Port(emu, address, value, bytes, kind == X86EMU_MEMIO_O);
    return 0;
  }
  if (std::uint64_t{address} + bytes > kRealModeMemorySize) {
    if (kind != X86EMU_MEMIO_W) *value = AllOnes(bytes);
    Stop(emu, PciBiosCallEnd::kOutsideMemory);
    return 0;
  }
  if (kind == X86EMU_MEMIO_W) {
    for (unsigned i = 0; i < bytes; ++i) s.memory->Write(address + i, static_cast<std::uint8_t>(*value >> (8 * i)));
  } else {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v |= std::uint32_t{s.memory->Read(address + i)} << (8 * i);
    *value = v;
  }
  return 0;
}

// A processor exception is a fault of the BIOS code; an INT instruction
// goes through the interrupt table in memory as usual.
int Interrupt(x86emu_t* emu, u8, unsigned type) {
  if ((type & 0xFF) == INTR_TYPE_FAULT || (type & INTR_MODE_RESTART)) {
    Stop(emu, PciBiosCallEnd::kFault);
    return 1;
  }
  return 0;
}

bool IsStringInstruction(std::uint8_t op) {
  return (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xAF && op != 0xA8 && op != 0xA9);
}

// The next instruction as far as the checks before it need: its opcode,
// the byte after it, and its prefixes.
struct NextInstruction {
  bool in_memory = false;  // all of it lies in the first MiB (otherwise its fetch ends the call)
  std::uint8_t op = 0, after = 0;
  bool repeated = false;
  bool address_prefix = false;
  // More prefixes than an instruction of at most 15 bytes holds: a
  // processor refuses it (#GP). The emulator would take any number and
  // write past its own disassembly buffer, one text per lock or repeat
  // prefix.
  bool too_long = false;
};

constexpr std::uint32_t kMaxInstructionLength = 15;

NextInstruction Peek(const CallState& s, x86emu_t* emu) {
  NextInstruction next;
  const bool code32 = ACC_D(emu->x86.R_CS_ACC);
  // The address exactly as the emulator fetches it: the segment's base plus
  // all of EIP, in 32 bits; in 16-bit code only IP moves on within the
  // instruction (EIP's upper half is zero here, BeforeInstruction sees to it).
  auto byte_at = [&](std::uint32_t i, std::uint8_t* value) {
    std::uint32_t offset = code32 ? emu->x86.R_EIP + i : (emu->x86.R_IP + i) & 0xFFFF;
    std::uint32_t linear = emu->x86.R_CS_BASE + offset;
    if (linear >= kRealModeMemorySize) return false;
    *value = s.memory->Read(linear);
    return true;
  };
  for (std::uint32_t i = 0;; ++i) {
    if (i >= kMaxInstructionLength) {
      next.too_long = true;
      return next;
    }
    std::uint8_t op;
    if (!byte_at(i, &op)) return next;
    switch (op) {
      case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65: case 0x66: case 0xF0:
        continue;
      case 0x67:
        next.address_prefix = true;
        continue;
      case 0xF2: case 0xF3:
        next.repeated = true;
        continue;
      default:
        break;
    }
    next.op = op;
    next.in_memory = byte_at(i + 1, &next.after);
    return next;
  }
}

// How many instructions the next one counts for: a repeated string
// instruction runs all its repetitions at once inside the emulator, so its
// count is taken from (E)CX before it starts (all of ECX in 32-bit code or
// after an address size prefix).
std::uint64_t InstructionCount(const NextInstruction& next, x86emu_t* emu) {
  if (!next.in_memory || !next.repeated || !IsStringInstruction(next.op)) return 1;
  const bool wide = ACC_D(emu->x86.R_CS_ACC) || next.address_prefix;
  return std::max<std::uint64_t>(wide ? emu->x86.R_ECX : emu->x86.R_CX, 1);
}

// Divisions a processor refuses with a divide error but the emulator would
// make on the host processor, ending this program: AAM 0, and IDIV of the
// most negative dividend (DX:AX 80000000h, EDX:EAX 8000000000000000h),
// whose quotient never fits whatever the divisor.
bool DivideErrorOnHost(const NextInstruction& next, x86emu_t* emu) {
  if (!next.in_memory) return false;
  if (next.op == 0xD4) return next.after == 0;
  if (next.op != 0xF7 || ((next.after >> 3) & 7) != 7) return false;
  return (emu->x86.R_DX == 0x8000 && emu->x86.R_AX == 0) ||
         (emu->x86.R_EDX == 0x80000000u && emu->x86.R_EAX == 0);
}

// Before every instruction: the bounds, and the faults the emulator would
// not survive.
int BeforeInstruction(x86emu_t* emu) {
  CallState& s = State(emu);
  // In 16-bit code an instruction pointer past FFFFh (left by a jump or call
  // with a 32-bit operand) lies beyond the segment's limit: a processor
  // refuses the fetch (#GP). The emulator would fetch from the base plus all
  // of EIP, wrapped in 32 bits, somewhere else than the checks below look.
  if (!ACC_D(emu->x86.R_CS_ACC) && (emu->x86.R_EIP >> 16) != 0) {
    Stop(emu, PciBiosCallEnd::kFault);
    return 1;
  }
  const NextInstruction next = Peek(s, emu);
  if (next.too_long || DivideErrorOnHost(next, emu)) {
    Stop(emu, PciBiosCallEnd::kFault);
    return 1;
  }
  std::uint64_t count = InstructionCount(next, emu);
  if (s.result.instructions + count > s.bounds.instructions) {
    Stop(emu, PciBiosCallEnd::kInstructionBound);
    return 1;
  }
  s.result.instructions += count;
  if ((++s.steps % kClockInterval == 0 || count > kClockInterval) && PastDeadline(s)) {
    Stop(emu, PciBiosCallEnd::kTimeBound);
    return 1;
  }
  return 0;
}

std::uint32_t Dword(const CallMemory& memory, std::uint32_t address) {
  return memory.Read(address) | memory.Read(address + 1) << 8 | memory.Read(address + 2) << 16 |
         std::uint32_t{memory.Read(address + 3)} << 24;
}

void PutWord(CallMemory& memory, std::uint32_t address, std::uint16_t value) {
  memory.Write(address, static_cast<std::uint8_t>(value));
  memory.Write(address + 1, static_cast<std::uint8_t>(value >> 8));
}

void PutDword(CallMemory& memory, std::uint32_t address, std::uint32_t value) {
  PutWord(memory, address, static_cast<std::uint16_t>(value));
  PutWord(memory, address + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint16_t Word(const CallMemory& memory, std::uint32_t address) {
  return static_cast<std::uint16_t>(memory.Read(address) | memory.Read(address + 1) << 8);
}

std::uint32_t Linear(std::uint32_t far_pointer) { return (far_pointer >> 16) * 16 + (far_pointer & 0xFFFF); }

std::uint8_t High(std::uint32_t reg) { return static_cast<std::uint8_t>(reg >> 8); }
std::uint8_t Low(std::uint32_t reg) { return static_cast<std::uint8_t>(reg); }
bool Carry(const RealModeRegisters& r) { return r.eflags & 1; }

// A routing options header at kRoutingHeaderAddress: the buffer's size and a
// far pointer to the data at kRoutingDataSegment:0000.
void PutRoutingHeader(CallMemory& memory, std::uint16_t size) {
  PutWord(memory, kRoutingHeaderAddress, size);
  PutWord(memory, kRoutingHeaderAddress + 2, 0);
  PutWord(memory, kRoutingHeaderAddress + 4, kRoutingDataSegment);
}

RealModeRegisters RoutingRequest() {
  RealModeRegisters in;
  in.eax = 0xB10E;
  in.ds = 0xF000;  // the BIOS's data segment, as the function requires
  in.es = 0;
  in.edi = kRoutingHeaderAddress;
  return in;
}

}  // namespace

void CallMemory::Write(std::uint32_t address, std::uint8_t value) {
  auto& page = pages_[address >> kPageBits];
  if (!page) {
    page = std::make_unique<Page>();
    const std::uint8_t* from = base_ + (address & ~kPageMask);
    std::copy(from, from + page->size(), page->begin());
  }
  (*page)[address & kPageMask] = value;
}

PciBiosCall CallPciBios(CallMemory& memory, const RealModeRegisters& in, ConfigReader reader,
                        const PciBiosCallBounds& bounds) {
  CallState s;
  s.memory = &memory;
  s.reader = reader;
  s.bounds = bounds;
  s.deadline = Clock::now() + bounds.time;

  std::uint32_t vector = Dword(memory, 0x1A * 4);
  if (Linear(vector) < 0xC0000 || Linear(vector) >= kRealModeMemorySize) vector = kFallbackEntry;
  PutDword(memory, 0x1A * 4, vector);
  const std::uint8_t stub[] = {0xCD, 0x1A, 0xF4};  // int 1Ah; hlt
  for (std::uint32_t i = 0; i < sizeof stub; ++i) memory.Write(kCallStubAddress + i, stub[i]);

  x86emu_t* emu = x86emu_new(0, 0);
  if (emu == nullptr) {
    s.result.end = PciBiosCallEnd::kFault;
    return s.result;
  }
  emu->_private = &s;
  x86emu_set_memio_handler(emu, MemoryAndPorts);
  x86emu_set_intr_handler(emu, Interrupt);
  x86emu_set_code_handler(emu, BeforeInstruction);

  x86emu_set_seg_register(emu, emu->x86.R_CS_SEL, 0);
  emu->x86.R_EIP = kCallStubAddress;
  x86emu_set_seg_register(emu, emu->x86.R_SS_SEL, 0);
  emu->x86.R_ESP = kCallStubAddress;
  x86emu_set_seg_register(emu, emu->x86.R_DS_SEL, in.ds);
  x86emu_set_seg_register(emu, emu->x86.R_ES_SEL, in.es);
  x86emu_set_seg_register(emu, emu->x86.R_FS_SEL, 0);
  x86emu_set_seg_register(emu, emu->x86.R_GS_SEL, 0);
  emu->x86.R_EAX = in.eax;
  emu->x86.R_EBX = in.ebx;
  emu->x86.R_ECX = in.ecx;
  emu->x86.R_EDX = in.edx;
  emu->x86.R_ESI = in.esi;
  emu->x86.R_EDI = in.edi;
  emu->x86.R_EBP = in.ebp;
  emu->x86.R_EFLG = in.eflags | 0x0002;

  x86emu_run(emu, 0);

  // Stopped by none of the checks: the emulator halted. Only the stub's HLT
  // is the BIOS returning.
  if (!s.ended) {
    const bool in_stub = std::uint64_t{emu->x86.R_CS_BASE} + emu->x86.R_EIP == kCallStubAddress + sizeof stub &&
                         (emu->x86.R_CR0 & 1) == 0;
    s.result.end = in_stub ? PciBiosCallEnd::kReturned : PciBiosCallEnd::kStrayHalt;
  }
  RealModeRegisters& out = s.result.registers;
  out.eax = emu->x86.R_EAX;
  out.ebx = emu->x86.R_EBX;
  out.ecx = emu->x86.R_ECX;
  out.edx = emu->x86.R_EDX;
  out.esi = emu->x86.R_ESI;
  out.edi = emu->x86.R_EDI;
  out.ebp = emu->x86.R_EBP;
  out.ds = emu->x86.R_DS;
  out.es = emu->x86.R_ES;
  out.eflags = emu->x86.R_EFLG;
  x86emu_done(emu);
  return s.result;
}

bool PciBiosPresent(const std::uint8_t* first_mib, ConfigReader reader, PciBiosFacts* facts,
                    const PciBiosCallBounds& bounds) {
  CallMemory memory(first_mib);
  RealModeRegisters in;
  in.eax = 0xB101;
  PciBiosCall call = CallPciBios(memory, in, reader, bounds);
  const RealModeRegisters& r = call.registers;
  if (!call.Answered() || r.edx != kPciSignature || High(r.eax) != 0 || Carry(r)) return false;
  facts->major = High(r.ebx);
  facts->minor = Low(r.ebx);
  facts->mechanisms = Low(r.eax);
  facts->last_bus = Low(r.ecx);
  facts->version_known = true;
  facts->version_unknown = "";
  return true;
}

bool PciBiosRoutingOptions(const std::uint8_t* first_mib, ConfigReader reader, PciRoutingOptions* options,
                           const PciBiosCallBounds& bounds) {
  CallMemory asking(first_mib);
  PutRoutingHeader(asking, 0);
  PciBiosCall call = CallPciBios(asking, RoutingRequest(), reader, bounds);
  if (!call.Answered()) return false;
  std::uint16_t needed = Word(asking, kRoutingHeaderAddress);
  if (High(call.registers.eax) == 0 && !Carry(call.registers)) {
    // Nothing to return: an empty buffer was large enough.
    options->data.clear();
    options->dedicated_irqs = static_cast<std::uint16_t>(call.registers.ebx);
    return true;
  }
  if (High(call.registers.eax) != kBufferTooSmall) return false;

  CallMemory memory(first_mib);
  PutRoutingHeader(memory, needed);
  call = CallPciBios(memory, RoutingRequest(), reader, bounds);
  if (!call.Answered() || High(call.registers.eax) != 0 || Carry(call.registers)) return false;
  std::uint16_t size = Word(memory, kRoutingHeaderAddress);
  if (size > needed) return false;  // more than the buffer it was given
  options->data.resize(size);
  for (std::uint32_t i = 0; i < size; ++i) options->data[i] = memory.Read(kRoutingData + i);
  options->dedicated_irqs = static_cast<std::uint16_t>(call.registers.ebx);
  return true;
}

namespace {

// The machine's own reads: from the device at each read (BIOS code may
// poll a register), along the access path in use. Through the platform's
// service a byte it refuses reads FFh, as it does for the report; through
// the ports a read no attempt could make undisturbed ends the call.
bool MachineConfigRead(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                       std::uint8_t* into) {
  const bool ports = AccessPathInUse() == AccessPath::kPorts;
  (ports ? PciBiosReads.through_ports : PciBiosReads.through_service) += count;
  return ReadConfigNow(device, function, bus, reg, count, into) == count || !ports;
}

// The machine's first MiB as the start-up read it (access/bios_image.h), or
// null where no PCI BIOS can be called over it.
const std::uint8_t* MachineMemory() { return PciBiosCallable ? RealModeMemory.data() : nullptr; }

}  // namespace

bool AskPciBiosPresent(PciBiosFacts* facts) {
  const std::uint8_t* memory = MachineMemory();
  if (memory == nullptr) return false;
  PciBiosFacts answer;
  if (!PciBiosPresent(memory, MachineConfigRead, &answer)) return false;
  *facts = answer;
  return true;
}

bool AskPciBiosRoutingOptions(PciRoutingOptions* options) {
  if (ActiveBackEnd().recorded_routing_options(ActiveState(), options)) return true;
  const std::uint8_t* memory = MachineMemory();
  if (memory == nullptr) return false;
  PciBiosFacts facts;
  PciRoutingOptions answer;
  if (!PciBiosPresent(memory, MachineConfigRead, &facts) || !PciBiosRoutingOptions(memory, MachineConfigRead, &answer))
    return false;
  *options = std::move(answer);
  return true;
}

namespace {

bool SameFacts(const PciBiosFacts& a, const PciBiosFacts& b) {
  return a.major == b.major && a.minor == b.minor && a.mechanisms == b.mechanisms && a.last_bus == b.last_bus;
}

// Both answers of the PCI BIOS over one first MiB: false when it is not there.
bool Answers(const std::uint8_t* memory, ConfigReader reader, PciBiosFacts* facts, bool* routes,
             PciRoutingOptions* routing) {
  if (!PciBiosPresent(memory, reader, facts)) return false;
  *routes = PciBiosRoutingOptions(memory, reader, routing);
  return true;
}

}  // namespace

bool SegmentAloneAnswersAsTheMachine(const std::uint8_t* segment) {
  const std::uint8_t* machine = MachineMemory();
  if (machine == nullptr) return false;
  PciBiosFacts machine_facts, alone_facts;
  PciRoutingOptions machine_routing, alone_routing;
  bool machine_routes = false, alone_routes = false;
  if (!Answers(machine, MachineConfigRead, &machine_facts, &machine_routes, &machine_routing)) return false;
  std::vector<std::uint8_t> alone(kRealModeMemorySize, 0);
  std::copy(segment, segment + kBiosImageSize, alone.end() - kBiosImageSize);
  if (!Answers(alone.data(), MachineConfigRead, &alone_facts, &alone_routes, &alone_routing)) return false;
  return SameFacts(machine_facts, alone_facts) && machine_routes == alone_routes &&
         (!machine_routes || (machine_routing.data == alone_routing.data &&
                              machine_routing.dedicated_irqs == alone_routing.dedicated_irqs));
}

}  // namespace veq
