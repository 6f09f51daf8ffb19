#include "database/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "database/index.h"

namespace veq {
namespace {

void SplitLines(DeviceDatabase& db) {
  db.lines.clear();
  db.texts.clear();
  db.texts.reserve(db.end);
  const char* data = db.buffer.data();
  std::size_t pos = 0;
  while (pos < db.end) {
    DatabaseLine line{static_cast<std::uint32_t>(db.texts.size()), 0, static_cast<std::uint32_t>(pos)};
    std::size_t size = 0;
    while (pos < db.end && data[pos] != '\n') {
      char ch = data[pos++];
      if (ch == '\r' || size == kMaxLineLength) continue;  // CRs are dropped; past 255 skipped
      db.texts.push_back(ch);
      ++size;
    }
    if (pos < db.end) ++pos;  // past the LF
    line.size = static_cast<std::uint16_t>(size);
    db.lines.push_back(line);
  }
}

void Prepare(DeviceDatabase& db) {
  const char* data = db.buffer.data();
  db.end = static_cast<std::size_t>(std::find(data, data + db.buffer.size(), '\x1a') - data);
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
  const DatabaseLine& line = Database.lines[Database.cursor++];
  return std::string_view(Database.texts).substr(line.text, line.size);
}

bool DatabaseAtEnd() { return Database.cursor >= Database.lines.size(); }

std::size_t DatabaseReadPosition() {
  return Database.cursor < Database.lines.size() ? Database.lines[Database.cursor].start : Database.end;
}

}  // namespace veq
