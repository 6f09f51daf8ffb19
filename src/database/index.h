// An index over the database lines, built at load time, that lets the
// vendor and device lookups jump to the line a scan from the cursor would
// stop at, instead of reading every line before it. Lines are named by the
// offset of their first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace veq {

struct DeviceDatabase;

void BuildDatabaseIndex(const DeviceDatabase& db);
// The first vendor line with this ID.
std::optional<std::size_t> IndexedVendorLine(std::uint16_t vendor);
// The first vendor line (any ID) at or after the line; the end of the data
// when there is none.
std::size_t IndexedNextVendorLine(std::size_t line);
// The first device line with this ID at or after the line and before the
// next vendor line.
std::optional<std::size_t> IndexedDeviceLine(std::size_t from, std::uint16_t device);

// True (the default): lookups use the index; false: they scan line by line.
inline bool UseDatabaseIndex = true;

}  // namespace veq
