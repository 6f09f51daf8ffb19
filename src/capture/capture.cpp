#include "capture/capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "access/acpi/acpi_routing.h"
#include "access/acpi/acpi_tables.h"
#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/linux/linux.h"
#include "access/pci_bios_call.h"
#include "common/cp437.h"
#include "common/exit_codes.h"
#include "common/file.h"
#include "common/hex.h"
#include "common/scan_position.h"
#include "console/output.h"
#include "driver/bus_scan.h"
#include "driver/run.h"
#include "report/resources.h"

namespace veq::capture {
namespace {

constexpr const char* kSnapshotName = "snapshot.txt";
constexpr const char* kBiosName = "bios.bin";

// What the scan found of one function: its location, the rows of its
// configuration space that could be read, and its expansion ROM size.
struct Captured {
  unsigned bus, device, function;
  std::uint8_t bytes[kConfigSpaceSize];
  unsigned rows;  // rows read, from row 0 on
  std::uint32_t rom_kb;
  bool rom_unknown;  // no size can be found by this run: the replay leaves it unsized too
};
std::vector<Captured> captured;

// Reads what the report with its hex dump reads of the current function,
// and sizes its ROM the way the report does.
void CaptureFunction() {
  Captured c{ScanBus, ScanDevice, ScanFunction, {}, 0, 0, false};
  while (c.rows < kConfigSpaceSize / 16 && ConfigReadable(c.rows * 16 + 15)) {
    for (unsigned i = 0; i < 16; ++i) c.bytes[c.rows * 16 + i] = ReadConfigByte(c.rows * 16 + i);
    ++c.rows;
  }
  const RomSizing rom = SizeExpansionRom();
  c.rom_kb = rom.kb;
  c.rom_unknown = rom.unsized && rom.why == RomUnsized::kNeedsWrite;
  captured.push_back(c);
}

// Two lower-case hex digits of the low byte of v at out, as lspci writes
// them.
void PutHex2(char* out, unsigned v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out[0] = kDigits[v >> 4 & 15];
  out[1] = kDigits[v & 15];
}

std::string Hex2(unsigned v) {
  char text[2];
  PutHex2(text, v);
  return std::string(text, 2);
}

std::string Location(unsigned bus, unsigned device, unsigned function) {
  return Hex2(bus) + ":" + Hex2(device) + "." + std::to_string(function);
}

// The rows as lspci -x writes them: "XX:" and sixteen " XX", each row
// made whole before it is appended.
void AppendRows(std::string* out, const std::uint8_t* bytes, unsigned rows) {
  char row[3 + 16 * 3 + 1];
  row[2] = ':';
  for (unsigned i = 0; i < 16; ++i) row[3 + 3 * i] = ' ';
  row[sizeof row - 1] = '\n';
  for (unsigned r = 0; r < rows; ++r) {
    PutHex2(row, r * 16);
    for (unsigned i = 0; i < 16; ++i) PutHex2(row + 4 + 3 * i, bytes[r * 16 + i]);
    out->append(row, sizeof row);
  }
}

bool ImageRead() {
  return std::any_of(BiosImage.begin(), BiosImage.end(), [](std::uint8_t b) { return b != 0; });
}

// How the snapshot gives the PCI BIOS facts: the machine's own PCI BIOS,
// called again over the saved segment, where the segment alone answers as
// the machine did; otherwise its answers themselves: the facts as numbers
// and the answer of its routing options function.
enum class BiosFacts { kNone, kKernel, kCall, kNumbers };

// "veq-pcibios-routing IRQS SIZE DATA": the dedicated IRQs, the size and the
// routing data, a word per 16-byte entry.
std::string RoutingLine(const PciRoutingOptions& routing) {
  std::string line =
      "veq-pcibios-routing " + HexWord(routing.dedicated_irqs) + " " + std::to_string(routing.data.size());
  for (std::size_t i = 0; i < routing.data.size(); ++i) line += (i % 16 == 0 ? " " : "") + Hex2(routing.data[i]);
  return line + "\n";
}

// The file names of the ACPI tables beside the snapshot: the DSDT, then
// the SSDTs in the order they are loaded, numbered from 1.
std::string AcpiTableName(std::size_t table) { return table == 0 ? "DSDT" : "SSDT" + std::to_string(table); }

// "veq-acpi FILE" lines naming the tables saved beside the snapshot, in
// their order.
std::string AcpiLines(std::size_t tables) {
  std::string lines;
  for (std::size_t i = 0; i < tables; ++i) lines += "veq-acpi " + AcpiTableName(i) + "\n";
  return lines;
}

// routing: the routing options' answer, saved with the facts as numbers;
// null where there is none to save. acpi_tables: the ACPI tables saved.
std::string SnapshotText(BiosFacts facts, bool with_bios, const PciRoutingOptions* routing, std::size_t acpi_tables) {
  std::string out = "# A snapshot of this machine written by veq-capture, for veq -F.\n";
  const std::string bios_line = with_bios ? std::string("veq-bios ") + kBiosName + "\n" : "";
  switch (facts) {
    case BiosFacts::kNone:
      // The replay halts as the machine does; the segment is named all the same.
      return out + "veq-pcibios none\n" + bios_line;
    case BiosFacts::kCall:
      out += "veq-pcibios bios\n";
      break;
    case BiosFacts::kNumbers:
      // The version as the summary header prints it: the minor in upper-case hex.
      out += "veq-pcibios " + std::to_string(PciBiosMajor) + "." + HexByte(PciBiosMinor) + " " + Hex2(PciMechanisms) +
             " " + std::to_string(PciLastBus) + "\n";
      if (routing != nullptr) out += RoutingLine(*routing);
      break;
    case BiosFacts::kKernel:
      out += "veq-pcibios kernel " + Hex2(PciMechanisms) + " " + std::to_string(PciLastBus) + "\n";
      break;
  }
  out += bios_line;
  out += AcpiLines(acpi_tables);
  // What this run could not read, so that the replay gives its notice.
  const KernelReadLimits limits = linux_access::ReadLimits();
  if (limits.header_only || limits.bios_segment_denied)
    out += std::string("veq-read-limits") + (limits.header_only ? " header" : "") +
           (limits.bios_segment_denied ? " no-bios-segment" : "") + "\n";
  for (const auto& c : captured) {
    // lspci reads an address line only with a blank after the address.
    out += "\n" + Location(c.bus, c.device, c.function) + " " + Hex2(c.bytes[1]) + Hex2(c.bytes[0]) + ":" +
           Hex2(c.bytes[3]) + Hex2(c.bytes[2]) + "\n";
    AppendRows(&out, c.bytes, c.rows);
    if (c.rom_kb != 0) out += "veq-rom " + Location(c.bus, c.device, c.function) + " " + std::to_string(c.rom_kb) + "K\n";
    if (c.rom_unknown) out += "veq-rom " + Location(c.bus, c.device, c.function) + " unknown\n";
  }
  std::uint8_t unread[64];
  std::fill(std::begin(unread), std::end(unread), 0xFF);
  // The functions the kernel lists outside domain 0: the report counts them
  // and reads nothing of them, so neither does the capture.
  for (const auto& name : linux_access::OtherDomainFunctionNames()) {
    out += "\n" + name + " (outside domain 0000: counted by the report, not read)\n";
    AppendRows(&out, unread, 4);
  }
  return out;
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "veq-capture: %s\n", EscapeGivenText(message).c_str());
  return kExitCaptureFailed;
}

int Usage() {
  std::fprintf(stderr, "usage: veq-capture [--replace] DIR\n");
  return kExitCaptureUsage;
}

}  // namespace

int RunCapture(const std::vector<std::string>& args, const linux_access::KernelPaths& kernel) {
  std::string dir;
  bool replace = false;
  for (const auto& arg : args) {
    if (arg == "--replace")
      replace = true;
    else if (arg == "--help" || arg == "-h")
      return Usage();
    else if (!dir.empty() || arg.empty() || arg[0] == '-')
      return Usage();
    else
      dir = arg;
  }
  if (dir.empty()) return Usage();

  // A folder that does not exist yet is made, where its parent exists.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0 && (errno != ENOENT || mkdir(dir.c_str(), 0755) != 0 || stat(dir.c_str(), &st) != 0))
    return Fail(dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(dir + ": not a folder");
  if (access(dir.c_str(), W_OK) != 0) return Fail(dir + ": cannot write there: " + std::strerror(errno));
  const std::string snapshot_path = dir + "/" + kSnapshotName;
  const std::string bios_path = dir + "/" + kBiosName;
  // A capture's files, written over only with --replace: a folder that
  // holds a table of the name the DSDT is saved under may hold someone's.
  const bool had_snapshot = access(snapshot_path.c_str(), F_OK) == 0;
  if (!replace && (had_snapshot || access(bios_path.c_str(), F_OK) == 0 ||
                   access((dir + "/" + AcpiTableName(0)).c_str(), F_OK) == 0))
    return Fail(dir + " already holds a snapshot; --replace writes a new one over it");

  // The machine, read as the report reads it: the program's own start-up,
  // with no report output and no names to look up.
  captured.clear();
  StartConsole(nullptr);
  StartUpInputs inputs;
  inputs.load_database = [](const std::string&) { return true; };
  inputs.kernel = kernel;
  const StartUpStatus status = StartUp(inputs);
  if (!status.GoOn() && status.end != StartUpEnd::kNoPciBios) return Fail(status.halt_message);
  const bool have_pci = status.GoOn();
  if (have_pci) ScanAllBuses(CaptureFunction);
  const char* limit = ReadLimitNotice();
  // The ACPI tables, for the routing -P shows from them.
  AcpiTables acpi;
  std::string acpi_why;
  const bool with_acpi =
      have_pci && ActiveBackEnd().acpi_tables(ActiveState(), &acpi, &acpi_why) == AcpiTablesFound::kRead;
  CloseOemHelper();

  const bool with_bios = ImageRead();
  BiosFacts facts = !have_pci ? BiosFacts::kNone : !PciBiosVersionKnown ? BiosFacts::kKernel : BiosFacts::kNumbers;
  if (facts == BiosFacts::kNumbers && with_bios && SegmentAloneAnswersAsTheMachine(BiosImage.data()))
    facts = BiosFacts::kCall;
  // A PCI BIOS that cannot be called again: its routing options' answer,
  // as -P would ask it.
  PciRoutingOptions routing;
  const bool routing_saved = facts == BiosFacts::kNumbers && AskPciBiosRoutingOptions(&routing);
  const std::size_t acpi_tables = with_acpi ? 1 + acpi.ssdts.size() : 0;
  if (!replace)
    for (std::size_t i = 1; i < acpi_tables; ++i)
      if (access((dir + "/" + AcpiTableName(i)).c_str(), F_OK) == 0)
        return Fail(dir + " already holds " + AcpiTableName(i) + "; --replace writes a new snapshot over it");
  // The files beside the snapshot, then the snapshot, which names them only
  // once they are in place. Where a write fails and no older snapshot
  // names files of those names, those already written go again.
  std::vector<std::string> written;
  auto write = [&](const std::string& path, std::string_view bytes) {
    std::string why;
    if (WriteFileReplacing(path, bytes, &why)) {
      written.push_back(path);
      return true;
    }
    if (!had_snapshot)
      for (const auto& file : written) ::unlink(file.c_str());
    Fail("cannot write " + path + ": " + why);
    return false;
  };
  if (with_bios &&
      !write(bios_path, std::string_view(reinterpret_cast<const char*>(BiosImage.data()), BiosImage.size())))
    return kExitCaptureFailed;
  for (std::size_t i = 0; i < acpi_tables; ++i) {
    const std::vector<std::uint8_t>& table = i == 0 ? acpi.dsdt : acpi.ssdts[i - 1];
    if (!write(dir + "/" + AcpiTableName(i),
               std::string_view(reinterpret_cast<const char*>(table.data()), table.size())))
      return kExitCaptureFailed;
  }
  if (!write(snapshot_path, SnapshotText(facts, with_bios, routing_saved ? &routing : nullptr, acpi_tables)))
    return kExitCaptureFailed;
  // What an older capture saved that this one does not: its image, its
  // tables past those of this one.
  if (replace) {
    if (!with_bios) ::unlink(bios_path.c_str());
    for (std::size_t i = acpi_tables; i <= kAcpiMaxTableInstances; ++i)
      if (::unlink((dir + "/" + AcpiTableName(i)).c_str()) != 0 && i > 0) break;
  }

  std::printf("veq-capture: %s: %zu %s%s%s\n", EscapeGivenText(snapshot_path).c_str(), captured.size(),
              captured.size() == 1 ? "function" : "functions", with_bios ? ", the BIOS segment in bios.bin" : "",
              acpi_tables == 0   ? ""
              : acpi_tables == 1 ? ", the ACPI table DSDT"
                                 : (", the ACPI tables DSDT to " + AcpiTableName(acpi_tables - 1)).c_str());
  if (facts == BiosFacts::kNumbers)
    std::printf("veq-capture: the PCI BIOS answers with more than the BIOS segment (an INT 1Ah handler or data"
                " elsewhere in memory): %s\n",
                routing_saved ? "its answers are saved, its facts and its slot routing (-P)"
                              : "its facts are saved; it gave no slot routing (-P) to save");
  // The ROM sizes the snapshot lacks, and what the sizing did to a
  // register, as the report's notes say it.
  for (const auto& note : RomSizingNotes()) std::printf("veq-capture: note: %s\n", EscapeGivenText(note).c_str());
  std::vector<std::string> missing;
  if (limit != nullptr) missing.push_back("configuration space past each function's first 64 bytes (run as root)");
  if (!with_bios) missing.push_back("the BIOS segment (/dev/mem cannot be read here)");
  if (have_pci && !with_acpi) missing.push_back("the ACPI tables: " + acpi_why);
  for (std::size_t i = 0; i < missing.size(); ++i)
    std::printf("%s%s%s", i == 0 ? "veq-capture: missing: " : "; ", EscapeGivenText(missing[i]).c_str(),
                i + 1 == missing.size() ? "\n" : "");
  return std::fflush(stdout) == 0 ? kExitCaptured : kExitCaptureFailed;
}

}  // namespace veq::capture
