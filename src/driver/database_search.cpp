#include "driver/database_search.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/cp437.h"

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

bool RootsAlone(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// The line on standard error, the file named as it was looked for (one in
// the current folder as "./NAME").
void PassOver(const std::string& path, const char* why) {
  const std::string shown = path.find('/') == std::string::npos ? "./" + path : path;
  std::fprintf(stderr, "veq: the database %s is passed over: it lies in a folder other users can write, and %s\n",
               EscapeGivenText(shown).c_str(), why);
}

// One search: the places tried in order, each file passed over named once
// (the current folder comes first in every list, and a folder may stand in
// more than one).
class Search {
 public:
  explicit Search(bool* in_open_folder) : in_open_folder_(in_open_folder) { *in_open_folder_ = false; }

  // The name in the current folder, then in each folder of the list.
  std::string InList(const std::string& name, const std::string& list) {
    if (Acceptable(".", name)) return name;
    std::size_t start = 0;
    while (start <= list.size()) {
      auto end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      if (!dir.empty() && Acceptable(dir, Join(dir, name))) return Join(dir, name);
      start = end + 1;
    }
    return {};
  }

 private:
  // The file at path, in the folder dir, as the search may take it. As
  // root, where another user can write in the folder, the name and the file
  // it leads to must be root's alone.
  bool Acceptable(const std::string& dir, const std::string& path) {
    *in_open_folder_ = false;
    struct stat file {}, folder {}, name {};
    if (stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (geteuid() != 0) return true;
    if (stat(dir.c_str(), &folder) != 0 || lstat(path.c_str(), &name) != 0) return false;
    if (!OthersCanWrite(folder)) return true;
    if (name.st_uid == 0 && RootsAlone(file)) {
      *in_open_folder_ = true;
      return true;
    }
    // Named once, however many places lead to it.
    for (const auto& [device, inode] : passed_over_)
      if (device == name.st_dev && inode == name.st_ino) return false;
    passed_over_.emplace_back(name.st_dev, name.st_ino);
    PassOver(path, name.st_uid != 0 || file.st_uid != 0 ? "it is not root's" : "other users can write into it");
    return false;
  }

  bool* in_open_folder_;
  std::vector<std::pair<dev_t, ino_t>> passed_over_;
};

}  // namespace

bool OthersCanWrite(const struct stat& st) { return st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool OpenedDatabaseIsRoots(const std::string& path, const struct stat& opened) {
  if (RootsAlone(opened)) return true;
  PassOver(path, "since it was found, the name leads to a file that is not root's alone");
  return false;
}

std::string ProgramDirectory(const std::string& program_path) {
  auto cut = program_path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : program_path.substr(0, cut + 1);
}

std::string SearchPathList(const std::string& name, const std::string& list, bool* in_open_folder) {
  bool open_folder = false;
  return Search(in_open_folder != nullptr ? in_open_folder : &open_folder).InList(name, list);
}

std::string FindDatabaseFile(const std::string& program_path, const std::vector<std::string>& installed_dirs,
                             bool* in_open_folder) {
  bool open_folder = false;
  Search search(in_open_folder != nullptr ? in_open_folder : &open_folder);
  std::string found = search.InList(kDatabaseFileName, ProgramDirectory(program_path));
  if (found.empty()) found = search.InList(kDatabaseFileName, Environment("PATH"));
  if (found.empty()) found = search.InList(kDatabaseFileName, Environment("DPATH"));
  for (const std::string& dir : installed_dirs) {
    if (!found.empty()) break;
    if (!dir.empty() && IsFile(Join(dir, kDatabaseFileName))) found = Join(dir, kDatabaseFileName);
  }
  return found;
}

std::string FindDatabaseFile(const std::string& program_path, bool* in_open_folder) {
  return FindDatabaseFile(program_path, {VEQ_GENERATED_DB_DIR, VEQ_DATA_DIR}, in_open_folder);
}

}  // namespace veq
