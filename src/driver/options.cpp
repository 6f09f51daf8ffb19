#include "driver/options.h"

#include "access/config_access.h"
#include "access/direct.h"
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
  BusKind.fill(0);
  SecondaryBusList.clear();
  IrqUseCount.fill(0);
  PortReadsRepeated = PortReadsAbandoned = PortReadsLongestRun = 0;
  RomsUnsizedThroughPorts = 0;
}

}  // namespace veq
