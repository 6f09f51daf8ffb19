#include "database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "database/index.h"

namespace veq {
namespace {

// Splits the data into lines. Each line's text is cleaned where it stands:
// CRs are dropped and a line is cut at 255 characters, which only ever moves
// bytes towards the line's start, so the buffer holds the texts too.
void SplitLines(DeviceDatabase& db) {
  db.lines.clear();
  db.lines.reserve(db.end / 32);
  char* data = db.buffer.data();
  const char* end = data + db.end;
  char* pos = data;
  while (pos < end) {
    char* lf = static_cast<char*>(std::memchr(pos, '\n', static_cast<std::size_t>(end - pos)));
    char* line_end = lf != nullptr ? lf : const_cast<char*>(end);
    DatabaseLine line{static_cast<std::uint32_t>(pos - data), 0, static_cast<std::uint32_t>(pos - data)};
    std::size_t size = static_cast<std::size_t>(line_end - pos);
    if (std::memchr(pos, '\r', size) != nullptr || size > kMaxLineLength) {
      char* out = pos;
      for (char* in = pos; in < line_end; ++in)
        if (*in != '\r' && static_cast<std::size_t>(out - pos) < kMaxLineLength) *out++ = *in;
      size = static_cast<std::size_t>(out - pos);
    }
    line.size = static_cast<std::uint16_t>(size);
    db.lines.push_back(line);
    pos = lf != nullptr ? lf + 1 : line_end;
  }
}

void Prepare(DeviceDatabase& db) {
  const char* data = db.buffer.data();
  const void* sub = db.buffer.empty() ? nullptr : std::memchr(data, 0x1A, db.buffer.size());
  db.end = sub != nullptr ? static_cast<std::size_t>(static_cast<const char*>(sub) - data) : db.buffer.size();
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
  std::vector<char> buffer(ok ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t done = 0;
  while (ok && done < buffer.size()) {
    ssize_t n = read(fd, buffer.data() + done, buffer.size() - done);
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
  Prepare(Database);
  return true;
}

void LoadDatabaseFromBytes(std::string_view bytes) {
  Database = DeviceDatabase{};
  Database.buffer.assign(bytes.begin(), bytes.end());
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
