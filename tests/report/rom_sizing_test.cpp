// Expansion ROM sizing as the report makes it: the value kept read afresh
// with the function held, the size the platform knows standing in for the
// write, and every ROM left unsized, or register the sizing could not leave
// as it was, told in a note after the device reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/direct.h"
#include "access/sizing_records.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "driver/run.h"
#include "report/resources.h"
#include "support/recording_console.h"
#include "support/run_state.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace veq {
namespace {

// Functions on bus 0 whose ROM decodes 64 KiB, each with its own way to
// end: the platform's known size, a refusal of this or that, another
// process holding it. Configuration Mechanism 1 is emulated over them.
struct Function {
  std::array<std::uint8_t, 256> bytes{};
  bool listed = true;            // the kernel lists it (it can be written and held)
  bool writable = true;          // this process may write it
  bool held_elsewhere = false;   // another process holds it past the wait
  bool known = false;            // the platform knows its ROM's size
  std::uint32_t known_size = 0;
  std::uint32_t other_process_rom = 0;  // another process's sizing value, restored once it lets go
  bool restore_sticks = false;          // its register keeps bit 16 set from the sizing write on
};
std::map<unsigned, Function> functions;  // by device number
std::vector<std::pair<unsigned, std::uint32_t>> writes;  // device, value
std::vector<std::string> events;
std::uint32_t address_port = 0;

Function* Find(unsigned device, unsigned function, unsigned bus) {
  auto it = functions.find(device);
  return bus == 0 && function == 0 && it != functions.end() ? &it->second : nullptr;
}
void Put(Function& f, unsigned reg, std::uint32_t v) {
  for (unsigned i = 0; i < 4; ++i) f.bytes[reg + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get(const Function& f, unsigned reg) {
  return f.bytes[reg] | f.bytes[reg + 1] << 8 | f.bytes[reg + 2] << 16 | std::uint32_t{f.bytes[reg + 3]} << 24;
}

const char* Name(BackEndState&) { return "the test machine"; }
bool Facts(BackEndState&, PciBiosFacts* facts) {
  *facts = {2, 0x10, 0x01, 0, true, ""};
  return true;
}
unsigned Read(BackEndState&, unsigned device, unsigned function, unsigned bus, unsigned offset, unsigned length,
              std::uint8_t* into) {
  const Function* f = Find(device, function, bus);
  if (f != nullptr) std::copy_n(f->bytes.begin() + offset, length, into);
  return length;
}
bool Write(BackEndState&, unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  Function* f = Find(device, function, bus);
  if (f == nullptr || !f->listed || !f->writable) return false;
  writes.emplace_back(device, value);
  events.push_back("write");
  // The ROM decodes 64 KiB: the sizing write reads back FFFF0000h.
  const bool sizing = (value & 0xFFFFF800u) == 0xFFFFF800u;
  std::uint32_t v = sizing ? 0xFFFF0000u : value;
  if (f->restore_sticks && !sizing) v |= 0x00010000u;
  Put(*f, reg & 0xFC, v);
  return true;
}
FirstMibRead NoMemory(BackEndState&, std::uint8_t*) { return {}; }
bool KnownSize(BackEndState&, unsigned device, unsigned function, unsigned bus, std::uint32_t* bytes) {
  const Function* f = Find(device, function, bus);
  if (f == nullptr || !f->known) return false;
  *bytes = f->known_size;
  return true;
}
bool Writable(BackEndState&, unsigned device, unsigned function, unsigned bus) {
  const Function* f = Find(device, function, bus);
  return f == nullptr || f->writable;
}
HoldOutcome Hold(BackEndState&, unsigned device, unsigned function, unsigned bus, unsigned) {
  events.push_back("hold");
  Function* f = Find(device, function, bus);
  if (f == nullptr || !f->listed) return HoldOutcome::kNoWay;
  if (f->held_elsewhere) return HoldOutcome::kHeldElsewhere;
  // The other process restores its kept value and lets the function go.
  if (f->other_process_rom != 0) Put(*f, 0x30, f->other_process_rom);
  return HoldOutcome::kTaken;
}
void Release(BackEndState&) { events.push_back("release"); }
bool OpenPorts(BackEndState&, std::string*) { return true; }
std::uint32_t PortRead(BackEndState&, std::uint16_t port) {
  if (port == kConfigAddressPort) return address_port;
  const Function* f = Find((address_port >> 11) & 0x1F, (address_port >> 8) & 7, (address_port >> 16) & 0xFF);
  return f == nullptr ? 0xFFFFFFFFu : Get(*f, address_port & 0xFC);
}
void PortWrite(BackEndState&, std::uint16_t port, std::uint32_t value) {
  if (port == kConfigAddressPort) address_port = value;
}

const BackEnd kMachine = {.service_name = Name, .query_pci_bios = Facts, .read_config = Read,
                          .write_config_dword = Write, .load_first_mib = NoMemory,
                          .open_ports = OpenPorts, .port_read_dword = PortRead, .port_write_dword = PortWrite,
                          .ports_shared = true, .known_rom_size = KnownSize, .config_writable = Writable,
                          .hold_function = Hold, .release_function = Release, .sizing_writes_are_real = true};

class ExpansionRomSizing : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    functions.clear();
    writes.clear();
    events.clear();
    SetBackEnd(&kMachine);
    records_.MakeDir("run");
    if (outer_records_.empty()) outer_records_ = sizing_records::Folder();
    sizing_records::SetFolder(records_ / "run/veq");
  }
  void TearDown() override {
    sizing_records::SetFolder(outer_records_);  // the test process's own, for the tests after
    RunStateTest::TearDown();
  }

 public:
  Function& Add(unsigned device) {
    Function& f = functions[device];
    Put(f, 0, 0x12348086);
    Put(f, 0x30, 0xFEAA0000);
    return f;
  }
  RomSizing Size(unsigned device) {
    ScanDevice = static_cast<std::uint8_t>(device);
    SelectFunction(device, 0, 0);
    ReadConfigDword(0x30);  // as the report's earlier sections fill the cache
    return SizeExpansionRom();
  }

 protected:
  // The report of the machine, and its notes after the device reports.
  std::vector<std::string> Notes(bool ports) {
    testing::RecordingConsole console;
    StartConsole(&console);
    SetAccessPath(ports ? AccessPath::kPorts : AccessPath::kService);
    PciMechanisms = 0x01;
    PciLastBus = 0;
    WriteMachineReport();
    StartConsole(nullptr);
    std::vector<std::string> notes;
    const std::string& text = console.text();
    for (std::size_t at = 0; (at = text.find(" Note: ", at)) != std::string::npos; ++at)
      notes.push_back(text.substr(at + 7, text.find('\r', at) - at - 7));
    report_ = text;
    return notes;
  }
  testing::TempDir records_;
  std::string outer_records_;
  std::string report_;
};

// The value kept is the one the register holds once the function is held,
// not one read before: that could be another process's sizing value.
TEST_F(ExpansionRomSizing, ValueKeptIsReadWithTheFunctionHeld) {
  Function& f = Add(1);
  Put(f, 0x30, 0xFFFF0000);  // another process's sizing, at the time of the earlier read
  f.other_process_rom = 0xFEAA0000;
  const auto rom = Size(1);
  EXPECT_EQ(rom.kept, 0xFEAA0000u);
  EXPECT_EQ(rom.kb, 64u);
  EXPECT_EQ(Get(functions[1], 0x30), 0xFEAA0000u) << "the register holds its own value again";
  EXPECT_EQ(events, (std::vector<std::string>{"hold", "write", "write", "release"}));
}

// The size the platform knows goes through the rules of a read-back, as the
// register would answer: a 32 MiB ROM reports 16384 Kb as the sizing write
// does, since the size bits in the top byte take no part. Nothing is held
// or written.
TEST_F(ExpansionRomSizing, KnownSizeFollowsTheReadBackRules) {
  const struct {
    std::uint32_t bytes, kb;
  } cases[] = {{32u << 20, 16384}, {16u << 20, 16384}, {8u << 20, 8192}, {64u << 10, 64}, {2u << 10, 2}, {0, 0}};
  Function& f = Add(3);
  f.known = true;
  for (const auto& c : cases) {
    f.known_size = c.bytes;
    const auto rom = Size(3);
    EXPECT_EQ(rom.kb, c.kb) << c.bytes;
    EXPECT_FALSE(rom.unsized);
  }
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(writes.empty());
}

// Each way a ROM is left unsized, or a register is left otherwise than the
// sizing found it, has its note after the device reports; the ROM line of
// an unsized ROM is left out.
TEST_F(ExpansionRomSizing, NotesSayWhatWasNotSizedAndWhy) {
  const struct Case {
    const char* name;
    bool ports;
    void (*machine)(ExpansionRomSizing& t);
    std::vector<std::string> notes;
    unsigned rom_lines;
  } cases[] = {
      {"-H, a function the kernel does not list", true,
       [](ExpansionRomSizing& t) {
         t.Add(1);
         t.Add(2).listed = false;
       },
       {"1 function's expansion ROM could not be sized: the sizing write goes only through the kernel, which does"
        " not list that function."},
       1},
      {"an ordinary user, a ROM the kernel knows only as a copy", false,
       [](ExpansionRomSizing& t) {
         Function& known = t.Add(1);
         known.writable = false, known.known = true, known.known_size = 64 << 10;
         t.Add(2).writable = false;
       },
       {"1 function's expansion ROM could not be sized: the kernel gives no size for it (it knows only a copy, as"
        " of the boot VGA's ROM in system memory), and only root may make the sizing write."},
       1},
      {"two held by other processes", false,
       [](ExpansionRomSizing& t) {
         t.Add(1).held_elsewhere = true;
         t.Add(4);
         t.Add(5).held_elsewhere = true;
       },
       {"2 functions' expansion ROMs could not be sized: other processes were sizing them and held them for longer"
        " than 2 seconds (00:01.0, 00:05.0)."},
       1},
      {"a restore that does not read back", false,
       [](ExpansionRomSizing& t) { t.Add(6).restore_sticks = true; },
       {"00:06.0's expansion ROM register reads FEAB0000h after the sizing, not the value it held before,"
        " FEAA0000h, which was written back."},
       1},
  };
  for (const Case& c : cases) {
    SetUp();
    c.machine(*this);
    EXPECT_EQ(Notes(c.ports), c.notes) << c.name;
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = report_.find(" Expansion ROM of ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, c.rom_lines) << c.name;
    TearDown();
  }
}

// A value a killed run left, put back, is told with both values and the
// record it came from.
TEST_F(ExpansionRomSizing, ValuePutBackIsNoted) {
  Function& f = Add(1);
  Put(f, 0x30, 0xFFFF0000);
  testing::TempDir& dir = records_;
  dir.Write("run/veq/0000:00:01.0", "function 0000:00:01.0 register 30h kept FEAA0000h\n");
  std::filesystem::permissions(dir / "run/veq", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const auto notes = Notes(false);
  ASSERT_EQ(notes.size(), 1u) << report_;
  EXPECT_EQ(notes[0], "00:01.0's expansion ROM register held FFFF0000h, the answer to the sizing write of a run"
                      " that ended before its restore; the value that run recorded in " +
                          (dir / "run/veq/0000:00:01.0") + ", FEAA0000h, was put back.");
  EXPECT_EQ(Get(f, 0x30), 0xFEAA0000u);
}

}  // namespace
}  // namespace veq
