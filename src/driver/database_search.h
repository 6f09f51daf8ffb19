// Where the database file veqdevs.txt is looked for: the current directory,
// the program directory, the PATH directories, the DPATH directories, then
// the folder of a database the system keeps generated from its own pci.ids
// (a build setting, none by default; the Debian package's /var/lib/veq),
// then the installed data directory with the copy made at build time.
#pragma once

#include <string>
#include <vector>

namespace veq {

inline constexpr const char* kDatabaseFileName = "veqdevs.txt";

// The program's own path cut back to, and including, its last "/" or "\".
std::string ProgramDirectory(const std::string& program_path);
// The name in the current directory, then in each ":"-separated directory
// of the list; the path of the first existing file, or empty.
std::string SearchPathList(const std::string& name, const std::string& list);
// The search above with these folders, in order, after DPATH; empty
// entries are passed over.
std::string FindDatabaseFile(const std::string& program_path, const std::vector<std::string>& installed_dirs);
// The search with the folders this build was configured with.
std::string FindDatabaseFile(const std::string& program_path);

}  // namespace veq
