/*
 * Puts the program's global state back to start-up values, ResetRunState through ResetOptions
 * first, so that a further run in the same process does not begin with the last one's settings and
 * findings.
 */
#include "driver/options.h"

#include "access/config_access.h"
#include "access/direct.h"
#include "access/slot_routing.h"
#include "common/error_flag.h"
#include "database/lookup.h"
#include "report/device_report.h"
#include "report/resources.h"

namespace veq {

void ResetOptions() {
  ShowHelp = false;
  ShowBusInfo = false;
  TestRoutingTable = true;
  ShowSlotRouting = false;
  ShowHexDump = false;
  SummaryOnly = false;
  InstallerMode = false;
  AllowModeSwitch = false;
  UseBios = true;
  SnapshotPath.clear();
  ScanBus = ScanDevice = ScanFunction = 0;
  // 0 is kBusPci, the kind ScanAllBuses also gives every bus before it looks for bridges.
  BusKind.fill(0);
  SecondaryBusList.clear();
  IrqUseCount.fill(0);
  PortReadsRepeated = PortReadsAbandoned = PortReadsLongestRun = 0;
  UnsizedRoms.clear();
  ForgetRomSizingEvents();
}

void ResetRunState() {
  ResetOptions();
  PciBiosMajor = PciBiosMinor = PciMechanisms = PciLastBus = 0;
  PciBiosVersionKnown = true;
  PciBiosVersionUnknown = "";
  SlotRoutingBuffer.fill(0);
  RoutingTableSize = 0;
  DedicatedPciIrqMask = 0;
  SlotRoutingFromBiosCall = false;
  // LookupSubsystemName begins its search with HeldLine, so a line from an earlier run must not
  // stay there.
  HeldLine.clear();
  CurrentLine.clear();
  ListFirstItem = true;
  ErrorFlag = false;
}

}  // namespace veq
