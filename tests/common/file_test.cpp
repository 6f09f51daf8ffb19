// Whole-file reads refuse what is not a plain file of a sane size, at once
// and with one message, and read the kernel's own files to their end.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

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
    // The same refusals when the file is read into memory of its own.
    FileBytes file;
    error.clear();
    EXPECT_FALSE(ReadFileBytes(c.path, c.limit, &file, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    EXPECT_EQ(file.size, 0u) << c.path;
  }
}

// A file read into memory of its own: whole, a kernel file to its end, and
// its bytes kept whatever is done to the file afterwards.
TEST(ReadFileBytes, ReadsWholeAndKeepsTheBytesAsTheyWere) {
  testing::TempDir dir;
  const std::string path = dir.Write("database", std::string(10000, 'a') + "end");
  FileBytes file;
  std::string error;
  ASSERT_TRUE(ReadFileBytes(path, 10003, &file, &error)) << error;
  EXPECT_EQ(file.bytes(), std::string(10000, 'a') + "end");
  {
    std::ofstream(path, std::ios::binary | std::ios::in) << "changed in place";
  }
  EXPECT_EQ(file.bytes().substr(0, 8), "aaaaaaaa");
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(file.bytes().size(), 10003u);
  EXPECT_EQ(file.bytes().substr(9990), "aaaaaaaaaaend");
  ASSERT_TRUE(ReadFileBytes(dir.Write("empty", ""), 10, &file, &error)) << error;
  EXPECT_TRUE(file.bytes().empty());
  ASSERT_TRUE(ReadFileBytes("/proc/self/status", 1 << 20, &file, &error)) << error;
  EXPECT_NE(file.bytes().find("Name:"), std::string_view::npos);
  EXPECT_FALSE(ReadFileBytes("/proc/self/status", 10, &file, &error));
  EXPECT_EQ(error, "larger than 10 bytes");
}

// What is refused is never opened: opening a device can act by itself (a
// serial line's modem lines, a watchdog arming, a tape rewinding). The
// kernel reports every open of a watched file; a FIFO stands for a device,
// and a regular file shows that the watch sees opens.
TEST(ReadWholeFile, RefusedFilesAreNeverOpened) {
  testing::TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string plain = dir.Write("plain", "x");
  std::string link = dir / "link-to-fifo";
  ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  auto opens = [&](const std::string& path, bool expect_read) {
    int w = inotify_add_watch(watch, path.c_str(), IN_OPEN);
    EXPECT_GE(w, 0);
    std::string data, error;
    EXPECT_EQ(ReadWholeFile(path, 1024, &data, &error), expect_read) << path << ": " << error;
    alignas(inotify_event) char events[4096];
    ssize_t n = read(watch, events, sizeof events);
    bool opened = false;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      opened = opened || (event->wd == w && (event->mask & IN_OPEN));
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    inotify_rm_watch(watch, w);
    return opened;
  };
  EXPECT_TRUE(opens(plain, true));
  EXPECT_FALSE(opens(fifo, false));
  EXPECT_FALSE(opens(link, false)) << "a symbolic link is followed to what it names, which is checked";
  EXPECT_FALSE(opens(dir.path(), false));
  close(watch);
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

// A program ended by an interrupt while it writes leaves no temporary file:
// SIGTERM, SIGINT and SIGHUP arrive in the middle of a 64 MiB write.
TEST(WriteFileReplacing, InterruptedWriteLeavesNoTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    testing::TempDir dir;
    const std::string target = dir.Write("snapshot.txt", "old");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string bytes(64 << 20, 'x');
      timer_t timer;
      sigevent when{};
      when.sigev_notify = SIGEV_SIGNAL;
      when.sigev_signo = sig;
      itimerspec soon{};
      soon.it_value.tv_nsec = 200 * 1000;
      if (timer_create(CLOCK_MONOTONIC, &when, &timer) != 0 || timer_settime(timer, 0, &soon, nullptr) != 0) _exit(2);
      std::string error;
      WriteFileReplacing(target, bytes, &error);
      _exit(3);  // the signal came too late
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"snapshot.txt"}) << "signal " << sig;
    std::string data, error;
    ASSERT_TRUE(ReadWholeFile(target, 1 << 30, &data, &error));
    EXPECT_EQ(data, "old");
  }
}

}  // namespace
}  // namespace veq
