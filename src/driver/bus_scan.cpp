#include "driver/bus_scan.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "access/config_access.h"
#include "access/pci_bios.h"
#include "common/hex.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "console/output.h"

namespace veq {
namespace {

// Secondary buses of the bridges met in the first pass, in the order found.
std::vector<std::uint8_t> SecondaryBusList;

// The 32 devices' function bits of a bus are all clear: eight bytes at a
// time.
bool NoneHeld(const std::uint8_t* held) {
  std::uint64_t words[4];
  std::memcpy(words, held, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) == 0;
}

void ScanOneBus(unsigned bus, bool record_bridges, void (*visit)()) {
  ScanBus = static_cast<std::uint8_t>(bus);
  // A dump says which functions it holds: those it lacks are passed over.
  // Live hardware is asked for every function.
  const auto functions_on_bus = ActiveBackEnd().functions_on_bus;
  const std::uint8_t* held = functions_on_bus != nullptr ? functions_on_bus(ActiveState(), bus) : nullptr;
  if (held != nullptr && NoneHeld(held)) return;  // most buses of a dump: nothing on them
  for (unsigned device = 0; device < 32; ++device) {
    if (held != nullptr && held[device] == 0) continue;
    for (unsigned function = 0; function < 8; ++function) {
      if (held != nullptr && (held[device] & (1u << function)) == 0) continue;
      ScanDevice = static_cast<std::uint8_t>(device);
      ScanFunction = static_cast<std::uint8_t>(function);
      SelectFunction(device, function, bus);
      if (ReadConfigWord(0x00) == 0xFFFF) continue;
      if (record_bridges) {
        std::uint8_t secondary = ReadConfigByte(0x19);
        if (secondary != 0) {
          switch (HeaderType()) {
            case 1:
              BusKind[secondary] = (ReadConfigByte(0x3E) & 0x08) ? kBusAgp : kBusPci;
              SecondaryBusList.push_back(secondary);
              break;
            case 2:
              BusKind[secondary] = kBusCardBus;
              SecondaryBusList.push_back(secondary);
              break;
            default:
              break;  // offset 19h belongs to a base address register
          }
        }
      }
      visit();
      if (function == 0 && (ReadConfigByte(0x0E) & 0x80) == 0) break;
    }
  }
}

}  // namespace

void WriteSummaryHeader() {
  if (PciBiosVersionKnown) {
    WriteText("PCI BIOS Version ");
    WriteNumber(PciBiosMajor);
    WriteText(".");
    WriteText(HexByte(PciBiosMinor));
    WriteText(" found!");
  } else {
    WriteText("PCI BIOS Version unknown: ");
    WriteText(PciBiosVersionUnknown);
  }
  if (SummaryOnly) WriteText("                                  (Summary Report)");
  LineEnd();
  WriteText("Number of PCI Busses : ");
  WriteNumber(PciLastBus + 1);
  LineEnd();
  WriteText("PCI Characteristics  : ");
  if (PciMechanisms & 0x01) WriteText("Config Mechanism 1 ");
  if (PciMechanisms & 0x02) WriteText("Config Mechanism 2 ");
  if (PciMechanisms & 0x10) WriteText("Special Cycle Mechanism 1 ");
  if (PciMechanisms & 0x20) WriteText("Special Cycle Mechanism 2 ");
  LineEnd();
  LineEnd();
  // The access path the start-up chose (access/access_path.h).
  WriteText("Searching for PCI Devices using ");
  WriteText(AccessPathInUse() == AccessPath::kPorts ? "Configuration Mechanism 1"
                                                    : ActiveBackEnd().service_name(ActiveState()));
  LineEnd();
  LineEnd();
}

void ScanAllBuses(void (*visit)()) {
  BusKind.fill(kBusPci);
  SecondaryBusList.clear();
  for (unsigned bus = 0; bus <= PciLastBus; ++bus) ScanOneBus(bus, true, visit);
  for (std::size_t i = 0; i < SecondaryBusList.size(); ++i)
    if (SecondaryBusList[i] > PciLastBus) ScanOneBus(SecondaryBusList[i], false, visit);
}

}  // namespace veq
