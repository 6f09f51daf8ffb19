/*
 * Turns the arguments into the shared option flags, settles flags that conflict, and prints the
 * help text. ReadCommandLine changes only the flags its arguments name and never resets the
 * others, so they must hold their start-up values beforehand. ApplyOptionOverrides belongs after
 * the whole line is read, since a later switch could turn a section back on.
 */
#include "driver/command_line.h"

#include <unistd.h>

#include "common/cp437.h"
#include "common/options.h"
#include "console/output.h"
#include "driver/database_search.h"

// The installed documentation folder, where README.md is.
#ifndef VEQ_DOC_DIR
#define VEQ_DOC_DIR "/usr/local/share/doc/veq"
#endif

namespace veq {

bool ReadCommandLine(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Only this copy is folded to upper case, and only a to z; the file name after -F is taken
    // from args and keeps its case.
    for (char& c : arg)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // A switch is exactly two characters, so -d, /D and +D mean the same, while -DS, a lone - and
    // an empty argument ask for help.
    if (arg.size() != 2 || (arg[0] != '-' && arg[0] != '/' && arg[0] != '+')) {
      ShowHelp = true;
    } else {
      switch (arg[1]) {
        case 'H': UseBios = false; break;
        case 'D': ShowHexDump = true; break;
        case 'S': SummaryOnly = true; break;
        case 'T': TestRoutingTable = false; break;
        case 'P': ShowSlotRouting = true; break;
        case 'B': ShowBusInfo = true; break;
        case 'I': InstallerMode = true; break;
        case '5': AllowModeSwitch = false; break;
        // Stepping i past the name keeps it from being read as a switch: -F -S sets the path to
        // "-S" and leaves SummaryOnly alone.
        case 'F':
          // The next argument, as it stands, names the snapshot file; an
          // empty name is a usage error, never this machine.
          if (i + 1 < args.size() && !args[i + 1].empty())
            SnapshotPath = args[++i];
          else
            ShowHelp = true;
          break;
        // -? has no case of its own and lands here with the unknown letters.
        default: ShowHelp = true; break;
      }
    }
    if (ShowHelp) return false;
  }
  return true;
}

namespace {

std::string ReadmePath(const std::string& program_path) {
  const std::string installed = VEQ_DOC_DIR "/README.md";
  if (access(installed.c_str(), F_OK) == 0) return installed;
  const std::string beside = ProgramDirectory(program_path) + "README.md";
  if (!program_path.empty() && beside[0] == '/' && access(beside.c_str(), F_OK) == 0) return beside;
  return installed;
}

}  // namespace

void WriteHelpScreen(const std::string& program_path) {
  if (AllowModeSwitch) SetTextMode(TextMode::Colour80x25);
  WriteText(" Help for VEQ  (Version ");
  WriteText(kVersionText);
  WriteText(")");
  LineEnd();
  SetTextColour(kDarkGrey);
  WriteText(std::string(33, '\xC4'));
  LineEnd();
  SetTextColour(kLightGrey);
  LineEnd();
  WriteText("Usage: VEQ [-H] [-D] [-S] [-T] [-B] [-P] [-?]   [] indicates optional parameter");
  LineEnd();
  LineEnd();
  LineEnd();
  for (const char* line : {
           "-H : Use direct hardware access (instead of the BIOS) to retrieve PCI Info",
           "     May be required for accurate reporting on Intel 430FX chipset+Award BIOS",
           "-D : Do a hex-dump of each device's entire configuration space",
           "-S : Create a brief, summary report only; only devices and IRQs listed",
           "-T : Disable the test ROM IRQ Routing Table function",
           "-B : Enable display of the Bus, Device & Function information",
           "-P : Enable display of PCI slot routing data",
           "-I : Installer mode: produce raw data dump (for use with auto-setup programs)",
           "-? : Displays this help screen!",
       }) {
    WriteText(line);
    LineEnd();
  }
  LineEnd();
  WriteText("VEQ Supports generating reports to a file or printer using MS-DOS pipes; i.e.");
  LineEnd();
  LineEnd();
  WriteText("  VEQ -D > REPORT.TXT  (Save report to file),  VEQ > LPT1:  (Print report)");
  LineEnd();
  LineEnd();
  WriteText("VEQ was written by the VEQ developers; it may be used and copied freely");
  LineEnd();
  WriteText("by anyone. Visit ");
  WriteInColour("file://" + GivenText(ReadmePath(program_path)) + " ", kLightCyan);
  WriteText("for updates to");
  LineEnd();
  WriteText("the program and the PCI Database file VEQDEVS.TXT");
  LineEnd();
}

// Installer mode goes first and clears SummaryOnly, so with -I -S the second block is skipped.
// Summary mode leaves ShowBusInfo alone.
void ApplyOptionOverrides() {
  if (InstallerMode) {
    TestRoutingTable = false;
    ShowSlotRouting = false;
    ShowHexDump = false;
    ShowBusInfo = false;
    SummaryOnly = false;
  }
  if (SummaryOnly) {
    ShowHexDump = false;
    ShowSlotRouting = false;
    TestRoutingTable = false;
  }
}

}  // namespace veq
