// The sandbox the AML of the machine's ACPI tables runs in: the services
// ACPICA asks of its host (acpi_os_*), answered so that nothing the AML
// does reaches the machine. Configuration reads go through the reader the
// caller gives; configuration writes are kept in a private copy that later
// reads see; port reads give all ones and port writes are dropped; memory
// and every other kind of region is private memory, zeros until written.
// No ACPI mode, no interrupt or event handler, no work deferred to run
// later (it is dropped). Loops end after a bound of the sandbox's time, and
// the whole evaluation after a bound of processor time.
//
// One session at a time: ACPICA keeps its state in globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "access/acpi/acpi_routing.h"

namespace veq::acpi_sandbox {

// Starts a session; false when one is running already. Every allocation
// ACPICA makes from here on belongs to the session and is freed by End.
bool Begin(const ConfigByteReader& reader, const AcpiLimits& limits);
// Memory the table manager may map (the tables the session built): mapped
// as it is. Any other address it asks for is refused.
void AddTableMemory(const void* start, std::size_t size);
void SetRootPointer(const void* rsdp);
// The sandbox's own handlers for the system memory space and every space
// ACPICA has no handler of its own for; PCI configuration and system I/O
// keep ACPICA's, which come back to the acpi_os_* services here.
bool InstallRegionHandlers();
// True once the processor time bound has passed: from then on every loop
// ends at once and no AML opcode can be parsed any more.
bool Expired();
// Processor time of the session so far, in milliseconds.
double ProcessorMilliseconds();
// ACPICA's messages (errors and warnings), one a line, the first ones.
const std::vector<std::string>& Messages();
// Ends the session: frees what ACPICA left allocated and gives the counts.
AcpiSandboxCounts End();

}  // namespace veq::acpi_sandbox
