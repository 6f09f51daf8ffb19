#include "common/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace veq {

bool ReadWholeFile(const std::string& path, std::size_t limit, std::string* data, std::string* error) {
  data->clear();
  if (path.find('\0') != std::string::npos) {
    *error = "a file name cannot hold a NUL byte";
    return false;
  }
  // Non-blocking, so that a FIFO cannot hold the open; the type check below
  // refuses it anyway.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = false;
  if (fstat(fd, &st) != 0) {
    *error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? "a directory, not a file" : "not a regular file";
  } else if (static_cast<unsigned long long>(st.st_size) > limit) {
    *error = "larger than " + std::to_string(limit) + " bytes";
  } else {
    ok = true;
  }
  // The size the file gives, read into place; then whatever more it holds
  // (a kernel file of size 0, a file that grew), up to the limit.
  std::size_t done = 0;
  if (ok) {
    try {
      data->resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
      *error = "not enough memory to read it";
      ok = false;
    }
  }
  char more[65536];
  while (ok) {
    bool into_place = done < data->size();
    ssize_t n = into_place ? ::read(fd, data->data() + done, data->size() - done) : ::read(fd, more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = std::strerror(errno);
      ok = false;
    } else if (n == 0) {
      break;
    } else if (into_place) {
      done += static_cast<std::size_t>(n);
    } else if (done + static_cast<std::size_t>(n) > limit) {
      *error = "larger than " + std::to_string(limit) + " bytes";
      ok = false;
    } else {
      try {
        data->append(more, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        *error = "not enough memory to read it";
        ok = false;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::close(fd) != 0 && ok) {
    *error = std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    data->clear();
    return false;
  }
  data->resize(done);
  return true;
}


bool WriteFileReplacing(const std::string& path, std::string_view bytes, std::string* error) {
  std::string temp = path + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) {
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
  if (failure == 0 && ::rename(temp.c_str(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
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
    _exit(EBADF);
  }
  for (int fd : {0, 1, 2}) {
    if (IsOpen(fd)) continue;
    int null = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (null != fd) _exit(EBADF);  // /dev/null missing: nothing safe to put there
  }
}

}  // namespace veq
