// Where the bus scan stands: the location of the function it hands to the
// report, and the kind of each bus it has found behind a bridge. The bus
// scan writes them; the device report and the installer record read them.
#pragma once

#include <array>
#include <cstdint>

namespace veq {

inline std::uint8_t ScanBus = 0;
inline std::uint8_t ScanDevice = 0;
inline std::uint8_t ScanFunction = 0;

enum BusKindValue : std::uint8_t { kBusPci = 0, kBusAgp = 1, kBusCardBus = 2 };
// Indexed by bus number; all PCI when the scan starts.
inline std::array<std::uint8_t, 256> BusKind{};

}  // namespace veq
