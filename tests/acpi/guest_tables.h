// The ACPI test fixtures: a folder of tables (DSDT, SSDT1, SSDT2...) and an
// lspci -xxx dump of the same machine, as the routing tests read them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "access/acpi/acpi_routing.h"

namespace veq::testing {

std::vector<std::uint8_t> ReadBytes(const std::string& path);
// DSDT and the SSDTs of a folder, the SSDTs in the order of their numbers.
AcpiTables LoadAcpiTables(const std::string& folder);

using FunctionAddress = std::tuple<unsigned, unsigned, unsigned>;  // bus, device, function

// The configuration bytes of an lspci -xxx dump, in its order.
struct ConfigDump {
  std::vector<FunctionAddress> order;
  std::map<FunctionAddress, std::vector<std::uint8_t>> bytes;  // 256 each, 0FFh where the dump has none
};
ConfigDump LoadConfigDump(const std::string& path);
// A reader of the dump (0FFh where it holds no function).
ConfigByteReader DumpReader(const ConfigDump& dump);
std::vector<PciInterruptFunction> DumpFunctions(const ConfigDump& dump);

// The kernel's IRQ of each function (sysfs irq files: "0000:00:03.0 irq=10").
std::map<FunctionAddress, unsigned> LoadKernelIrqs(const std::string& path);

}  // namespace veq::testing
