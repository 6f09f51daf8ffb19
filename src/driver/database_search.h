// Where the database file veqdevs.txt is looked for: the current directory,
// the program directory, the PATH directories, the DPATH directories, then
// the folder of a database the system keeps generated from its own pci.ids
// (a build setting, none by default; the Debian package's /var/lib/veq),
// then the installed data directory with the copy made at build time.
//
// As root, a file of the first four places whose folder another user can
// write is taken only where it is root's alone: another user could
// otherwise have planted the names root's report prints (a veqdevs.txt in
// /tmp, root's current folder). Such a file is passed over, with one line
// on standard error naming it, and the search goes on.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace veq {

inline constexpr const char* kDatabaseFileName = "veqdevs.txt";

// The program's own path cut back to, and including, its last "/" or "\".
std::string ProgramDirectory(const std::string& program_path);
// The name in the current directory, then in each ":"-separated directory
// of the list; the path of the first existing file (as root, the first not
// passed over), or empty. *in_open_folder (where given) tells whether the
// file found lies in a folder another user can write, as root.
std::string SearchPathList(const std::string& name, const std::string& list, bool* in_open_folder = nullptr);
// The search above with these folders, in order, after DPATH; empty
// entries are passed over.
std::string FindDatabaseFile(const std::string& program_path, const std::vector<std::string>& installed_dirs,
                             bool* in_open_folder = nullptr);
// The search with the folders this build was configured with.
std::string FindDatabaseFile(const std::string& program_path, bool* in_open_folder = nullptr);

// Whether another user than root can write in the folder, or into the file:
// its owner is not root, or its group or all may write (a group write bit
// also stands for the users an access list names). The sticky bit of a
// folder like /tmp changes nothing: others still put files of their own
// there.
bool OthersCanWrite(const struct stat& st);

// For a database found in a folder another user can write: whether the file
// as opened is still root's alone (the name may have been given to another
// file since the search). Writes the line that passes it over where not.
bool OpenedDatabaseIsRoots(const std::string& path, const struct stat& opened);

}  // namespace veq
