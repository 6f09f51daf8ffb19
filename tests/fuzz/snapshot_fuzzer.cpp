// Fuzz target: the machine snapshot parser, every extension line included,
// and the snapshot back end's answers for the functions it loaded.
//
// The input is the snapshot file. It is written into the target's private
// folder beside copies of the repository's BIOS images, so that a veq-bios
// line can name one of them (seabios-pc.bin, bios-award.bin,
// bios-systemsoft.bin, and short.bin of 4 KiB). Names a veq-bios line may
// use are kept to plain file names inside that folder: no "/", no leading
// ".", nothing but letters, digits and "._+-". An input that names anything
// else is passed over, so that no run ever opens a device, a FIFO or a
// folder by a fuzzed name.
//
// Invariants checked beyond the sanitizers: a refused snapshot's message
// names its file; a loaded one answers every byte of its functions through
// the back end and through the emulated ports alike, and its ROM base
// registers take the kept value back after the sizing write.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/bios_image.h"
#include "access/config_access.h"
#include "access/pci_bios.h"
#include "access/config_write.h"
#include "access/direct.h"
#include "access/snapshot/snapshot.h"
#include "support/test_backend.h"
#include "common/hex.h"
#include "fuzz_support.h"

namespace veq::fuzz {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

bool SafeName(std::string_view name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '+' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Every word after any "veq-bios" in the input, up to the end of its line
// (LF or CR), is a safe name. Looser than the parser on purpose: whatever
// the parser takes for a veq-bios line, its name is among these words.
bool BiosNamesSafe(std::string_view text) {
  for (std::size_t at = text.find("veq-bios"); at != std::string_view::npos; at = text.find("veq-bios", at + 1)) {
    std::size_t p = at + 8;
    while (p < text.size() && !IsLineEnd(text[p])) {
      while (p < text.size() && IsBlank(text[p])) ++p;
      std::size_t start = p;
      while (p < text.size() && !IsBlank(text[p]) && !IsLineEnd(text[p])) ++p;
      if (p > start && !SafeName(text.substr(start, p - start))) return false;
    }
  }
  return true;
}

struct Address {
  unsigned domain, bus, device, function;
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HexField(std::string_view s, unsigned* value) {
  *value = 0;
  for (char c : s) {
    if (Hex(c) < 0) return false;
    *value = *value * 16 + static_cast<unsigned>(Hex(c));
  }
  return !s.empty();
}

// The function addresses at the starts of the input's lines
// ("BB:DD.F" or "DDDD:BB:DD.F"), at most 16.
std::vector<Address> Addresses(std::string_view text) {
  std::vector<Address> found;
  std::size_t pos = 0;
  while (pos < text.size() && found.size() < 16) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t word = 0;
    while (word < line.size() && !IsBlank(line[word]) && line[word] != '\r') ++word;
    line = line.substr(0, word);
    Address a{0, 0, 0, 0};
    if (line.size() == 12) {
      if (line[4] != ':' || !HexField(line.substr(0, 4), &a.domain)) continue;
      line.remove_prefix(5);
    }
    if (line.size() != 7 || line[2] != ':' || line[5] != '.' || !HexField(line.substr(0, 2), &a.bus) ||
        !HexField(line.substr(3, 2), &a.device) || line[6] < '0' || line[6] > '7' || a.device > 31)
      continue;
    a.function = static_cast<unsigned>(line[6] - '0');
    found.push_back(a);
  }
  return found;
}

const std::string& Setup() {
  static const std::string folder = [] {
    const std::string& f = PrivateFolder();
    for (const char* image : {"seabios-pc.bin", "bios-award.bin", "bios-systemsoft.bin"}) {
      std::string bytes = ReadWholeFile(SourcePath(std::string("tests/e2e/snapshots/") + image));
      if (bytes.size() != kBiosImageSize) Fail(std::string("the repository's BIOS image ") + image + " is missing");
      WriteWholeFile(f + "/" + image, bytes);
    }
    WriteWholeFile(f + "/short.bin", std::string(4096, '\xFF'));
    return f;
  }();
  return folder;
}

// Reads the function's bytes through the back end and through the emulated
// ports; sizes and restores its ROM base register.
void Exercise(const Address& a) {
  SetAccessPath(AccessPath::kService);
  SelectFunction(a.device, a.function, a.bus);
  std::uint8_t bytes[kConfigSpaceSize];
  for (unsigned reg = 0; reg < kConfigSpaceSize; ++reg) bytes[reg] = ReadConfigByte(reg);
  const bool header_readable = ConfigReadable(0x3F);
  for (unsigned reg = 0; reg < kConfigSpaceSize; reg += 4) {
    if (!ConfigReadable(reg + 3)) break;
    std::uint32_t value = 0;
    if (!DirectReadConfigDword(a.device, a.function, a.bus, reg, &value))
      Fail("the emulated ports were disturbed");
    for (unsigned i = 0; i < 4; ++i)
      if (static_cast<std::uint8_t>(value >> (8 * i)) != bytes[reg + i])
        Fail("the ports and the back end disagree at " + HexByte(a.bus) + ":" + HexByte(a.device) + "." +
             HexNibble(a.function) + " offset " + HexByte(reg + i));
  }
  if (!header_readable) return;
  const unsigned rom = HeaderType() == 1 ? 0x38 : 0x30;
  const std::uint32_t kept = ReadConfigDword(rom);
  // A kept value with every address bit set is itself a sizing write: no
  // register could tell the restore from it.
  if ((kept & 0xFFFFF800u) == 0xFFFFF800u) return;
  WriteConfigDword(a.device, a.function, a.bus, rom, 0xFFFF, 0xFFFE);
  SelectFunction(a.device, a.function, a.bus);
  (void)ReadConfigDword(rom);
  WriteConfigDword(a.device, a.function, a.bus, rom, static_cast<std::uint16_t>(kept >> 16),
                   static_cast<std::uint16_t>(kept & 0xFFFF));
  SelectFunction(a.device, a.function, a.bus);
  if (ReadConfigDword(rom) != kept) Fail("the ROM base register did not take its kept value back");
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  const std::string& folder = fuzz::Setup();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!fuzz::BiosNamesSafe(text)) return -1;
  const std::string path = folder + "/input.snap";
  fuzz::WriteWholeFile(path, text);

  std::string error;
  if (!veq::testing::UseSnapshot(path, &error)) {
    if (error.find(path) == std::string::npos) fuzz::Fail("a refused snapshot's message does not name it: " + error);
    return 0;
  }
  QueryPciBios();
  LoadBiosImage();
  (void)ReadLimitNotice();
  (void)ActiveBackEnd().other_domain_functions(ActiveState());
  for (const auto& a : fuzz::Addresses(text))
    if (a.domain == 0) fuzz::Exercise(a);
  fuzz::Exercise({0, 0xFF, 31, 7});  // most often a function the snapshot does not hold
  SetAccessPath(AccessPath::kService);
  return 0;
}
