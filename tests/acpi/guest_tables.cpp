/*
 * Reads the test fixtures into the types the routing works on. A folder's table files become
 * AcpiTables, and an lspci dump becomes 256 configuration bytes per function, from which come both
 * the byte reader for the evaluation and the function list for finding routes. The kernel's IRQs
 * are keyed by the same bus, device, function triple, so that a test can set them against the
 * routes. A file that cannot be opened gives an empty result, not an error.
 */
#include "acpi/guest_tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace veq::testing {

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

AcpiTables LoadAcpiTables(const std::string& folder) {
  AcpiTables tables;
  tables.dsdt = ReadBytes(folder + "/DSDT");
  std::vector<std::pair<int, std::string>> ssdts;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The directory comes in no fixed order and names would sort as text, so the number is kept
    // for sorting: SSDT10 follows SSDT9.
    if (name.rfind("SSDT", 0) == 0) ssdts.emplace_back(std::atoi(name.c_str() + 4), entry.path().string());
  }
  std::sort(ssdts.begin(), ssdts.end());
  for (const auto& [number, path] : ssdts) tables.ssdts.push_back(ReadBytes(path));
  return tables;
}

ConfigDump LoadConfigDump(const std::string& path) {
  ConfigDump dump;
  std::ifstream file(path);
  std::string line;
  std::vector<std::uint8_t>* current = nullptr;
  while (std::getline(file, line)) {
    unsigned bus = 0, device = 0, function = 0, row = 0;
    char colon = 0;
    if (line.size() > 7 && line[2] == ':' && line[5] == '.' &&
        std::sscanf(line.c_str(), "%2x:%2x.%1u", &bus, &device, &function) == 3) {
      FunctionAddress address{bus, device, function};
      dump.order.push_back(address);
      current = &dump.bytes[address];
      current->assign(256, 0xFF);
    } else if (current != nullptr && std::sscanf(line.c_str(), "%x%c", &row, &colon) == 2 && colon == ':' && row < 256) {
      std::istringstream values(line.substr(line.find(':') + 1));
      unsigned value = 0;
      for (unsigned i = 0; i < 16 && values >> std::hex >> value; ++i) (*current)[row + i] = static_cast<std::uint8_t>(value);
    }
  }
  return dump;
}

ConfigByteReader DumpReader(const ConfigDump& dump) {
  // Holds a reference to dump, which has to outlive the reader.
  return [&dump](unsigned device, unsigned function, unsigned bus, unsigned reg) -> std::uint8_t {
    auto it = dump.bytes.find({bus, device, function});
    if (it == dump.bytes.end() || reg >= 256) return 0xFF;
    return it->second[reg];
  };
}

std::vector<PciInterruptFunction> DumpFunctions(const ConfigDump& dump) {
  std::vector<PciInterruptFunction> functions;
  for (const FunctionAddress& address : dump.order) {
    const std::vector<std::uint8_t>& c = dump.bytes.at(address);
    PciInterruptFunction f;
    std::tie(f.bus, f.device, f.function) = address;
    f.pin = c[0x3D];
    // The mask drops the multifunction bit: 81h is type 1, a PCI bridge. Types 1 and 2 (CardBus)
    // have their secondary bus at 19h.
    unsigned header = c[0x0E] & 0x7F;
    if (header == 1 || header == 2) f.secondary_bus = c[0x19];
    functions.push_back(f);
  }
  return functions;
}

std::map<FunctionAddress, unsigned> LoadKernelIrqs(const std::string& path) {
  std::map<FunctionAddress, unsigned> irqs;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    unsigned domain = 0, bus = 0, device = 0, function = 0, irq = 0;
    if (std::sscanf(line.c_str(), "%4x:%2x:%2x.%1u irq=%u", &domain, &bus, &device, &function, &irq) == 5) {
      irqs[{bus, device, function}] = irq;
    }
  }
  return irqs;
}

}  // namespace veq::testing
