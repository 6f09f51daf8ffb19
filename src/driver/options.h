// The option flags set from the command line, and the shared state of the
// bus scan that the reports read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace veq {

inline bool ShowHelp = false;
inline bool ShowBusInfo = false;
inline bool TestRoutingTable = true;
inline bool ShowSlotRouting = false;
inline bool ShowHexDump = false;
inline bool SummaryOnly = false;
inline bool InstallerMode = false;
inline bool AllowModeSwitch = false;
// The command line's request for the access path: true, the platform's own
// service; false (-H), Configuration Mechanism 1. The start-up chooses the
// path from it (access/access_path.h).
inline bool UseBios = true;
// -F: the machine snapshot to read instead of this machine.
inline std::string SnapshotPath;

// Location of the function being probed and reported.
inline std::uint8_t ScanBus = 0;
inline std::uint8_t ScanDevice = 0;
inline std::uint8_t ScanFunction = 0;

enum BusKindValue : std::uint8_t { kBusPci = 0, kBusAgp = 1, kBusCardBus = 2 };
inline std::array<std::uint8_t, 256> BusKind{};
// Secondary buses of the bridges met in the first pass, in the order found.
inline std::vector<std::uint8_t> SecondaryBusList;

inline std::array<std::uint8_t, 16> IrqUseCount{};
// Counts one more use of the IRQ; a count stays at 255 rather than wrap
// round to "unused".
inline void CountIrqUse(unsigned irq) {
  if (IrqUseCount[irq] < 255) ++IrqUseCount[irq];
}

// Puts every flag and the scan state back to their start-up values.
void ResetOptions();
// All that a run changes back to its start-up value: the options and the
// scan state, the PCI BIOS facts, the slot routing data, the database
// lookup's lines, the list writer and the failure flag.
void ResetRunState();

}  // namespace veq
