// The Linux back end against a kernel tree of the test's own: sysfs device
// directories with config files, /proc/ioports, /sys/class/pci_bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/linux/linux.h"
#include "common/error_flag.h"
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
  const char* notice = ActiveBackEnd().read_limit_notice();
  ASSERT_NE(notice, nullptr);
  EXPECT_NE(std::string(notice).find("first 64 bytes"), std::string::npos);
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

TEST(LinuxBackEndWithoutPci, QueryFails) {
  linux_access::SetKernelPaths("/nonexistent-sys", "/nonexistent-proc", "/nonexistent-mem");
  SetBackEnd(linux_access::LinuxBackEnd());
  ErrorFlag = true;
  QueryPciBios();
  EXPECT_TRUE(ErrorFlag);
  linux_access::SetKernelPaths("/sys", "/proc", "/dev/mem");
}

}  // namespace
}  // namespace veq
