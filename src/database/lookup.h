// Vendor, device and subsystem name lookups: each finds its name in the
// database and prints it in colour at the current output position. They
// share the database cursor: vendor, then device within that vendor's
// block, then subsystem within that device's entry.
#pragma once

#include <cstdint>
#include <string>

namespace veq {

inline std::string CurrentLine;
inline std::string HeldLine;

// The lines the lookups hold back to none, as before the first lookup.
void ResetLookups();

void LookupVendorName(std::uint16_t vendor, bool quiet);
void LookupDeviceName(std::uint16_t device);
// Returns KnownBadSubsystem. Ends the line.
bool LookupSubsystemName(std::uint16_t subsystem, std::uint16_t subsystem_vendor, bool generic_id);
// Ends the line.
void LookupSubsystemVendorName(std::uint16_t subsystem_vendor, bool known_bad_subsystem);

}  // namespace veq
