// veq-capture on a kernel tree of the test's own with a first MiB holding a
// PCI BIOS: the snapshot calls the PCI BIOS again over its saved segment
// only where that segment alone answers as the machine did; a BIOS hooked
// in from elsewhere (an option ROM's INT 1Ah handler) is saved as its facts.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/linux/linux.h"
#include "capture/capture.h"
#include "support/temp_dir.h"

namespace veq {
namespace {

using Code = std::vector<std::uint8_t>;

// PCI BIOS Present answered with the version in BX and the last bus in CL;
// every other function unsupported (AH 81h, carry set).
Code PresentHandler(std::uint16_t version, std::uint8_t last_bus) {
  return {0x3D, 0x01, 0xB1,                    // cmp ax, 0B101h
          0x75, 0x12,                          // jne unsupported
          0x66, 0xBA, 0x50, 0x43, 0x49, 0x20,  // mov edx, "PCI "
          0xBB, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(version >> 8),  // mov bx, version
          0xB1, last_bus,                      // mov cl, last bus
          0xB8, 0x01, 0x00,                    // mov ax, 0001h
          0xF8, 0xCA, 0x02, 0x00,              // clc; retf 2
          0xB4, 0x81, 0xF9, 0xCA, 0x02, 0x00};  // unsupported: mov ah, 81h; stc; retf 2
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CapturedPciBios : public ::testing::TestWithParam<bool> {};

TEST_P(CapturedPciBios, CalledAgainOnlyWhereTheSegmentAloneAnswers) {
  const bool hooked = GetParam();
  testing::TempDir dir;
  std::string host(256, '\0');
  host[0] = '\x86', host[1] = '\x80', host[2] = '\x37', host[3] = '\x12', host[0x0B] = 6;
  dir.Write("sys/bus/pci/devices/0000:00:00.0/config", host);
  dir.MakeDir("sys/class/pci_bus/0000:00");
  dir.Write("proc/ioports", "0cf8-0cff : PCI conf1\n");
  // The machine's first MiB: SeaBIOS's entry F000:FE6E answers 2.10 with one
  // bus; with the hook, INT 1Ah points at D000:0000, which answers 3.C0 with
  // six buses.
  std::string memory(0x100000, '\0');
  const Code bios = PresentHandler(0x0210, 0), hook = PresentHandler(0x03C0, 5);
  std::copy(bios.begin(), bios.end(), memory.begin() + 0xFFE6E);
  if (hooked) {
    std::copy(hook.begin(), hook.end(), memory.begin() + 0xD0000);
    memory[0x6B] = '\xD0';  // vector D000:0000
  } else {
    memory[0x68] = '\x6E', memory[0x69] = '\xFE', memory[0x6A] = '\x00', memory[0x6B] = '\xF0';
  }
  const std::string mem = dir.Write("mem", memory);
  linux_access::SetKernelPaths(dir / "sys", dir / "proc", mem);

  const std::string out = dir.MakeDir("capture");
  EXPECT_EQ(capture::RunCapture({out}), capture::kCaptured);
  linux_access::SetKernelPaths("/sys", "/proc", "/dev/mem");
  const std::string snapshot = ReadFile(out + "/snapshot.txt");
  EXPECT_NE(snapshot.find("veq-bios bios.bin\n"), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find(hooked ? "veq-pcibios bios\n" : "veq-pcibios 3.C0"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(hooked ? "veq-pcibios 3.C0 01 5\n" : "veq-pcibios bios\n"), std::string::npos)
      << snapshot;
}

INSTANTIATE_TEST_SUITE_P(Vector, CapturedPciBios, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HookedInFromAnOptionRom" : "IntoTheBiosSegment"; });

}  // namespace
}  // namespace veq
