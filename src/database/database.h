// The device database file (veqdevs.txt) in memory: one block holding the
// whole file, read line by line through one shared cursor. Lines end with
// LF, CR LF or a CR alone (common/line_ends.h), a 1Ah byte ends the data,
// and a line holds at most 255 characters.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace veq {

inline constexpr std::size_t kMaxLineLength = 255;
// The exit code of a run without its database: none found, or the file cut
// short while the report used it.
inline constexpr int kExitNoDatabase = 10;

// Gives the buffer's pages back (a mapped file's, unguarded first).
struct DatabaseBufferRelease {
  std::size_t size = 0;
  void operator()(char* bytes) const;
};
using DatabaseBuffer = std::unique_ptr<char[], DatabaseBufferRelease>;

struct DeviceDatabase {
  DatabaseBuffer buffer;   // the file's bytes (the file mapped read-only), never changed
  std::size_t size = 0;    // the file size
  std::size_t end = 0;     // end of the data: the file size, or the first 1Ah
  std::size_t cursor = 0;  // offset of the next byte to read, at a line's start
  std::size_t last_line = 0;  // the start of the last line of the data
};

inline DeviceDatabase Database;

// Maps the whole file read-only and puts the cursor at the start. False
// when the file cannot be opened or mapped, or accept (where given) refuses
// the file as it was opened, seeing its status; the database is then
// empty. A file cut short while mapped ends the run with a message and
// kExitNoDatabase (common/mapping_guard.h).
using OpenedFileCheck = bool (*)(const std::string& path, const struct stat& opened);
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
