/*
 * Assigns start values to globals of the access, report, database and console code, one after
 * another. A global that tests change and this list lacks would carry its value into the next
 * test.
 */
#include "support/run_state.h"

#include <algorithm>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/direct.h"
#include "access/pci_bios_call.h"
#include "access/rom_sizing.h"
#include "access/slot_routing.h"
#include "common/cp437.h"
#include "common/error_flag.h"
#include "common/irq_use.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "console/output.h"
#include "database/database.h"
#include "database/index.h"
#include "database/lookup.h"
#include "report/device_report.h"
#include "support/test_backend.h"

namespace veq::testing {

void ResetToStartOfRun() {
  ResetOptions();
  // A new machine replaces the one a test filled, so its functions and logged accesses do not
  // carry over.
  UseTestMachine();
  SetSizingWait(kDefaultSizingWaitMs);
  ForgetRomSizingEvents();
  PciBiosMajor = PciBiosMinor = PciMechanisms = PciLastBus = 0;
  PciBiosVersionKnown = true;
  PciBiosVersionUnknown = "";
  PciBiosReads = {};
  std::fill(BiosImage.begin(), BiosImage.end(), 0);
  PciBiosCallable = false;
  SlotRoutingBuffer.fill(0);
  RoutingTableSize = 0;
  DedicatedPciIrqMask = 0;
  SlotRoutingFromBiosCall = false;
  ScanBus = ScanDevice = ScanFunction = 0;
  BusKind.fill(kBusPci);
  ClearIrqUseCount();
  ResetDeviceReports();
  LoadDatabaseFromBytes("");
  UseDatabaseIndex = true;
  UseWidestCompares = true;
  // Comes after the database is replaced, since the cursor and held line of earlier lookups belong
  // to the old one.
  ResetLookups();
  ErrorFlag = false;
  StartConsole(nullptr);
  StopLocaleConversion();
  Utf8Output = false;
}

}  // namespace veq::testing
