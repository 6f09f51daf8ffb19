// veqdevs-convert PCI_IDS OUTPUT: writes the VEQ device database generated
// from a pci.ids file.
#include <cstdio>
#include <string>

#include "tools/pciids.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: veqdevs-convert PCI_IDS OUTPUT\n");
    return 2;
  }
  std::string error;
  if (!veq::tools::ConvertFile(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "veqdevs-convert: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
