#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/exit_codes.h"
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

int Run(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    return veq::RunVeq(ProgramPath(argc > 0 ? argv[0] : nullptr), args);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "veq: not enough memory: %s\n", std::strerror(ENOMEM));
    return veq::kExitNoMemory;
  }
}

}  // namespace

int main(int argc, char** argv) {
  veq::SecureStandardDescriptors(true);
  const int code = Run(argc, argv);
  // RunVeq has ended the report output: flushed it (a write that failed has
  // ended the run with its message and error number) and given the console
  // its colours back. Nothing else is left to do but what the kernel does
  // faster: the objects' destructors only free memory and unmap the files.
  // Under the address sanitizer the run ends normally, for its leak check.
#if !defined(__SANITIZE_ADDRESS__)
  std::fflush(nullptr);
  _exit(code);
#else
  return code;
#endif
}
