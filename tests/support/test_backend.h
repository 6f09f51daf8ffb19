// A back end for tests: a small machine held in memory, counting every
// configuration read it is asked for.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "access/backend.h"
#include "access/config_access.h"
#include "access/linux/linux.h"

namespace veq::testing {

// The test back end's state.
struct TestMachine : BackEndState {
  std::map<std::tuple<unsigned, unsigned, unsigned>, std::array<std::uint8_t, 256>> functions;  // (bus, dev, fn)
  // The reads asked of the back end: device, function, bus, offset, length.
  std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned, unsigned>> reads;
  std::vector<std::tuple<unsigned, unsigned, unsigned, unsigned, std::uint32_t>> writes;
  PciBiosFacts facts{2, 0x10, 0x01, 0, true, ""};
  bool bios_answers = true;
  unsigned readable = 256;      // bytes from offset 0 on that reads give; the rest are refused
  bool refuse_writes = false;

  std::array<std::uint8_t, 256>& Add(unsigned bus, unsigned device, unsigned function) {
    auto& f = functions[{bus, device, function}];
    f.fill(0);
    return f;
  }
};

// Installs the test back end over a fresh machine, the access path the
// service; returns the machine, which lives until another back end is set.
TestMachine& UseTestMachine();

// The snapshot at path as the active back end; false, with *error, where
// it does not load (the back end is then left as it was).
bool UseSnapshot(const std::string& path, std::string* error);
// The kernel of a tree of the test's own (or this machine's) as the active
// back end.
void UseKernel(const linux_access::KernelPaths& paths = {});

}  // namespace veq::testing
