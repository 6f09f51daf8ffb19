// Reads every listed function's standard header through the configuration
// ports again and again, as -H does, beside a kernel that uses the same ports
// (the guest runs lspci loops meanwhile), and compares each byte with what
// the kernel's own read gives. Prints how many reads were made, how many had
// to be made again because the kernel came in between, how many were given
// up, and how many bytes came out wrong.
//
//   veq-port-stress ROUNDS
#include <cstdio>
#include <cstdlib>
#include <string>

#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/direct.h"
#include "access/linux/linux.h"

int main(int argc, char** argv) {
  using namespace veq;
  const long rounds = argc > 1 ? std::atol(argv[1]) : 100;
  if (!SetBackEnd(linux_access::LinuxBackEnd(), linux_access::OpenKernel())) return 1;
  OpenOemHelper();
  std::string why;
  if (!ActiveBackEnd().open_ports(ActiveState(), &why)) {
    std::printf("no ports: %s\n", why.c_str());
    return 77;
  }
  unsigned long reads = 0, wrong = 0, abandoned = 0;
  for (long round = 0; round < rounds; ++round) {
    for (unsigned bus = 0; bus < 2; ++bus) {
      for (unsigned device = 0; device < 32; ++device) {
        SelectFunction(device, 0, bus);
        if (ReadConfigWord(0) == 0xFFFF) continue;
        for (unsigned reg = 0; reg < 0x40; reg += 4) {
          std::uint32_t ports = 0;
          if (!DirectReadConfigDword(device, 0, bus, reg, &ports)) ++abandoned;
          ++reads;
          for (unsigned i = 0; i < 4; ++i) {
            if (reg + i == 0x06 || reg + i == 0x07) continue;  // status bits may change
            if (static_cast<std::uint8_t>(ports >> (8 * i)) != ReadConfigByte(reg + i)) ++wrong;
          }
        }
      }
    }
  }
  std::printf("port reads %lu, repeated %u (at most %u times in a row), abandoned %lu, wrong %lu\n", reads,
              PortReadsRepeated, PortReadsLongestRun, abandoned, wrong);
  return wrong == 0 && abandoned == 0 ? 0 : 1;
}
