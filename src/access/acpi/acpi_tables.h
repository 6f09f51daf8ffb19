// The machine's ACPI definition blocks as files: the kernel's, in
// /sys/firmware/acpi/tables, and those a snapshot names on its veq-acpi
// lines. Each is read whole, once, with the program's file reader: a
// regular file (never a device node or FIFO) of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "access/acpi/acpi_routing.h"

namespace veq {

// The largest DSDTs of real machines hold well under 1 MiB; a larger
// file is not a table.
inline constexpr std::size_t kAcpiTableFileLimit = std::size_t{16} << 20;
// All the tables of one machine together.
inline constexpr std::size_t kAcpiTablesLimit = std::size_t{64} << 20;
// The kernel numbers tables of one signature up to this (SSDT1..SSDT999).
inline constexpr unsigned kAcpiMaxTableInstances = 999;

// Reads one table file into *table. False with *why ("not a regular
// file", "larger than ... bytes", "Permission denied", "empty") on failure.
bool ReadAcpiTableFile(const std::string& path, std::vector<std::uint8_t>* table, std::string* why);

// The size of an ACPI table's header (signature, length, revision,
// checksum, OEM fields, compiler).
inline constexpr std::size_t kAcpiTableHeaderSize = 36;

// The table's signature where its bytes are one whole table: at least a
// header, and exactly as long as its header says. Empty, with *why ("holds
// 20 bytes, less than a table header", "holds 4000 bytes, its header says
// 3923"), where they are not. The checksum is not checked: the kernel
// takes tables whose checksum is wrong, with a warning, and so does ACPICA.
std::string AcpiTableSignature(const std::vector<std::uint8_t>& table, std::string* why);

// The bytes of all the tables.
std::size_t AcpiTablesSize(const AcpiTables& tables);

// The kernel's tables in folder (/sys/firmware/acpi/tables): the DSDT and
// every SSDT in the kernel's numbering (SSDT alone where the machine has
// one, else SSDT1, SSDT2, ... SSDT10, ...), the order the firmware lists
// them in and they are loaded in. False with *why where they cannot be
// read: none there (a machine without ACPI), root's alone, or a failed read.
bool ReadKernelAcpiTables(const std::string& folder, AcpiTables* tables, std::string* why);

}  // namespace veq
