// Whole-file reads refuse what is not a plain file of a sane size, at once
// and with one message, and read the kernel's own files to their end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/file.h"
#include "support/temp_dir.h"

namespace veq {
namespace {

TEST(ReadWholeFile, RefusesWhatIsNotAPlainFileOfASaneSize) {
  testing::TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::size_t limit;
    const char* error;
  };
  const Case cases[] = {
      {dir.path(), 1024, "a directory, not a file"},
      {fifo, 1024, "not a regular file"},  // and never blocks in open()
      {"/dev/zero", 1024, "not a regular file"},
      {dir.Write("big", std::string(2000, 'x')), 1999, "larger than 1999 bytes"},
      {dir / "missing", 1024, "No such file or directory"},
      {std::string("bios\0.bin", 9), 1024, "a file name cannot hold a NUL byte"},
      {"/proc/self/mem", 1 << 20, "Input/output error"},
  };
  for (const auto& c : cases) {
    std::string data = "old", error;
    EXPECT_FALSE(ReadWholeFile(c.path, c.limit, &data, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_TRUE(data.empty()) << c.path;
  }
}

TEST(ReadWholeFile, ReadsFilesWholeAndKernelFilesToTheirEnd) {
  testing::TempDir dir;
  std::string data, error;
  ASSERT_TRUE(ReadWholeFile(dir.Write("exact", std::string(2000, 'y')), 2000, &data, &error)) << error;
  EXPECT_EQ(data, std::string(2000, 'y'));
  ASSERT_TRUE(ReadWholeFile(dir.Write("empty", ""), 10, &data, &error)) << error;
  EXPECT_TRUE(data.empty());
  // A kernel file reports a size of 0 and holds text all the same.
  ASSERT_TRUE(ReadWholeFile("/proc/self/status", 1 << 20, &data, &error)) << error;
  EXPECT_NE(data.find("Name:"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile("/proc/self/status", 10, &data, &error));
  EXPECT_EQ(error, "larger than 10 bytes");
}

}  // namespace
}  // namespace veq
