// The device database file (veqdevs.txt) in memory: one block holding the
// whole file, read line by line through one shared cursor. Lines end with
// LF, CRs are dropped, a 1Ah byte ends the data, and a line holds at most
// 255 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veq {

inline constexpr std::size_t kMaxLineLength = 255;

// A line's cleaned text stands at the line's own first byte: cleaning only
// ever moves bytes towards the line's start.
struct DatabaseLine {
  std::uint32_t start;  // offset of the line's first byte in the file
  std::uint16_t size;   // the length of its cleaned text
};

struct DeviceDatabase {
  // The file's bytes, each line's text cleaned in place. Left uninitialised
  // before the read: every byte is overwritten by the file.
  std::unique_ptr<char[]> buffer;
  std::size_t size = 0;              // the file size
  std::size_t end = 0;               // end of the data: the file size, or the first 1Ah
  std::vector<DatabaseLine> lines;   // every line of the data, in order
  std::size_t cursor = 0;            // index of the next line to read
};

inline DeviceDatabase Database;

// The cleaned text of a line.
inline std::string_view LineText(const DeviceDatabase& db, const DatabaseLine& line) {
  return std::string_view(db.buffer.get() + line.start, line.size);
}

// Reads the whole file in one block and puts the cursor at the start. False
// when the file cannot be opened or read; the database is then empty.
bool LoadDatabase(const std::string& path);
// Loads the database from bytes already in memory (tests and tools).
void LoadDatabaseFromBytes(std::string_view bytes);
void RewindDatabase();
// The next line's text, without its line end; empty at the end of the data.
std::string_view ReadDatabaseLine();
bool DatabaseAtEnd();
// The byte offset in the file where the cursor stands.
std::size_t DatabaseReadPosition();

}  // namespace veq
