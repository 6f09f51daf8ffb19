// The program's main sequence: the start-up with its checks, then the report
// sections in their fixed order.
#pragma once

#include <string>
#include <vector>

#include "access/linux/linux.h"
#include "console/console.h"

namespace veq {

// How the start-up ended: the report may follow, or the run ends after the
// help screen or a halt (whose text is written to the report output).
enum class StartUpEnd { kGoOn, kHelp, kSnapshotUnusable, kNoDatabase, kNoPciBios, kNoPorts };

struct StartUpStatus {
  StartUpEnd end = StartUpEnd::kGoOn;
  int exit_code = 0;
  std::string halt_message;  // the message of a halt, empty otherwise
  bool GoOn() const { return end == StartUpEnd::kGoOn; }
};

// Where the device names come from. The program searches for veqdevs.txt
// and loads it; a harness may hand in one it holds loaded already. False:
// no database.
using DatabaseLoader = bool (*)(const std::string& program_path);
bool SearchAndLoadDatabase(const std::string& program_path);

struct StartUpInputs {
  std::vector<std::string> args;  // the command line after the program name
  std::string program_path;       // the program's own path, for the database search
  // The report output: the console set with StartConsole (paged), or else
  // the redirected stream (null: nowhere), with the screen banner on the
  // console first.
  bool to_console = false;
  ByteSink* redirected = nullptr;
  DatabaseLoader load_database = SearchAndLoadDatabase;
  // Without -F, the kernel at these paths (tests give a tree of their own).
  linux_access::KernelPaths kernel;
};

// The start-up, in the program's order: every run state back to its start
// and the option defaults; on the console paging, otherwise the screen
// banner and the switch to the redirected stream; the command line (a bad
// switch or -? writes the help screen); the machine (the snapshot of -F, or
// this one through the kernel); the BIOS devices; the option overrides;
// outside installer mode the database; the processor and PCI BIOS checks;
// with -H the right to the ports. Each failure writes the halt sequence and
// ends the start-up there.
StartUpStatus StartUp(const StartUpInputs& inputs);

// The run sequence after the start-up: the banner and summary header,
// the bus scan with every function's report (or installer record), the
// slot routing report, the ROM table test and the IRQ summary, as the
// options ask; then the BIOS devices are closed.
void WriteMachineReport();

// The whole program on this machine's terminal: the start-up, the report,
// the end of the report output. Returns the exit code.
int RunVeq(const std::string& program_path, const std::vector<std::string>& args);

}  // namespace veq
