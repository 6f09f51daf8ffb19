// The access path of a run, chosen once, at start-up, from what the platform
// offers and what the command line asks: the platform's own service (the
// kernel's files, the snapshot), or Configuration Mechanism 1 through the
// configuration ports. The rules of -H are all here:
// - without -H, the service;
// - direct access knows only Configuration Mechanism 1: outside installer
//   mode, where the PCI BIOS facts do not report it, the service again;
//   in installer mode the switch alone decides;
// - beside a running kernel that shares the ports: where it has not
//   claimed them for PCI they may belong to another device, and -H is
//   refused; where it drives them on more than one processor, a port
//   access of this program's on one can fall inside one of the kernel's on
//   another and send the kernel's read or write to the register this
//   program selected, and -H is refused unless the user consents.
// A refused -H halts the run. Until the choice is made (the PCI BIOS facts
// it needs come first) the reads go through the service.
#pragma once

#include <cstdint>
#include <string>

#include "access/backend.h"

namespace veq {

// The environment variable whose value "1" is the user's consent to -H
// beside a kernel that drives the ports on several processors.
inline constexpr const char* kSharedPortsConsent = "VEQ_SHARED_PORTS";

// What the choice is made from.
struct AccessFacts {
  bool ports_shared = false;  // a running kernel uses the ports too (BackEnd::ports_shared)
  PortFacts ports;            // what the platform knows of it (BackEnd::port_facts)
  std::uint8_t mechanisms = 0;  // the PCI BIOS facts' mechanism flags: bit 0 Configuration Mechanism 1
};
// The facts of the active back end, with the PCI BIOS facts' mechanisms.
AccessFacts ActiveAccessFacts(std::uint8_t mechanisms);

struct AccessRequest {
  bool direct = false;                // -H
  bool installer_mode = false;        // -I
  bool shared_ports_consent = false;  // VEQ_SHARED_PORTS=1
};

struct AccessChoice {
  AccessPath path = AccessPath::kService;
  std::string refused;  // not empty: -H cannot be had here, and this says why
};
AccessChoice ChooseAccessPath(const AccessFacts& facts, const AccessRequest& request);

}  // namespace veq
