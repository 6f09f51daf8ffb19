// veq-capture on a kernel tree of the test's own with a first MiB holding a
// PCI BIOS: the snapshot calls the PCI BIOS again over its saved segment
// only where that segment alone answers as the machine did; a BIOS hooked
// in from elsewhere (an option ROM's INT 1Ah handler) is saved as its
// answers, and the replay gives the live report, slot routing included.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "access/linux/linux.h"
#include "capture/capture.h"
#include "common/exit_codes.h"
#include "console/output.h"
#include "database/database.h"
#include "driver/run.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "support/run_state.h"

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

class CapturedPciBios : public testing::RunStateTestWithParam<bool> {};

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

  const std::string out = dir.MakeDir("capture");
  EXPECT_EQ(capture::RunCapture({out}, {dir / "sys", dir / "proc", mem}), kExitCaptured);
  const std::string snapshot = ReadFile(out + "/snapshot.txt");
  EXPECT_NE(snapshot.find("veq-bios bios.bin\n"), std::string::npos) << snapshot;
  EXPECT_EQ(snapshot.find(hooked ? "veq-pcibios bios\n" : "veq-pcibios 3.C0"), std::string::npos) << snapshot;
  EXPECT_NE(snapshot.find(hooked ? "veq-pcibios 3.C0 01 5\n" : "veq-pcibios bios\n"), std::string::npos)
      << snapshot;
}

INSTANTIATE_TEST_SUITE_P(Vector, CapturedPciBios, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "HookedInFromAnOptionRom" : "IntoTheBiosSegment"; });

// An option ROM's INT 1Ah handler: PCI BIOS Present answered 3.C0 with six
// buses, Get PCI Interrupt Routing Options with the routing data behind
// the code (at most 255 bytes) and the dedicated IRQs in BX, every other
// function unsupported.
Code RoutingHandler(const Code& data, std::uint16_t dedicated_irqs) {
  const auto size = static_cast<std::uint8_t>(data.size());
  const auto irqs_low = static_cast<std::uint8_t>(dedicated_irqs);
  const auto irqs_high = static_cast<std::uint8_t>(dedicated_irqs >> 8);
  Code code = {0x3D, 0x01, 0xB1,                    // cmp ax, 0B101h
               0x74, 0x0B,                          // je present
               0x3D, 0x0E, 0xB1,                    // cmp ax, 0B10Eh
               0x74, 0x18,                          // je routing
               0xB4, 0x81, 0xF9, 0xCA, 0x02, 0x00,  // mov ah, 81h; stc; retf 2
               // present:
               0x66, 0xBA, 0x50, 0x43, 0x49, 0x20,  // mov edx, "PCI "
               0xBB, 0xC0, 0x03,                    // mov bx, 03C0h
               0xB1, 0x05,                          // mov cl, 5
               0xB8, 0x01, 0x00,                    // mov ax, 0001h
               0xF8, 0xCA, 0x02, 0x00,              // clc; retf 2
               // routing: the buffer header at ES:DI
               0x26, 0x8B, 0x0D,                    // mov cx, es:[di]      (the size given)
               0x26, 0xC7, 0x05, size, 0x00,        // mov word es:[di], size
               0x83, 0xF9, size,                    // cmp cx, size
               0x72, 0x18,                          // jb too_small
               0x26, 0xC4, 0x7D, 0x02,              // les di, es:[di+2]    (the buffer)
               0x0E, 0x1F,                          // push cs; pop ds
               0xBE, 0x4D, 0x00,                    // mov si, data
               0xB9, size, 0x00,                    // mov cx, size
               0xFC, 0xF3, 0xA4,                    // cld; rep movsb
               0xBB, irqs_low, irqs_high,           // mov bx, dedicated IRQs
               0xB4, 0x00, 0xF8, 0xCA, 0x02, 0x00,  // mov ah, 0; clc; retf 2
               // too_small:
               0xB4, 0x89, 0xF9, 0xCA, 0x02, 0x00};  // mov ah, 89h; stc; retf 2
  EXPECT_EQ(code.size(), 0x4Du) << "the data follows the code";
  code.insert(code.end(), data.begin(), data.end());
  return code;
}

class StringSink final : public ByteSink {
 public:
  int Write(std::string_view bytes) override {
    text.append(bytes);
    return 0;
  }
  std::string text;
};

bool LoadTestDatabase(const std::string&) { return LoadDatabase(VEQ_TEST_DB); }

struct ReportRun {
  std::string report;  // its lines but the one naming the service
  int exit_code;
};

// The program's start-up and report with the switches, into a string.
ReportRun Report(const std::vector<std::string>& args, const linux_access::KernelPaths& kernel) {
  StringSink sink;
  StartConsole(nullptr);
  StartUpInputs inputs;
  inputs.args = args;
  inputs.redirected = &sink;
  inputs.load_database = LoadTestDatabase;
  inputs.kernel = kernel;
  const StartUpStatus status = StartUp(inputs);
  if (status.GoOn()) WriteMachineReport();
  FlushReportOutput();
  StartConsole(nullptr);
  std::string report;
  std::istringstream in(sink.text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Searching for PCI Devices using ", 0) != 0) report += line + "\n";
  return {report, status.exit_code};
}

// The kernel tree of a machine with a host bridge at 00:00.0 (or, without
// PCI, none) and a first MiB whose F segment answers PCI BIOS Present 2.10
// at F0000h:FE6E, with INT 1Ah hooked at D000:0000 to the handler given.
class CapturedMachine : public testing::RunStateTest {
 protected:
  void Build(bool pci, const Code& hook) {
    if (pci) {
      std::string host(256, '\0');
      host[0] = '\x86', host[1] = '\x80', host[2] = '\x37', host[3] = '\x12', host[0x0B] = 6;
      dir_.Write("sys/bus/pci/devices/0000:00:00.0/config", host);
      dir_.MakeDir("sys/class/pci_bus/0000:00");
    } else {
      dir_.MakeDir("sys/bus/pci/devices");
      dir_.MakeDir("sys/class/pci_bus");
    }
    dir_.Write("proc/ioports", pci ? "0cf8-0cff : PCI conf1\n" : "0060-0060 : keyboard\n");
    std::string memory(0x100000, '\0');
    const Code bios = PresentHandler(0x0210, 0);
    std::copy(bios.begin(), bios.end(), memory.begin() + 0xFFE6E);
    std::copy(hook.begin(), hook.end(), memory.begin() + 0xD0000);
    memory[0x6B] = '\xD0';  // vector D000:0000
    kernel_ = {dir_ / "sys", dir_ / "proc", dir_.Write("mem", memory)};
  }
  std::string Capture() {
    const std::string out = dir_.MakeDir("capture");
    EXPECT_EQ(capture::RunCapture({out}, kernel_), kExitCaptured);
    return out;
  }
  ReportRun Report(const std::vector<std::string>& args) { return veq::Report(args, kernel_); }
  testing::TempDir dir_;
  linux_access::KernelPaths kernel_;
};

// The live report without its section of the routing from the ACPI tables,
// which on a tree without them is the one line saying so: a capture of a
// machine without tables names none, and its replay has no such section.
std::string WithoutNoAcpiLine(const std::string& report) {
  const std::string section = "PCI interrupt routing from the ACPI tables\r\n Unable to read the ACPI tables: the machine has none (no ";
  const std::size_t at = report.find(section);
  if (at == std::string::npos) return report;
  const std::size_t end = report.find("\r\n\r\n", at);
  EXPECT_NE(end, std::string::npos) << report;
  return report.substr(0, at) + report.substr(end + 4);
}

// The hooked handler's slot routing, which the saved segment cannot give,
// is saved as its answer: the replay's -P section and its routing buffer
// dump are the live ones.
TEST_F(CapturedMachine, HookedBiosReplaysItsSlotRouting) {
  const Code entries = {0x00, 0x00, 0x60, 0xF8, 0xDE, 0x61, 0xF8, 0xDE, 0x62, 0xF8, 0xDE, 0x63, 0xF8, 0xDE, 0x00, 0x00,
                        0x00, 0x28, 0x61, 0xB8, 0x0C, 0x62, 0xB8, 0x0C, 0x63, 0xB8, 0x0C, 0x60, 0xB8, 0x0C, 0x01, 0x00};
  Build(true, RoutingHandler(entries, 0x0A00));
  const ReportRun live = Report({"-B", "-P", "-D"});
  ASSERT_EQ(live.exit_code, 0);
  ASSERT_NE(live.report.find("PCI BIOS Version 3.C0 found!"), std::string::npos) << live.report;
  ASSERT_NE(live.report.find(" IRQ's dedicated to PCI : 9,11 "), std::string::npos) << live.report;
  ASSERT_NE(live.report.find("   01   0   5    61   62   63   60  No Device Detected"), std::string::npos)
      << live.report;
  const std::string out = Capture();
  const std::string snapshot = ReadFile(out + "/snapshot.txt");
  EXPECT_NE(snapshot.find("veq-pcibios 3.C0 01 5\n"
                          "veq-pcibios-routing 0A00 32 000060f8de61f8de62f8de63f8de0000"
                          " 002861b80c62b80c63b80c60b80c0100\n"),
            std::string::npos)
      << snapshot;
  for (const auto& switches : std::vector<std::vector<std::string>>{{"-B", "-P", "-D"}, {"-B", "-P"}}) {
    std::vector<std::string> args = {"-F", out + "/snapshot.txt"};
    args.insert(args.end(), switches.begin(), switches.end());
    const ReportRun replay = Report(args);
    EXPECT_EQ(replay.exit_code, 0);
    const std::string live_report = Report(switches).report;
    EXPECT_NE(live_report.find("\n Unable to read the ACPI tables: the machine has none (no "), std::string::npos)
        << live_report;
    EXPECT_EQ(replay.report, WithoutNoAcpiLine(live_report)) << "with " << switches.size() << " switches";
  }
}

// A machine without PCI: the BIOS segment is saved and named, and the
// replay halts as the machine does.
TEST_F(CapturedMachine, MachineWithoutPciNamesItsSegmentAndHaltsOnReplay) {
  Build(false, PresentHandler(0x0300, 0));
  const ReportRun live = Report({});
  ASSERT_EQ(live.exit_code, 2) << live.report;
  const std::string out = Capture();
  const std::string snapshot = ReadFile(out + "/snapshot.txt");
  EXPECT_NE(snapshot.find("veq-pcibios none\nveq-bios bios.bin\n"), std::string::npos) << snapshot;
  EXPECT_EQ(ReadFile(out + "/bios.bin").size(), 65536u);
  const ReportRun replay = Report({"-F", out + "/snapshot.txt"});
  EXPECT_EQ(replay.exit_code, 2);
  EXPECT_EQ(replay.report, live.report);
}

}  // namespace
}  // namespace veq
