// The PCI BIOS facts (version, mechanisms, last bus) and the start and end
// of the platform's services: the platform's own facts, or where the
// machine's own PCI BIOS answers in the emulator (access/pci_bios_call.h),
// the BIOS's.
#pragma once

#include <cstdint>

namespace veq {

// The PCI BIOS facts, 0 until QueryPciBios succeeds.
inline std::uint8_t PciBiosMajor = 0;
inline std::uint8_t PciBiosMinor = 0;
inline std::uint8_t PciMechanisms = 0;
inline std::uint8_t PciLastBus = 0;
inline bool PciBiosVersionKnown = true;
inline const char* PciBiosVersionUnknown = "";

// The start and the end of the active back end's services.
void OpenOemHelper();
void CloseOemHelper();
// Takes the facts afresh: true when they are known (the platform's, or the
// BIOS's where it answers); false, every fact 0, where no PCI BIOS answers.
bool QueryPciBios();

}  // namespace veq
