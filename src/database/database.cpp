#include "database/database.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/file.h"
#include "common/line_ends.h"
#include "database/index.h"

namespace veq {
namespace {

// The database made from pci.ids is about 1.4 MB; a file seven hundred
// times that is not a database, and is refused before any memory is taken.
constexpr std::size_t kDatabaseLimit = std::size_t{1} << 30;

void Prepare(DeviceDatabase& db) {
  db.cursor = 0;
  const char* data = db.buffer.get();
  // An index stored with the file names the end of the data too.
  const bool stored = UseStoredDatabaseIndex(db);
  if (!stored) {
    const void* sub = db.size == 0 ? nullptr : std::memchr(data, 0x1A, db.size);
    db.end = sub != nullptr ? static_cast<std::size_t>(static_cast<const char*>(sub) - data) : db.size;
  }
  // The last line starts after the last line end before its own, if it has
  // one (a CR LF at the end of the data is one line end): after the last LF,
  // or after a CR that follows it.
  std::size_t last = db.end;
  if (last > 0 && IsLineEndByte(data[last - 1])) {
    --last;
    if (data[last] == '\n' && last > 0 && data[last - 1] == '\r') --last;
  }
  db.last_line = 0;
  if (last > 0) {
    const void* lf = memrchr(data, '\n', last);
    const std::size_t after_lf = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : 0;
    const void* cr = memrchr(data + after_lf, '\r', last - after_lf);
    db.last_line = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) + 1 : after_lf;
  }
  if (!stored) BuildDatabaseIndex(db);
}

}  // namespace

bool LoadDatabase(const std::string& path, OpenedFileCheck accept) {
  Database = DeviceDatabase{};
  BuildDatabaseIndex(Database);
  // Only a regular file is opened and read: its type is learnt first,
  // without opening it.
  FileBytes file;
  std::string error;
  if (!ReadFileBytes(path, kDatabaseLimit, &file, &error, accept)) return false;
  Database.buffer = std::move(file.memory);
  Database.size = file.size;
  Prepare(Database);
  return true;
}

void LoadDatabaseFromBytes(std::string_view bytes) {
  Database = DeviceDatabase{};
  Database.buffer = NewPrivateMemory(bytes.size());
  if (Database.buffer) {
    std::memcpy(Database.buffer.get(), bytes.data(), bytes.size());
    Database.size = bytes.size();
  }
  Prepare(Database);
}

void RewindDatabase() { Database.cursor = 0; }

namespace {

// The first CR or LF at or after `from`, or `end` when there is none before
// it: sixteen bytes at a time where the processor compares that many at
// once and the buffer holds them (lines are short: a search of the C
// library costs more to start than this whole one), the rest by
// FindLineEnd.
std::size_t LineEndFrom(const DeviceDatabase& db, std::size_t from) {
  const char* data = db.buffer.get();
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; from < db.end && db.size - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    if (const auto found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)))))
      return std::min(from + static_cast<std::size_t>(std::countr_zero(found)), db.end);
  }
#endif
  return FindLineEnd(data, std::min(from, db.end), db.end);
}

}  // namespace

// A line is read where it stands in the buffer: its text holds no CR, and
// past 255 characters the rest of it is skipped.
std::string_view ReadDatabaseLine() {
  DeviceDatabase& db = Database;
  if (db.cursor >= db.end) return {};
  const char* data = db.buffer.get();
  const std::size_t start = db.cursor;
  const std::size_t line_end = LineEndFrom(db, start);
  db.cursor = line_end < db.end ? SkipLineEnd(data, line_end, db.end) : line_end;
  return std::string_view(data + start, std::min(line_end - start, kMaxLineLength));
}

std::string_view ReadLastDatabaseLine() {
  DeviceDatabase& db = Database;
  if (db.cursor >= db.end) return {};
  db.cursor = std::max(db.cursor, db.last_line);
  return ReadDatabaseLine();
}

bool DatabaseAtEnd() { return Database.cursor >= Database.end; }

}  // namespace veq
