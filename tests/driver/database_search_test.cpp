#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "database/database.h"
#include "driver/database_search.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace veq {
namespace {

// Directories of the test's own: the current one, the program's, two on
// PATH, one on DPATH, then a generated-database folder and a data folder as
// the build names them; each search finds the first that holds the file.
class DatabaseSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    for (const char* dir : {"cwd", "prog", "path1", "path2", "dpath", "generated", "data"}) dir_.MakeDir(dir);
    for (const char* name : {"PATH", "DPATH"})
      if (const char* value = std::getenv(name)) saved_env_.emplace_back(name, value);
    saved_cwd_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir((root_ + "/cwd").c_str()), 0);
    setenv("PATH", (root_ + "/path1:" + root_ + "/path2").c_str(), 1);
    setenv("DPATH", (root_ + "/dpath").c_str(), 1);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd_), 0);
    std::free(saved_cwd_);
    unsetenv("PATH");
    unsetenv("DPATH");
    for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
  }
  void Put(const std::string& dir) { std::ofstream(root_ + dir + "/veqdevs.txt") << "V 1234 x\n"; }
  void Remove(const std::string& dir) { std::remove((root_ + dir + "/veqdevs.txt").c_str()); }
  std::string Find() { return FindDatabaseFile(root_ + "/prog/veq", {root_ + "/generated", root_ + "/data"}); }
  testing::TempDir dir_;
  std::string root_;
  char* saved_cwd_ = nullptr;
  std::vector<std::pair<std::string, std::string>> saved_env_;
};

TEST_F(DatabaseSearch, NothingFoundWhereNoPlaceHoldsTheFile) {
  EXPECT_EQ(Find(), "");
}

// The places searched, in the order of the search.
struct Place {
  const char* name;
  const char* dir;
  friend void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }
};
const Place kSearchOrder[] = {
    {"CurrentDirectory", "/cwd"},       {"ProgramDirectory", "/prog"},
    {"FirstPathEntry", "/path1"},       {"SecondPathEntry", "/path2"},
    {"DpathEntry", "/dpath"},           {"GeneratedDatabaseFolder", "/generated"},
    {"DataFolder", "/data"},
};

class DatabaseSearchOrder : public DatabaseSearch, public ::testing::WithParamInterface<Place> {};

// The file in this place and in every place searched after it, in none
// before it: this place's is the one found.
TEST_P(DatabaseSearchOrder, FindsThePlaceBeforeEveryLaterOne) {
  const std::string dir = GetParam().dir;
  bool reached = false;
  for (const Place& place : kSearchOrder) {
    reached = reached || place.dir == dir;
    if (reached) Put(place.dir);
  }
  // The current directory's file is named as it was looked for.
  EXPECT_EQ(Find(), dir == "/cwd" ? std::string("veqdevs.txt") : root_ + dir + "/veqdevs.txt");
}

INSTANTIATE_TEST_SUITE_P(Places, DatabaseSearchOrder, ::testing::ValuesIn(kSearchOrder), testing::CaseName());

// As root, a file another user could have put in a place of the search,
// in a folder that user can write, is passed over with one line on
// standard error naming it, and the search goes on; a file root's alone
// there, or any file in a folder only root can write, is taken. Each case
// changes one place; the places after it hold root's own files.
constexpr uid_t kOther = 65534;  // nobody
struct Planted {
  const char* name;
  const char* dir;  // the place changed
  mode_t dir_mode;
  uid_t dir_owner;
  gid_t dir_group;
  uid_t file_owner;
  mode_t file_mode;
  bool link;            // the name a link of the other user's, to a file of root's elsewhere
  const char* taken;    // the place whose file is found
  const char* message;  // the line on standard error, after "veq: the database PATH is passed over: "; none: ""
  friend void PrintTo(const Planted& c, std::ostream* os) { *os << c.name; }
};
constexpr const char* kNotRoots = "it lies in a folder other users can write, and it is not root's";
const Planted kPlanted[] = {
    {"OthersFileInStickyWorldWritableFolder", "/cwd", 01777, 0, 0, kOther, 0644, false, "/prog", kNotRoots},
    {"OthersFileInFolderOfAnotherUser", "/path1", 0755, kOther, 0, kOther, 0644, false, "/path2", kNotRoots},
    {"OthersFileInGroupWritableFolder", "/dpath", 0775, 0, kOther, kOther, 0644, false, "/generated", kNotRoots},
    {"OthersFileInProgramFolderOthersCanWrite", "/prog", 0777, 0, 0, kOther, 0644, false, "/path1", kNotRoots},
    {"OthersLinkToRootsFile", "/cwd", 0755, kOther, 0, 0, 0644, true, "/prog", kNotRoots},
    {"RootsFileOthersCanWriteInto", "/cwd", 01777, 0, 0, 0, 0666, false, "/prog",
     "it lies in a folder other users can write, and other users can write into it"},
    {"RootsFileInStickyWorldWritableFolder", "/cwd", 01777, 0, 0, 0, 0644, false, "/cwd", ""},
    {"OthersFileInFolderOnlyRootCanWrite", "/path1", 0755, 0, 0, kOther, 0644, false, "/path1", ""},
};

class PlantedDatabase : public DatabaseSearch, public ::testing::WithParamInterface<Planted> {
 protected:
  void SetUp() override {
    DatabaseSearch::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "files of another user can be made only by root";
  }
  std::string Path(const char* dir) {
    return std::string(dir) == "/cwd" ? "veqdevs.txt" : root_ + dir + "/veqdevs.txt";
  }
  // The case's place and every place after the one it should give.
  void Plant() {
    const Planted& c = GetParam();
    bool after = false;
    for (const Place& place : kSearchOrder) {
      after = after || std::string(place.dir) == c.taken;
      if (after && std::string(place.dir) != c.dir) Put(place.dir);
    }
    const std::string dir = root_ + c.dir, file = dir + "/veqdevs.txt";
    if (c.link) {
      dir_.MakeDir("roots");
      Put("/roots");
      ASSERT_EQ(symlink((root_ + "/roots/veqdevs.txt").c_str(), file.c_str()), 0);
      ASSERT_EQ(lchown(file.c_str(), kOther, kOther), 0);
    } else {
      Put(c.dir);
      ASSERT_EQ(chown(file.c_str(), c.file_owner, c.file_owner), 0);
      ASSERT_EQ(chmod(file.c_str(), c.file_mode), 0);
    }
    ASSERT_EQ(chown(dir.c_str(), c.dir_owner, c.dir_group), 0);
    ASSERT_EQ(chmod(dir.c_str(), c.dir_mode), 0);
  }
};

TEST_P(PlantedDatabase, IsPassedOverWithOneLineAndTheSearchGoesOn) {
  const Planted& c = GetParam();
  Plant();
  ::testing::internal::CaptureStderr();
  bool in_open_folder = true;
  const std::string found =
      FindDatabaseFile(root_ + "/prog/veq", {root_ + "/generated", root_ + "/data"}, &in_open_folder);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(found, Path(c.taken));
  EXPECT_EQ(in_open_folder, std::string(c.taken) == c.dir && *c.message == '\0' && c.dir_mode == 01777);
  const std::string shown = std::string(c.dir) == "/cwd" ? "./veqdevs.txt" : Path(c.dir);
  EXPECT_EQ(err, *c.message ? "veq: the database " + shown + " is passed over: " + c.message + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedDatabase, ::testing::ValuesIn(kPlanted), testing::CaseName());

// Root's file in a folder others can write, given another file's name
// between the search and the load: the file opened is checked again.
TEST_F(DatabaseSearch, FileReplacedAfterTheSearchIsCheckedAsOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "files of another user can be made only by root";
  ASSERT_EQ(chmod((root_ + "/cwd").c_str(), 01777), 0);
  Put("/cwd");
  bool in_open_folder = false;
  ASSERT_EQ(FindDatabaseFile(root_ + "/prog/veq", {}, &in_open_folder), "veqdevs.txt");
  ASSERT_TRUE(in_open_folder);
  std::ofstream("planted") << "V 1234 planted\n";
  ASSERT_EQ(chown("planted", kOther, kOther), 0);
  ASSERT_EQ(std::rename("planted", "veqdevs.txt"), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadDatabase("veqdevs.txt", OpenedDatabaseIsRoots));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "veq: the database ./veqdevs.txt is passed over: it lies in a folder other users can write, and since it "
            "was found, the name leads to a file that is not root's alone\n");
}

TEST(ProgramDirectory, CutBackToTheLastSeparator) {
  EXPECT_EQ(ProgramDirectory("/usr/local/bin/veq"), "/usr/local/bin/");
  EXPECT_EQ(ProgramDirectory("C:\\OS2\\VEQ.EXE"), "C:\\OS2\\");
  EXPECT_EQ(ProgramDirectory("veq"), "");
}

}  // namespace
}  // namespace veq
