// The lookups of one function as the device report and the slot report make
// them, with everything each leaves behind: the text written, the cursor,
// the held and the current line. The differential test and the database
// fuzz target compare these traces between the index and the plain scan.
#pragma once

#include <cstdint>
#include <string>

#include "console/output.h"
#include "database/database.h"
#include "database/lookup.h"
#include "support/recording_console.h"

namespace veq::testing {

inline std::string TraceLookups(std::uint16_t vendor, std::uint16_t device, std::uint16_t subsystem_vendor,
                                std::uint16_t subsystem, bool generic_id, bool mark_colours) {
  RecordingConsole console(10000, mark_colours);
  StartConsole(&console);
  std::string trace;
  auto mark = [&] {
    trace += console.text() + "@" + std::to_string(Database.cursor) + "#" + HeldLine + "|" + CurrentLine + "\n";
    console.clear();
  };
  LookupVendorName(vendor, false);
  mark();
  LookupDeviceName(device);
  mark();
  bool bad = LookupSubsystemName(subsystem, subsystem_vendor, generic_id);
  mark();
  LookupSubsystemVendorName(subsystem_vendor, bad);
  mark();
  LookupVendorName(vendor, true);  // a quiet lookup, as the slot report makes
  mark();
  LookupDeviceName(device);
  mark();
  StartConsole(nullptr);
  return trace;
}

}  // namespace veq::testing
