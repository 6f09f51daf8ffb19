#include "database/database.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/cp437.h"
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
  // An index stored with the file names the end of the data too.
  if (UseStoredDatabaseIndex(db)) return;
  const char* data = db.buffer.get();
  const void* sub = db.size == 0 ? nullptr : std::memchr(data, 0x1A, db.size);
  db.end = sub != nullptr ? static_cast<std::size_t>(static_cast<const char*>(sub) - data) : db.size;
  BuildDatabaseIndex(db);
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

bool LoadDatabase(const std::string& path) {
  Database = DeviceDatabase{};
  BuildDatabaseIndex(Database);
  // Non-blocking, so that a FIFO cannot hold the open; only a regular file
  // is mapped.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) <= kDatabaseLimit;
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

// A line is read where it stands in the buffer. Only a line that holds a CR
// or runs past 255 characters is copied, cleaned: its CRs dropped, then cut.
std::string_view ReadDatabaseLine() {
  DeviceDatabase& db = Database;
  if (db.cursor >= db.end) return {};
  const char* start = db.buffer.get() + db.cursor;
  const std::size_t left = db.end - db.cursor;
  const void* lf = std::memchr(start, '\n', left);
  const std::size_t size = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : left;
  db.cursor += lf != nullptr ? size + 1 : size;
  if (size <= kMaxLineLength && std::memchr(start, '\r', size) == nullptr) return std::string_view(start, size);
  db.cleaned.clear();
  for (std::size_t i = 0; i < size && db.cleaned.size() < kMaxLineLength; ++i)
    if (start[i] != '\r') db.cleaned += start[i];
  return db.cleaned;
}

std::string_view ReadLastDatabaseLine() {
  DeviceDatabase& db = Database;
  if (db.cursor >= db.end) return {};
  // The last line starts after the last LF before the data's final byte.
  const char* data = db.buffer.get();
  const void* lf = memrchr(data + db.cursor, '\n', db.end - 1 - db.cursor);
  if (lf != nullptr) db.cursor = static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
  return ReadDatabaseLine();
}

bool DatabaseAtEnd() { return Database.cursor >= Database.end; }

}  // namespace veq
