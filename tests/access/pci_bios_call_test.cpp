// The PCI BIOS caller on small real-mode handlers assembled here, placed at
// the INT 1Ah vector of a first MiB of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/direct.h"
#include "access/pci_bios_call.h"
#include "access/slot_routing.h"
#include "support/case_name.h"
#include "support/test_backend.h"
#include "support/run_state.h"

namespace veq {
namespace {

using Code = std::vector<std::uint8_t>;
using Memory = std::vector<std::uint8_t>;

constexpr std::uint32_t kHandler = 0xF1000;  // F000:1000
constexpr std::uint32_t kTable = 0xF2000;    // F000:2000

// A first MiB of zeros with the code at `at` and, unless told otherwise,
// the INT 1Ah vector pointing at it.
Memory WithHandler(const Code& code, std::uint32_t at = kHandler, bool set_vector = true) {
  Memory memory(kRealModeMemorySize, 0);
  std::copy(code.begin(), code.end(), memory.begin() + at);
  if (set_vector) {
    std::uint16_t segment = 0xF000, offset = static_cast<std::uint16_t>(at - 0xF0000);
    memory[0x68] = static_cast<std::uint8_t>(offset), memory[0x69] = static_cast<std::uint8_t>(offset >> 8);
    memory[0x6A] = static_cast<std::uint8_t>(segment), memory[0x6B] = static_cast<std::uint8_t>(segment >> 8);
  }
  return memory;
}

Code operator+(Code a, const Code& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Handler pieces, 16-bit real mode.
const Code kReturnCarryClear = {0xF8, 0xCA, 0x02, 0x00};  // clc; retf 2
const Code kAnswerPresent = {
    0x66, 0xBA, 0x50, 0x43, 0x49, 0x20,  // mov edx, 20494350h ("PCI ")
    0xBB, 0x10, 0x02,                    // mov bx, 0210h
    0xB1, 0x03,                          // mov cl, 3
    0xB8, 0x11, 0x00,                    // mov ax, 0011h: AH 0, mechanisms 11h
};
const Code kLoopForever = {0xEB, 0xFE};            // jmp $
const Code kSelect0003Reg08 = {                    // mov eax, 80001808h; mov dx, 0CF8h; out dx, eax
    0x66, 0xB8, 0x08, 0x18, 0x00, 0x80, 0xBA, 0xF8, 0x0C, 0x66, 0xEF};
const Code kWriteDataPort = {0xBA, 0xFC, 0x0C, 0x66, 0xEF};  // mov dx, 0CFCh; out dx, eax
const Code kReadPort80 = {0xE4, 0x80};                       // in al, 80h

// Reads the emulated code makes, and the bytes they return: the register
// number, so a wrong lane shows.
std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned, unsigned>> reads;  // device, function, bus, reg, count
bool RecordingReader(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                     std::uint8_t* into) {
  reads.emplace_back(device, function, bus, reg, count);
  for (unsigned i = 0; i < count; ++i) into[i] = static_cast<std::uint8_t>(reg + i);
  return true;
}

PciBiosCall Call(Memory memory, std::uint32_t eax = 0xB101,
                 PciBiosCallBounds bounds = {10'000, std::chrono::milliseconds(5000)}) {
  reads.clear();
  RealModeRegisters in;
  in.eax = eax;
  CallMemory view(memory.data());
  return CallPciBios(view, in, RecordingReader, bounds);
}

TEST(PciBiosCall, PresentAnswerGivesTheFacts) {
  Memory memory = WithHandler(kAnswerPresent + kReturnCarryClear);
  PciBiosFacts facts;
  ASSERT_TRUE(PciBiosPresent(memory.data(), RecordingReader, &facts));
  EXPECT_EQ(facts.major, 2);
  EXPECT_EQ(facts.minor, 0x10);
  EXPECT_EQ(facts.mechanisms, 0x11);
  EXPECT_EQ(facts.last_bus, 3);
  EXPECT_TRUE(facts.version_known);
  PciBiosCall call = Call(memory);
  EXPECT_TRUE(call.Answered());
  EXPECT_EQ(call.instructions, 8u) << "int, six handler instructions, hlt";
  EXPECT_EQ(call.refused_port_accesses + call.refused_config_writes, 0u);
}

TEST(PciBiosCall, PresentNeedsTheSignatureAnOkCodeAndClearCarry) {
  const Code no_signature = {0xBB, 0x10, 0x02, 0xB8, 0x01, 0x00};
  const Code error_code = kAnswerPresent + Code{0xB4, 0x81};  // mov ah, 81h
  const Code carry = kAnswerPresent + Code{0xF9, 0xCA, 0x02, 0x00};  // stc; retf 2
  for (const Code& handler : {no_signature + kReturnCarryClear, error_code + kReturnCarryClear, carry}) {
    Memory memory = WithHandler(handler);
    PciBiosFacts facts;
    EXPECT_FALSE(PciBiosPresent(memory.data(), RecordingReader, &facts));
  }
}

// The vector is used only when it points into C0000h-FFFFFh.
TEST(PciBiosCall, EntryIsTheVectorIntoTheRomAreaOrElseF000FE6E) {
  const Code present = kAnswerPresent + kReturnCarryClear;
  struct Case {
    const char* name;
    std::uint32_t vector;  // segment:offset
    std::uint32_t handler;
  } cases[] = {
      {"vector into the F segment", 0xF0001000, 0xF1000},
      {"vector into an option ROM", 0xC8000010, 0xC8010},
      {"vector into low memory", 0x00700100, 0xFFE6E},
      {"no vector", 0x00000000, 0xFFE6E},
      {"vector beyond the first MiB", 0xFFFF0100, 0xFFE6E},
  };
  for (const auto& c : cases) {
    Memory memory = WithHandler(present, c.handler, false);
    for (unsigned i = 0; i < 4; ++i) memory[0x68 + i] = static_cast<std::uint8_t>(c.vector >> (8 * i));
    PciBiosFacts facts;
    EXPECT_TRUE(PciBiosPresent(memory.data(), RecordingReader, &facts)) << c.name;
  }
}

TEST(PciBiosCall, LoopingBiosEndsAtTheInstructionBound) {
  PciBiosCall call = Call(WithHandler(kLoopForever));
  EXPECT_EQ(call.end, PciBiosCallEnd::kInstructionBound);
  EXPECT_FALSE(call.Answered());
  EXPECT_EQ(call.instructions, 10'000u);
  PciBiosFacts facts;
  Memory memory = WithHandler(kLoopForever);
  EXPECT_FALSE(PciBiosPresent(memory.data(), RecordingReader, &facts, {10'000, std::chrono::milliseconds(5000)}));
}

TEST(PciBiosCall, LoopingBiosEndsAtTheTimeBound) {
  PciBiosCall call = Call(WithHandler(kLoopForever), 0xB101, {~std::uint64_t{0}, std::chrono::milliseconds(20)});
  EXPECT_EQ(call.end, PciBiosCallEnd::kTimeBound);
}

// The time bound is processor time: a call whose reads wait (or a run
// stopped with Ctrl-Z meanwhile) is not ended by the clock on the wall.
bool WaitingReader(unsigned device, unsigned function, unsigned bus, unsigned reg, unsigned count,
                   std::uint8_t* into) {
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  return RecordingReader(device, function, bus, reg, count, into);
}

TEST(PciBiosCall, TimeBoundCountsProcessorTimeNotWaiting) {
  const Code ten_reads = {0xB9, 0x0A, 0x00,  // mov cx, 10
                          0xBA, 0xFC, 0x0C,  // again: mov dx, 0CFCh
                          0x66, 0xED,        // in eax, dx
                          0xE2, 0xF9};       // loop again
  Memory memory = WithHandler(kSelect0003Reg08 + ten_reads + kAnswerPresent + kReturnCarryClear);
  reads.clear();
  RealModeRegisters in;
  in.eax = 0xB101;
  CallMemory view(memory.data());
  const auto start = std::chrono::steady_clock::now();
  PciBiosCall call = CallPciBios(view, in, WaitingReader, {10'000, std::chrono::milliseconds(100)});
  ASSERT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400)) << "the reads waited";
  EXPECT_TRUE(call.Answered()) << "ended " << static_cast<int>(call.end);
  EXPECT_EQ(reads.size(), 10u);
}

// One repeated string instruction runs all its repetitions inside the
// emulator: its count is weighed before it starts.
TEST(PciBiosCall, RepeatedStringInstructionCountsEveryRepetition) {
  const Code fill = {0x66, 0xB9, 0x00, 0x00, 0x00, 0x10,  // mov ecx, 10000000h
                     0x67, 0xF3, 0xAA};                   // a32 rep stosb
  Memory memory = WithHandler(fill + kReturnCarryClear);
  RealModeRegisters in;
  in.eax = 0xB101;
  CallMemory view(memory.data());
  PciBiosCall call = CallPciBios(view, in, RecordingReader, {10'000, std::chrono::milliseconds(5000)});
  EXPECT_EQ(call.end, PciBiosCallEnd::kInstructionBound);
  EXPECT_LT(call.instructions, 10u) << "stopped before the repetitions, not after";
  const Code short_fill = {0xB9, 0x00, 0x01, 0xF3, 0xAA};  // mov cx, 256; rep stosb (to ES:DI = 0:0)
  call = Call(WithHandler(short_fill + kReturnCarryClear));
  EXPECT_TRUE(call.Answered());
  EXPECT_EQ(call.instructions, 2u + 256u + 3u);
}

// The BIOS code's writes land in the call's own view; the caller's memory
// stays as it was. Four bytes from 0:0FFEh cross into the next page.
TEST(PciBiosCall, WritesStayInTheCallsView) {
  const Code fill = {0xBF, 0xFE, 0x0F,  // mov di, 0FFEh
                     0xB9, 0x04, 0x00,  // mov cx, 4
                     0xF3, 0xAA};       // rep stosb (AL = 01h, to ES:DI)
  Memory memory = WithHandler(fill + kReturnCarryClear);
  memory[0x1002] = 0x5A;
  const Memory before = memory;
  CallMemory view(memory.data());
  RealModeRegisters in;
  in.eax = 0xB101;
  ASSERT_TRUE(CallPciBios(view, in, RecordingReader).Answered());
  EXPECT_EQ(memory, before);
  for (std::uint32_t a = 0xFFE; a < 0x1002; ++a) EXPECT_EQ(view.Read(a), 0x01) << std::hex << a;
  EXPECT_EQ(view.Read(0xFFD), 0x00);
  EXPECT_EQ(view.Read(0x1002), 0x5A) << "the rest of a written page is the caller's";
  EXPECT_EQ(view.Read(kCallStubAddress), 0xCD) << "the stub";
}

TEST(PciBiosCall, WriteToTheDataPortIsRefusedAndFailsTheCall) {
  PciBiosCall call = Call(WithHandler(kSelect0003Reg08 + kWriteDataPort + kReturnCarryClear));
  EXPECT_EQ(call.end, PciBiosCallEnd::kPortRefused);
  EXPECT_EQ(call.refused_config_writes, 1u);
  EXPECT_EQ(call.refused_port_accesses, 0u);
  EXPECT_TRUE(reads.empty()) << "the write is not turned into anything else";
}

TEST(PciBiosCall, OtherPortsReadAllOnesAndAreCounted) {
  PciBiosCall call = Call(WithHandler(kReadPort80 + kReturnCarryClear));
  EXPECT_EQ(call.end, PciBiosCallEnd::kPortRefused);
  EXPECT_EQ(call.refused_port_accesses, 1u);
  EXPECT_EQ(call.registers.eax & 0xFF, 0xFFu);
  // A byte write to CF9h (the reset control register of many chipsets) and a
  // word read of CF8h are not Configuration Mechanism 1.
  const Code reset = {0xBA, 0xF9, 0x0C, 0xB0, 0x06, 0xEE};  // mov dx, 0CF9h; mov al, 6; out dx, al
  const Code word_address = {0xBA, 0xF8, 0x0C, 0xED};       // mov dx, 0CF8h; in ax, dx
  for (const Code& code : {reset, word_address}) {
    call = Call(WithHandler(code + kReturnCarryClear));
    EXPECT_EQ(call.end, PciBiosCallEnd::kPortRefused);
    EXPECT_EQ(call.refused_port_accesses, 1u);
  }
}

// The address is held by the caller; data reads of any width and lane
// read the selected register's bytes through the reader.
TEST(PciBiosCall, ConfigurationReadsGoThroughTheReader) {
  const Code reads_code = kSelect0003Reg08 + Code{
      0xBA, 0xFC, 0x0C, 0x66, 0xED,  // mov dx, 0CFCh; in eax, dx
      0x66, 0x89, 0xC6,              // mov esi, eax
      0xBA, 0xFE, 0x0C, 0xED,        // mov dx, 0CFEh; in ax, dx
      0x89, 0xC5,                    // mov bp, ax
      0xBA, 0xFF, 0x0C, 0xEC,        // mov dx, 0CFFh; in al, dx
      0x88, 0xC1,                    // mov cl, al
      0xBA, 0xF8, 0x0C, 0x66, 0xED,  // mov dx, 0CF8h; in eax, dx
      0x66, 0x89, 0xC7,              // mov edi, eax
  } + kReturnCarryClear;
  PciBiosCall call = Call(WithHandler(reads_code));
  ASSERT_TRUE(call.Answered());
  EXPECT_EQ(call.registers.esi, 0x0B0A0908u);
  EXPECT_EQ(call.registers.ebp & 0xFFFF, 0x0B0Au);
  EXPECT_EQ(call.registers.ecx & 0xFF, 0x0Bu);
  EXPECT_EQ(call.registers.edi, 0x80001808u) << "CF8h reads back the held address";
  EXPECT_EQ(call.config_bytes_read, 7u);
  ASSERT_EQ(reads.size(), 3u) << "one read for each data port access, of its width";
  EXPECT_EQ(reads[0], std::make_tuple(3u, 0u, 0u, 8u, 4u));
  EXPECT_EQ(reads[1], std::make_tuple(3u, 0u, 0u, 0xAu, 2u));
  EXPECT_EQ(reads[2], std::make_tuple(3u, 0u, 0u, 0xBu, 1u));
  // Without the enable bit no register is selected: the data port is just a port.
  const Code disabled = {0x66, 0x31, 0xC0, 0xBA, 0xF8, 0x0C, 0x66, 0xEF,  // xor eax, eax; out CF8h
                         0xBA, 0xFC, 0x0C, 0x66, 0xED};                   // in eax, CFCh
  call = Call(WithHandler(disabled + kReturnCarryClear));
  EXPECT_EQ(call.end, PciBiosCallEnd::kPortRefused);
  EXPECT_TRUE(reads.empty());
}

TEST(PciBiosCall, FaultsStrayHaltsAndMemoryBeyondTheFirstMiBFailTheCall) {
  struct Case {
    const char* name;
    Code code;
    PciBiosCallEnd end;
  } cases[] = {
      {"invalid opcode", {0x0F, 0x0B}, PciBiosCallEnd::kFault},
      {"divide by zero", {0x31, 0xC9, 0xF7, 0xF1}, PciBiosCallEnd::kFault},
      // Divide errors the emulator would otherwise raise on the host processor.
      {"AAM 0", {0xD4, 0x00}, PciBiosCallEnd::kFault},
      {"IDIV of DX:AX 80000000h by -1", {0xBA, 0x00, 0x80, 0x31, 0xC0, 0xB9, 0xFF, 0xFF, 0xF7, 0xF9},
       PciBiosCallEnd::kFault},
      {"IDIV of EDX:EAX 8000000000000000h by -1",
       {0x66, 0xBA, 0x00, 0x00, 0x00, 0x80, 0x66, 0x31, 0xC0, 0x66, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xF7, 0xF9},
       PciBiosCallEnd::kFault},
      // Longer than the 15 bytes an instruction may have; the emulator alone
      // would overrun its own buffers on such a run of prefixes.
      {"sixteen-byte instruction", Code(15, 0xF3) + Code{0x90}, PciBiosCallEnd::kFault},
      {"a page of lock prefixes", Code(4096, 0xF0) + Code{0x90}, PciBiosCallEnd::kFault},
      {"fifteen-byte instruction", Code(14, 0x2E) + Code{0x90, 0xF4}, PciBiosCallEnd::kStrayHalt},
      {"halt in the BIOS", {0xF4}, PciBiosCallEnd::kStrayHalt},
      // A far jump with a 32-bit offset in 16-bit code: FFFF:FFFF1018h lies
      // past the segment's limit. Wrapped in 32 bits it is F1008h, the AAM 0
      // right after the jump, which the emulator would run on the host.
      {"jump past FFFFh in 16-bit code",
       {0x66, 0xEA, 0x18, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xD4, 0x00}, PciBiosCallEnd::kFault},
      {"read at 2 MiB", {0x66, 0xB8, 0x00, 0x00, 0x20, 0x00, 0x67, 0x8B, 0x00}, PciBiosCallEnd::kOutsideMemory},
      {"write past FFFF:FFFF", {0xB8, 0xFF, 0xFF, 0x8E, 0xD8, 0xC6, 0x06, 0xF0, 0xFF, 0x00},  // ds=FFFFh; mov [FFF0h], 0
       PciBiosCallEnd::kOutsideMemory},
      {"no code at all", {}, PciBiosCallEnd::kInstructionBound},
  };
  for (const auto& c : cases) {
    PciBiosCall call = Call(WithHandler(c.code));
    EXPECT_EQ(call.end, c.end) << c.name;
  }
}

// Answers PCI BIOS Present and goes on with the code that follows for any
// other function.
Code PresentOr() {
  const Code present = kAnswerPresent + kReturnCarryClear;
  return Code{0x3D, 0x01, 0xB1,                                  // cmp ax, B101h
              0x75, static_cast<std::uint8_t>(present.size())}  // jne past the answer
         + present;
}

// Get PCI Interrupt Routing Options: AH 89h and the size needed for a buffer
// too small; the entries and the dedicated IRQs in BX otherwise.
Code RoutingHandler(std::uint16_t size, std::uint16_t dedicated) {
  const std::uint8_t lo = static_cast<std::uint8_t>(size), hi = static_cast<std::uint8_t>(size >> 8);
  return PresentOr() + Code{
      0x26, 0x8B, 0x0D,                    // mov cx, es:[di]
      0x81, 0xF9, lo, hi,                  // cmp cx, size
      0x73, 0x0B,                          // jae fill
      0x26, 0xC7, 0x05, lo, hi,            // mov word es:[di], size
      0xB4, 0x89,                          // mov ah, 89h
      0xF9, 0xCA, 0x02, 0x00,              // stc; retf 2
      0x26, 0xC7, 0x05, lo, hi,            // fill: mov word es:[di], size
      0x26, 0xC4, 0x7D, 0x02,              // les di, es:[di+2]
      0xBE, 0x00, 0x20,                    // mov si, 2000h (DS = F000h)
      0xB9, lo, hi,                        // mov cx, size
      0xFC, 0xF3, 0xA4,                    // cld; rep movsb
      0xBB, static_cast<std::uint8_t>(dedicated), static_cast<std::uint8_t>(dedicated >> 8),  // mov bx, dedicated
      0xB4, 0x00,                          // mov ah, 0
  } + kReturnCarryClear;
}

Memory RoutingMachine(unsigned entries, std::uint16_t dedicated) {
  Memory memory = WithHandler(RoutingHandler(static_cast<std::uint16_t>(entries * 16), dedicated));
  for (unsigned i = 0; i < entries * 16; ++i) memory[kTable + i] = static_cast<std::uint8_t>(i * 7 + 1);
  return memory;
}

TEST(PciBiosRouting, AsksForTheSizeFirstThenTakesTheEntries) {
  Memory memory = RoutingMachine(6, 0x0A00);
  PciRoutingOptions options;
  ASSERT_TRUE(PciBiosRoutingOptions(memory.data(), RecordingReader, &options));
  ASSERT_EQ(options.data.size(), 96u);
  EXPECT_TRUE(std::equal(options.data.begin(), options.data.end(), memory.begin() + kTable));
  EXPECT_EQ(options.dedicated_irqs, 0x0A00);
}

TEST(PciBiosRouting, FailsWithoutAnAnswerOrWithAnError) {
  PciRoutingOptions options;
  Memory looping = WithHandler(kLoopForever);
  EXPECT_FALSE(PciBiosRoutingOptions(looping.data(), RecordingReader, &options, {10'000, std::chrono::seconds(5)}));
  Memory unsupported = WithHandler(Code{0xB4, 0x81, 0xF9, 0xCA, 0x02, 0x00});  // mov ah, 81h; stc; retf 2
  EXPECT_FALSE(PciBiosRoutingOptions(unsupported.data(), RecordingReader, &options));
}

// A back end whose memory is a fabricated first MiB, with ports that reach
// nothing: what QueryPciBios and the slot routing make of the BIOS.
Memory backend_memory;
FirstMibRead LoadMemory(BackEndState&, std::uint8_t* first_mib) {
  if (backend_memory.empty()) return {};
  std::copy(backend_memory.begin(), backend_memory.end(), first_mib);
  return {true, true};
}
bool OpenPorts(BackEndState&, std::string*) { return true; }
// Configuration Mechanism 1 over nothing: every register reads 5Ah. A
// disturbed machine's address port never holds the address written.
std::uint32_t port_address = 0;
bool ports_disturbed = false;
unsigned port_accesses = 0;
std::uint32_t PortRead(BackEndState&, std::uint16_t port) {
  ++port_accesses;
  if (port == 0xCF8) return ports_disturbed ? port_address ^ 0x100 : port_address;
  return 0x5A5A5A5Au;
}
void PortWrite(BackEndState&, std::uint16_t port, std::uint32_t value) {
  ++port_accesses;
  if (port == 0xCF8) port_address = value;
}
const char* Name(BackEndState&) { return "the test machine"; }
bool Facts(BackEndState&, PciBiosFacts* facts) {
  *facts = {2, 0x01, 0x02, 7, false, "the test says so"};
  return true;
}
// Through the platform's own service every register reads 3Ch.
unsigned service_reads = 0;
unsigned Read(BackEndState&, unsigned, unsigned, unsigned, unsigned, unsigned length, std::uint8_t* into) {
  ++service_reads;
  std::fill_n(into, length, 0x3C);
  return length;
}
bool Write(BackEndState&, unsigned, unsigned, unsigned, unsigned, std::uint32_t) { return true; }
const BackEnd kMachineWithBios = {.service_name = Name, .query_pci_bios = Facts, .read_config = Read,
                                  .write_config_dword = Write, .load_first_mib = LoadMemory, .open_ports = OpenPorts,
                                  .port_read_dword = PortRead, .port_write_dword = PortWrite};

class MachineWithBios : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    ports_disturbed = false;
    port_accesses = service_reads = 0;
    SetAccessPath(AccessPath::kService);
    std::fill(BiosImage.begin(), BiosImage.end(), 0);  // no Award or SystemSoft data: the routing function is called
    SetBackEnd(&kMachineWithBios);
  }
  void TearDown() override {
    backend_memory.clear();
    RunStateTest::TearDown();
  }
};

TEST_F(MachineWithBios, QueryTakesTheBiosFactsWhenItAnswers) {
  backend_memory = RoutingMachine(2, 0);
  LoadBiosImage();
  EXPECT_TRUE(QueryPciBios());
  EXPECT_TRUE(PciBiosVersionKnown);
  EXPECT_EQ(PciBiosMajor, 2);
  EXPECT_EQ(PciBiosMinor, 0x10);
  EXPECT_EQ(PciMechanisms, 0x11);
  EXPECT_EQ(PciLastBus, 3);
}

// No memory, or a BIOS that does not answer: the platform's own facts.
TEST_F(MachineWithBios, QueryKeepsThePlatformFactsOtherwise) {
  struct Case {
    const char* name;
    Memory memory;
  } cases[] = {
      {"no memory", {}},
      {"looping BIOS", WithHandler(kLoopForever)},
      {"BIOS touching port 80h", WithHandler(kReadPort80 + kAnswerPresent + kReturnCarryClear)},
  };
  for (auto& c : cases) {
    backend_memory = c.memory;
    LoadBiosImage();
    EXPECT_TRUE(QueryPciBios()) << c.name;
    EXPECT_FALSE(PciBiosVersionKnown) << c.name;
    EXPECT_EQ(PciMechanisms, 0x02) << c.name;
    EXPECT_EQ(PciLastBus, 7) << c.name;
  }
}

// The BIOS's own configuration reads go along the access path in use, as
// the report's: through the platform's service, without touching a port;
// through the ports with the program's Mechanism 1 read, where one the
// kernel disturbed makes the answer untrustworthy (the call ends) and is
// not counted among the report's own disturbed reads.
TEST_F(MachineWithBios, BiosReadsGoAlongTheAccessPathInUse) {
  // Reads register 0 of 00:00.0 into CL: the last bus the BIOS reports.
  const Code read_into_cl = {0x66, 0xB8, 0x00, 0x00, 0x00, 0x80, 0xBA, 0xF8, 0x0C, 0x66, 0xEF,  // select 00:00.0 reg 0
                             0xBA, 0xFC, 0x0C, 0xEC, 0x88, 0xC1};                             // in al, CFCh; mov cl, al
  const Code present = {0x66, 0xBA, 0x50, 0x43, 0x49, 0x20, 0xBB, 0x10, 0x02, 0xB8, 0x01, 0x00};
  backend_memory = WithHandler(read_into_cl + present + kReturnCarryClear);
  LoadBiosImage();

  QueryPciBios();
  EXPECT_TRUE(PciBiosVersionKnown);
  EXPECT_EQ(PciLastBus, 0x3C) << "read through the service";
  EXPECT_EQ(service_reads, 1u);
  EXPECT_EQ(port_accesses, 0u);

  SetAccessPath(AccessPath::kPorts);
  service_reads = 0;
  const unsigned abandoned = PortReadsAbandoned;
  QueryPciBios();
  EXPECT_TRUE(PciBiosVersionKnown);
  EXPECT_EQ(PciLastBus, 0x5A) << "read through the ports";
  EXPECT_EQ(service_reads, 0u);
  ports_disturbed = true;
  QueryPciBios();
  EXPECT_FALSE(PciBiosVersionKnown);
  EXPECT_EQ(PciLastBus, 7);
  EXPECT_EQ(PortReadsAbandoned, abandoned);
}

struct RoutingCase {
  const char* name;
  unsigned entries;
  std::uint32_t kept;
  friend void PrintTo(const RoutingCase& c, std::ostream* os) { *os << c.name; }
};

class SlotRoutingFromTheBios : public MachineWithBios, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(SlotRoutingFromTheBios, FillsTheBufferAndTheDedicatedIrqs) {
  const auto& c = GetParam();
  backend_memory = RoutingMachine(c.entries, 0x8200);
  LoadBiosImage();
  SlotRoutingBuffer.fill(0);
  ASSERT_TRUE(ReadSlotRouting());
  EXPECT_TRUE(SlotRoutingFromBiosCall);
  EXPECT_EQ(RoutingTableSize, c.kept);
  EXPECT_EQ(SlotRoutingBuffer[0] | SlotRoutingBuffer[1] << 8, static_cast<int>(c.kept));
  EXPECT_EQ(DedicatedPciIrqMask, 0x8200u);
  EXPECT_TRUE(std::equal(backend_memory.begin() + kTable, backend_memory.begin() + kTable + c.kept,
                         SlotRoutingBuffer.begin() + 6));
  EXPECT_TRUE(std::all_of(SlotRoutingBuffer.begin() + 2, SlotRoutingBuffer.begin() + 6, [](auto b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, SlotRoutingFromTheBios,
                         ::testing::Values(RoutingCase{"SixEntries", 6, 96}, RoutingCase{"NoEntries", 0, 0},
                                           RoutingCase{"SeventyEntriesKeepSixtyFour", 70, 1024}),
                         testing::CaseName());

TEST_F(MachineWithBios, SlotRoutingFailsUnchangedWhenTheBiosDoesNotAnswer) {
  backend_memory = WithHandler(PresentOr() + kLoopForever);
  LoadBiosImage();
  SlotRoutingBuffer.fill(0);
  RoutingTableSize = 0xDEAD;
  EXPECT_FALSE(ReadSlotRouting());
  EXPECT_EQ(RoutingTableSize, 0xDEADu);
  EXPECT_TRUE(std::all_of(SlotRoutingBuffer.begin(), SlotRoutingBuffer.end(), [](auto b) { return b == 0; }));
}

}  // namespace
}  // namespace veq
