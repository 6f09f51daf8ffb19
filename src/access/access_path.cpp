/*
 * Gathers what the platform knows of the configuration ports and turns it, with the command line's
 * request, into a path or a refusal. ActiveAccessFacts reads the active back end and its state;
 * ChooseAccessPath works from its two arguments alone. Its tests run in order and the first that
 * matches returns, so the ports are what remains when none does.
 */
#include "access/access_path.h"

namespace veq {

AccessFacts ActiveAccessFacts(std::uint8_t mechanisms) {
  const BackEnd& backend = ActiveBackEnd();
  BackEndState& self = ActiveState();
  AccessFacts facts;
  facts.ports_shared = backend.ports_shared;
  // Not asked where the ports are not shared: the defaults left in facts.ports then decide
  // nothing, as both port tests in ChooseAccessPath also require ports_shared.
  if (facts.ports_shared) facts.ports = backend.port_facts(self);
  facts.mechanisms = mechanisms;
  return facts;
}

AccessChoice ChooseAccessPath(const AccessFacts& facts, const AccessRequest& request) {
  if (!request.direct) return {};
  // Mechanisms 02h, say, has bit 0 clear: the service is chosen with refused empty, so this is no
  // refusal. Installer mode skips this test but not the port tests below.
  if (!request.installer_mode && (facts.mechanisms & 0x01) == 0) return {};
  // Tested before consent is looked at, so consent cannot open ports the kernel has not claimed.
  if (facts.ports_shared && !facts.ports.claimed_for_pci)
    return {AccessPath::kService,
            "the kernel has not claimed the configuration ports CF8h-CFFh for PCI (\"PCI conf1\" is not in"
            " /proc/ioports): on this machine they may belong to another device, so veq does not touch them."
            " Leave out -H: the default path reads configuration space through the kernel."};
  // Where the count is not known, as if several.
  const unsigned online = facts.ports.online_processors == 0 ? 2 : facts.ports.online_processors;
  if (facts.ports_shared && online > 1 && !request.shared_ports_consent)
    return {AccessPath::kService,
            "the kernel drives the configuration ports itself (\"PCI conf1\" in /proc/ioports) and " +
                std::to_string(online) +
                " processors are online: a port access of veq's on one processor can fall inside one of the"
                " kernel's on another and send the kernel's read or write to the register veq selected. Leave"
                " out -H: the default path reads the same registers through the kernel. " +
                kSharedPortsConsent +
                "=1 allows -H anyway, at that risk, and only for a machine where nothing else touches"
                " configuration space: on a guest with 4 processors beside setpci writers and default-path runs,"
                " loops of -H with it changed 347 of 704 configuration dwords within 2 minutes (a bridge's bus"
                " numbers became FFFFFF00h, BARs and command registers moved, the host bridge's PAM registers"
                " were zeroed, ROMs were left decoding at FFFC0000h, and the guest could not power off), none of"
                " it written by veq itself."};
  return {AccessPath::kPorts, ""};
}

}  // namespace veq
