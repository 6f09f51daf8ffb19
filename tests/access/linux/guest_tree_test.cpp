// The Linux back end on the kernel trees of real guest machines: the sysfs
// device files, the bus list and /proc/ioports that QEMU guests (i440FX and
// Q35, SeaBIOS) gave, saved in tests/access/linux/trees/ with the report the
// program wrote live in that guest. Replayed through the back end's kernel
// paths, the report must be the live one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/linux/linux.h"
#include "common/error_flag.h"
#include "console/output.h"
#include "database/database.h"
#include "driver/options.h"
#include "driver/run.h"
#include "support/temp_dir.h"

namespace veq {
namespace {

namespace fs = std::filesystem;

class StringSink final : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The report's lines but those of the ROM sizes: a plain file cannot answer
// the sizing write as a ROM register does, so those lines are checked apart.
std::vector<std::string> LinesBesideRomSizes(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.find(" Expansion ROM of ") != 0) lines.push_back(line);
  return lines;
}

// Each function's config file, as it is now.
std::vector<std::string> ConfigFiles(const fs::path& sys) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(sys / "bus/pci/devices"))
    files.push_back(entry.path().filename().string() + ":" + ReadFile(entry.path() / "config"));
  std::sort(files.begin(), files.end());
  return files;
}

class GuestTree : public ::testing::TestWithParam<const char*> {};

TEST_P(GuestTree, ReplaysTheReportTheGuestWroteLive) {
  if (geteuid() != 0) GTEST_SKIP() << "the live reports were made as root, with configuration space read whole";
  const fs::path saved = fs::path(VEQ_GUEST_TREES) / GetParam();
  ASSERT_TRUE(fs::is_directory(saved / "sys/bus/pci/devices")) << saved;
  const std::string live = ReadFile(saved / "report.txt");
  ASSERT_FALSE(live.empty());

  // A copy, since the ROM sizing writes the config files.
  testing::TempDir dir;
  fs::copy(saved, dir.path(), fs::copy_options::recursive);
  const fs::path sys = fs::path(dir.path()) / "sys";
  const auto before = ConfigFiles(sys);

  ResetOptions();
  ShowHexDump = true;  // the guest ran veq -D -P
  ShowSlotRouting = true;
  ASSERT_TRUE(LoadDatabase(VEQ_TEST_DB));
  RewindDatabase();
  linux_access::SetKernelPaths(sys.string(), dir / "proc", dir / "no-mem");
  ASSERT_TRUE(SetBackEnd(linux_access::LinuxBackEnd()));
  OpenOemHelper();
  LoadBiosImage();
  ErrorFlag = true;
  QueryPciBios();
  ASSERT_FALSE(ErrorFlag);
  StringSink sink;
  StartConsole(nullptr);
  RedirectReportOutput(&sink);
  WriteMachineReport();
  FlushReportOutput();
  CloseOemHelper();
  linux_access::SetKernelPaths("/sys", "/proc", "/dev/mem");

  const auto got = LinesBesideRomSizes(sink.text), want = LinesBesideRomSizes(live);
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    ASSERT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "line " << i + 1;
  EXPECT_EQ(ConfigFiles(sys), before) << "every ROM register is restored after its sizing";
}

INSTANTIATE_TEST_SUITE_P(Machines, GuestTree, ::testing::Values("pc", "q35"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace veq
