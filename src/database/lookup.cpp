#include "database/lookup.h"

#include <algorithm>
#include <string_view>

#include "access/config_access.h"
#include "common/cp437.h"
#include "common/error_flag.h"
#include "common/hex.h"
#include "console/output.h"
#include "database/database.h"
#include "database/index.h"

namespace veq {
namespace {

// A line of the kind whose ID field, from column 3, equals the key.
bool Matches(std::string_view line, char kind, std::string_view key) {
  return line.size() >= 2 + key.size() && line[0] == kind && line.substr(2, key.size()) == key;
}

// An ID as HexWord writes it (four upper-case hex digits), without a string.
struct WordKey {
  char digits[4];
  explicit WordKey(std::uint16_t id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 4; ++i) digits[i] = kDigits[(id >> (12 - 4 * i)) & 15];
  }
  std::string_view text() const { return {digits, 4}; }
};

std::string_view NameFrom(std::string_view line, std::size_t column) {
  return line.size() >= column ? line.substr(column - 1) : std::string_view();
}

bool IsSubsystemKind(std::string_view line) {
  return !line.empty() && (line[0] == 'O' || line[0] == 'S' || line[0] == 'X');
}

// A name from the database, in yellow; control characters in it are shown
// escaped, never sent to the terminal.
void WriteName(std::string_view name) {
  if (EscapesAny(name))
    WriteInColour(EscapeControls(name), kYellow);
  else
    WriteInColour(name, kYellow);
}

// The last line a scan to the end of the data would have read.
void ReadToEnd() {
  if (!DatabaseAtEnd()) CurrentLine = ReadLastDatabaseLine();
}

// Places the cursor after the given line, as a scan that read it would; at
// the end of the data, as a scan that found nothing would.
void ReadUpTo(std::size_t line) {
  if (line >= Database.end) return ReadToEnd();
  Database.cursor = line;
  CurrentLine = ReadDatabaseLine();
}

// From the top: the first vendor line with the ID. The cursor is left after
// it, or at the end of the data.
bool FindVendor(std::uint16_t vendor) {
  RewindDatabase();
  if (UseDatabaseIndex) {
    if (auto line = IndexedVendorLine(vendor)) {
      ReadUpTo(*line);
      return true;
    }
    ReadToEnd();
    return false;
  }
  const WordKey key(vendor);
  while (!DatabaseAtEnd()) {
    CurrentLine = ReadDatabaseLine();
    if (Matches(CurrentLine, 'V', key.text())) return true;
  }
  return false;
}

// Onward from the cursor, within the vendor's block: the device line with
// the ID. A vendor line ends the block and is consumed.
bool FindDevice(std::uint16_t device) {
  if (UseDatabaseIndex) {
    const std::size_t from = Database.cursor;
    if (auto line = IndexedDeviceLine(from, device)) {
      ReadUpTo(*line);
      return true;
    }
    ReadUpTo(IndexedNextVendorLine(from));
    return false;
  }
  const WordKey key(device);
  while (!DatabaseAtEnd()) {
    CurrentLine = ReadDatabaseLine();
    if (Matches(CurrentLine, 'D', key.text())) return true;
    if (!CurrentLine.empty() && CurrentLine[0] == 'V') return false;
  }
  return false;
}

}  // namespace

void ResetLookups() {
  CurrentLine.clear();
  HeldLine.clear();
}

// Each lookup's ErrorFlag is its own found flag: set where the name is not
// found, tested right after.

void LookupVendorName(std::uint16_t vendor, bool quiet) {
  ErrorFlag = !FindVendor(vendor);
  if (quiet)
    SetTextColour(kLightGrey);
  else if (!ErrorFlag)
    WriteName(NameFrom(CurrentLine, 8));
  else
    WriteInColour("Unknown", kLightRed);
}

void LookupDeviceName(std::uint16_t device) {
  ErrorFlag = DatabaseAtEnd() || !FindDevice(device);
  if (ErrorFlag) {
    // The held line belongs to an earlier function's device: the subsystem
    // search must not take it for a line of this one's entry.
    HeldLine.clear();
    WriteInColour("Unknown", kLightRed);
    return;
  }
  // The name where it stands: in CurrentLine, or in the database's bytes
  // (ReadDatabaseLine's lines, which stay until the next load).
  std::string_view name = NameFrom(CurrentLine, 8);
  // The revision run: the last revision line matching the function's
  // revision ID names it instead of the device line.
  if (!DatabaseAtEnd()) {
    std::string_view held = ReadDatabaseLine();
    while (!held.empty() && held[0] == 'R') {
      if (Matches(held, 'R', HexByte(ReadConfigByte(0x08)))) name = NameFrom(held, 6);
      if (DatabaseAtEnd()) break;
      held = ReadDatabaseLine();
    }
    HeldLine = held;
  }
  WriteName(name);
}

bool LookupSubsystemName(std::uint16_t subsystem, std::uint16_t subsystem_vendor, bool generic_id) {
  // Names where they stand: in HeldLine, which this search does not change,
  // or in the database's bytes.
  std::string_view guess;
  bool vendor_matched = false;
  bool known_bad = false;
  bool found = false;
  const WordKey vendor_key(subsystem_vendor), subsystem_key(subsystem);
  char bad[8];
  std::copy(subsystem_key.digits, subsystem_key.digits + 4, bad);
  std::copy(vendor_key.digits, vendor_key.digits + 4, bad + 4);
  const std::string_view bad_key(bad, 8);
  if (!DatabaseAtEnd()) {
    std::string_view line = HeldLine;
    bool read = false;  // a line read into line, to be left in CurrentLine
    for (;;) {
      if (Matches(line, 'O', vendor_key.text())) {
        guess = NameFrom(line, 8);
        vendor_matched = true;
      } else if (vendor_matched && Matches(line, 'S', subsystem_key.text())) {
        WriteText(" ");
        WriteName(NameFrom(line, 8));
        found = true;
      } else if (Matches(line, 'X', bad_key)) {
        known_bad = true;
        WriteText(" ");
        WriteName(NameFrom(line, 12));
        found = true;
      }
      if (found || DatabaseAtEnd() || !IsSubsystemKind(line)) break;
      line = ReadDatabaseLine();
      read = true;
    }
    if (read) CurrentLine = line;
  }
  if (!found) {
    if (!guess.empty()) {
      WriteText(" ");
      WriteName(guess);
      WriteInColour(" (Guess Only!)", kWhite);
    } else {
      WriteInColour(" Unknown", kLightRed);
    }
  }
  if (generic_id) WriteInColour(" (Generic ID)", kLightCyan);
  LineEnd();
  SetTextColour(kLightGrey);
  return known_bad;
}

void LookupSubsystemVendorName(std::uint16_t subsystem_vendor, bool known_bad_subsystem) {
  if (known_bad_subsystem) {
    WriteInColour(" Known Bad Subsystem ID - no Vendor ID Available", kWhite);
    LineEnd();
    return;
  }
  ErrorFlag = !FindVendor(subsystem_vendor);
  if (!ErrorFlag) {
    WriteText(" ");
    WriteName(NameFrom(CurrentLine, 8));
  } else {
    WriteInColour(" Unknown", kLightRed);
  }
  LineEnd();
}

}  // namespace veq
