// The evaluation of the ACPI tables in a process of its own
// (EvaluateAcpiRoutingIsolated): its wire format and the seams its tests
// use. The program itself needs only acpi_routing.h.
#pragma once

#include <functional>
#include <string>

#include "access/acpi/acpi_routing.h"

namespace veq::acpi_isolation {

// An evaluation's result as the evaluating process sends it, and back.
// Decode is false for anything that is not exactly one encoded result.
std::string Encode(const AcpiRouting& routing);
bool Decode(const std::string& bytes, AcpiRouting& routing);

// The processor time the evaluating process may take, in milliseconds: a
// little above the sandbox's own bound, which ends the evaluation first
// unless something went wrong.
unsigned ProcessorBoundMs(const AcpiLimits& limits);
// Its time by the clock (the process may wait, not run): a backstop.
unsigned ElapsedBoundMs(const AcpiLimits& limits);

// For the tests: run in the evaluating process once its system call filter
// is in place, before the evaluation; given the descriptors its requests go
// out on and its answers come in on. Empty: none.
using ChildHook = std::function<void(int request_fd, int answer_fd)>;
void SetChildHookForTesting(ChildHook hook);

}  // namespace veq::acpi_isolation
