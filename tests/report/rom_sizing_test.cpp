// Expansion ROM sizing as the report makes it: with the function held, the
// value to keep read afresh, and a function the platform will not let be
// written left unsized, with a note after the device reports.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "access/config_access.h"
#include "access/direct.h"
#include "driver/options.h"
#include "driver/run.h"
#include "report/resources.h"
#include "support/recording_console.h"
#include "support/test_backend.h"

namespace veq {
namespace {

// Two functions whose ROM decodes 64 KiB; the platform lets only 00:01.0
// be held (the kernel does not list 00:02.0, which -H reaches through the
// ports all the same). Configuration Mechanism 1 is emulated over them.
struct Function {
  std::array<std::uint8_t, 256> bytes{};
};
std::map<unsigned, Function> functions;  // device number on bus 0
std::vector<std::pair<unsigned, std::uint32_t>> writes;  // device, value
std::vector<std::string> events;
std::uint32_t address_port = 0;
// What another process leaves in 00:01.0's ROM register until this one
// holds the function: its own sizing value.
std::uint32_t other_process_rom = 0;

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

const char* Name() { return "the test machine"; }
bool Facts(PciBiosFacts* facts) {
  *facts = {2, 0x10, 0x01, 0, true, ""};
  return true;
}
bool Read(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint8_t* value) {
  const Function* f = Find(device, function, bus);
  *value = f == nullptr ? 0xFF : f->bytes[reg];
  return true;
}
bool Write(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  Function* f = Find(device, function, bus);
  if (f == nullptr || device == 2) return false;  // the kernel has no file for 00:02.0
  if (device == 3) return false;                  // an ordinary user may not write 00:03.0
  writes.emplace_back(device, value);
  events.push_back("write");
  // The ROM decodes 64 KiB: the sizing write reads back FFFF0000h.
  Put(*f, reg & 0xFC, (value & 0xFFFFF800u) == 0xFFFFF800u ? 0xFFFF0000u : value);
  return true;
}
bool NoImage(std::uint8_t*) { return false; }
// The size the kernel knows of 00:03.0's ROM.
std::uint32_t known_size = 0;
bool KnownSize(unsigned device, unsigned, unsigned, std::uint32_t* bytes) {
  *bytes = known_size;
  return device == 3;
}
bool Hold(unsigned device, unsigned, unsigned) {
  events.push_back("hold");
  if (device == 2) return false;
  // The other process restores its kept value and lets the function go.
  if (other_process_rom != 0) Put(functions[1], 0x30, other_process_rom);
  return true;
}
void Release() { events.push_back("release"); }
bool OpenPorts(std::string*) { return true; }
std::uint32_t PortRead(std::uint16_t port) {
  if (port == kConfigAddressPort) return address_port;
  const Function* f = Find((address_port >> 11) & 0x1F, (address_port >> 8) & 7, (address_port >> 16) & 0xFF);
  return f == nullptr ? 0xFFFFFFFFu : Get(*f, address_port & 0xFC);
}
void PortWrite(std::uint16_t port, std::uint32_t value) {
  if (port == kConfigAddressPort) address_port = value;
}

const BackEnd kMachine = {.service_name = Name, .query_pci_bios = Facts, .read_config_byte = Read,
                          .write_config_dword = Write, .load_bios_image = NoImage,
                          .open_ports = OpenPorts, .port_read_dword = PortRead, .port_write_dword = PortWrite,
                          .ports_shared = true, .known_rom_size = KnownSize, .hold_function = Hold,
                          .release_function = Release};

class ExpansionRomSizing : public ::testing::Test {
 protected:
  void SetUp() override {
    functions.clear();
    writes.clear();
    events.clear();
    other_process_rom = 0;
    known_size = 0;
    for (unsigned device : {1u, 2u, 3u}) {
      Function& f = functions[device];
      Put(f, 0, 0x12348086);
      Put(f, 0x30, 0xFEAA0000);
    }
    ResetOptions();
    SetBackEnd(&kMachine);
  }
  void TearDown() override {
    ResetOptions();
    testing::UseTestMachine();
  }
  RomSizing Size(unsigned device) {
    ScanDevice = static_cast<std::uint8_t>(device);
    SelectFunction(device, 0, 0);
    ReadConfigDword(0x30);  // as the report's earlier sections fill the cache
    return SizeExpansionRom();
  }
};

// The value kept is the one the register holds once the function is held,
// not one read before: that could be another process's sizing value.
TEST_F(ExpansionRomSizing, ValueKeptIsReadWithTheFunctionHeld) {
  Put(functions[1], 0x30, 0xFFFF0000);  // another process's sizing, at the time of the earlier read
  other_process_rom = 0xFEAA0000;
  const auto rom = Size(1);
  EXPECT_EQ(rom.kept, 0xFEAA0000u);
  EXPECT_EQ(rom.kb, 64u);
  EXPECT_EQ(Get(functions[1], 0x30), 0xFEAA0000u) << "the register holds its own value again";
  EXPECT_EQ(events, (std::vector<std::string>{"hold", "write", "write", "release"}));
}

TEST_F(ExpansionRomSizing, FunctionNotHeldIsNeverWritten) {
  const auto rom = Size(2);
  EXPECT_TRUE(rom.unsized);
  EXPECT_EQ(rom.kb, 0u);
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(events, std::vector<std::string>{"hold"}) << "nothing to give back";
}

// Where the sizing write is refused (an ordinary user), the size the kernel
// knows goes through the rules of a read-back as the register would answer:
// a 32 MiB ROM reports 16384 Kb as root's sizing does, since the size bits in
// the top byte take no part.
TEST_F(ExpansionRomSizing, KnownSizeFollowsTheReadBackRules) {
  const struct {
    std::uint32_t bytes, kb;
  } cases[] = {{32u << 20, 16384}, {16u << 20, 16384}, {8u << 20, 8192}, {64u << 10, 64}, {2u << 10, 2}, {0, 0}};
  for (const auto& c : cases) {
    known_size = c.bytes;
    const auto rom = Size(3);
    EXPECT_EQ(rom.kb, c.kb) << c.bytes;
    EXPECT_FALSE(rom.unsized);
  }
}

// With -H a function the kernel does not list is read through the ports;
// its ROM cannot be sized, and a note after the device reports says so.
TEST_F(ExpansionRomSizing, UnsizedThroughThePortsNoted) {
  testing::RecordingConsole console;
  StartConsole(&console);
  UseBios = false;
  PciMechanisms = 0x01;
  PciLastBus = 0;
  WriteMachineReport();
  const std::string& text = console.text();
  EXPECT_EQ(RomsUnsizedThroughPorts, 1u);
  EXPECT_NE(text.find(" Note: 1 function's expansion ROM could not be sized: the sizing write goes only through"
                      " the kernel, which does not list that function."),
            std::string::npos)
      << text;
  EXPECT_EQ(writes.size(), 2u) << "00:01.0 sized and restored, 00:02.0 never written";
  std::size_t roms = 0;
  for (std::size_t at = 0; (at = text.find(" Expansion ROM of ", at)) != std::string::npos; ++at) ++roms;
  EXPECT_EQ(roms, 1u);
}

}  // namespace
}  // namespace veq
