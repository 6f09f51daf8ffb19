// The device database file (veqdevs.txt) in memory: one block holding the
// whole file, read line by line through one shared cursor. Lines end with
// LF, CR LF or a CR alone (common/line_ends.h), a 1Ah byte ends the data,
// and a line holds at most 255 characters.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "common/file.h"

namespace veq {

inline constexpr std::size_t kMaxLineLength = 255;

struct DeviceDatabase {
  // The file's bytes, read into memory of the program's own once: what is
  // done to the file afterwards changes nothing the run reads.
  PrivateMemory buffer;
  std::size_t size = 0;    // the file size
  std::size_t end = 0;     // end of the data: the file size, or the first 1Ah
  std::size_t cursor = 0;  // offset of the next byte to read, at a line's start
  std::size_t last_line = 0;  // the start of the last line of the data
};

inline DeviceDatabase Database;

// Reads the whole file into memory and puts the cursor at the start. False
// when the file cannot be opened or read, or accept (where given) refuses
// the file as it was opened, seeing its status; the database is then empty.
bool LoadDatabase(const std::string& path, OpenedFileCheck accept = nullptr);
// Loads the database from bytes already in memory (tests and tools).
void LoadDatabaseFromBytes(std::string_view bytes);
void RewindDatabase();
// The next line's text, without its line end, cut at 255 characters;
// empty at the end of the data. The text stays valid until the next load.
std::string_view ReadDatabaseLine();
// The last line of the data, read as a line-by-line scan from the cursor
// would read it last: the cursor ends at the end of the data. Empty, and the
// cursor stays, at the end of the data.
std::string_view ReadLastDatabaseLine();
bool DatabaseAtEnd();

}  // namespace veq
