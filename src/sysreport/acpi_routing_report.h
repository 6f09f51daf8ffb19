// The section of the PCI interrupt routing that the machine's ACPI tables
// describe (under switch P, after the slot IRQ routing report): the _PRT
// entries in PIC and in APIC mode, the link devices with the interrupts
// they may take and the one they have, and the route each function's
// interrupt pin takes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "access/acpi/acpi_routing.h"

namespace veq {

// The section under switch P, after the slot IRQ routing report: the
// tables of the machine in use (the kernel's, a snapshot's veq-acpi files)
// evaluated in a process of their own (EvaluateAcpiRoutingIsolated), the
// AML's configuration reads answered by ReadConfigForAml; one line saying
// why where the machine's tables cannot be read; nothing at all where the
// machine keeps none (a snapshot without veq-acpi lines). functions as for
// WriteAcpiRoutingReport.
void WriteAcpiRoutingSection(const std::vector<PciInterruptFunction>& functions);

// A configuration byte as the AML reads it: the function's, from the
// device now along the access path in use (ReadConfigNow); FFh past the
// 256 bytes that access reaches.
std::uint8_t ReadConfigForAml(unsigned device, unsigned function, unsigned bus, unsigned reg);

// The section from an evaluation; functions are the machine's functions
// in bus scan order (those with an interrupt pin are listed, the bridges
// among them carry the routes of the buses behind them).
void WriteAcpiRoutingReport(const AcpiRouting& routing, const std::vector<PciInterruptFunction>& functions);

// The section when there are no tables to evaluate: its title and one
// line saying why ("the tables are readable by root only", ...).
void WriteAcpiRoutingUnavailable(std::string_view why);

}  // namespace veq
