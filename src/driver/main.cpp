#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/run.h"

namespace {

// The program's own path, for the database search.
std::string ProgramPath(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Standard input, output and error must be open before any other file is:
// a file opened while one of them is closed would take its number, and the
// report (or an error message) would be written into it, which for a
// device's configuration file would mean writing the device. A closed
// standard output ends the run at once, as a failed write does; a closed
// input or error stream is given /dev/null.
void SecureStandardDescriptors() {
  if (!IsOpen(1)) {
    if (IsOpen(2)) std::fprintf(stderr, "veq: the report could not be written: %s\n", std::strerror(EBADF));
    _exit(EBADF);
  }
  for (int fd : {0, 2}) {
    if (IsOpen(fd)) continue;
    int null = open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (null != fd) _exit(EBADF);  // /dev/null missing: nothing safe to put there
  }
}

}  // namespace

int main(int argc, char** argv) {
  SecureStandardDescriptors();
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return veq::RunVeq(ProgramPath(argc > 0 ? argv[0] : nullptr), args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "veq: not enough memory: %s\n", std::strerror(ENOMEM));
    return ENOMEM;
  }
}
