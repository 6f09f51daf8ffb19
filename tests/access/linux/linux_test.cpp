// The Linux back end against a kernel tree of the test's own: sysfs device
// directories with config files, /proc/ioports, /sys/class/pci_bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <string>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/linux/linux.h"
#include "common/error_flag.h"
#include "driver/options.h"
#include "report/resources.h"
#include "support/temp_dir.h"

namespace veq {
namespace {

class LinuxBackEnd : public ::testing::Test {
 protected:
  void SetUp() override {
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
    linux_access::SetKernelPaths(root_ + "/sys", root_ + "/proc", root_ + "/nonexistent-mem");
    SetBackEnd(linux_access::LinuxBackEnd());
    UseBios = true;
    OpenOemHelper();
  }
  void TearDown() override {
    CloseOemHelper();
    linux_access::SetKernelPaths("/sys", "/proc", "/dev/mem");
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
};

TEST_F(LinuxBackEnd, PciFactsFromTheKernel) {
  ErrorFlag = true;
  QueryPciBios();
  EXPECT_FALSE(ErrorFlag);
  EXPECT_EQ(PciMechanisms, 0x01);
  EXPECT_EQ(PciLastBus, 3) << "the highest bus of domain 0";
  EXPECT_FALSE(PciBiosVersionKnown);
  EXPECT_EQ(ActiveBackEnd().other_domain_functions(), 1u);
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
  UseBios = false;
  EXPECT_TRUE(ConfigReadable(0xFF));
  EXPECT_EQ(ReadLimitNotice(), nullptr) << "the BIOS segment was not refused either";
  UseBios = true;
}

// The header comes in one read and is kept until the cache is emptied; a
// register past it is fetched as its own dword, never with its neighbours.
TEST_F(LinuxBackEnd, HeaderKeptUntilTheCacheIsEmptiedDwordsPastItFetchedAlone) {
  std::string config(256, '\0');
  config[0] = '\x86', config[0x40] = 1, config[0x44] = 2;
  Device("0000:00:07.0", config, "");
  linux_access::SetKernelPaths(root_ + "/sys", root_ + "/proc", root_ + "/nonexistent-mem");  // the kernel lists it now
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
  UseBios = true;
  ErrorFlag = true;
  WriteConfigDword(0, 0, 0, 0x30, 0x1234, 0x5678);
  EXPECT_FALSE(ErrorFlag);
  EXPECT_EQ(writable_config_descriptors(), 0);
  InvalidateConfigCache();
  EXPECT_EQ(ReadConfigDword(0x30), 0x12345678u);
}

TEST_F(LinuxBackEnd, KnownRomSizeFromTheResourceFile) {
  std::uint32_t bytes = 0;
  EXPECT_TRUE(ActiveBackEnd().known_rom_size(3, 0, 0, &bytes));
  EXPECT_EQ(bytes, 256u * 1024);
  EXPECT_FALSE(ActiveBackEnd().known_rom_size(0, 0, 0, &bytes)) << "no resource file";
}

TEST_F(LinuxBackEnd, MissingMemoryDeviceLeavesTheImageZero) {
  BiosImage.fill(0x55);
  LoadBiosImage();
  EXPECT_TRUE(std::all_of(BiosImage.begin(), BiosImage.end(), [](auto b) { return b == 0; }));
}

// Another process (a second veq) holds 00:03.0 for its own ROM sizing, with
// its sizing value in the register, when this one reads the header: the
// sizing here waits for the function and keeps the value the register holds
// once the other process has restored it.
TEST_F(LinuxBackEnd, RomSizingTakesTurnsWithAnotherProcess) {
  const std::string config = root_ + "/sys/bus/pci/devices/0000:00:03.0/config";
  auto rom_register = [&] {
    std::uint8_t b[4] = {};
    int fd = ::open(config.c_str(), O_RDONLY);
    EXPECT_EQ(pread(fd, b, 4, 0x30), 4);
    ::close(fd);
    return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
  };
  auto put_rom_register = [&](std::uint32_t v) {
    std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    int fd = ::open(config.c_str(), O_WRONLY);
    bool ok = fd >= 0 && pwrite(fd, b, 4, 0x30) == 4;
    ::close(fd);
    return ok;
  };
  ASSERT_TRUE(put_rom_register(0xFEA40000));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int fd = ::open(config.c_str(), O_RDONLY);
    if (fd < 0 || flock(fd, LOCK_EX) != 0 || !put_rom_register(0xFFFC0000)) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    _exit(put_rom_register(0xFEA40000) ? 0 : 1);  // its restore; the lock goes with the process
  }
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  ScanDevice = 3, ScanFunction = 0, ScanBus = 0;
  SelectFunction(3, 0, 0);
  EXPECT_EQ(ReadConfigDword(0x30), 0xFFFC0000u) << "the other process's sizing value, read before";
  const auto rom = SizeExpansionRom();
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rom.kept, 0xFEA40000u);
  EXPECT_EQ(rom_register(), 0xFEA40000u);
  ::close(ready[0]), ::close(ready[1]);
}

// A function the kernel does not list has no file to write through: the
// write is refused, and the function cannot be held for sizing.
TEST_F(LinuxBackEnd, UnlistedFunctionIsNeitherWrittenNorHeld) {
  EXPECT_FALSE(ActiveBackEnd().write_config_dword(0x18, 2, 0, 0x30, 0xFFFFFFFE));
  EXPECT_FALSE(ActiveBackEnd().hold_function(0x18, 2, 0));
  EXPECT_TRUE(ActiveBackEnd().hold_function(3, 0, 0));
  ActiveBackEnd().release_function();
}

// -H beside a kernel that drives the ports on several processors needs the
// user's consent; on one processor the ports are asked for as before.
TEST_F(LinuxBackEnd, PortsBesideTheKernelOnSeveralProcessorsNeedConsent) {
  struct Case {
    const char* online;
    const char* consent;  // VEQ_SHARED_PORTS, or null
    const char* refusal;  // what the refusal names, or null: not refused for the processors
  } cases[] = {
      {"0-3\n", nullptr, "4 processors are online"},
      {"0,2-3\n", "yes", "3 processors are online"},
      {"0\n", nullptr, nullptr},
      {"0-3\n", "1", nullptr},
  };
  for (const auto& c : cases) {
    Write("/sys/devices/system/cpu/online", c.online);
    if (c.consent != nullptr)
      setenv("VEQ_SHARED_PORTS", c.consent, 1);
    else
      unsetenv("VEQ_SHARED_PORTS");
    std::string why;
    const bool opened = ActiveBackEnd().open_ports(&why);
    if (c.refusal != nullptr) {
      EXPECT_FALSE(opened) << c.online;
      EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
      EXPECT_NE(why.find("VEQ_SHARED_PORTS=1 allows -H anyway"), std::string::npos) << why;
    } else {
      EXPECT_EQ(why.find("processors are online"), std::string::npos) << c.online << ": " << why;
    }
  }
  unsetenv("VEQ_SHARED_PORTS");
  // A kernel that does not use the ports for PCI shares nothing.
  Write("/proc/ioports", "0000-0cf7 : PCI Bus 0000:00\n");
  Write("/sys/devices/system/cpu/online", "0-3\n");
  std::string why;
  ActiveBackEnd().open_ports(&why);
  EXPECT_EQ(why.find("processors are online"), std::string::npos) << why;
}

// No sysfs at all, or a kernel that knows no PCI bus (an ISA machine: the
// device folder empty, no bus listed, no configuration mechanism).
TEST(LinuxBackEndWithoutPci, QueryFails) {
  testing::TempDir isa;
  isa.MakeDir("sys/bus/pci/devices");
  isa.MakeDir("sys/class/pci_bus");
  isa.Write("proc/ioports", "0000-001f : dma1\n03f8-03ff : serial\n");
  for (const std::string& root : {std::string("/nonexistent"), isa.path()}) {
    linux_access::SetKernelPaths(root + "/sys", root + "/proc", root + "/mem");
    SetBackEnd(linux_access::LinuxBackEnd());
    ErrorFlag = true;
    QueryPciBios();
    EXPECT_TRUE(ErrorFlag) << root;
  }
  linux_access::SetKernelPaths("/sys", "/proc", "/dev/mem");
}

}  // namespace
}  // namespace veq
