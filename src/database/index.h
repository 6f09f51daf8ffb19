// An index over the database lines, built at load time, that lets the
// vendor and device lookups jump to the line a scan from the cursor would
// stop at, instead of reading every line before it. Lines are named by the
// offset of their first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veq {

struct DeviceDatabase;

void BuildDatabaseIndex(const DeviceDatabase& db);

// The index can also be stored with the database, after its text (written
// by veqdevs-convert), for the program to take instead of building it. It
// is a cache: one that does not match the file (the text changed, the index
// cut short, written on a machine of the other byte order) is not taken,
// and the index is built as for a database without one.
//
// The text followed by its index, as veqdevs-convert writes the database:
// the index this program builds of the text.
std::string DatabaseWithIndex(std::string_view text);
// The same index, as the bytes that follow the text in the file, given to
// append a piece at a time.
void AppendStoredIndex(std::string_view text, const std::function<void(std::string_view)>& append);
// Takes the index stored with the loaded database, and the end of the data
// it names, where it is exactly the index this program builds of the text
// before the first 1Ah byte (each of its keys checked against the line it
// names, and the text's vendor and device lines counted), so that every
// lookup gives what it gives without it. False: there is none, or it does
// not match (the end of the data is then left to be found). The device keys
// of each vendor's block are checked when a device lookup first goes into
// the block; where they do not match, the lookups take the index built of
// the text from then on.
bool UseStoredDatabaseIndex(DeviceDatabase& db);
// True while the lookups use an index stored with the database.
bool DatabaseIndexStored();
// Checks the blocks of a stored index that no lookup has gone into yet, as
// the lookups would (tests): DatabaseIndexStored then says whether the whole
// index matched.
void CheckWholeDatabaseIndex();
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
// True (the default): the check of a stored index compares the text 32
// bytes at a time where the processor can (AVX2); false: 16 at a time, as
// every x86-64 processor can (tests compare the two).
inline bool UseWidestCompares = true;

}  // namespace veq
