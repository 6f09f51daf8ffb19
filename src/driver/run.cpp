#include "driver/run.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_path.h"
#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/direct.h"
#include "access/linux/linux.h"
#include "access/pci_bios.h"
#include "access/rom_sizing.h"
#include "access/snapshot/snapshot.h"
#include "common/error_flag.h"
#include "common/exit_codes.h"
#include "common/irq_use.h"
#include "common/options.h"
#include "common/scan_position.h"
#include "console/output.h"
#include "console/terminal.h"
#include "database/database.h"
#include "database/lookup.h"
#include "driver/bus_scan.h"
#include "driver/command_line.h"
#include "driver/database_search.h"
#include "report/device_report.h"
#include "report/resources.h"
#include "sysreport/acpi_routing_report.h"
#include "sysreport/installer.h"
#include "sysreport/irq_summary.h"
#include "sysreport/rom_table.h"
#include "sysreport/slot_report.h"

namespace veq {
namespace {

void WriteBannerText() {
  WriteText("VEQ  (Version ");
  WriteText(kVersionText);
  WriteText(")  PCI, AGP and CardBus bus report");
  LineEnd();
}

void WriteNote(std::string_view text) {
  WriteInColour(" Note: " + std::string(text), kLightCyan);
  LineEnd();
  LineEnd();
}

// Outside installer mode: the note about functions the PCI BIOS bus space
// cannot reach.
void WriteOtherDomainNote() {
  unsigned others = ActiveBackEnd().other_domain_functions(ActiveState());
  if (others == 0) return;
  WriteNote(std::to_string(others) + (others == 1 ? " function lies" : " functions lie") +
            " in PCI domains other than 0000, outside the PCI BIOS bus space: not reported");
}

void WriteReadLimitNotice() {
  if (const char* notice = ReadLimitNotice()) WriteNote(notice);
}

// After the scan: bytes the configuration ports could not give undisturbed.
void WriteDisturbedReadsNote() {
  if (PortReadsAbandoned == 0) return;
  WriteNote(std::to_string(PortReadsAbandoned) +
            (PortReadsAbandoned == 1 ? " configuration byte" : " configuration bytes") +
            " could not be read through the ports: another user of the ports (the kernel) selected its own"
            " register every time. They read as FFh and may be wrong.");
}

// After the scan: expansion ROMs left unsized, and what the sizing did to
// single registers worth telling.
void WriteRomSizingNotes() {
  for (const auto& note : RomSizingNotes()) WriteNote(note);
}

// The functions the bus scan reported, in its order, with what the routing
// from the ACPI tables needs of them (-P).
std::vector<PciInterruptFunction> scanned_functions;

void ReportAndRecordFunction() {
  ReportFunction();
  PciInterruptFunction f;
  f.bus = ScanBus;
  f.device = ScanDevice;
  f.function = ScanFunction;
  f.pin = ReadConfigByte(0x3D);
  const unsigned type = HeaderType();
  if (type == 1 || type == 2) f.secondary_bus = ReadConfigByte(0x19);
  scanned_functions.push_back(f);
}

// The halt sequence: "VEQ Halted:", an empty line, the message; the start-up
// then ends with the exit code.
StartUpStatus Halted(StartUpEnd end, const std::string& message, int exit_code) {
  WriteText("VEQ Halted:");
  LineEnd();
  LineEnd();
  WriteText(message);
  LineEnd();
  return {end, exit_code, message};
}

}  // namespace

bool SearchAndLoadDatabase(const std::string& program_path) {
  // A file found in a folder another user can write must still be root's
  // alone as it is opened.
  bool in_open_folder = false;
  const std::string path = FindDatabaseFile(program_path, &in_open_folder);
  return !path.empty() && LoadDatabase(path, in_open_folder ? OpenedDatabaseIsRoots : nullptr);
}

StartUpStatus StartUp(const StartUpInputs& in) {
  // Each part of the run from its start: the option defaults, the IRQ
  // counts, the device reports' own state and the ROM sizing's notes.
  ResetOptions();
  ClearIrqUseCount();
  ResetDeviceReports();
  ForgetRomSizingEvents();

  if (!in.to_console) {
    WriteBannerText();  // the screen banner, on the console
    if (in.redirected != nullptr) RedirectReportOutput(in.redirected);
  } else {
    StartPaging();
  }

  if (!ReadCommandLine(in.args)) {
    WriteHelpScreen(in.program_path);
    return {StartUpEnd::kHelp, kExitHelp, ""};
  }

  // The machine: a snapshot named by -F, or this one through the kernel.
  if (!SnapshotPath.empty()) {
    std::string error;
    std::unique_ptr<BackEndState> machine = snapshot::LoadSnapshot(SnapshotPath, &error);
    if (machine == nullptr)
      return Halted(StartUpEnd::kSnapshotUnusable, "Cannot use the " + error, kExitSnapshotUnusable);
    SetBackEnd(snapshot::SnapshotBackEnd(), std::move(machine));
  } else {
    SetBackEnd(linux_access::LinuxBackEnd(), linux_access::OpenKernel(in.kernel));
  }
  // Until the access path is chosen, after the PCI BIOS facts it needs,
  // configuration space is read through the platform's own service.
  SetAccessPath(AccessPath::kService);
  OpenOemHelper();
  LoadBiosImage();

  ApplyOptionOverrides();

  if (!InstallerMode) {
    if (!in.load_database(in.program_path))
      return Halted(StartUpEnd::kNoDatabase, "Sorry, I cannot locate my VEQDEVS.TXT datafile!!!",
                    kExitNoDatabase);
    RewindDatabase();
    ResetLookups();
  }

  // Processor check: the program is built for no processor below a 386, so
  // it always passes.

  // The PCI BIOS check, with its own flag: set, unless the facts came.
  ErrorFlag = !QueryPciBios();
  if (ErrorFlag)
    return Halted(StartUpEnd::kNoPciBios, "No PCI BIOS was detected! (NB: I don't work under Windows NT & Windows 2000!)",
                  kExitNoPciBios);

  // The access path, chosen once, from the platform, the PCI BIOS facts
  // and the command line; the ports are opened here and nowhere else.
  const char* consent = std::getenv(kSharedPortsConsent);
  AccessRequest request;
  request.direct = !UseBios;
  request.installer_mode = InstallerMode;
  request.shared_ports_consent = consent != nullptr && std::string_view(consent) == "1";
  const AccessChoice choice = ChooseAccessPath(ActiveAccessFacts(PciMechanisms), request);
  std::string why = choice.refused;
  if (why.empty() && choice.path == AccessPath::kPorts && !ActiveBackEnd().open_ports(ActiveState(), &why) &&
      why.empty())
    why = "the configuration ports could not be opened";
  if (!why.empty())
    return Halted(StartUpEnd::kNoPorts, "Direct hardware access (-H) is not possible: " + why, kExitNoPortAccess);
  SetAccessPath(choice.path);
  return {};
}

int RunVeq(const std::string& program_path, const std::vector<std::string>& args) {
  const bool stdout_is_console = StartTerminalConsole();
  StartUpInputs inputs;
  inputs.args = args;
  inputs.program_path = program_path;
  inputs.to_console = stdout_is_console;
  inputs.redirected = StandardOutputSink();
  const StartUpStatus status = StartUp(inputs);
  if (status.GoOn()) WriteMachineReport();
  EndReportOutput();
  return status.exit_code;
}

void WriteMachineReport() {
  if (!InstallerMode) {
    if (!OutputRedirected && AllowModeSwitch) SetTextMode(TextMode::Font8x8);
    WriteBannerText();
    LineEnd();
    WriteSummaryHeader();
    WriteReadLimitNotice();
  }
  scanned_functions.clear();
  ScanAllBuses(InstallerMode ? WriteInstallerRecord : ShowSlotRouting ? ReportAndRecordFunction : ReportFunction);
  if (!InstallerMode) {
    WriteDisturbedReadsNote();
    WriteRomSizingNotes();
    WriteOtherDomainNote();
  }
  if (ShowSlotRouting) {
    WriteSlotRoutingReport();
    WriteAcpiRoutingSection(scanned_functions);
  }
  if (TestRoutingTable) CheckRomRoutingTable();
  if (!InstallerMode) WriteIrqSummary();
  CloseOemHelper();
}

}  // namespace veq
