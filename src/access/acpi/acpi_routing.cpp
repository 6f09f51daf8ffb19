#include "access/acpi/acpi_routing.h"

namespace veq {
namespace {

// The number of buses a route may climb: more is a loop in the bridges'
// bus numbers.
constexpr unsigned kMaxBridges = 256;

bool FindEntry(const AcpiModeRouting& mode, unsigned bus, unsigned device, unsigned pin, AcpiRoute& route) {
  for (std::size_t t = 0; t < mode.tables.size(); ++t) {
    const AcpiPrt& prt = mode.tables[t];
    if (!prt.bus || *prt.bus != bus) continue;
    for (std::size_t e = 0; e < prt.entries.size(); ++e) {
      const AcpiPrtEntry& entry = prt.entries[e];
      if (entry.device == device && entry.pin == pin) {
        route.found = true;
        route.table = t;
        route.entry = e;
        route.bus = bus;
        route.device = device;
        route.pin = pin;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

const AcpiInterruptLink* AcpiModeRouting::FindLink(const std::string& path) const {
  for (const AcpiInterruptLink& link : links) {
    if (link.path == path) return &link;
  }
  return nullptr;
}

AcpiRoute FindAcpiRoute(const AcpiModeRouting& mode, const std::vector<PciInterruptFunction>& functions,
                        unsigned bus, unsigned device, unsigned pin) {
  AcpiRoute route;
  // INTA#..INTD#: an entry of another pin (the tables' own error) is no
  // route.
  if (pin > 3) return route;
  for (unsigned hops = 0; hops <= kMaxBridges; ++hops) {
    if (FindEntry(mode, bus, device, pin, route)) {
      route.bridges = hops;
      return route;
    }
    // No entry on this bus: the bridge whose secondary bus it is passes
    // the pin on as its own device's pin (device + pin) mod 4.
    const PciInterruptFunction* bridge = nullptr;
    for (const PciInterruptFunction& f : functions) {
      if (f.secondary_bus && *f.secondary_bus == bus && f.bus != bus) {
        bridge = &f;
        break;
      }
    }
    if (bridge == nullptr) break;
    pin = (device + pin) % 4;
    device = bridge->device;
    bus = bridge->bus;
  }
  return AcpiRoute{};
}

std::optional<std::uint32_t> RouteInterrupt(const AcpiModeRouting& mode, const AcpiRoute& route) {
  if (!route.found) return std::nullopt;
  const AcpiPrtEntry& entry = mode.tables[route.table].entries[route.entry];
  if (entry.link.empty()) return entry.source_index;
  const AcpiInterruptLink* link = mode.FindLink(entry.link);
  if (link == nullptr) return std::nullopt;
  return link->current;
}

}  // namespace veq
