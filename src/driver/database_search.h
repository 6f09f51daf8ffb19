// Where the database file veqdevs.txt is looked for: the current directory,
// the program directory, the PATH directories, the DPATH directories, then
// the installed data directory.
#pragma once

#include <string>

namespace veq {

inline constexpr const char* kDatabaseFileName = "veqdevs.txt";

// The program's own path cut back to, and including, its last "/" or "\".
std::string ProgramDirectory(const std::string& program_path);
// The name in the current directory, then in each ":"-separated directory
// of the list; the path of the first existing file, or empty.
std::string SearchPathList(const std::string& name, const std::string& list);
std::string FindDatabaseFile(const std::string& program_path);

}  // namespace veq
