#include "common/file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "common/exit_codes.h"

namespace veq {

// The type of what the name leads to, learnt without opening it: a
// descriptor made with O_PATH reaches no driver, so a device node (a serial
// line, a watchdog, a tape), a FIFO or a folder is refused before anything
// acts on it. A regular file is then opened for reading through that
// descriptor, so the file opened is the one whose type was checked.
int OpenRegularFile(const std::string& path, struct stat* st, std::string* error) {
  int located = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (located < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  if (fstat(located, st) != 0) {
    *error = std::strerror(errno);
    ::close(located);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    *error = S_ISDIR(st->st_mode) ? "a directory, not a file" : "not a regular file";
    ::close(located);
    return -1;
  }
  int fd = ::open(("/proc/self/fd/" + std::to_string(located)).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && errno == ENOENT) {
    // No /proc to reopen it through: the name again, never blocking, and
    // only if it still leads to the file checked.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat now {};
    if (fd >= 0 && (fstat(fd, &now) != 0 || now.st_dev != st->st_dev || now.st_ino != st->st_ino)) {
      ::close(fd);
      fd = -1;
      errno = ESTALE;
    }
  }
  if (fd < 0) *error = std::strerror(errno);
  ::close(located);
  return fd;
}


void PrivateMemoryRelease::operator()(char* bytes) const {
  if (munmap(bytes - before, size) != 0) return;  // nothing is left to do if that fails
}

namespace {

// Where the kernel offers it (transparent huge pages, "madvise" or
// "always"), a buffer of a megabyte and more takes 2 MiB pages: one page
// put in place per 2 MiB instead of 512, which under a hypervisor costs a
// small part of the 4 KiB pages' time (the 1.6 MB database: about 0.3 ms
// instead of 1.2). Elsewhere it takes 4 KiB pages as any other.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugePagesFrom = std::size_t{1} << 20;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

PrivateMemory NewHugePageMemory(std::size_t size) {
  const std::size_t span = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* reserved = mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (reserved == MAP_FAILED) return {};
  // The memory begins on the first 2 MiB boundary; the reservation's pages
  // before and after it are never touched.
  const auto start = reinterpret_cast<std::uintptr_t>(reserved);
  const std::size_t before = (kHugePage - start % kHugePage) % kHugePage;
  char* bytes = static_cast<char*>(reserved) + before;
  PrivateMemory memory(bytes, PrivateMemoryRelease{span + kHugePage, before});
  // A kernel without such pages takes the 4 KiB ones below. Before Linux
  // 5.14 (EINVAL) the pages come as the read fills them, 2 MiB a time.
  if (madvise(bytes, span, MADV_HUGEPAGE) != 0) return {};
  if (madvise(bytes, span, MADV_POPULATE_WRITE) != 0 && errno != EINVAL) return {};
  return memory;
}

}  // namespace

PrivateMemory NewPrivateMemory(std::size_t size) {
  if (size == 0) return {};
  if (size >= kHugePagesFrom)
    if (PrivateMemory memory = NewHugePageMemory(size)) return memory;
  void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (bytes == MAP_FAILED) return {};
  return PrivateMemory(static_cast<char*>(bytes), PrivateMemoryRelease{size});
}

namespace {

std::string TooLarge(std::size_t limit) { return "larger than " + std::to_string(limit) + " bytes"; }

// The one way the program reads a file: the regular file at path (opened
// by OpenRegularFile, so that nothing else is ever opened), seen by accept
// as it was opened, of at most limit bytes, read with checked calls into
// the room that room(size) gives for its size (null: no memory). The size
// is the one the file has when it is opened, read into place (less if it
// shrinks meanwhile); a file that reports a size of 0 (a kernel file) is
// read to its end, up to the limit, first into a buffer of its own. *size
// gets the bytes read.
template <typename Room>
bool ReadRegularFile(const std::string& path, std::size_t limit, OpenedFileCheck accept, std::string* error,
                     Room room, std::size_t* size) {
  *size = 0;
  if (path.find('\0') != std::string::npos) {
    *error = "a file name cannot hold a NUL byte";
    return false;
  }
  struct stat st {};
  int fd = OpenRegularFile(path, &st, error);
  if (fd < 0) return false;
  bool ok = true;
  if (accept != nullptr && !accept(path, st)) {
    *error = "refused as it was opened";
    ok = false;
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    *error = TooLarge(limit);
    ok = false;
  }
  std::string unsized;  // the bytes of a file that reports no size
  char* into = nullptr;
  std::size_t wanted = static_cast<std::size_t>(st.st_size);
  if (ok && wanted > 0) {
    into = room(wanted);
    if (into == nullptr) {
      *error = "not enough memory to read it";
      ok = false;
    }
  }
  char chunk[65536];
  std::size_t done = 0;
  while (ok) {
    const bool sized = wanted > 0;
    if (sized && done == wanted) break;
    ssize_t n = sized ? ::read(fd, into + done, wanted - done) : ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;  // at its end (a file cut short since it was opened: what it holds now)
    } else if (sized) {
      done += static_cast<std::size_t>(n);
    } else if (unsized.size() + static_cast<std::size_t>(n) > limit) {
      *error = TooLarge(limit);
      ok = false;
    } else {
      unsized.append(chunk, static_cast<std::size_t>(n));
    }
  }
  if (::close(fd) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (ok && wanted == 0 && !unsized.empty()) {
    into = room(unsized.size());
    if (into == nullptr) {
      *error = "not enough memory to read it";
      ok = false;
    } else {
      std::memcpy(into, unsized.data(), unsized.size());
      done = unsized.size();
    }
  }
  if (ok) *size = done;
  return ok;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::size_t limit, std::string* data, std::string* error) {
  data->clear();
  auto room = [data](std::size_t size) -> char* {
    try {
      data->resize(size);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return data->data();
  };
  std::size_t size = 0;
  if (!ReadRegularFile(path, limit, nullptr, error, room, &size)) {
    data->clear();
    return false;
  }
  data->resize(size);
  return true;
}

bool ReadFileBytes(const std::string& path, std::size_t limit, FileBytes* file, std::string* error,
                   OpenedFileCheck accept) {
  *file = FileBytes{};
  PrivateMemory memory;
  auto room = [&memory](std::size_t size) -> char* {
    memory = NewPrivateMemory(size);
    return memory.get();
  };
  std::size_t size = 0;
  if (!ReadRegularFile(path, limit, accept, error, room, &size)) return false;
  if (size > 0) {
    file->memory = std::move(memory);
    file->size = size;
  }
  return true;
}

namespace {

// The temporary file WriteFileReplacing is writing, removed by the signal
// handler below when an interrupt (Ctrl-C, a kill, a closed terminal) ends
// the program meanwhile: no half-written file is left behind.
constexpr int kCleanUpSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
char temp_name[PATH_MAX];
volatile sig_atomic_t temp_exists = 0;

void RemoveTempFileAndEnd(int sig) {
  if (temp_exists) ::unlink(temp_name);
  if (signal(sig, SIG_DFL) == SIG_ERR) _exit(128 + sig);  // the signal's exit status, as the shell gives it
  raise(sig);
}

// Installs the handler for the signals that would end the program (those
// ignored, as under nohup, stay ignored), and ignores SIGXFSZ, so that a
// write past the file size limit fails with EFBIG instead of ending the
// program with the temporary file left; the destructor puts the old
// actions back.
struct CleanUpOnSignals {
  struct sigaction old[std::size(kCleanUpSignals)];
  bool installed[std::size(kCleanUpSignals)] = {};
  struct sigaction old_size_limit {};
  bool size_limit_ignored = false;
  CleanUpOnSignals() {
    struct sigaction remove {};
    remove.sa_handler = RemoveTempFileAndEnd;
    sigemptyset(&remove.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanUpSignals); ++i) {
      if (sigaction(kCleanUpSignals[i], nullptr, &old[i]) != 0 || old[i].sa_handler != SIG_DFL) continue;
      installed[i] = sigaction(kCleanUpSignals[i], &remove, nullptr) == 0;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    size_limit_ignored = sigaction(SIGXFSZ, &ignore, &old_size_limit) == 0;
  }
  ~CleanUpOnSignals() {
    for (std::size_t i = 0; i < std::size(kCleanUpSignals); ++i)
      if (installed[i]) sigaction(kCleanUpSignals[i], &old[i], nullptr);
    if (size_limit_ignored) sigaction(SIGXFSZ, &old_size_limit, nullptr);
  }
};

}  // namespace

bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error) {
  const std::string pattern = path + ".XXXXXX";
  if (pattern.size() >= sizeof temp_name) {
    *error = std::strerror(ENAMETOOLONG);
    return false;
  }
  CleanUpOnSignals clean_up;
  std::copy(pattern.begin(), pattern.end(), temp_name);
  temp_name[pattern.size()] = '\0';
  temp_exists = 1;  // from here on the name may exist
  int fd = mkstemp(temp_name);
  if (fd < 0) {
    temp_exists = 0;
    *error = std::strerror(errno);
    return false;
  }
  int failure = 0;
  for (std::size_t done = 0; failure == 0 && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      failure = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (failure == 0 && fchmod(fd, 0644) != 0) failure = errno;
  if (failure == 0 && fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp_name, path.c_str()) != 0) failure = errno;
  if (failure != 0) ::unlink(temp_name);
  temp_exists = 0;
  if (failure != 0) {
    *error = std::strerror(failure);
    return false;
  }
  return true;
}

namespace {
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }
}  // namespace

void SecureStandardDescriptors(bool output_required) {
  if (output_required && !IsOpen(1)) {
    if (IsOpen(2)) std::fprintf(stderr, "veq: the report could not be written: %s\n", std::strerror(EBADF));
    _exit(kExitNoStandardOutput);
  }
  for (int fd : {0, 1, 2}) {
    if (IsOpen(fd)) continue;
    int null = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (null != fd) _exit(kExitNoStandardOutput);  // /dev/null missing: nothing safe to put there
  }
}

}  // namespace veq
