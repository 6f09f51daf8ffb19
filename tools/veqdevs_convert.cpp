// veqdevs-convert [--no-shrink] PCI_IDS OUTPUT: writes the VEQ device
// database generated from a pci.ids file.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cp437.h"
#include "tools/pciids.h"

int main(int argc, char** argv) {
  const bool no_shrink = argc > 1 && std::strcmp(argv[1], "--no-shrink") == 0;
  if (argc != (no_shrink ? 4 : 3)) {
    std::fprintf(stderr, "usage: veqdevs-convert [--no-shrink] PCI_IDS OUTPUT\n");
    return 2;
  }
  // File names in messages are escaped as the locale shows them.
  veq::Utf8Output = veq::LocaleIsUtf8();
  std::string error;
  if (!veq::tools::ConvertFile(argv[argc - 2], argv[argc - 1], &error, no_shrink)) {
    std::fprintf(stderr, "veqdevs-convert: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
