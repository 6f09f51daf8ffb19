#include <unistd.h>

#include <climits>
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return veq::RunVeq(ProgramPath(argc > 0 ? argv[0] : nullptr), args);
}
