#include "driver/database_search.h"

#include <sys/stat.h>

#include <cstdlib>

#ifndef VEQ_DATA_DIR
#define VEQ_DATA_DIR "/usr/local/share/veq"
#endif
// Empty: the build names no folder for a database the system generates.
#ifndef VEQ_GENERATED_DB_DIR
#define VEQ_GENERATED_DB_DIR ""
#endif

namespace veq {
namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string ProgramDirectory(const std::string& program_path) {
  auto cut = program_path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : program_path.substr(0, cut + 1);
}

std::string SearchPathList(const std::string& name, const std::string& list) {
  if (IsFile(name)) return name;
  std::size_t start = 0;
  while (start <= list.size()) {
    auto end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    if (!dir.empty() && IsFile(Join(dir, name))) return Join(dir, name);
    start = end + 1;
  }
  return {};
}

std::string FindDatabaseFile(const std::string& program_path, const std::vector<std::string>& installed_dirs) {
  std::string found = SearchPathList(kDatabaseFileName, ProgramDirectory(program_path));
  if (found.empty()) found = SearchPathList(kDatabaseFileName, Environment("PATH"));
  if (found.empty()) found = SearchPathList(kDatabaseFileName, Environment("DPATH"));
  for (const std::string& dir : installed_dirs) {
    if (!found.empty()) break;
    if (!dir.empty() && IsFile(Join(dir, kDatabaseFileName))) found = Join(dir, kDatabaseFileName);
  }
  return found;
}

std::string FindDatabaseFile(const std::string& program_path) {
  return FindDatabaseFile(program_path, {VEQ_GENERATED_DB_DIR, VEQ_DATA_DIR});
}

}  // namespace veq
