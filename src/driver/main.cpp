#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/file.h"
#include "driver/run.h"

namespace {

// The program's own path, for the database search.
std::string ProgramPath(const char* argv0) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0 != nullptr ? argv0 : "";
}

}  // namespace

int main(int argc, char** argv) {
  veq::SecureStandardDescriptors(true);
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return veq::RunVeq(ProgramPath(argc > 0 ? argv[0] : nullptr), args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "veq: not enough memory: %s\n", std::strerror(ENOMEM));
    return ENOMEM;
  }
}
