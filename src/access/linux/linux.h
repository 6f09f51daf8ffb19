// The Linux back end: configuration space through the kernel's sysfs files,
// the PCI facts from /proc/ioports and /sys/class/pci_bus, the BIOS segment
// from /dev/mem, and the configuration ports through ioperm.
#pragma once

#include <string>
#include <vector>

#include "access/backend.h"

namespace veq::linux_access {

const BackEnd* LinuxBackEnd();

// What the kernel lets this process read of configuration space (from the
// functions' config files) and of the BIOS segment (known once the BIOS
// image was asked for).
KernelReadLimits ReadLimits();

// The names the kernel gives the functions it lists outside PCI domain 0
// ("0001:07:00.0"), sorted.
std::vector<std::string> OtherDomainFunctionNames();

// Where the kernel's files are looked for; tests point these at a tree of
// their own. Defaults: "/sys", "/proc", "/dev/mem".
void SetKernelPaths(const std::string& sys, const std::string& proc, const std::string& mem);

}  // namespace veq::linux_access
