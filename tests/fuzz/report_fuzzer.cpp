// Fuzz target: the whole report with -D and -P over configuration bytes the
// fuzzer chooses, on the snapshot back end.
//
// The input describes a machine; the target writes it as a snapshot file in
// its private folder, and the report runs on it:
//   byte 0     switches besides -D and -P: bit 0 -B, 1 -T, 2 -H, 3 -S, 4 -I;
//              bit 5: the report goes to a paged console instead of a
//              redirected stream; bits 7-6: the BIOS image, one of the
//              repository's (none, seabios-pc.bin, bios-award.bin,
//              bios-systemsoft.bin)
//   byte 1     the console's rows, less one; the redirected stream is
//              converted to UTF-8 when bit 0 is set
//   byte 2     the PCI BIOS facts (bits 1-0): no veq-pcibios line,
//              "veq-pcibios none", or the facts in bytes 3-6; bit 2: the
//              last bus as it stands, else only its bit 0
//   bytes 3-6  major version, minor version, mechanism flags, last bus
//   then one record per function:
//     byte     bits 3-0: rows of 16 bytes in the dump, less one (at least
//              the 64-byte header); bits 7-4: n, the ROM decodes 1 KiB << n
//              (0: no ROM)
//     byte     bit 7 set: PCI domain 1 + bits 5-0, else domain 0; bit 6:
//              the bus as it stands, else only its bit 0
//     byte     bus
//     byte     device (bits 7-3) and function (bits 2-0)
//     bytes    the configuration bytes of those rows (zeros where the
//              input ends early)
// A record naming a function already given is left out. Bus numbers are
// mostly kept to 0 and 1 because the scan probes all 256 functions of
// every bus up to the last one, and a scan of many buses would take most of
// the time. The BIOS image is named by a veq-bios line, a copy of the
// repository's image in the target's private folder.
//
// The run is the program's own: its start-up (StartUp, with -F naming the
// snapshot) and its report (WriteMachineReport), which return where the
// program's main would end the process. The report goes to /dev/null (a
// redirected stream) or to a console that shows nothing and never waits
// for a key, so nothing is printed and no write fails.
//
// Checked beyond the sanitizers: after the report every expansion ROM base
// register holds its value from before the sizing write.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "access/backend.h"
#include "common/cp437.h"
#include "common/hex.h"
#include "console/output.h"
#include "console/terminal.h"
#include "driver/run.h"
#include "fuzz_support.h"

namespace veq::fuzz {
namespace {

constexpr const char* kImageNames[] = {"seabios-pc.bin", "bios-award.bin", "bios-systemsoft.bin"};
constexpr std::size_t kHeaderSize = 7;
constexpr std::size_t kRecordHeaderSize = 4;

struct Setting {
  std::vector<std::string> args{"-D", "-P"};
  bool console = false;
  bool utf8 = false;
  int rows = 25;
  // The expansion ROM base register of each function in domain 0, as the
  // snapshot gives it.
  struct Rom {
    unsigned bus, devfn, reg;
    std::uint32_t value;
  };
  std::vector<Rom> roms;
};

const std::string& Setup() {
  static const std::string folder = [] {
    const std::string& f = PrivateFolder();
    for (int i = 0; i < 3; ++i) {
      const std::string image = ReadWholeFile(SourcePath(std::string("tests/e2e/snapshots/") + kImageNames[i]));
      if (image.size() != kBiosImageSize) Fail(std::string("the repository's BIOS image ") + kImageNames[i] + " is missing");
      WriteWholeFile(f + "/" + kImageNames[i], image);
    }
    LoadSomeDatabase();
    return f;
  }();
  return folder;
}

std::string Address(unsigned domain, unsigned bus, unsigned devfn) {
  return HexWord(domain) + ":" + HexByte(bus) + ":" + HexByte(devfn >> 3) + "." + HexNibble(devfn & 7);
}

// The snapshot file the input describes, and the run's setting.
std::string Describe(const std::uint8_t* data, std::size_t size, Setting* setting) {
  std::uint8_t header[kHeaderSize] = {};
  for (std::size_t i = 0; i < kHeaderSize && i < size; ++i) header[i] = data[i];
  const char* switches[] = {"-B", "-T", "-H", "-S", "-I"};
  for (unsigned bit = 0; bit < 5; ++bit)
    if (header[0] & (1u << bit)) setting->args.push_back(switches[bit]);
  setting->console = (header[0] & 0x20) != 0;
  setting->rows = header[1] + 1;
  setting->utf8 = (header[1] & 1) != 0;

  std::string snap;
  switch (header[2] & 3) {
    case 0: break;
    case 1: snap += "veq-pcibios none\n"; break;
    default:
      snap += "veq-pcibios " + std::to_string(header[3]) + "." + HexByte(header[4]) + " " + HexByte(header[5]) + " " +
              std::to_string((header[2] & 4) ? header[6] : header[6] & 1) + "\n";
      break;
  }
  if (const unsigned image = header[0] >> 6) snap += std::string("veq-bios ") + kImageNames[image - 1] + "\n";

  std::set<std::string> given;
  std::size_t pos = kHeaderSize;
  while (pos < size) {
    std::uint8_t record[kRecordHeaderSize] = {};
    for (std::size_t i = 0; i < kRecordHeaderSize && pos + i < size; ++i) record[i] = data[pos + i];
    pos += kRecordHeaderSize;
    const unsigned rows = (record[0] & 15) < 3 ? 4 : (record[0] & 15) + 1u;
    const unsigned rom = record[0] >> 4;
    const unsigned domain = (record[1] & 0x80) ? 1u + (record[1] & 0x3F) : 0u;
    const unsigned bus = (record[1] & 0x40) ? record[2] : record[2] & 1u;
    const std::string address = Address(domain, bus, record[3]);
    std::string block = address + " fuzzed function\n";
    std::uint8_t bytes[64] = {};
    for (unsigned row = 0; row < rows; ++row) {
      block += HexByte(row * 16) + ":";
      for (unsigned i = 0; i < 16; ++i, ++pos) {
        const std::uint8_t b = pos < size ? data[pos] : 0;
        if (row < 4) bytes[row * 16 + i] = b;
        block += " " + HexByte(b);
      }
      block += "\n";
    }
    if (rom != 0) block += "veq-rom " + address + " " + std::to_string(1u << rom) + "K\n";
    if (!given.insert(address).second) continue;
    snap += block;
    if (domain == 0) {
      const unsigned reg = (bytes[0x0E] & 0x7F) == 1 ? 0x38 : 0x30;
      setting->roms.push_back({bus, record[3], reg,
                               bytes[reg] | bytes[reg + 1] << 8 | bytes[reg + 2] << 16 |
                                   static_cast<std::uint32_t>(bytes[reg + 3]) << 24});
    }
  }
  return snap;
}

// After the report every expansion ROM base register holds what it held
// before the sizing: the report restores each one at once. A value with
// every address bit set is left out: the snapshot takes its restore for one
// more sizing write, as no register could tell the two apart.
void CheckRomRegisters(const Setting& setting) {
  for (const auto& rom : setting.roms) {
    if ((rom.value & 0xFFFFF800u) == 0xFFFFF800u) continue;
    std::uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ActiveBackEnd().read_config(ActiveState(), rom.devfn >> 3, rom.devfn & 7, rom.bus, rom.reg, 4, b);
    const std::uint32_t now = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
    if (now != rom.value)
      Fail("the expansion ROM register of " + Address(0, rom.bus, rom.devfn) + " holds " + HexDword(now) +
           "h after the report, " + HexDword(rom.value) + "h before");
  }
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  const std::string& folder = fuzz::Setup();
  static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) fuzz::Fail("cannot open /dev/null");

  fuzz::Setting setting;
  const std::string path = folder + "/machine.snap";
  fuzz::WriteWholeFile(path, fuzz::Describe(data, size, &setting));

  fuzz::SilentConsole console(setting.rows);
  Utf8Output = setting.utf8;
  FdSink sink(null_fd);
  StartConsole(setting.console ? &console : nullptr);
  StartUpInputs inputs;
  inputs.args = setting.args;
  inputs.args.insert(inputs.args.end(), {"-F", path});
  inputs.to_console = setting.console;
  inputs.redirected = &sink;
  inputs.load_database = [](const std::string&) { return true; };  // loaded once, at the set-up
  if (StartUp(inputs).GoOn()) WriteMachineReport();
  EndReportOutput();
  StartConsole(nullptr);
  fuzz::CheckRomRegisters(setting);
  return 0;
}
