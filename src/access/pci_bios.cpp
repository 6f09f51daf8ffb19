/*
 * Passes opening and closing to the active back end, and gathers the PCI facts from two sources
 * into the globals the program reads.
 */
#include "access/pci_bios.h"

#include "access/backend.h"
#include "access/pci_bios_call.h"

namespace veq {

void OpenOemHelper() { ActiveBackEnd().open(ActiveState()); }
void CloseOemHelper() { ActiveBackEnd().close(ActiveState()); }

bool QueryPciBios() {
  // Cleared first, so that a failed query leaves nothing of an earlier one.
  PciBiosMajor = PciBiosMinor = PciMechanisms = PciLastBus = 0;
  PciBiosVersionKnown = true;
  PciBiosVersionUnknown = "";
  PciBiosFacts facts;
  bool known = ActiveBackEnd().query_pci_bios(ActiveState(), &facts);
  PciBiosFacts bios;
  if (AskPciBiosPresent(&bios)) {
    // Replaces the back end's facts as a whole, never mixing the two.
    facts = bios;
    known = true;
  }
  if (!known) return false;
  PciMechanisms = facts.mechanisms;
  PciLastBus = facts.last_bus;
  PciBiosMinor = facts.minor;
  PciBiosMajor = facts.major;
  PciBiosVersionKnown = facts.version_known;
  PciBiosVersionUnknown = facts.version_unknown;
  return true;
}

}  // namespace veq
