// Conversion of the maintained pci.ids file into the VEQ device database:
// vendor and device lines, and each device's subsystems grouped under one
// subsystem vendor line per subsystem vendor; upper-case IDs, names in code
// page 437, lines of at most 255 characters.
#pragma once

#include <string>
#include <string_view>

namespace veq::tools {

// Converts the text of a pci.ids file. On a malformed line returns false
// with *error naming the line number.
bool ConvertPciIds(std::string_view pci_ids, std::string_view source_name, std::string* out, std::string* error);
// A UTF-8 name in code page 437, "?" for each character the code page lacks.
std::string TransliterateToCp437(std::string_view utf8);
// Converts one file into another; the output is written whole or not at all.
bool ConvertFile(const std::string& input, const std::string& output, std::string* error);

}  // namespace veq::tools
