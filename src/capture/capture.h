// veq-capture: writes a snapshot of this machine that veq -F replays as
// the live report: the configuration bytes the report reads, the PCI BIOS
// facts, the expansion ROM sizes and the BIOS segment.
#pragma once

#include <string>
#include <vector>

#include "access/linux/linux.h"

namespace veq::capture {

// The program: arguments as given after the program name; the kernel at
// those paths (tests give a tree of their own).
int RunCapture(const std::vector<std::string>& args, const linux_access::KernelPaths& kernel = {});

}  // namespace veq::capture
