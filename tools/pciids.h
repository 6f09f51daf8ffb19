// Conversion of the maintained pci.ids file into the VEQ device database:
// vendor and device lines, and each device's subsystems grouped under one
// subsystem vendor line per subsystem vendor; upper-case IDs, names in code
// page 437, lines of at most 255 characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veq::tools {

// Converts the text of a pci.ids file (lines ending with LF, CR LF or a CR
// alone). Returns false with *error saying why for a malformed line (its
// number named), an empty file, a last line without a line end (a file cut
// off) and a file without a vendor line.
bool ConvertPciIds(std::string_view pci_ids, std::string_view source_name, std::string* out, std::string* error);
// A UTF-8 name in code page 437, "?" for each character the code page lacks.
std::string TransliterateToCp437(std::string_view utf8);
// The vendor lines with a well-formed ID in a device database.
std::size_t CountVendors(std::string_view database);
// Converts one file into another; the output is written whole or not at all.
// With no_shrink, an output that names more than twice the vendors of the
// new database is left as it is (and false returned).
bool ConvertFile(const std::string& input, const std::string& output, std::string* error, bool no_shrink = false);

}  // namespace veq::tools
