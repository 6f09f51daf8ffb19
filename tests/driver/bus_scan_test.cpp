// The bus scan: the functions it hands to the report, whether the back end
// is asked for every slot (live hardware) or says which functions it holds
// (a dump).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/snapshot/snapshot.h"
#include "driver/bus_scan.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "support/run_state.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"

namespace veq {
namespace {

using Location = std::tuple<unsigned, unsigned, unsigned>;  // bus, device, function
std::vector<Location> visited;
void Record() { visited.emplace_back(ScanBus, ScanDevice, ScanFunction); }

// A function's standard header as dump rows: vendor 8086h, the header type
// byte, and for a bridge its secondary bus.
std::string Function(const char* address, unsigned header_type, unsigned secondary = 0) {
  char rows[400];
  std::snprintf(rows, sizeof rows,
                "%s x\n"
                "00: 86 80 00 10 00 00 00 00 00 00 00 06 00 00 %02x 00\n"
                "10: 00 00 00 00 00 00 00 00 00 %02x 00 00 00 00 00 00\n"
                "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
                "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                address, header_type, secondary);
  return rows;
}

class BusScan : public testing::RunStateTest {
 protected:
  std::vector<Location> Scan() {
    visited.clear();
    ResetOptions();
    ScanAllBuses(Record);
    return visited;
  }
  testing::TempDir files_;
};

// Where the dump says which functions it holds, the scan passes over the
// others, and reports exactly the functions it reports when asking every
// slot: function 0's multi-function bit still decides whether functions
// 1-7 are looked at, a device without function 0 is still looked through,
// and a bridge's secondary bus past the last bus is still scanned.
TEST_F(BusScan, DumpsFunctionsAreThoseFoundByAskingEverySlot) {
  const std::string dump = Function("00:00.0", 0x00) + Function("00:00.1", 0x00) +  // single-function: .1 unseen
                           Function("00:01.1", 0x00) +                              // no function 0
                           Function("00:02.0", 0x80) + Function("00:02.5", 0x00) +  // multi-function
                           Function("00:1f.0", 0x01, 4) +                           // bridge to bus 4
                           Function("01:03.0", 0x00) + Function("04:00.0", 0x00) +
                           Function("07:00.0", 0x00) +  // behind no bridge, past the last bus
                           "veq-pcibios 2.10 01 1\n";
  std::string error;
  const std::string path = files_.Write("machine.snap", dump);
  ASSERT_TRUE(testing::UseSnapshot(path, &error)) << error;
  QueryPciBios();
  ASSERT_EQ(PciLastBus, 1);
  ASSERT_NE(ActiveBackEnd().functions_on_bus, nullptr);
  const std::vector<Location> expected = {{0, 0, 0}, {0, 1, 1}, {0, 2, 0}, {0, 2, 5},
                                          {0, 31, 0}, {1, 3, 0}, {4, 0, 0}};
  EXPECT_EQ(Scan(), expected);

  BackEnd asking_every_slot = *snapshot::SnapshotBackEnd();
  asking_every_slot.functions_on_bus = nullptr;
  ASSERT_TRUE(SetBackEnd(&asking_every_slot, snapshot::LoadSnapshot(path, &error)));
  EXPECT_EQ(Scan(), expected);
}

// A back end that does not say which functions it has (live hardware) is
// asked for every function of every device.
TEST_F(BusScan, BackEndThatListsNothingIsAskedForEverySlot) {
  testing::TestMachine& machine = testing::UseTestMachine();
  PciLastBus = 0;
  Scan();
  std::vector<Location> asked;
  for (const auto& [device, function, bus, offset, length] : machine.reads)
    if (offset == 0) asked.emplace_back(bus, device, function);
  ASSERT_EQ(asked.size(), 256u);
  for (unsigned devfn = 0; devfn < 256; ++devfn)
    EXPECT_EQ(asked[devfn], Location(0, devfn / 8, devfn % 8));
  EXPECT_TRUE(visited.empty());
}

}  // namespace
}  // namespace veq
