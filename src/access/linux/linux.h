// The Linux back end: configuration space through the kernel's sysfs files,
// the PCI facts from /proc/ioports and /sys/class/pci_bus, the BIOS segment
// from /dev/mem, and the configuration ports through ioperm.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "access/backend.h"

namespace veq::linux_access {

// Where the kernel's files are; tests point them at a tree of their own.
struct KernelPaths {
  std::string sys = "/sys";
  std::string proc = "/proc";
  std::string mem = "/dev/mem";
};

const BackEnd* LinuxBackEnd();
// The state of the back end for one run: the kernel at those paths.
std::unique_ptr<BackEndState> OpenKernel(const KernelPaths& paths = {});

// What the kernel of the active back end lets this process read of
// configuration space (from the functions' config files) and of the BIOS
// segment (known once the BIOS image was asked for); nothing withheld where
// the active back end is not the kernel's.
KernelReadLimits ReadLimits();

// The names the kernel of the active back end gives the functions it lists
// outside PCI domain 0 ("0001:07:00.0"), sorted.
std::vector<std::string> OtherDomainFunctionNames();

}  // namespace veq::linux_access
