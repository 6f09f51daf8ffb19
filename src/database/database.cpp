#include "database/database.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/cp437.h"
#include "common/file.h"
#include "common/line_ends.h"
#include "common/mapping_guard.h"
#include "database/index.h"

namespace veq {
namespace {

// The database made from pci.ids is about 1.4 MB; a file seven hundred
// times that is not a database, and is refused before any memory is taken.
constexpr std::size_t kDatabaseLimit = std::size_t{1} << 30;

// Memory for bytes to be copied in, with all its pages in place before the
// copy: one request, where filling fresh memory takes a page fault per 4 KiB,
// which costs far more than the copy itself (above all under a hypervisor).
// Empty when there are no bytes or no memory.
DatabaseBuffer NewBuffer(std::size_t size) {
  if (size == 0) return {};
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (bytes == MAP_FAILED) return {};
  return DatabaseBuffer(static_cast<char*>(bytes), DatabaseBufferRelease{size});
}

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

// The file's pages mapped read-only: the page cache's own, neither copied
// nor filled, each mapped as it is first read. Guarded from its first read
// on: a file cut short meanwhile ends the run with the message.
DatabaseBuffer MapFile(int fd, std::size_t size, const std::string& path) {
  if (size == 0) return {};
  void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (bytes == MAP_FAILED) return {};
  DatabaseBuffer buffer(static_cast<char*>(bytes), DatabaseBufferRelease{size});
  const std::string message = "veq: the database " + EscapeGivenText(path) +
                              " was truncated while in use: the report is incomplete\n";
  if (!GuardMapping(bytes, size, message, kExitNoDatabase)) return {};
  return buffer;
}

}  // namespace

bool LoadDatabase(const std::string& path, OpenedFileCheck accept) {
  Database = DeviceDatabase{};
  BuildDatabaseIndex(Database);
  // Only a regular file is opened and mapped: its type is learnt first,
  // without opening it.
  struct stat st {};
  std::string error;
  int fd = OpenRegularFile(path, &st, &error);
  if (fd < 0) return false;
  if (accept != nullptr && !accept(path, st)) {
    close(fd);
    return false;
  }
  bool ok = static_cast<unsigned long long>(st.st_size) <= kDatabaseLimit;
  const std::size_t size = ok ? static_cast<std::size_t>(st.st_size) : 0;
  DatabaseBuffer buffer = ok ? MapFile(fd, size, path) : DatabaseBuffer();
  if (size > 0 && !buffer) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok) return false;
  Database.buffer = std::move(buffer);
  Database.size = size;
  Prepare(Database);
  return true;
}

void LoadDatabaseFromBytes(std::string_view bytes) {
  Database = DeviceDatabase{};
  Database.buffer = NewBuffer(bytes.size());
  if (Database.buffer) {
    std::memcpy(Database.buffer.get(), bytes.data(), bytes.size());
    Database.size = bytes.size();
  }
  Prepare(Database);
}

// A reload or the program's end gives the buffer back; nothing is left to do
// if that fails.
void DatabaseBufferRelease::operator()(char* bytes) const {
  UnguardMapping(bytes);
  if (munmap(bytes, size) != 0) return;
}

void RewindDatabase() { Database.cursor = 0; }

// A line is read where it stands in the buffer: its text holds no CR, and
// past 255 characters the rest of it is skipped.
std::string_view ReadDatabaseLine() {
  DeviceDatabase& db = Database;
  if (db.cursor >= db.end) return {};
  const char* data = db.buffer.get();
  const std::size_t start = db.cursor;
  const std::size_t line_end = FindLineEnd(data, start, db.end);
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
