#include "database/database.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/line_ends.h"
#include "database/index.h"

namespace veq {
namespace {

// Memory for the file's bytes with all its pages in place before the read:
// one request, where filling fresh memory takes a page fault per 4 KiB, which
// costs far more than the copy itself (above all under a hypervisor). Empty
// when there are no bytes or no memory.
DatabaseBuffer NewBuffer(std::size_t size) {
  if (size == 0) return {};
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (bytes == MAP_FAILED) return {};
  return DatabaseBuffer(static_cast<char*>(bytes), DatabaseBufferRelease{size});
}

void Prepare(DeviceDatabase& db) {
  const char* data = db.buffer.get();
  const void* sub = db.size == 0 ? nullptr : std::memchr(data, 0x1A, db.size);
  db.end = sub != nullptr ? static_cast<std::size_t>(static_cast<const char*>(sub) - data) : db.size;
  db.cursor = 0;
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
  BuildDatabaseIndex(db);
}

}  // namespace

// The database made from pci.ids is about 1.4 MB; a file seven hundred
// times that is not a database, and is refused before any memory is taken.
constexpr std::size_t kDatabaseLimit = std::size_t{1} << 30;

bool LoadDatabase(const std::string& path) {
  Database = DeviceDatabase{};
  BuildDatabaseIndex(Database);
  // Non-blocking, so that a FIFO cannot hold the open; only a regular file
  // is read.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<unsigned long long>(st.st_size) <= kDatabaseLimit;
  const std::size_t size = ok ? static_cast<std::size_t>(st.st_size) : 0;
  DatabaseBuffer buffer = NewBuffer(size);
  if (size > 0 && !buffer) ok = false;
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
