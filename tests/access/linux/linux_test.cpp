// The Linux back end against a kernel tree of the test's own: sysfs device
// directories with config files, /proc/ioports, /sys/class/pci_bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "access/access_path.h"
#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/config_write.h"
#include "access/linux/linux.h"
#include "access/rom_sizing.h"
#include "access/sizing_records.h"
#include "console/output.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "driver/run.h"
#include "report/resources.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/run_state.h"

namespace veq {
namespace {

class LinuxBackEnd : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    root_ = dir_.path();
    Make("/sys/bus/pci/devices");
    Make("/sys/class/pci_bus/0000:00");
    Make("/sys/class/pci_bus/0000:03");
    Make("/sys/class/pci_bus/0001:07");
    Make("/proc");
    Write("/proc/ioports", "0000-0cf7 : PCI Bus 0000:00\n0cf8-0cff : PCI conf1\n");
    Device("0000:00:00.0", std::string(256, '\0'), "");
    std::string nic(64, '\0');  // an ordinary user reads the standard header only
    nic[0] = '\xec', nic[1] = '\x10', nic[0x3C] = 11;
    Device("0000:00:03.0", nic,
           "0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n"
           "0x00000000fea00000 0x00000000fea3ffff 0x0000000000046200\n");
    Device("0001:07:00.0", std::string(256, '\0'), "");
    // The boot VGA: the kernel lists only its ROM's shadow at C0000h.
    std::string vga(64, '\0');
    vga[0] = '\x34', vga[1] = '\x12', vga[0x32] = '\xBF', vga[0x33] = '\xFE';  // ROM register FEBF0000h
    Device("0000:00:02.0", vga,
           "0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n"
           "0x00000000000c0000 0x00000000000dffff 0x0000000000000212\n");
    // A network card whose ROM register decodes none.
    Device("0000:00:06.0", nic, kNoRom);
    kernel_ = {root_ + "/sys", root_ + "/proc", root_ + "/nonexistent-mem"};
    testing::UseKernel(kernel_);
    Make("/run");
    if (outer_records_.empty()) outer_records_ = sizing_records::Folder();
    sizing_records::SetFolder(root_ + "/run/veq");
    SetAccessPath(AccessPath::kService);
    OpenOemHelper();
  }
  void TearDown() override {
    CloseOemHelper();
    sizing_records::SetFolder(outer_records_);  // the test process's own, for the tests after
    RunStateTest::TearDown();
  }
  static constexpr const char* kNoRom =
      "0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n"
      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
  std::string Config(const std::string& name) const { return root_ + "/sys/bus/pci/devices/" + name + "/config"; }
  std::uint32_t RomRegister(const std::string& name, unsigned reg = 0x30) const {
    std::uint8_t b[4] = {};
    int fd = ::open(Config(name).c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b, 4, reg), 4);
    ::close(fd);
    return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
  }
  bool PutRomRegister(const std::string& name, std::uint32_t v) const {
    std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    int fd = ::open(Config(name).c_str(), O_WRONLY);
    bool ok = fd >= 0 && pwrite(fd, b, 4, 0x30) == 4;
    ::close(fd);
    return ok;
  }
  void Make(const std::string& dir) { dir_.MakeDir(dir.substr(1)); }
  void Write(const std::string& file, const std::string& text) { dir_.Write(file.substr(1), text); }
  void Device(const std::string& name, const std::string& config, const std::string& resource) {
    Make("/sys/bus/pci/devices/" + name);
    Write("/sys/bus/pci/devices/" + name + "/config", config);
    if (!resource.empty()) Write("/sys/bus/pci/devices/" + name + "/resource", resource);
  }
  testing::TempDir dir_;
  std::string root_;
  linux_access::KernelPaths kernel_;
  std::string outer_records_;
};

TEST_F(LinuxBackEnd, PciFactsFromTheKernel) {
  EXPECT_TRUE(QueryPciBios());
  EXPECT_EQ(PciMechanisms, 0x01);
  EXPECT_EQ(PciLastBus, 3) << "the highest bus of domain 0";
  EXPECT_FALSE(PciBiosVersionKnown);
  EXPECT_EQ(ActiveBackEnd().other_domain_functions(ActiveState()), 1u);
}

TEST_F(LinuxBackEnd, ReadsBytesAndAllOnesForAbsentFunctions) {
  SelectFunction(3, 0, 0);
  EXPECT_EQ(ReadConfigWord(0), 0x10EC);
  EXPECT_EQ(ReadConfigByte(0x3C), 11);
  SelectFunction(4, 0, 0);
  EXPECT_EQ(ReadConfigWord(0), 0xFFFF);
}

TEST_F(LinuxBackEnd, WithheldBytesAreUnreadableAndNoticed) {
  SelectFunction(3, 0, 0);
  EXPECT_TRUE(ConfigReadable(0x3F));
  EXPECT_FALSE(ConfigReadable(0x40));
  const char* notice = ReadLimitNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_NE(std::string(notice).find("first 64 bytes"), std::string::npos);
  // The ports reach every byte: nothing is withheld along them.
  SetAccessPath(AccessPath::kPorts);
  EXPECT_TRUE(ConfigReadable(0xFF));
  EXPECT_EQ(ReadLimitNotice(), nullptr) << "the BIOS segment was not refused either";
  SetAccessPath(AccessPath::kService);
}

// Through the kernel's file the header comes in one read and is kept until
// the cache is emptied; a register past it is read as its own dword, never
// with its neighbours.
TEST_F(LinuxBackEnd, HeaderInOneReadDwordsPastItReadAlone) {
  std::string config(256, '\0');
  config[0] = '\x86', config[0x40] = 1, config[0x44] = 2;
  Device("0000:00:07.0", config, "");
  testing::UseKernel(kernel_);  // a kernel that lists it
  SelectFunction(7, 0, 0);
  EXPECT_EQ(ReadConfigByte(0), 0x86);
  EXPECT_EQ(ReadConfigByte(0x40), 1);
  config[0x3C] = 9, config[0x41] = 5, config[0x44] = 7;
  Write("/sys/bus/pci/devices/0000:00:07.0/config", config);
  EXPECT_EQ(ReadConfigByte(0x3C), 0) << "the header was fetched whole at the first read";
  EXPECT_EQ(ReadConfigByte(0x41), 0) << "the dword at 40h was fetched whole";
  EXPECT_EQ(ReadConfigByte(0x44), 7) << "the dword at 44h was not fetched with 40h";
  InvalidateConfigCache();
  EXPECT_EQ(ReadConfigByte(0x3C), 9) << "an emptied cache reads the device again";
  EXPECT_EQ(ReadConfigByte(0x41), 5);
}

// Reads never leave a config file open for writing; the one write opens it
// for itself and closes it.
TEST_F(LinuxBackEnd, ConfigFilesAreOpenForReadingOnly) {
  auto writable_config_descriptors = [&] {
    int found = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (ec || target.find(root_) != 0 || target.find("/config") == std::string::npos) continue;
      std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
      std::string key, flags;
      while (info >> key >> flags)
        if (key == "flags:" && (std::stoul(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY) ++found;
    }
    return found;
  };
  SelectFunction(0, 0, 0);
  ReadConfigDword(0x30);
  EXPECT_EQ(writable_config_descriptors(), 0);
  EXPECT_TRUE(WriteConfigDword(0, 0, 0, 0x30, 0x1234, 0x5678));
  EXPECT_EQ(writable_config_descriptors(), 0);
  EXPECT_EQ(ReadConfigDword(0x30), 0x12345678u) << "the write dropped the bytes read before";
}

// The seventh line of the resource file is the ROM's: its size where it is
// the register's own, none where all zeros; a shadow or a copy elsewhere,
// a missing or garbled file, give no size.
TEST_F(LinuxBackEnd, KnownRomSizeFromTheResourceFile) {
  const std::string six = "0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n0x0 0x0 0x0\n";
  const struct {
    const char* name;
    std::string resource;  // empty: no file
    bool known;
    std::uint32_t bytes;
  } cases[] = {
      {"own 256K", six + "0x00000000fea00000 0x00000000fea3ffff 0x0000000000046200\n", true, 256u << 10},
      {"own 64K, unassigned", six + "0x0000000000000000 0x000000000000ffff 0x0000000000046200\n", true, 64u << 10},
      {"none", six + "0x0000000000000000 0x0000000000000000 0x0000000000000000\n", true, 0},
      {"shadow", six + "0x00000000000c0000 0x00000000000dffff 0x0000000000000212\n", false, 0},
      {"copy", six + "0x00000000000c0000 0x00000000000dffff 0x0000000000000204\n", false, 0},
      {"no ROM line", six, false, 0},
      {"garbled", six + "0xfea00000 junk\n", false, 0},
      {"no file", "", false, 0},
  };
  for (const auto& c : cases) {
    const std::string file = root_ + "/sys/bus/pci/devices/0000:00:03.0/resource";
    std::filesystem::remove(file);
    if (!c.resource.empty()) Write("/sys/bus/pci/devices/0000:00:03.0/resource", c.resource);
    std::uint32_t bytes = 12345;
    EXPECT_EQ(ActiveBackEnd().known_rom_size(ActiveState(), 3, 0, 0, &bytes), c.known) << c.name;
    if (c.known) {
      EXPECT_EQ(bytes, c.bytes) << c.name;
    }
  }
}

// Watches config files for writes: inotify's IN_MODIFY, and IN_CLOSE_WRITE
// for a file opened for writing, written to or not.
class WriteWatch {
 public:
  explicit WriteWatch(const std::vector<std::string>& files) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const auto& f : files) EXPECT_GE(inotify_add_watch(fd_, f.c_str(), IN_MODIFY | IN_CLOSE_WRITE), 0) << f;
  }
  ~WriteWatch() { ::close(fd_); }
  // How many write events came since the watch began.
  int Writes() {
    int n = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + got; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        ++n;
    return n;
  }

 private:
  int fd_;
};

// Through the kernel, a ROM the kernel lists as the register's own has the
// kernel's size and one listed as none has no ROM, for root and an ordinary
// user alike: no config file is written, no record made.
TEST_F(LinuxBackEnd, RomSizesFromTheKernelWithoutAWrite) {
  WriteWatch watch({Config("0000:00:03.0"), Config("0000:00:06.0")});
  const struct {
    unsigned device;
    std::uint32_t answer;
  } cases[] = {{3, 0xFFFC0000u}, {6, 0}};
  for (const auto& c : cases) {
    SelectFunction(c.device, 0, 0);
    const RomSizingResult r = SizeRomRegister(c.device, 0, 0, 0x30);
    EXPECT_TRUE(r.answered) << c.device;
    EXPECT_EQ(r.answer, c.answer) << c.device;
    EXPECT_FALSE(r.written) << c.device;
  }
  EXPECT_EQ(watch.Writes(), 0);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/run/veq")) << "no record folder where nothing is written";
}

// The boot VGA's ROM, which the kernel knows only as its shadow, is sized
// by the write (here a plain file answers with what was written), recorded
// meanwhile, and left with its own value; the record is gone afterwards.
TEST_F(LinuxBackEnd, ShadowedRomIsSizedByTheWrite) {
  WriteWatch watch({Config("0000:00:02.0")});
  ASSERT_TRUE(ActiveBackEnd().config_writable(ActiveState(), 2, 0, 0)) << "the test's own files";
  const RomSizingResult r = SizeRomRegister(2, 0, 0, 0x30);
  EXPECT_TRUE(r.written);
  EXPECT_TRUE(r.answered);
  EXPECT_EQ(r.answer, 0xFFFFFFFEu) << "a plain file keeps what was written";
  EXPECT_EQ(r.kept, 0xFEBF0000u);
  EXPECT_EQ(RomRegister("0000:00:02.0"), 0xFEBF0000u);
  EXPECT_GT(watch.Writes(), 0);
  struct stat st {};
  ASSERT_EQ(stat((root_ + "/run/veq").c_str(), &st), 0) << "the record folder is made for the write";
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/run/veq")) << "the record is removed after the restore";
  EXPECT_TRUE(RomSizingEvents().empty());
}

// Another process (a second veq) holds the VGA for its own ROM sizing, with
// its sizing value in the register, when this one reads the header: the
// sizing here waits for the function and keeps the value the register holds
// once the other process has restored it.
TEST_F(LinuxBackEnd, RomSizingTakesTurnsWithAnotherProcess) {
  const std::string config = Config("0000:00:02.0");
  ASSERT_TRUE(PutRomRegister("0000:00:02.0", 0xFEBF0000));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int fd = ::open(config.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || !PutRomRegister("0000:00:02.0", 0xFFFF0000)) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    _exit(PutRomRegister("0000:00:02.0", 0xFEBF0000) ? 0 : 1);  // its restore; the lock goes with the process
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  ScanDevice = 2, ScanFunction = 0, ScanBus = 0;
  SelectFunction(2, 0, 0);
  EXPECT_EQ(ReadConfigDword(0x30), 0xFFFF0000u) << "the other process's sizing value, read before";
  const auto rom = SizeExpansionRom();
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rom.kept, 0xFEBF0000u);
  EXPECT_EQ(RomRegister("0000:00:02.0"), 0xFEBF0000u);
  ::close(ready[0]), ::close(ready[1]);
}

// A process that holds the function for longer than the wait (stopped
// inside its sizing) is not waited for: the ROM is left unsized and nothing
// is written.
TEST_F(LinuxBackEnd, WaitForAnotherProcessIsBounded) {
  SetSizingWait(200);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(Config("0000:00:02.0").c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  WriteWatch watch({Config("0000:00:02.0")});
  const RomSizingResult r = SizeRomRegister(2, 0, 0, 0x30);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(r.unsized, RomUnsized::kHeldElsewhere);
  EXPECT_FALSE(r.answered);
  EXPECT_FALSE(r.written);
  EXPECT_EQ(watch.Writes(), 0);
  // The holder gone, its lock went with it: the function is taken again.
  EXPECT_EQ(ActiveBackEnd().hold_function(ActiveState(), 2, 0, 0, 0), HoldOutcome::kTaken);
  ActiveBackEnd().release_function(ActiveState());
  ::close(ready[0]), ::close(ready[1]);
}

// A run killed inside its sizing left the sizing value in the register and
// its record: the next run that sizes the function puts the value back
// first, and says so.
TEST_F(LinuxBackEnd, ValueLeftByAKilledRunIsPutBack) {
  ASSERT_TRUE(PutRomRegister("0000:00:02.0", 0xFFFF0000));
  ForgetRomSizingEvents();
  pid_t killed = fork();
  ASSERT_GE(killed, 0);
  if (killed == 0) {  // what the killed run left: its record
    std::string why;
    _exit(sizing_records::OpenFolder(true, &why) &&
                  sizing_records::WriteRecord("0000:00:02.0", "function 0000:00:02.0 register 30h kept FEBF0000h\n",
                                              &why)
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(killed, &status, 0), killed);
  ASSERT_EQ(status, 0);
  const RomSizingResult r = SizeRomRegister(2, 0, 0, 0x30);
  EXPECT_EQ(r.kept, 0xFEBF0000u) << "the value put back is the one kept";
  EXPECT_EQ(RomRegister("0000:00:02.0"), 0xFEBF0000u);
  ASSERT_EQ(RomSizingEvents().size(), 1u);
  EXPECT_EQ(RomSizingEvents()[0].kind, RomSizingEvent::Kind::kPutBack);
  EXPECT_EQ(RomSizingEvents()[0].value, 0xFFFF0000u);
  EXPECT_TRUE(std::filesystem::is_empty(root_ + "/run/veq"));
  ForgetRomSizingEvents();
}

TEST_F(LinuxBackEnd, MissingMemoryDeviceLeavesTheImageZero) {
  std::fill(BiosImage.begin(), BiosImage.end(), 0x55);
  LoadBiosImage();
  EXPECT_TRUE(std::all_of(BiosImage.begin(), BiosImage.end(), [](auto b) { return b == 0; }));
}

// A function the kernel does not list has no file to write through: the
// write is refused, and the function cannot be taken for sizing.
TEST_F(LinuxBackEnd, UnlistedFunctionIsNeitherWrittenNorHeld) {
  EXPECT_FALSE(BackEndWriteConfigDword(0x18, 2, 0, 0x30, 0xFFFFFFFE));
  EXPECT_EQ(ActiveBackEnd().hold_function(ActiveState(), 0x18, 2, 0, 0), HoldOutcome::kNoWay);
  EXPECT_EQ(ActiveBackEnd().hold_function(ActiveState(), 3, 0, 0, 0), HoldOutcome::kTaken);
  ActiveBackEnd().release_function(ActiveState());
}

// What the kernel tells of its use of the ports, for the choice of the
// access path: whether it has claimed them for PCI, on how many processors.
TEST_F(LinuxBackEnd, PortFactsFromTheKernel) {
  if (!ActiveBackEnd().ports_shared) GTEST_SKIP() << "no configuration ports on this processor";
  const struct {
    const char* ioports;
    const char* online;
    bool claimed;
    unsigned processors;
  } cases[] = {
      {"0cf8-0cff : PCI conf1\n", "0-3\n", true, 4},
      {"0cf8-0cff : PCI conf1\n", "0,2-3\n", true, 3},
      {"0cf8-0cff : PCI conf1\n", "0\n", true, 1},
      {"0cf8-0cff : some other device\n", "0\n", false, 1},
  };
  for (const auto& c : cases) {
    Write("/proc/ioports", std::string("0000-0cf7 : PCI Bus 0000:00\n") + c.ioports);
    Write("/sys/devices/system/cpu/online", c.online);
    testing::UseKernel(kernel_);  // a run of its own: the kernel's files are read once a run
    const PortFacts facts = ActiveBackEnd().port_facts(ActiveState());
    EXPECT_EQ(facts.claimed_for_pci, c.claimed) << c.ioports;
    EXPECT_EQ(facts.online_processors, c.processors) << c.online;
  }
}

// -H refused by the start-up, which halts with exit code 4 and says why:
// beside a kernel that drives the ports on several processors, where the
// consent is not the exact "1"; where the kernel has not claimed the
// ports, in installer mode too (no mechanism rule sends it through the
// kernel there) and whatever the consent.
TEST_F(LinuxBackEnd, StartUpRefusesPortsTheRulesDoNotAllow) {
  if (!ActiveBackEnd().ports_shared) GTEST_SKIP() << "no configuration ports on this processor";
  const struct {
    const char* ioports;
    const char* online;
    const char* consent;
    std::vector<std::string> args;
    const char* refusal;
  } cases[] = {
      {"0cf8-0cff : PCI conf1\n", "0-3\n", nullptr, {"-H"}, "4 processors are online"},
      {"0cf8-0cff : PCI conf1\n", "0,2-3\n", "yes", {"-H"}, "3 processors are online"},
      {"0cf8-0cff : some other device\n", "0\n", "1", {"-H", "-I"}, "\"PCI conf1\" is not in /proc/ioports"},
  };
  for (const auto& c : cases) {
    Write("/proc/ioports", std::string("0000-0cf7 : PCI Bus 0000:00\n") + c.ioports);
    Write("/sys/devices/system/cpu/online", c.online);
    if (c.consent != nullptr)
      setenv(kSharedPortsConsent, c.consent, 1);
    else
      unsetenv(kSharedPortsConsent);
    StartConsole(nullptr);
    StartUpInputs inputs;
    inputs.args = c.args;
    inputs.load_database = [](const std::string&) { return true; };
    inputs.kernel = kernel_;
    const StartUpStatus status = StartUp(inputs);
    EXPECT_EQ(status.end, StartUpEnd::kNoPorts) << c.refusal;
    EXPECT_EQ(status.exit_code, 4);
    EXPECT_NE(status.halt_message.find(c.refusal), std::string::npos) << status.halt_message;
  }
  unsetenv(kSharedPortsConsent);
  ResetOptions();
}

class LinuxBackEndWithoutPci : public testing::RunStateTest {};

// No sysfs at all, or a kernel that knows no PCI bus (an ISA machine: the
// device folder empty, no bus listed, no configuration mechanism).
TEST_F(LinuxBackEndWithoutPci, QueryFails) {
  testing::TempDir isa;
  isa.MakeDir("sys/bus/pci/devices");
  isa.MakeDir("sys/class/pci_bus");
  isa.Write("proc/ioports", "0000-001f : dma1\n03f8-03ff : serial\n");
  for (const std::string& root : {std::string("/nonexistent"), isa.path()}) {
    testing::UseKernel({root + "/sys", root + "/proc", root + "/mem"});
    EXPECT_FALSE(QueryPciBios()) << root;
  }
}

}  // namespace
}  // namespace veq
