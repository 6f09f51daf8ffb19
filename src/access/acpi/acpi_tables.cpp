/*
 * Reads ACPI table files into memory under a limit for each file and one for their sum, and checks
 * a table's bytes against its own header. ReadKernelAcpiTables takes the DSDT first, then the
 * SSDTs, keeping a running total. Its helpers report through the shared *why, where an empty
 * string after a failed lookup means that the file does not exist.
 */
#include "access/acpi/acpi_tables.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/file.h"

namespace veq {

bool ReadAcpiTableFile(const std::string& path, std::vector<std::uint8_t>* table, std::string* why) {
  std::string bytes;
  if (!ReadWholeFile(path, kAcpiTableFileLimit, &bytes, why)) return false;
  if (bytes.empty()) {
    *why = "empty";
    return false;
  }
  table->assign(bytes.begin(), bytes.end());
  return true;
}

std::string AcpiTableSignature(const std::vector<std::uint8_t>& table, std::string* why) {
  if (table.size() < kAcpiTableHeaderSize) {
    *why = "holds " + std::to_string(table.size()) + " bytes, less than a table header";
    return {};
  }
  // The length is little-endian: bytes 53h 0Fh 00h 00h give 0F53h, 3923. The cast keeps the top
  // byte's shift out of an int's sign bit.
  const std::uint32_t length = table[4] | table[5] << 8 | table[6] << 16 | static_cast<std::uint32_t>(table[7]) << 24;
  if (length != table.size()) {
    *why = "holds " + std::to_string(table.size()) + " bytes, its header says " + std::to_string(length);
    return {};
  }
  return std::string(table.begin(), table.begin() + 4);
}

std::size_t AcpiTablesSize(const AcpiTables& tables) {
  std::size_t size = tables.dsdt.size();
  for (const auto& ssdt : tables.ssdts) size += ssdt.size();
  return size;
}

namespace {

// True where the kernel lists a file by that name; false where there is
// none, and also (with *why) where the folder cannot be looked into.
bool Listed(const std::string& path, std::string* why) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as listed and then fails in the read,
  // instead of passing for an absent table.
  if (lstat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) *why = path + ": " + std::strerror(errno);
  return false;
}

bool ReadListed(const std::string& path, std::vector<std::uint8_t>* table, std::size_t* total, std::string* why) {
  std::string error;
  if (!ReadAcpiTableFile(path, table, &error)) {
    *why = error == std::strerror(EACCES) ? "only root may read them (" + path + ")" : path + ": " + error;
    return false;
  }
  *total += table->size();
  // Checked after the read, so memory can pass the limit by up to one file before this fails.
  if (*total > kAcpiTablesLimit) {
    *why = "they hold more than " + std::to_string(kAcpiTablesLimit) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

bool ReadKernelAcpiTables(const std::string& folder, AcpiTables* tables, std::string* why) {
  *tables = AcpiTables{};
  // Listed leaves *why alone on ENOENT, so old text here would look like a failed lookup.
  why->clear();
  const std::string dsdt = folder + "/DSDT";
  if (!Listed(dsdt, why)) {
    if (why->empty()) *why = "the machine has none (no " + dsdt + ")";
    return false;
  }
  std::size_t total = 0;
  if (!ReadListed(dsdt, &tables->dsdt, &total, why)) return false;
  // One SSDT has the signature alone for its name; several are numbered
  // from 1 without a gap.
  if (Listed(folder + "/SSDT", why)) {
    tables->ssdts.emplace_back();
    return ReadListed(folder + "/SSDT", &tables->ssdts.back(), &total, why);
  }
  // A lookup of SSDT that failed for another reason than absence has set *why: the loop is then
  // skipped and the last line returns false.
  for (unsigned n = 1; why->empty() && n <= kAcpiMaxTableInstances; ++n) {
    const std::string ssdt = folder + "/SSDT" + std::to_string(n);
    if (!Listed(ssdt, why)) break;
    tables->ssdts.emplace_back();
    if (!ReadListed(ssdt, &tables->ssdts.back(), &total, why)) return false;
  }
  // True also with no SSDT at all; false where a lookup failed, though *tables keeps what was read
  // before it.
  return why->empty();
}

}  // namespace veq
