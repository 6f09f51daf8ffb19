#include "support/test_backend.h"

namespace veq::testing {
namespace {

TestMachine machine;

void Nothing() {}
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
bool Ports(std::string*) { return true; }
std::uint32_t PortRead(std::uint16_t) { return 0xFFFFFFFF; }
void PortWrite(std::uint16_t, std::uint32_t) {}
unsigned Readable(unsigned, unsigned, unsigned) { return machine.readable; }
const char* Notice() { return nullptr; }
bool NoRom(unsigned, unsigned, unsigned, std::uint32_t*) { return false; }
unsigned NoOthers() { return 0; }
void Hold(bool) {}

const BackEnd backend = {"the test machine", Nothing, Nothing, Query, Read, Write, NoImage, Ports,
                         PortRead, PortWrite, Readable, Notice, NoRom, NoOthers, Hold};

}  // namespace

TestMachine& Machine() { return machine; }

TestMachine& UseTestMachine() {
  machine = TestMachine{};
  SetBackEnd(&backend);
  UseBios = true;
  SelectFunction(0, 0, 0);
  return machine;
}

const BackEnd* TestBackEnd() { return &backend; }

}  // namespace veq::testing
