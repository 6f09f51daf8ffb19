// The records of the expansion ROM sizing: before its sizing write, the
// sizing primitive (access/rom_sizing.h) records the function and the value
// it keeps, one file per function in a folder only root can write
// (/run/veq, which a reboot empties as it resets the registers), and
// removes the record once the kept value is back and verified. A record
// that outlives its run tells the next run what to put back.
//
// The folder is used only after every component of its path is checked:
// no symbolic link is followed, each folder on the way belongs to root (or
// to this process's user) and can be written by no one else unless it is
// sticky, and the folder itself is this user's, of mode 0700.
#pragma once

#include <cstdint>
#include <string>

namespace veq::sizing_records {

inline constexpr const char* kDefaultFolder = "/run/veq";

// Where records are kept; tests point it at a temporary folder. Closes the
// folder opened before.
void SetFolder(const std::string& path);
const std::string& Folder();

// What a record holds.
struct Record {
  unsigned bus = 0, device = 0, function = 0, reg = 0;
  std::uint32_t kept = 0;
};
// The record's file name ("0000:00:03.0") and its text.
std::string RecordName(unsigned device, unsigned function, unsigned bus);
std::string RecordText(const Record& record);
// A record's text, parsed; false for any text RecordText does not give.
bool ParseRecord(const std::string& text, Record* record);

// Opens the folder for this run, once, after checking its path; with make,
// a missing folder is made (mode 0700). False, with why, where it is
// missing (make off: *why empty) or fails a check.
bool OpenFolder(bool make, std::string* why);

// The record of the function: false where there is none; a file that
// cannot be read as a record gives its text as far as it could be read
// (and *readable false).
bool FindRecord(const std::string& name, std::string* text, bool* readable);
// Writes the record under a temporary name and renames it into place, so
// that a record is either whole or not there; refuses to replace one.
bool WriteRecord(const std::string& name, const std::string& text, std::string* why);
bool RemoveRecord(const std::string& name);
// Renames the record out of the way, kept for the user; *as gets the path
// it now has.
bool SetAside(const std::string& name, std::string* as);
// The record's path, for notes.
std::string RecordPath(const std::string& name);

}  // namespace veq::sizing_records
