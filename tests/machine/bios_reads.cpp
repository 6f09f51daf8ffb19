// Asks the machine's own PCI BIOS, in the emulator, for PCI BIOS Present the
// way veq does on its default path (no -H), and prints its answer and how
// many configuration bytes its code read through the kernel and through the
// ports: in a guest whose BIOS reads configuration space through CF8h/CFCh,
// every read must have gone through the kernel.
//
//   veq-bios-reads
#include <cstdio>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/linux/linux.h"
#include "access/pci_bios_call.h"

int main() {
  using namespace veq;
  if (!SetBackEnd(linux_access::LinuxBackEnd(), linux_access::OpenKernel())) return 1;
  OpenOemHelper();
  LoadBiosImage();
  SetAccessPath(AccessPath::kService);
  PciBiosFacts facts;
  const bool answered = AskPciBiosPresent(&facts);
  std::printf("PCI BIOS %s %u.%02X last bus %u; configuration bytes read by the BIOS: %u through the kernel, %u "
              "through the ports\n",
              answered ? "answered" : "did not answer", facts.major, facts.minor, facts.last_bus,
              PciBiosReads.through_service, PciBiosReads.through_ports);
  return answered ? 0 : 1;
}
