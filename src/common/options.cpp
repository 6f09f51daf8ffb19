/*
 * Restores the options to the header's initial values, so a new default must go into both.
 */
#include "common/options.h"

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
}

}  // namespace veq
