#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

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

TEST(ProgramDirectory, CutBackToTheLastSeparator) {
  EXPECT_EQ(ProgramDirectory("/usr/local/bin/veq"), "/usr/local/bin/");
  EXPECT_EQ(ProgramDirectory("C:\\OS2\\VEQ.EXE"), "C:\\OS2\\");
  EXPECT_EQ(ProgramDirectory("veq"), "");
}

}  // namespace
}  // namespace veq
