#include "support/test_backend.h"

namespace veq::testing {
namespace {

TestMachine machine;

const char* Name() { return "the test machine"; }
bool Query(PciBiosFacts* facts) {
  if (!machine.bios_answers) return false;
  *facts = machine.facts;
  return true;
}
bool Read(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint8_t* value) {
  machine.reads.emplace_back(device, function, bus, reg);
  auto it = machine.functions.find({bus, device, function});
  *value = it == machine.functions.end() ? 0xFF : it->second[reg];
  return true;
}
bool Write(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  machine.writes.emplace_back(device, function, bus, reg, value);
  auto it = machine.functions.find({bus, device, function});
  if (it != machine.functions.end())
    for (unsigned i = 0; i < 4; ++i) it->second[(reg & 0xFC) + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}
bool NoImage(std::uint8_t*) { return false; }
unsigned Readable(unsigned, unsigned, unsigned, AccessPath) { return machine.readable; }

const BackEnd backend = {
    .service_name = Name,
    .query_pci_bios = Query,
    .read_config_byte = Read,
    .write_config_dword = Write,
    .load_bios_image = NoImage,
    .readable_length = Readable,
};

}  // namespace

TestMachine& Machine() { return machine; }

TestMachine& UseTestMachine() {
  machine = TestMachine{};
  SetBackEnd(&backend);
  UseBios = true;
  SelectFunction(0, 0, 0);
  return machine;
}

}  // namespace veq::testing
