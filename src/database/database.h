// The device database file (veqdevs.txt) in memory: one block holding the
// whole file, read line by line through one shared cursor. Lines end with
// LF, CRs are dropped, a 1Ah byte ends the data, and a line holds at most
// 255 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <string_view>
#include <vector>

namespace veq {

inline constexpr std::size_t kMaxLineLength = 255;

struct DatabaseLine {
  std::uint32_t text;   // offset of the line's cleaned text in the buffer
  std::uint16_t size;   // its length
  std::uint32_t start;  // offset of the line's first byte in the file
};

struct DeviceDatabase {
  std::vector<char> buffer;          // the file's bytes; each line's text cleaned in place
  std::size_t end = 0;               // end of the data: the file size, or the first 1Ah
  std::vector<DatabaseLine> lines;   // every line of the data, in order
  std::size_t cursor = 0;            // index of the next line to read
};

inline DeviceDatabase Database;

// The cleaned text of a line.
inline std::string_view LineText(const DeviceDatabase& db, const DatabaseLine& line) {
  return std::string_view(db.buffer.data() + line.text, line.size);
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
