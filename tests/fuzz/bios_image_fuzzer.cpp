// Fuzz target: a BIOS segment image through everything that reads it: the
// ROM IRQ routing table test, the retrieval of the BIOS's slot routing data
// (Award and SystemSoft code patterns), the slot routing report with the
// routing buffer dump, and the dump on its own.
//
// The input is the image: its first 65,536 bytes from offset 0 (F000:0000),
// zeros after a shorter input. The slot report looks up the functions that
// the routing entries name on a small machine of the test back end.
//
// Invariants checked beyond the sanitizers: a retrieval that fails changes
// neither the buffer nor the sizes; one that succeeds stores at most 1,024
// bytes of entries and puts their size in the buffer's first word.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/slot_routing.h"
#include "console/output.h"
#include "database/database.h"
#include "database/lookup.h"
#include "common/options.h"
#include "fuzz_support.h"
#include "support/test_backend.h"
#include "sysreport/rom_table.h"
#include "sysreport/slot_report.h"

namespace veq::fuzz {
namespace {

void Setup() {
  static const bool done = [] {
    LoadSomeDatabase();
    return true;
  }();
  (void)done;
}

// A few functions for the routing entries to name: known and unknown
// vendors, one behind a bridge.
void MakeMachine() {
  auto& m = testing::UseTestMachine();
  auto put = [&](unsigned bus, unsigned device, std::uint16_t vendor, std::uint16_t id) {
    auto& f = m.Add(bus, device, 0);
    f[0] = static_cast<std::uint8_t>(vendor), f[1] = static_cast<std::uint8_t>(vendor >> 8);
    f[2] = static_cast<std::uint8_t>(id), f[3] = static_cast<std::uint8_t>(id >> 8);
  };
  put(0, 0, 0x8086, 0x1237);
  put(0, 1, 0x8086, 0x7010);
  put(0, 2, 0x1234, 0x0001);
  put(1, 0, 0xABCD, 0x0002);
}

void CheckRetrieval() {
  std::array<std::uint8_t, kSlotRoutingBufferSize> before{};
  for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 7 + 1);
  SlotRoutingBuffer = before;
  RoutingTableSize = 0xDEADBEEF;
  DedicatedPciIrqMask = 0xBEEF;
  if (!ReadSlotRouting()) {
    if (SlotRoutingBuffer != before || RoutingTableSize != 0xDEADBEEF || DedicatedPciIrqMask != 0xBEEF)
      Fail("a failed slot routing retrieval changed the results");
    return;
  }
  if (RoutingTableSize > kMaxSlotRoutingData) Fail("the slot routing data passes the buffer's 64 entries");
  if (static_cast<std::uint32_t>(SlotRoutingBuffer[0] | SlotRoutingBuffer[1] << 8) != RoutingTableSize)
    Fail("the buffer's size word is not the size of the data stored");
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  fuzz::Setup();
  std::fill(BiosImage.begin(), BiosImage.end(), 0);
  std::memcpy(BiosImage.data(), data, std::min(size, kBiosImageSize));

  fuzz::CheckRetrieval();

  fuzz::MakeMachine();
  ResetOptions();
  ShowHexDump = true;
  HeldLine.clear();
  CurrentLine.clear();
  RewindDatabase();
  fuzz::SilentConsole console(25);
  StartConsole(&console);
  StartPaging();
  CheckRomRoutingTable();
  WriteSlotRoutingReport();
  DumpRoutingBuffer();
  EndReportOutput();
  StartConsole(nullptr);
  return 0;
}
