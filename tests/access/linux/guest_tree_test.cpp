// The Linux back end on the kernel trees of real guest machines: the sysfs
// device files, the bus list and /proc/ioports that QEMU guests (i440FX and
// Q35, SeaBIOS) gave, saved in tests/access/linux/trees/ with the report the
// program wrote live in that guest. Replayed through the back end's kernel
// paths, the report must be the live one. The trees get the ACPI tables of
// guests of their kinds (tests/acpi/guests) in sys/firmware/acpi/tables:
// the routing -P shows from them, which the saved reports are older than,
// is checked against its capture's replay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/linux/linux.h"
#include "access/sizing_records.h"
#include "capture/capture.h"
#include "common/exit_codes.h"
#include "console/output.h"
#include "database/database.h"
#include "common/options.h"
#include "driver/run.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/run_state.h"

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

// The report's lines but those that begin with the prefix.
std::vector<std::string> LinesBeside(const std::string& report, std::string_view prefix) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.find(prefix) != 0) lines.push_back(line);
  return lines;
}
// The lines of the ROM sizes: a plain file cannot answer the sizing write as
// a ROM register does, so those lines are checked apart.
constexpr std::string_view kRomSizeLine = " Expansion ROM of ";
constexpr std::string_view kServiceLine = "Searching for PCI Devices using ";

std::vector<std::string> RomSizeLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);)
    if (line.find(kRomSizeLine) == 0) lines.push_back(line);
  return lines;
}

constexpr std::string_view kAcpiTitle = "PCI interrupt routing from the ACPI tables";

// The report without the section of the routing from the ACPI tables, that
// section in *section: its title, then every line up to the next title
// (the section's own lines are empty or begin with a blank).
std::string WithoutAcpiSection(const std::string& report, std::string* section) {
  std::string rest;
  std::istringstream in(report);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const std::string text = line.substr(0, line.find('\r'));
    if (inside && !text.empty() && text[0] != ' ') inside = false;
    if (text == kAcpiTitle) inside = true;
    (inside ? *section : rest) += line + "\n";
  }
  return rest;
}

// Each function's config file, as it is now.
std::vector<std::string> ConfigFiles(const fs::path& sys) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(sys / "bus/pci/devices"))
    files.push_back(entry.path().filename().string() + ":" + ReadFile(entry.path() / "config"));
  std::sort(files.begin(), files.end());
  return files;
}

bool LoadTestDatabase(const std::string&) { return LoadDatabase(VEQ_TEST_DB); }

// The report of the program's own start-up and run sequence with the
// switches, into a string.
std::string Report(const std::vector<std::string>& args, const linux_access::KernelPaths& kernel) {
  StringSink sink;
  StartConsole(nullptr);
  StartUpInputs inputs;
  inputs.args = args;
  inputs.redirected = &sink;
  inputs.load_database = LoadTestDatabase;
  inputs.kernel = kernel;
  const StartUpStatus status = StartUp(inputs);
  EXPECT_TRUE(status.GoOn()) << status.halt_message;
  if (status.GoOn()) WriteMachineReport();
  FlushReportOutput();
  StartConsole(nullptr);
  return sink.text;
}

void ExpectSameLines(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i)
    ASSERT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "line " << i + 1;
}

class GuestTree : public testing::RunStateTestWithParam<const char*> {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    // Kept first: TearDown puts it back even where the test is skipped.
    outer_records_ = sizing_records::Folder();
    if (geteuid() != 0) GTEST_SKIP() << "the live reports were made as root, with configuration space read whole";
    const fs::path saved = fs::path(VEQ_GUEST_TREES) / GetParam();
    ASSERT_TRUE(fs::is_directory(saved / "sys/bus/pci/devices")) << saved;
    live_ = ReadFile(saved / "report.txt");
    ASSERT_FALSE(live_.empty());
    // A copy, since the ROM sizing writes the config files.
    fs::copy(saved, dir_.path(), fs::copy_options::recursive);
    sys_ = fs::path(dir_.path()) / "sys";
    fs::create_directories(sys_ / "firmware/acpi/tables");
    fs::copy_file(fs::path(VEQ_ACPI_FIXTURES) / "guests" / (std::string(GetParam()) + "-seabios") / "DSDT",
                  sys_ / "firmware/acpi/tables/DSDT");
    kernel_ = {sys_.string(), dir_ / "proc", dir_ / "no-mem"};
    // The boot VGA's ROM, which the kernel knows only as its shadow, is
    // sized by the write: its record goes to a folder of the test's own.
    dir_.MakeDir("run");
    sizing_records::SetFolder(dir_ / "run/veq");
  }
  void TearDown() override {
    sizing_records::SetFolder(outer_records_);
    RunStateTest::TearDown();
  }

  testing::TempDir dir_;
  std::string outer_records_;
  fs::path sys_;
  linux_access::KernelPaths kernel_;
  std::string live_;
};

// The ROM sizes come from the kernel's resource files, as live, but for the
// boot VGA's, which the kernel knows only as its shadow: that one is sized
// by the write, which a plain file cannot answer as a ROM register does.
TEST_P(GuestTree, ReplaysTheReportTheGuestWroteLive) {
  const auto before = ConfigFiles(sys_);
  std::string section;
  const std::string report = WithoutAcpiSection(Report({"-D", "-P"}, kernel_), &section);  // as the guest ran it
  EXPECT_NE(section.find("\n ACPI tables evaluated: DSDT and no SSDT\r\n"), std::string::npos) << section;
  ExpectSameLines(LinesBeside(report, kRomSizeLine), LinesBeside(live_, kRomSizeLine));
  const auto got = RomSizeLines(report), want = RomSizeLines(live_);
  ASSERT_EQ(got.size(), want.size());
  unsigned differing = 0;
  for (std::size_t i = 0; i < got.size(); ++i) differing += got[i] != want[i];
  EXPECT_EQ(differing, 1u) << "only the shadowed boot VGA's ROM is sized by the write";
  EXPECT_EQ(ConfigFiles(sys_), before) << "every ROM register is restored after its sizing";
}

// veq-capture on the tree, through the back end's kernel paths: its snapshot
// replays as the tree's own report, but for the line naming the service,
// the routing from the ACPI tables included, which the tables saved
// beside it give.
TEST_P(GuestTree, CaptureReplaysTheTreesReport) {
  // Functions outside domain 0, which the report counts and the capture
  // must list, from the tree and not from this machine's /sys: one of them
  // in a domain of 5 hex digits, as the kernel names those behind a VMD
  // controller, which the replay must read back.
  dir_.Write("sys/bus/pci/devices/0001:00:00.0/config", std::string(256, '\0'));
  dir_.Write("sys/bus/pci/devices/10000:e0:00.0/config", std::string(256, '\0'));
  const std::string report = Report({"-D", "-P", "-B"}, kernel_);
  ASSERT_NE(report.find("2 functions lie in PCI domains other than 0000"), std::string::npos);
  const std::string capture = dir_.MakeDir("capture");
  ASSERT_EQ(capture::RunCapture({capture}, kernel_), kExitCaptured);
  EXPECT_EQ(ReadFile(fs::path(capture) / "DSDT"), ReadFile(sys_ / "firmware/acpi/tables/DSDT"));
  ASSERT_NE(ReadFile(fs::path(capture) / "snapshot.txt").find("\nveq-acpi DSDT\n"), std::string::npos);
  std::string section;
  WithoutAcpiSection(report, &section);
  ASSERT_NE(section.find("PCI interrupt pin routes"), std::string::npos) << section;
  const std::string replay = Report({"-D", "-P", "-B", "-F", capture + "/snapshot.txt"}, kernel_);
  ExpectSameLines(LinesBeside(replay, kServiceLine), LinesBeside(report, kServiceLine));
}

INSTANTIATE_TEST_SUITE_P(Machines, GuestTree, ::testing::Values("pc", "q35"),
                         [](const auto& test) { return std::string(test.param); });

}  // namespace
}  // namespace veq
