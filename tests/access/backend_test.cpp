// The back-end table as SetBackEnd takes it: a table that lacks a required
// member is refused and changes nothing; a table of the required members
// alone runs the whole report, each optional member left to its default.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "access/access_path.h"
#include "access/backend.h"
#include "access/bios_image.h"
#include "access/pci_bios.h"
#include "common/options.h"
#include "console/output.h"
#include "driver/run.h"
#include "support/recording_console.h"
#include "support/run_state.h"

namespace veq {
namespace {

// One function, a host bridge at 00:00.0 whose expansion ROM decodes
// 32 KiB, through the required members alone.
struct OneFunction : BackEndState {
  std::array<std::uint8_t, 256> bytes{};
  unsigned writes = 0;
};
OneFunction& Self(BackEndState& state) { return static_cast<OneFunction&>(state); }

const char* Name(BackEndState&) { return "the minimal machine"; }
bool Facts(BackEndState&, PciBiosFacts* facts) {
  *facts = {2, 0x10, 0x01, 0, true, ""};
  return true;
}
unsigned Read(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned offset,
              unsigned length, std::uint8_t* into) {
  if (device == 0 && function == 0 && bus == 0) std::copy_n(Self(state).bytes.begin() + offset, length, into);
  return length;
}
bool Write(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned reg,
           std::uint32_t value) {
  if (device != 0 || function != 0 || bus != 0 || reg != 0x30) return false;
  ++Self(state).writes;
  const std::uint32_t v = (value & 0xFFFFF800u) == 0xFFFFF800u ? 0xFFFF8000u : value;
  for (unsigned i = 0; i < 4; ++i) Self(state).bytes[0x30 + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return true;
}
FirstMibRead NoMemory(BackEndState&, std::uint8_t*) { return {}; }

const BackEnd kMinimal = {.service_name = Name, .query_pci_bios = Facts, .read_config = Read,
                          .write_config_dword = Write, .load_first_mib = NoMemory};

std::unique_ptr<OneFunction> Machine() {
  auto machine = std::make_unique<OneFunction>();
  auto& b = machine->bytes;
  b[0] = 0x86, b[1] = 0x80, b[2] = 0x37, b[3] = 0x12, b[0x0B] = 0x06;
  b[0x32] = 0xB0, b[0x33] = 0xFE;  // the ROM register holds FEB00000h
  return machine;
}

class BackEndTable : public testing::RunStateTest {};

TEST_F(BackEndTable, LackingARequiredMemberIsRefusedAndChangesNothing) {
  ASSERT_TRUE(SetBackEnd(&kMinimal, Machine()));
  BackEndState* const state = &ActiveState();
  using Lack = void (*)(BackEnd&);
  for (Lack lack : {Lack{[](BackEnd& b) { b.service_name = nullptr; }},
                    Lack{[](BackEnd& b) { b.query_pci_bios = nullptr; }},
                    Lack{[](BackEnd& b) { b.read_config = nullptr; }},
                    Lack{[](BackEnd& b) { b.write_config_dword = nullptr; }},
                    Lack{[](BackEnd& b) { b.load_first_mib = nullptr; }}}) {
    BackEnd lacking = kMinimal;
    lack(lacking);
    EXPECT_FALSE(SetBackEnd(&lacking, Machine()));
    EXPECT_EQ(&ActiveState(), state) << "the state before stays";
    EXPECT_STREQ(ActiveBackEnd().service_name(ActiveState()), "the minimal machine");
  }
  EXPECT_FALSE(SetBackEnd(nullptr));
}

// Every section of the report, on the defaults: no functions listed (every
// slot asked), no read limits, no other domains, a ROM sized by the write
// (writable, taken at once, no record where nothing says the write is
// real), no first MiB and no recorded routing (no slot routing), no ports.
TEST_F(BackEndTable, RequiredMembersAloneRunTheWholeReport) {
  auto owned = Machine();
  OneFunction& machine = *owned;
  ASSERT_TRUE(SetBackEnd(&kMinimal, std::move(owned)));
  testing::RecordingConsole console;
  StartConsole(&console);
  OpenOemHelper();
  LoadBiosImage();
  ASSERT_TRUE(QueryPciBios());
  ShowHexDump = ShowSlotRouting = ShowBusInfo = true;
  WriteMachineReport();
  const std::string& report = console.text();
  EXPECT_NE(report.find("Searching for PCI Devices using the minimal machine"), std::string::npos) << report;
  EXPECT_NE(report.find(" Bus 0 (PCI), Device Number 0, Device Function 0"), std::string::npos);
  EXPECT_NE(report.find(" Expansion ROM of 32Kb decoded by this card"), std::string::npos);
  EXPECT_EQ(machine.writes, 2u) << "the sizing write and the restore";
  EXPECT_NE(report.find("  0030  00 00 B0 FE "), std::string::npos) << "the register restored";
  EXPECT_EQ(report.find(" Note: "), std::string::npos);
  EXPECT_NE(report.find(" Unable to read slot mapping information from PCI BIOS!"), std::string::npos);
  EXPECT_NE(report.find("No ROM PCI IRQ routing table found!!!"), std::string::npos);
  // -H: nobody else uses the ports, but there are none to open.
  const AccessChoice choice = ChooseAccessPath(ActiveAccessFacts(0x01), {true, false, false});
  EXPECT_EQ(choice.path, AccessPath::kPorts);
  std::string why;
  EXPECT_FALSE(ActiveBackEnd().open_ports(ActiveState(), &why));
  EXPECT_EQ(why, "this machine has no configuration ports to use");
}

}  // namespace
}  // namespace veq
