#include "support/test_backend.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "access/sizing_records.h"

namespace veq::testing {
namespace {

// No test leaves a record of a ROM sizing in /run: from the start of the
// test process, records go to a temporary folder of its own (tests of the
// records set folders of their own), removed at its end.
struct RecordsInATemporaryFolder {
  RecordsInATemporaryFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "veq-records-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      dir = pattern;
      sizing_records::SetFolder(dir + "/veq");
    } else {
      sizing_records::SetFolder("/nonexistent/veq-test-records");  // no records at all, never /run
    }
  }
  ~RecordsInATemporaryFolder() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::string dir;
};
const RecordsInATemporaryFolder records_in_a_temporary_folder;

TestMachine machine;

const char* Name() { return "the test machine"; }
bool Query(PciBiosFacts* facts) {
  if (!machine.bios_answers) return false;
  *facts = machine.facts;
  return true;
}
unsigned Read(unsigned device, unsigned function, unsigned bus, unsigned offset, unsigned length, std::uint8_t* into) {
  machine.reads.emplace_back(device, function, bus, offset, length);
  auto it = machine.functions.find({bus, device, function});
  if (it == machine.functions.end()) return length;
  const unsigned given = offset >= machine.readable ? 0 : std::min(length, machine.readable - offset);
  std::copy_n(it->second.begin() + offset, given, into);
  return given;
}
bool Write(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  machine.writes.emplace_back(device, function, bus, reg, value);
  if (machine.refuse_writes) return false;
  auto it = machine.functions.find({bus, device, function});
  if (it != machine.functions.end())
    for (unsigned i = 0; i < 4; ++i) it->second[(reg & 0xFC) + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}
bool NoImage(std::uint8_t*) { return false; }
unsigned Readable(unsigned, unsigned, unsigned, AccessPath, unsigned) { return machine.readable; }

const BackEnd backend = {
    .service_name = Name,
    .query_pci_bios = Query,
    .read_config = Read,
    .write_config_dword = Write,
    .load_bios_image = NoImage,
    .readable_length = Readable,
};

}  // namespace

TestMachine& Machine() { return machine; }

TestMachine& UseTestMachine() {
  machine = TestMachine{};
  SetBackEnd(&backend);
  SetAccessPath(AccessPath::kService);
  SelectFunction(0, 0, 0);
  return machine;
}

}  // namespace veq::testing
