// A folder of the test's own under the temporary directory, removed with
// everything in it when the test ends, whether it passed or failed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace veq::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veq-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "cannot make a temporary folder";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Makes a folder (and its parents) inside this one; returns its path.
  std::string MakeDir(const std::string& name) const {
    std::filesystem::create_directories(*this / name);
    return *this / name;
  }
  // Writes a file inside the folder (its folders made as needed); returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string file = *this / name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace veq::testing
