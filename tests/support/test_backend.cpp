/*
 * Answers configuration accesses from a TestMachine in memory and logs each read and write there,
 * so that a test can set up functions and then check what was asked of them. The back end is a
 * table of plain functions, and Self recovers the machine from the state they are handed.
 * UseTestMachine installs the pair; UseSnapshot and UseKernel install other back ends in its
 * place.
 */
#include "support/test_backend.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "access/sizing_records.h"
#include "access/snapshot/snapshot.h"

namespace veq::testing {
namespace {

// No test leaves a record of a ROM sizing in /run: from the start of the
// test process, records go to a temporary folder of its own (tests of the
// records set folders of their own), removed at its end.
struct RecordsInATemporaryFolder {
  RecordsInATemporaryFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "veq-records-XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern holds the real path only after it succeeds.
    // Otherwise dir stays empty and the destructor removes nothing.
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

// The cast is unchecked: it holds because UseTestMachine pairs this table with a TestMachine.
TestMachine& Self(BackEndState& state) { return static_cast<TestMachine&>(state); }

const char* Name(BackEndState&) { return "the test machine"; }
bool Query(BackEndState& state, PciBiosFacts* facts) {
  const TestMachine& machine = Self(state);
  if (!machine.bios_answers) return false;
  *facts = machine.facts;
  return true;
}
// Logs the request even when nothing answers. An absent function returns the full length and
// leaves the buffer as the caller had it.
unsigned Read(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned offset,
              unsigned length, std::uint8_t* into) {
  TestMachine& machine = Self(state);
  machine.reads.emplace_back(device, function, bus, offset, length);
  auto it = machine.functions.find({bus, device, function});
  if (it == machine.functions.end()) return length;
  // Cuts the read at the readable limit: with 64 readable, 8 bytes from offset 60 give 4. The
  // offset is compared first because the unsigned subtraction would wrap past the limit.
  const unsigned given = offset >= machine.readable ? 0 : std::min(length, machine.readable - offset);
  std::copy_n(it->second.begin() + offset, given, into);
  return given;
}
// A refused write is still logged, and one to an absent function succeeds without effect.
// Otherwise the dword is stored exactly as given, low byte first, at the aligned register: 32h
// writes 30h to 33h.
bool Write(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned reg,
           std::uint32_t value) {
  TestMachine& machine = Self(state);
  machine.writes.emplace_back(device, function, bus, reg, value);
  if (machine.refuse_writes) return false;
  auto it = machine.functions.find({bus, device, function});
  if (it != machine.functions.end())
    for (unsigned i = 0; i < 4; ++i) it->second[(reg & 0xFC) + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}
FirstMibRead NoMemory(BackEndState&, std::uint8_t*) { return {}; }
unsigned Readable(BackEndState& state, unsigned, unsigned, unsigned, AccessPath, unsigned) {
  return Self(state).readable;
}

const BackEnd backend = {
    .service_name = Name,
    .query_pci_bios = Query,
    .read_config = Read,
    .write_config_dword = Write,
    .load_first_mib = NoMemory,
    .readable_length = Readable,
};

}  // namespace

// The reference is taken before ownership moves to the access code; moving the pointer leaves the
// machine where it is, so the caller can still fill it.
TestMachine& UseTestMachine() {
  auto machine = std::make_unique<TestMachine>();
  TestMachine& made = *machine;
  SetBackEnd(&backend, std::move(machine));
  SetAccessPath(AccessPath::kService);
  SelectFunction(0, 0, 0);
  return made;
}

// When loading fails the active back end is left as it was.
bool UseSnapshot(const std::string& path, std::string* error) {
  std::unique_ptr<BackEndState> machine = snapshot::LoadSnapshot(path, error);
  return machine != nullptr && SetBackEnd(snapshot::SnapshotBackEnd(), std::move(machine));
}

void UseKernel(const linux_access::KernelPaths& paths) {
  SetBackEnd(linux_access::LinuxBackEnd(), linux_access::OpenKernel(paths));
}

}  // namespace veq::testing
