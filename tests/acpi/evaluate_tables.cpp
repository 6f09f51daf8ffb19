// Evaluates a folder of ACPI tables (DSDT, SSDT1...) in the sandbox, with
// an lspci -xxx dump of the machine when there is one, and prints what the
// evaluation found: per mode the _PRT entries and link devices, the
// processor time and the accesses the sandbox answered; with --section the
// report's section instead. The evaluation runs in its isolated process,
// as the program runs it; with --in-process in this one.
//
//   acpi_evaluate_tables [--section] [--in-process] [--processor-ms N] [--loop-ms N] FOLDER [DUMP]
//
// For the tests (the sandbox under strace, real boards' tables that stay
// outside the repository); not installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acpi/guest_tables.h"
#include "support/recording_console.h"
#include "sysreport/acpi_routing_report.h"

using namespace veq;

int main(int argc, char** argv) {
  bool section = false;
  bool in_process = false;
  AcpiLimits limits;
  int arg = 1;
  for (; arg < argc && argv[arg][0] == '-'; ++arg) {
    if (std::strcmp(argv[arg], "--section") == 0) {
      section = true;
    } else if (std::strcmp(argv[arg], "--in-process") == 0) {
      in_process = true;
    } else if (std::strcmp(argv[arg], "--processor-ms") == 0 && arg + 1 < argc) {
      limits.processor_ms = static_cast<unsigned>(std::atoi(argv[++arg]));
    } else if (std::strcmp(argv[arg], "--loop-ms") == 0 && arg + 1 < argc) {
      limits.loop_ms = static_cast<unsigned>(std::atoi(argv[++arg]));
    } else {
      break;
    }
  }
  if (arg >= argc) {
    std::fprintf(stderr,
                 "usage: acpi_evaluate_tables [--section] [--in-process] [--processor-ms N] [--loop-ms N] "
                 "FOLDER [DUMP]\n");
    return 2;
  }
  AcpiTables tables = testing::LoadAcpiTables(argv[arg]);
  testing::ConfigDump dump;
  if (arg + 1 < argc) dump = testing::LoadConfigDump(argv[arg + 1]);
  AcpiRouting routing = in_process ? EvaluateAcpiRouting(tables, testing::DumpReader(dump), limits)
                                   : EvaluateAcpiRoutingIsolated(tables, testing::DumpReader(dump), limits);
  if (section) {
    testing::RecordingConsole console;
    StartConsole(&console);
    WriteAcpiRoutingReport(routing, testing::DumpFunctions(dump));
    std::fwrite(console.text().data(), 1, console.text().size(), stdout);
    return 0;
  }
  std::printf("tables: DSDT and %zu SSDTs\n", routing.ssdt_count);
  std::printf("evaluated: %s%s%s\n", routing.evaluated ? "yes" : "no", routing.failure.empty() ? "" : ", ",
              routing.failure.c_str());
  std::printf("processor time: %.1f ms\n", routing.processor_ms);
  const char* names[] = {"PIC", "APIC"};
  const AcpiModeRouting* modes[] = {&routing.pic, &routing.apic};
  for (int m = 0; m < 2; ++m) {
    std::size_t entries = 0, fixed = 0, failed = 0;
    for (const AcpiPrt& prt : modes[m]->tables) {
      entries += prt.entries.size();
      for (const AcpiPrtEntry& e : prt.entries) fixed += e.link.empty();
      failed += !prt.failure.empty();
    }
    std::printf("%s mode: %zu _PRT, %zu entries (%zu fixed, %zu through links), %zu links, %zu _PRT failed%s%s\n",
                names[m], modes[m]->tables.size(), entries, fixed, entries - fixed, modes[m]->links.size(), failed,
                modes[m]->pic_failure.empty() ? "" : ", \\_PIC failed: ", modes[m]->pic_failure.c_str());
  }
  const AcpiSandboxCounts& c = routing.counts;
  std::printf("answered: ports %llu read %llu written, memory %llu read %llu written, configuration %llu read %llu "
              "written, other regions %llu read %llu written, deferred %llu, refused %llu\n",
              static_cast<unsigned long long>(c.port_reads), static_cast<unsigned long long>(c.port_writes),
              static_cast<unsigned long long>(c.memory_reads), static_cast<unsigned long long>(c.memory_writes),
              static_cast<unsigned long long>(c.config_reads), static_cast<unsigned long long>(c.config_writes),
              static_cast<unsigned long long>(c.other_reads), static_cast<unsigned long long>(c.other_writes),
              static_cast<unsigned long long>(c.deferred), static_cast<unsigned long long>(c.refused));
  return routing.evaluated ? 0 : 1;
}
