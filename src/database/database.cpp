#include "database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <cstring>

#include "database/index.h"

namespace veq {
namespace {

// Cleans a line's text where it stands: CRs are dropped and the line is cut
// at 255 characters, which only ever moves bytes towards the line's start,
// so the buffer holds the texts too. Returns the text's length.
std::size_t CleanLine(char* start, const char* line_end) {
  char* out = start;
  for (const char* in = start; in < line_end; ++in)
    if (*in != '\r' && static_cast<std::size_t>(out - start) < kMaxLineLength) *out++ = *in;
  return static_cast<std::size_t>(out - start);
}

// The line from start to its end (its LF, or the end of the data), cleaned
// when it is too long or when the data holds CRs.
DatabaseLine MakeLine(const char* data, char* start, const char* line_end, bool any_cr) {
  auto size = static_cast<std::size_t>(line_end - start);
  if (size > kMaxLineLength || any_cr) size = CleanLine(start, line_end);
  return {static_cast<std::uint32_t>(start - data), static_cast<std::uint16_t>(size)};
}

// Splits the data into lines. One search over the whole data tells whether
// any line has a CR at all: the generated database has none, so its lines
// need no cleaning. The LFs are found 16 bytes at a time where the processor
// compares that many at once, which costs less per line than a search that
// starts again at each line.
void SplitLines(DeviceDatabase& db) {
  db.lines.clear();
  db.lines.reserve(db.end / 32);
  char* data = db.buffer.get();
  const char* end = data + db.end;
  const bool any_cr = db.end > 0 && std::memchr(data, '\r', db.end) != nullptr;
  char* pos = data;     // the start of the next line
  char* search = data;  // the first byte not yet searched for an LF
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  for (; end - search >= 16; search += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(search));
    auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
    for (; found != 0; found &= found - 1) {
      char* line_end = search + std::countr_zero(found);
      db.lines.push_back(MakeLine(data, pos, line_end, any_cr));
      pos = line_end + 1;
    }
  }
#endif
  while (pos < end) {
    char* lf_pos = static_cast<char*>(std::memchr(search, '\n', static_cast<std::size_t>(end - search)));
    const char* line_end = lf_pos != nullptr ? lf_pos : end;
    db.lines.push_back(MakeLine(data, pos, line_end, any_cr));
    pos = search = lf_pos != nullptr ? lf_pos + 1 : data + db.end;
  }
}

void Prepare(DeviceDatabase& db) {
  const char* data = db.buffer.get();
  const void* sub = db.size == 0 ? nullptr : std::memchr(data, 0x1A, db.size);
  db.end = sub != nullptr ? static_cast<std::size_t>(static_cast<const char*>(sub) - data) : db.size;
  SplitLines(db);
  db.cursor = 0;
  BuildDatabaseIndex(db);
}

}  // namespace

bool LoadDatabase(const std::string& path) {
  Database = DeviceDatabase{};
  BuildDatabaseIndex(Database);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const std::size_t size = ok ? static_cast<std::size_t>(st.st_size) : 0;
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  std::size_t done = 0;
  while (ok && done < size) {
    ssize_t n = read(fd, buffer.get() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0) ok = false;
  if (!ok) return false;
  Database.buffer = std::move(buffer);
  Database.size = size;
  Prepare(Database);
  return true;
}

void LoadDatabaseFromBytes(std::string_view bytes) {
  Database = DeviceDatabase{};
  Database.buffer = std::make_unique_for_overwrite<char[]>(bytes.size());
  if (!bytes.empty()) std::memcpy(Database.buffer.get(), bytes.data(), bytes.size());
  Database.size = bytes.size();
  Prepare(Database);
}

void RewindDatabase() { Database.cursor = 0; }

std::string_view ReadDatabaseLine() {
  if (Database.cursor >= Database.lines.size()) return {};
  return LineText(Database, Database.lines[Database.cursor++]);
}

bool DatabaseAtEnd() { return Database.cursor >= Database.lines.size(); }

std::size_t DatabaseReadPosition() {
  return Database.cursor < Database.lines.size() ? Database.lines[Database.cursor].start : Database.end;
}

}  // namespace veq
