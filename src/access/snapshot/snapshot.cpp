#include "access/snapshot/snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "access/direct.h"

namespace veq::snapshot {
namespace {

struct Function {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  std::array<std::uint8_t, kConfigSpaceSize> bytes{};
  std::uint16_t rows = 0;      // bit r: row r (bytes 16r..16r+15) is in the dump
  std::uint32_t rom_size = 0;  // bytes the expansion ROM decodes, 0 for none
  std::size_t line = 0;        // the address line, for messages
};

struct Machine {
  std::string service;
  std::vector<Function> functions;
  std::vector<int> index;  // domain 0 only: bus * 256 + devfn -> functions[]
  std::optional<PciBiosFacts> facts;
  bool no_bios = false;
  std::vector<std::uint8_t> bios;  // empty: no image
  unsigned other_domain = 0;
  bool partial = false;
  std::uint32_t address_port = 0;
};

Machine machine;

// The value of a hex digit of either case, -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return HexValue(c) >= 0; });
}

unsigned ParseHex(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 16 + static_cast<unsigned>(HexValue(c));
  return v;
}

// "BB:DD.F" or "DDDD:BB:DD.F".
bool ParseAddress(std::string_view s, unsigned* domain, unsigned* bus, unsigned* device, unsigned* function) {
  *domain = 0;
  if (s.size() == 12) {
    if (s[4] != ':' || !IsHex(s.substr(0, 4))) return false;
    *domain = ParseHex(s.substr(0, 4));
    s.remove_prefix(5);
  }
  if (s.size() != 7 || s[2] != ':' || s[5] != '.' || !IsHex(s.substr(0, 2)) || !IsHex(s.substr(3, 2)) ||
      s[6] < '0' || s[6] > '7')
    return false;
  *bus = ParseHex(s.substr(0, 2));
  *device = ParseHex(s.substr(3, 2));
  *function = static_cast<unsigned>(s[6] - '0');
  return *device < 32;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// "131072", "128K", "1M": a size in bytes, a multiple of 2 KiB.
bool ParseRomSize(std::string_view s, std::uint32_t* bytes) {
  std::uint64_t scale = 1;
  if (!s.empty() && (s.back() == 'K' || s.back() == 'k')) scale = 1024, s.remove_suffix(1);
  else if (!s.empty() && (s.back() == 'M' || s.back() == 'm')) scale = 1024 * 1024, s.remove_suffix(1);
  if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  std::uint64_t v = std::stoull(std::string(s)) * scale;
  if (v == 0 || v % 2048 != 0 || v > 0x80000000ull) return false;
  *bytes = static_cast<std::uint32_t>(v);
  return true;
}

std::string Folder(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Function* Find(unsigned device, unsigned function, unsigned bus) {
  if (machine.index.empty()) return nullptr;
  int i = machine.index[(bus & 0xFF) * 256 + (device & 0x1F) * 8 + (function & 7)];
  return i < 0 ? nullptr : &machine.functions[static_cast<std::size_t>(i)];
}

unsigned Readable(const Function& f) {
  unsigned rows = 0;
  while (rows < 16 && (f.rows & (1u << rows))) ++rows;
  return rows * 16;
}

unsigned RomRegister(const Function& f) { return (f.bytes[0x0E] & 0x7F) == 1 ? 0x38 : 0x30; }

// Backend operations.

void Open() {}
void Close() {}

bool QueryPciBios(PciBiosFacts* facts) {
  if (machine.no_bios) return false;
  if (machine.facts) {
    *facts = *machine.facts;
    return true;
  }
  facts->mechanisms = 0x01;
  facts->last_bus = 0;
  for (const auto& f : machine.functions)
    if (f.domain == 0) facts->last_bus = static_cast<std::uint8_t>(std::max<unsigned>(facts->last_bus, f.bus));
  facts->version_known = false;
  facts->version_unknown = "the snapshot does not record it";
  return true;
}

bool ReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint8_t* value) {
  const Function* f = Find(device, function, bus);
  *value = 0xFF;
  if (f == nullptr) return true;  // no such function: all ones
  if (reg >= kConfigSpaceSize || (f->rows & (1u << (reg / 16))) == 0) return false;
  *value = f->bytes[reg];
  return true;
}

bool WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg, std::uint32_t value) {
  Function* f = Find(device, function, bus);
  if (f == nullptr) return true;
  reg &= 0xFC;
  if (reg == RomRegister(*f) && (value & 0xFFFFF800u) == 0xFFFFF800u) {
    // The sizing write: the address bits that the ROM decodes read back as
    // ones, the reserved bits 10..1 keep what they read before.
    std::uint32_t old = f->bytes[reg] | f->bytes[reg + 1] << 8;
    std::uint32_t mask = f->rom_size == 0 ? 0 : ~(f->rom_size - 1) & 0xFFFFF800u;
    value = f->rom_size == 0 ? 0 : mask | (old & 0x7FE) | (value & 1);
  }
  for (unsigned i = 0; i < 4; ++i) f->bytes[reg + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

bool LoadBios(std::uint8_t* image) {
  if (machine.bios.size() != kBiosImageSize) return false;
  std::copy(machine.bios.begin(), machine.bios.end(), image);
  return true;
}

bool OpenPorts(std::string*) { return true; }

std::uint32_t PortRead(std::uint16_t port) {
  if (port == kConfigAddressPort) return machine.address_port;
  if (port != kConfigDataPort || (machine.address_port & 0x80000000u) == 0) return 0xFFFFFFFFu;
  unsigned a = machine.address_port;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < 4; ++i) {
    std::uint8_t b;
    ReadConfigByte((a >> 11) & 0x1F, (a >> 8) & 7, (a >> 16) & 0xFF, (a & 0xFC) + i, &b);
    v |= std::uint32_t{b} << (8 * i);
  }
  return v;
}

void PortWrite(std::uint16_t port, std::uint32_t value) {
  if (port == kConfigAddressPort) {
    machine.address_port = value;
  } else if (port == kConfigDataPort && (machine.address_port & 0x80000000u)) {
    unsigned a = machine.address_port;
    WriteConfigDword((a >> 11) & 0x1F, (a >> 8) & 7, (a >> 16) & 0xFF, a & 0xFC, value);
  }
}

unsigned ReadableLength(unsigned device, unsigned function, unsigned bus) {
  const Function* f = Find(device, function, bus);
  return f == nullptr ? kConfigSpaceSize : Readable(*f);
}

const char* ReadLimitNotice() {
  return machine.partial ? "The snapshot holds only part of the configuration space of some functions;"
                           " bytes it does not hold are not decoded."
                         : nullptr;
}

bool KnownRomSize(unsigned, unsigned, unsigned, std::uint32_t*) { return false; }
unsigned OtherDomainFunctions() { return machine.other_domain; }
void HoldInterrupts(bool) {}

BackEnd backend = {
    "", Open, Close, QueryPciBios, ReadConfigByte, WriteConfigDword, LoadBios, OpenPorts, PortRead, PortWrite,
    ReadableLength, ReadLimitNotice, KnownRomSize, OtherDomainFunctions, HoldInterrupts,
};

// One pass over the file's lines.
class Parser {
 public:
  Parser(const std::string& path, std::string* error) : path_(path), error_(error) {}

  bool Fail(const std::string& message) {
    *error_ = "machine snapshot " + path_ + ", line " + std::to_string(line_) + ": " + message;
    return false;
  }

  bool Run(std::string_view data) {
    while (!data.empty()) {
      std::size_t end = data.find('\n');
      std::string_view text = data.substr(0, end);
      data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
      ++line_;
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      if (!Line(text)) return false;
    }
    return Finish();
  }

 private:
  bool Line(std::string_view text) {
    if (FastRow(text)) return true;
    if (text.find_first_not_of(" \t") == std::string_view::npos) return true;
    if (text[0] == '#') return true;
    if (text[0] == ' ' || text[0] == '\t') return Detail(text);
    if (text.substr(0, 4) == "veq-") return Extension(text);
    auto words = Words(text);
    unsigned domain, bus, device, function;
    if (ParseAddress(words[0], &domain, &bus, &device, &function)) return Address(domain, bus, device, function);
    if (words[0].back() == ':' && IsHex(words[0].substr(0, words[0].size() - 1))) return Row(words);
    return Fail("not a line of a configuration dump: \"" + std::string(text.substr(0, 40)) + "\"");
  }

  // A well-formed row "XX: hh hh ... hh" of the current function, parsed
  // without splitting it into words; anything else takes the long way,
  // which also words the errors.
  bool FastRow(std::string_view text) {
    if (current_ < 0 || text.size() < 3 + 16 * 3) return false;
    std::size_t colon = text.find(':');
    if (colon < 2 || colon > 3 || colon == std::string_view::npos || !IsHex(text.substr(0, colon))) return false;
    unsigned offset = ParseHex(text.substr(0, colon));
    if (offset % 16 != 0 || text.size() < colon + 1 + 16 * 3) return false;
    std::uint8_t bytes[16];
    std::size_t p = colon + 1;
    for (unsigned i = 0; i < 16; ++i, p += 3) {
      int high = HexValue(text[p + 1]), low = HexValue(text[p + 2]);
      if (text[p] != ' ' || high < 0 || low < 0) return false;
      bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    if (text.find_first_not_of(" \t", p) != std::string_view::npos) return false;
    if (seen_rows_[offset / 16]) return false;
    seen_rows_[offset / 16] = true;
    if (offset >= kConfigSpaceSize) return true;
    auto& f = machine.functions[static_cast<std::size_t>(current_)];
    std::copy(bytes, bytes + 16, f.bytes.begin() + offset);
    f.rows = static_cast<std::uint16_t>(f.rows | (1u << (offset / 16)));
    return true;
  }

  bool Address(unsigned domain, unsigned bus, unsigned device, unsigned function) {
    for (const auto& f : machine.functions)
      if (f.domain == domain && f.bus == bus && f.device == device && f.function == function)
        return Fail("function listed twice (first on line " + std::to_string(f.line) + ")");
    Function f;
    f.domain = domain, f.bus = bus, f.device = device, f.function = function, f.line = line_;
    machine.functions.push_back(f);
    current_ = static_cast<int>(machine.functions.size()) - 1;
    seen_rows_.assign(256, false);
    return true;
  }

  bool Row(const std::vector<std::string_view>& words) {
    if (current_ < 0) return Fail("configuration bytes before the first function address");
    auto offset_text = words[0].substr(0, words[0].size() - 1);
    if (offset_text.size() > 3) return Fail("offset out of range (configuration space ends at FFFh)");
    unsigned offset = ParseHex(offset_text);
    if (offset % 16 != 0) return Fail("offset " + std::string(offset_text) + " is not the start of a row of 16 bytes");
    if (words.size() != 17) return Fail("a row holds 16 bytes, this one " + std::to_string(words.size() - 1));
    for (std::size_t i = 1; i < words.size(); ++i)
      if (words[i].size() != 2 || !IsHex(words[i])) return Fail("malformed byte \"" + std::string(words[i]) + "\"");
    if (seen_rows_[offset / 16]) return Fail("row " + std::string(offset_text) + " given twice for this function");
    seen_rows_[offset / 16] = true;
    if (offset >= kConfigSpaceSize) return true;  // only the first 256 bytes are used
    auto& f = machine.functions[static_cast<std::size_t>(current_)];
    for (unsigned i = 0; i < 16; ++i) f.bytes[offset + i] = static_cast<std::uint8_t>(ParseHex(words[i + 1]));
    f.rows = static_cast<std::uint16_t>(f.rows | (1u << (offset / 16)));
    return true;
  }

  // An indented line of lspci -vvv: only the expansion ROM size is taken.
  bool Detail(std::string_view text) {
    auto rom = text.find("Expansion ROM at ");
    auto size = text.find("[size=");
    if (current_ < 0 || rom == std::string_view::npos || size == std::string_view::npos) return true;
    auto end = text.find(']', size);
    std::uint32_t bytes;
    if (end == std::string_view::npos || !ParseRomSize(text.substr(size + 6, end - size - 6), &bytes))
      return Fail("expansion ROM size not understood");
    machine.functions[static_cast<std::size_t>(current_)].rom_size = bytes;
    return true;
  }

  bool Extension(std::string_view text) {
    auto words = Words(text);
    if (words[0] == "veq-pcibios") {
      if (words.size() == 2 && words[1] == "none") {
        machine.no_bios = true;
        return true;
      }
      PciBiosFacts facts;
      auto dot = words.size() == 4 ? words[1].find('.') : std::string_view::npos;
      if (dot == std::string_view::npos || dot == 0 || dot > 3 || words[1].size() - dot - 1 != 2 ||
          !std::all_of(words[1].begin(), words[1].begin() + static_cast<long>(dot), [](char c) { return c >= '0' && c <= '9'; }) ||
          !IsHex(words[1].substr(dot + 1)) || words[2].size() != 2 || !IsHex(words[2]) || words[3].size() > 3 ||
          !std::all_of(words[3].begin(), words[3].end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          std::stoul(std::string(words[1].substr(0, dot))) > 255 || std::stoul(std::string(words[3])) > 255)
        return Fail("expected \"veq-pcibios MAJOR.MINOR FLAGS LASTBUS\" (e.g. veq-pcibios 2.10 01 1) or \"veq-pcibios none\"");
      facts.major = static_cast<std::uint8_t>(std::stoul(std::string(words[1].substr(0, dot))));
      facts.minor = static_cast<std::uint8_t>(ParseHex(words[1].substr(dot + 1)));
      facts.mechanisms = static_cast<std::uint8_t>(ParseHex(words[2]));
      facts.last_bus = static_cast<std::uint8_t>(std::stoul(std::string(words[3])));
      machine.facts = facts;
      return true;
    }
    if (words[0] == "veq-rom") {
      unsigned domain, bus, device, function;
      std::uint32_t bytes;
      if (words.size() != 3 || !ParseAddress(words[1], &domain, &bus, &device, &function) ||
          !ParseRomSize(words[2], &bytes))
        return Fail("expected \"veq-rom BB:DD.F SIZE\" with a size in bytes or K or M, a multiple of 2K");
      roms_.push_back({line_, domain, bus, device, function, bytes});
      return true;
    }
    if (words[0] == "veq-bios") {
      if (words.size() != 2) return Fail("expected \"veq-bios FILE\"");
      std::string file = words[1][0] == '/' ? std::string(words[1]) : Folder(path_) + std::string(words[1]);
      std::ifstream in(file, std::ios::binary);
      if (!in) return Fail("cannot open the BIOS image " + file + ": " + std::strerror(errno));
      machine.bios.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (machine.bios.size() != kBiosImageSize)
        return Fail("the BIOS image " + file + " holds " + std::to_string(machine.bios.size()) +
                    " bytes, not 65536");
      return true;
    }
    return Fail("unknown extension line \"" + std::string(words[0]) + "\"");
  }

  bool Finish() {
    for (const auto& rom : roms_) {
      auto it = std::find_if(machine.functions.begin(), machine.functions.end(), [&](const Function& f) {
        return f.domain == rom.domain && f.bus == rom.bus && f.device == rom.device && f.function == rom.function;
      });
      line_ = rom.line;
      if (it == machine.functions.end()) return Fail("veq-rom names a function the snapshot does not hold");
      it->rom_size = rom.bytes;
    }
    machine.index.assign(65536, -1);
    for (std::size_t i = 0; i < machine.functions.size(); ++i) {
      const auto& f = machine.functions[i];
      if (f.domain != 0) {
        ++machine.other_domain;
        continue;
      }
      machine.index[f.bus * 256 + f.device * 8 + f.function] = static_cast<int>(i);
      if (Readable(f) < kConfigSpaceSize) machine.partial = true;
    }
    return true;
  }

  struct Rom {
    std::size_t line;
    unsigned domain, bus, device, function;
    std::uint32_t bytes;
  };

  const std::string& path_;
  std::string* error_;
  std::size_t line_ = 0;
  int current_ = -1;
  std::vector<bool> seen_rows_;
  std::vector<Rom> roms_;
};

}  // namespace

bool LoadSnapshot(const std::string& path, std::string* error) {
  machine = Machine{};
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = "machine snapshot " + path + ": not a regular file";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *error = "machine snapshot " + path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *error = "machine snapshot " + path + ": read error";
    return false;
  }
  Parser parser(path, error);
  if (!parser.Run(data)) {
    machine = Machine{};
    return false;
  }
  machine.service = "the machine snapshot " + BaseName(path);
  backend.service_name = machine.service.c_str();
  return true;
}

const BackEnd* SnapshotBackEnd() { return &backend; }

std::uint32_t EmulatedAddressPort() { return machine.address_port; }

}  // namespace veq::snapshot
