#include "access/snapshot/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "access/acpi/acpi_tables.h"
#include "access/direct.h"
#include "common/cp437.h"
#include "common/cpu.h"
#include "common/file.h"
#include "common/hex.h"

namespace veq::snapshot {
namespace {

// A snapshot of the largest machine, every function dumped with lspci -vvv
// -xxxx, stays far below this; a larger file is not a snapshot.
constexpr std::size_t kSnapshotLimit = std::size_t{256} << 20;

struct Function {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  std::array<std::uint8_t, kConfigSpaceSize> bytes{};
  std::uint16_t rows = 0;      // bit r: row r (bytes 16r..16r+15) is in the dump
  unsigned readable = 0;       // bytes held from offset 0 on, once the dump is read
  std::uint32_t rom_size = 0;  // bytes the expansion ROM decodes, 0 for none
  // veq-rom ... unknown: the run the snapshot was captured from found no
  // size (an ordinary user, a ROM the kernel knows only as a copy), and
  // the replay cannot size it either.
  bool rom_unknown = false;
  std::size_t line = 0;        // the address line, for messages
  std::size_t rom_line = 0;    // its "Expansion ROM at" line, 0 for none
};

// The machine the snapshot describes: the back end's state.
struct Machine : BackEndState {
  std::string service;
  std::vector<Function> functions;
  // Domain 0 only: bus -> devfn -> the function, or null, with a table only
  // for the buses the dump holds; made once the dump is read, when functions
  // no longer moves.
  std::array<std::unique_ptr<std::array<Function*, 256>>, 256> index;
  // Domain 0: per bus, a byte per device with bit f set for each function f
  // the dump holds.
  std::array<std::array<std::uint8_t, 32>, 256> held_functions{};
  std::optional<PciBiosFacts> facts;
  bool no_bios = false;
  bool bios_call = false;  // veq-pcibios bios: the image's own PCI BIOS answers
  std::vector<std::uint8_t> bios;  // empty: no image
  // veq-pcibios-routing: the PCI BIOS's answer to Get PCI Interrupt Routing
  // Options, recorded where the BIOS cannot be called again.
  std::optional<PciRoutingOptions> routing;
  // veq-acpi: the ACPI tables, the DSDT first, then the SSDTs in order.
  std::optional<AcpiTables> acpi;
  unsigned other_domain = 0;
  bool partial = false;
  // veq-read-limits: what the run the snapshot was captured from could read.
  std::optional<KernelReadLimits> read_limits;
  std::uint32_t address_port = 0;
};

Machine& Self(BackEndState& state) { return static_cast<Machine&>(state); }

bool IsHex(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return HexValue(c) >= 0; });
}

bool IsDecimal(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned ParseHex(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 16 + static_cast<unsigned>(HexValue(c));
  return v;
}

unsigned long long ParseDecimal(std::string_view s) {
  unsigned long long v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

// "BB:DD.F", or with the domain before it, "DDDD:BB:DD.F": as lspci writes
// it, at least 4 hex digits, more for a domain from 10000h on (a VMD
// controller's), up to the 8 of a 32-bit domain number.
bool ParseAddress(std::string_view s, unsigned* domain, unsigned* bus, unsigned* device, unsigned* function) {
  *domain = 0;
  if (s.size() > 7) {
    const std::size_t colon = s.size() - 8;
    if (colon > 8 || s[colon] != ':' || !IsHex(s.substr(0, colon))) return false;
    *domain = ParseHex(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.size() != 7 || s[2] != ':' || s[5] != '.' || !IsHex(s.substr(0, 2)) || !IsHex(s.substr(3, 2)) ||
      s[6] < '0' || s[6] > '7')
    return false;
  *bus = ParseHex(s.substr(0, 2));
  *device = ParseHex(s.substr(3, 2));
  *function = static_cast<unsigned>(s[6] - '0');
  return *device < 32;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The next word of *rest (words are separated by blanks); empty at the end.
std::string_view NextWord(std::string_view* rest) {
  std::size_t i = 0;
  while (i < rest->size() && IsBlank((*rest)[i])) ++i;
  std::size_t start = i;
  while (i < rest->size() && !IsBlank((*rest)[i])) ++i;
  std::string_view word = rest->substr(start, i - start);
  rest->remove_prefix(i);
  return word;
}

// Up to max words of a line, and whether there are more: never more work
// or memory than the words asked for, however long the line.
struct Words {
  std::array<std::string_view, 18> word;
  std::size_t count = 0;
  bool more = false;
};
Words SplitWords(std::string_view line, std::size_t max) {
  Words w;
  while (w.count < max) {
    std::string_view next = NextWord(&line);
    if (next.empty()) return w;
    w.word[w.count++] = next;
  }
  w.more = !NextWord(&line).empty();
  return w;
}

// Where the text of the data's first line ends: at its first LF or CR, or
// at the end of the data. Searched 16 bytes at a time where the processor
// compares that many at once.
std::size_t TextEnd(std::string_view data) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; data.size() - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data.data() + i));
    if (const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))))
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
#endif
  for (; i < data.size(); ++i)
    if (data[i] == '\n' || data[i] == '\r') return i;
  return data.size();
}

// Checks of the 48 characters after a row's colon, " hh" sixteen times: a
// space, then two hex digits of either case. Each is a type whose Holds
// says whether a body is well formed. A dump holds thousands of rows: where
// the processor compares 16 or 32 bytes at once, each 16 or 32 of them are
// checked at once (the rows are read in a loop of each check's own, the
// constants taken once).
struct BodyCheckBytes {
  bool Holds(const char* body) const {
    for (unsigned i = 0; i < 16; ++i)
      if (body[3 * i] != ' ' || HexValue(body[3 * i + 1]) < 0 || HexValue(body[3 * i + 2]) < 0) return false;
    return true;
  }
  // The 16 bytes of a well-formed body.
  void Bytes(const char* body, std::uint8_t* bytes) const {
    for (unsigned i = 0; i < 16; ++i)
      bytes[i] = static_cast<std::uint8_t>(HexValue(body[3 * i + 1]) * 16 + HexValue(body[3 * i + 2]));
  }
};

#if defined(__SSE2__)
// The spaces' places in each 16 bytes of a body, and in its first and last
// 32 bytes.
struct SpacePlaces {
  alignas(32) std::uint8_t in32[2][32];
  alignas(16) std::uint8_t in16[3][16];
};
constexpr SpacePlaces MakeSpacePlaces() {
  SpacePlaces places{};
  for (int i = 0; i < 48; ++i) {
    const std::uint8_t mark = i % 3 == 0 ? 0xFF : 0;
    places.in16[i / 16][i % 16] = mark;
    if (i < 32) places.in32[0][i] = mark;
    if (i >= 16) places.in32[1][i - 16] = mark;
  }
  return places;
}
constexpr SpacePlaces kSpacePlaces = MakeSpacePlaces();

// Each byte becomes 0 where it is what its place holds: for a space, the
// byte XOR 20h; for a digit, the lesser of its distance above '0' beyond 9
// and its distance (in lower case) above 'a' beyond 5, without carry. Bytes
// from 80h on, and every other, stay above 0. The same lines for either
// width (V, the vector type, and its operations), each compiled for its
// own instructions. The constants are made once for a run of rows; the
// empty asm statement keeps the compiler from making them again in the
// loop for every row (it would rather than keep them at hand).
#define VEQ_BODY_CHECK(NAME, TARGET, V, SET, LOAD, LOADU, SUB, SUBS, OR, AND, ANDNOT, XOR, MIN)                  \
  struct NAME {                                                                                        \
    V space, zero, nine, lower, letter_a, five;                                                        \
    __m128i low_bits, letter_bit, nine16; /* for the bytes, 16 at a time */                            \
    TARGET NAME()                                                                                      \
        : space(SET(' ')), zero(SET('0')), nine(SET(9)), lower(SET(0x20)), letter_a(SET('a')), five(SET(5)), \
          low_bits(_mm_set1_epi8(0x0F)), letter_bit(_mm_set1_epi8(0x40)), nine16(_mm_set1_epi8(9)) {    \
      asm("" : "+x"(space), "+x"(zero), "+x"(nine), "+x"(lower), "+x"(letter_a), "+x"(five));           \
      asm("" : "+x"(low_bits), "+x"(letter_bit), "+x"(nine16));                                        \
    }                                                                                                  \
    TARGET V Wrong(const char* at, const std::uint8_t* spaces_at) const {                             \
      const V v = LOADU(reinterpret_cast<const V*>(at));                                               \
      const V spaces = LOAD(reinterpret_cast<const V*>(spaces_at));                                    \
      const V digit = SUBS(SUB(v, zero), nine);                                                        \
      const V letter = SUBS(SUB(OR(v, lower), letter_a), five);                                        \
      return OR(AND(spaces, XOR(v, space)), ANDNOT(spaces, MIN(digit, letter)));                       \
    }                                                                                                  \
    TARGET bool Holds(const char* body) const;                                                         \
    TARGET void Bytes(const char* body, std::uint8_t* bytes) const;                                    \
  }

VEQ_BODY_CHECK(BodyCheck16, , __m128i, _mm_set1_epi8, _mm_load_si128, _mm_loadu_si128, _mm_sub_epi8, _mm_subs_epu8, _mm_or_si128,
               _mm_and_si128, _mm_andnot_si128, _mm_xor_si128, _mm_min_epu8);
inline bool BodyCheck16::Holds(const char* body) const {
  const __m128i any = _mm_or_si128(_mm_or_si128(Wrong(body, kSpacePlaces.in16[0]), Wrong(body + 16, kSpacePlaces.in16[1])),
                                   Wrong(body + 32, kSpacePlaces.in16[2]));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}
// The 16 bytes of a well-formed body. A hex digit's value is its low four
// bits, plus 9 for a letter (of either case: bit 6 set). Each digit is
// turned into its value, and each pair into its byte (the high digit's value
// times 16 with its neighbour's), 16 at once; then each byte is taken from
// its place.
#define VEQ_DIGIT_VALUES(v) \
  _mm_add_epi8(_mm_and_si128(v, low_bits), _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, letter_bit), letter_bit), nine16))
// The byte at place i of the values: value i times 16 (no value reaches a
// neighbour's bits) with value i + 1, the first of the next 16 at place 15.
#define VEQ_DIGIT_PAIRS(digits, next) \
  _mm_or_si128(_mm_slli_epi16(digits, 4), _mm_or_si128(_mm_srli_si128(digits, 1), _mm_slli_si128(next, 15)))

inline void BodyCheck16::Bytes(const char* body, std::uint8_t* bytes) const {
  const __m128i v0 = VEQ_DIGIT_VALUES(_mm_loadu_si128(reinterpret_cast<const __m128i*>(body)));
  const __m128i v1 = VEQ_DIGIT_VALUES(_mm_loadu_si128(reinterpret_cast<const __m128i*>(body + 16)));
  const __m128i v2 = VEQ_DIGIT_VALUES(_mm_loadu_si128(reinterpret_cast<const __m128i*>(body + 32)));
  alignas(16) std::uint8_t pairs[48];
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs), VEQ_DIGIT_PAIRS(v0, v1));
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 16), VEQ_DIGIT_PAIRS(v1, v2));
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs + 32), VEQ_DIGIT_PAIRS(v2, _mm_setzero_si128()));
  for (unsigned i = 0; i < 16; ++i) bytes[i] = pairs[3 * i + 1];
}
using DefaultBodyCheck = BodyCheck16;

#if defined(__x86_64__) || defined(__i386__)
#define VEQ_BODY_CHECK_32 1
// Processors with AVX2 (most since 2013): the first 32 bytes and the last
// 32, which overlap them.
#define VEQ_AVX2 __attribute__((target("avx2")))
VEQ_BODY_CHECK(BodyCheck32, VEQ_AVX2, __m256i, _mm256_set1_epi8, _mm256_load_si256, _mm256_loadu_si256, _mm256_sub_epi8, _mm256_subs_epu8,
               _mm256_or_si256, _mm256_and_si256, _mm256_andnot_si256, _mm256_xor_si256, _mm256_min_epu8);
VEQ_AVX2 inline bool BodyCheck32::Holds(const char* body) const {
  const __m256i any = _mm256_or_si256(Wrong(body, kSpacePlaces.in32[0]), Wrong(body + 16, kSpacePlaces.in32[1]));
  return _mm256_testz_si256(any, any) != 0;
}
// With AVX2 comes the byte shuffle (SSSE3): the bytes taken from their
// places at once, 5, 6 and 5 from the three 16 (80h: a place left 0).
VEQ_AVX2 inline void BodyCheck32::Bytes(const char* body, std::uint8_t* bytes) const {
  const __m128i v0 = VEQ_DIGIT_VALUES(_mm_loadu_si128(reinterpret_cast<const __m128i*>(body)));
  const __m128i v1 = VEQ_DIGIT_VALUES(_mm_loadu_si128(reinterpret_cast<const __m128i*>(body + 16)));
  const __m128i v2 = VEQ_DIGIT_VALUES(_mm_loadu_si128(reinterpret_cast<const __m128i*>(body + 32)));
  const __m128i first = _mm_shuffle_epi8(VEQ_DIGIT_PAIRS(v0, v1), _mm_setr_epi8(1, 4, 7, 10, 13, -128, -128, -128, -128,
                                                                                -128, -128, -128, -128, -128, -128, -128));
  const __m128i middle = _mm_shuffle_epi8(VEQ_DIGIT_PAIRS(v1, v2), _mm_setr_epi8(-128, -128, -128, -128, -128, 0, 3, 6, 9,
                                                                                 12, 15, -128, -128, -128, -128, -128));
  const __m128i last = _mm_shuffle_epi8(VEQ_DIGIT_PAIRS(v2, _mm_setzero_si128()),
                                        _mm_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                                                      2, 5, 8, 11, 14));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), _mm_or_si128(_mm_or_si128(first, middle), last));
}
#undef VEQ_AVX2
#endif
#undef VEQ_BODY_CHECK
#undef VEQ_DIGIT_PAIRS
#undef VEQ_DIGIT_VALUES
#else
using DefaultBodyCheck = BodyCheckBytes;
#endif

// "131072", "128K", "1M": a size in bytes, a multiple of 2 KiB from 2 KiB
// to 2 GiB (address bits 31..11, those a ROM base register decodes).
bool ParseRomSize(std::string_view s, std::uint32_t* bytes) {
  std::uint64_t scale = 1;
  if (!s.empty() && (s.back() == 'K' || s.back() == 'k')) {
    scale = 1024;
    s.remove_suffix(1);
  } else if (!s.empty() && (s.back() == 'M' || s.back() == 'm')) {
    scale = 1024 * 1024;
    s.remove_suffix(1);
  }
  if (s.size() > 10 || !IsDecimal(s)) return false;
  std::uint64_t v = ParseDecimal(s) * scale;
  if (v == 0 || v % 2048 != 0 || v > 0x80000000ull) return false;
  *bytes = static_cast<std::uint32_t>(v);
  return true;
}

std::string Folder(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A table signature as text: its four characters in quotes where they are
// printable, else its bytes in hex.
std::string SignatureText(std::string_view signature) {
  if (std::all_of(signature.begin(), signature.end(), [](char c) { return c >= ' ' && c <= '~'; }))
    return "\"" + std::string(signature) + "\"";
  std::string hex;
  for (char c : signature) hex += (hex.empty() ? "" : " ") + HexByte(static_cast<std::uint8_t>(c)) + "h";
  return hex;
}

std::uint64_t LocationKey(unsigned domain, unsigned bus, unsigned device, unsigned function) {
  return std::uint64_t{domain} << 16 | bus << 8 | device << 3 | function;
}

Function* Find(Machine& machine, unsigned device, unsigned function, unsigned bus) {
  const auto& devices = machine.index[bus & 0xFF];
  return devices ? (*devices)[(device & 0x1F) * 8 + (function & 7)] : nullptr;
}

unsigned Readable(const Function& f) {
  unsigned rows = 0;
  while (rows < 16 && (f.rows & (1u << rows))) ++rows;
  return rows * 16;
}

unsigned RomRegister(const Function& f) { return (f.bytes[0x0E] & 0x7F) == 1 ? 0x38 : 0x30; }

// Operations of the table.

const char* ServiceName(BackEndState& state) { return Self(state).service.c_str(); }

bool QueryPciBios(BackEndState& state, PciBiosFacts* facts) {
  const Machine& machine = Self(state);
  // With veq-pcibios bios the facts are the BIOS's own, or none.
  if (machine.no_bios || machine.bios_call) return false;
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

// The bytes the dump holds, row by row from the offset on.
unsigned ReadConfig(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned offset,
                    unsigned length, std::uint8_t* into) {
  const Function* f = Find(Self(state), device, function, bus);
  if (f == nullptr) return length;  // no such function: all ones
  unsigned read = 0;
  while (read < length && offset + read < kConfigSpaceSize && (f->rows & (1u << ((offset + read) / 16)))) {
    const unsigned row_end = ((offset + read) / 16 + 1) * 16;
    const unsigned n = std::min(length - read, row_end - (offset + read));
    std::copy_n(f->bytes.begin() + offset + read, n, into + read);
    read += n;
  }
  return read;
}

const std::uint8_t* FunctionsOnBus(BackEndState& state, unsigned bus) {
  return Self(state).held_functions[bus & 0xFF].data();
}

bool WriteConfigDword(BackEndState& state, unsigned device, unsigned function, unsigned bus, unsigned reg,
                      std::uint32_t value) {
  Function* f = Find(Self(state), device, function, bus);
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

// The BIOS image at F0000h, with nothing but zeros below it, where the
// snapshot asks for its PCI BIOS to be called.
FirstMibRead LoadFirstMib(BackEndState& state, std::uint8_t* memory) {
  const Machine& machine = Self(state);
  FirstMibRead read;
  if (machine.bios.size() != kBiosImageSize) return read;
  std::copy(machine.bios.begin(), machine.bios.end(), memory + (kRealModeMemorySize - kBiosImageSize));
  read.bios_segment = true;
  read.pci_bios = machine.bios_call && !machine.no_bios;
  return read;
}

// Configuration Mechanism 1, emulated over the snapshot's bytes.
bool OpenPorts(BackEndState&, std::string*) { return true; }

std::uint32_t PortRead(BackEndState& state, std::uint16_t port) {
  const Machine& machine = Self(state);
  if (port == kConfigAddressPort) return machine.address_port;
  if (port != kConfigDataPort || (machine.address_port & 0x80000000u) == 0) return 0xFFFFFFFFu;
  const ConfigRegister r = SelectedRegister(machine.address_port);
  std::uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ReadConfig(state, r.device, r.function, r.bus, r.reg, 4, b);
  return b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t{b[3]} << 24;
}

void PortWrite(BackEndState& state, std::uint16_t port, std::uint32_t value) {
  Machine& machine = Self(state);
  if (port == kConfigAddressPort) {
    machine.address_port = value;
  } else if (port == kConfigDataPort && (machine.address_port & 0x80000000u)) {
    const ConfigRegister r = SelectedRegister(machine.address_port);
    WriteConfigDword(state, r.device, r.function, r.bus, r.reg, value);
  }
}

// The dump holds the same bytes whichever way they are read.
unsigned ReadableLength(BackEndState& state, unsigned device, unsigned function, unsigned bus, AccessPath,
                        unsigned) {
  const Function* f = Find(Self(state), device, function, bus);
  return f == nullptr ? kConfigSpaceSize : f->readable;
}

const char* ReadLimitNotice(BackEndState& state, AccessPath) {
  const Machine& machine = Self(state);
  if (machine.read_limits) return KernelReadLimitNotice(*machine.read_limits);
  return machine.partial ? "The snapshot holds only part of the configuration space of some functions;"
                           " bytes it does not hold are not decoded."
                         : nullptr;
}

unsigned OtherDomainFunctions(BackEndState& state) { return Self(state).other_domain; }

// A ROM the captured run could not size stays unsized: as there, its
// register is not to be written.
bool RomWritable(BackEndState& state, unsigned device, unsigned function, unsigned bus) {
  const Function* f = Find(Self(state), device, function, bus);
  return f == nullptr || !f->rom_unknown;
}

bool RecordedRoutingOptions(BackEndState& state, PciRoutingOptions* options) {
  const Machine& machine = Self(state);
  if (!machine.routing) return false;
  *options = *machine.routing;
  return true;
}

AcpiTablesFound AcpiTablesOf(BackEndState& state, AcpiTables* tables, std::string*) {
  const Machine& machine = Self(state);
  if (!machine.acpi) return AcpiTablesFound::kNotKept;
  *tables = *machine.acpi;
  return AcpiTablesFound::kRead;
}

const BackEnd backend = {
    .service_name = ServiceName,
    .query_pci_bios = QueryPciBios,
    .read_config = ReadConfig,
    .write_config_dword = WriteConfigDword,
    .load_first_mib = LoadFirstMib,
    .functions_on_bus = FunctionsOnBus,
    .open_ports = OpenPorts,
    .port_read_dword = PortRead,
    .port_write_dword = PortWrite,
    .readable_length = ReadableLength,
    .read_limit_notice = ReadLimitNotice,
    .other_domain_functions = OtherDomainFunctions,
    .config_writable = RomWritable,
    .recorded_routing_options = RecordedRoutingOptions,
    .acpi_tables = AcpiTablesOf,
};

// Configuration space as a dump can give it: 4 KiB of rows.
constexpr unsigned kRowsEnd = 0x1000;

// The first four bytes of each row as lspci writes it: "a0: " below 100h,
// "1a0:" from it on.
constexpr std::array<std::array<char, 4>, kRowsEnd / 16> kRowStarts = [] {
  std::array<std::array<char, 4>, kRowsEnd / 16> starts{};
  constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned row = 0; row < kRowsEnd / 16; ++row)
    starts[row] = row < 16 ? std::array<char, 4>{kDigits[row], '0', ':', ' '}
                           : std::array<char, 4>{kDigits[row >> 4], kDigits[row & 15], '0', ':'};
  return starts;
}();

// One pass over the file's lines.
class Parser {
 public:
  Parser(Machine& read_into, const std::string& path, std::string* error)
      : machine(read_into), path_(path), error_(error) {}

  bool Fail(const std::string& message) {
    *error_ = "machine snapshot " + GivenText(path_) + ", line " + std::to_string(line_) + ": " + message;
    return false;
  }

  // Lines end with LF, CR LF or a lone CR. The text is the file's next
  // whole lines (or its rest); Finish follows the last.
  bool Lines(std::string_view data) {
    const char* at = data.data();
    std::size_t left = data.size();
    const QuickRows quick_rows = ChosenQuickRows();
    while (left != 0) {
      // Nearly every line of a dump is a row of the current function as
      // lspci writes it: those are read in runs, the quick way.
      if (quick_rows != nullptr) {
        const std::size_t taken = (this->*quick_rows)(at, left);
        at += taken;
        left -= taken;
        if (left == 0) break;
      }
      ++line_;
      const std::string_view rest(at, left);
      const std::size_t end = TextEnd(rest);
      std::size_t next = end;
      if (end < left) next += at[end] == '\r' && end + 1 < left && at[end + 1] == '\n' ? 2 : 1;
      at += next;
      left -= next;
      if (!Line(rest.substr(0, end))) return false;
    }
    return true;
  }

  bool End() { return Finish(); }

  // Room for as many functions as a file of the size can hold (each has
  // its address line and four rows at least), up to the 65,536 that PCI
  // domain 0 has room for, taken once: a vector grown function by function
  // copies them all each time it grows. The room costs address space only
  // until functions fill it.
  void Expect(unsigned long long file_size) {
    constexpr unsigned long long kLeastFunctionBytes = 8 + 4 * 52, kMostExpected = 65536;
    machine.functions.reserve(static_cast<std::size_t>(std::min(file_size / kLeastFunctionBytes + 1, kMostExpected)));
  }

 private:
  bool Line(std::string_view text) {
    if (UseQuickRows && FastRow(text)) return true;
    if (std::all_of(text.begin(), text.end(), IsBlank)) return true;
    if (text[0] == '#') return true;
    if (IsBlank(text[0])) return Detail(text);
    if (text.substr(0, 4) == "veq-") return Extension(text);
    std::string_view rest = text;
    std::string_view first = NextWord(&rest);
    unsigned domain, bus, device, function;
    if (ParseAddress(first, &domain, &bus, &device, &function)) return Address(domain, bus, device, function);
    if (first.back() == ':' && IsHex(first.substr(0, first.size() - 1))) return Row(text);
    return Fail("not a line of a configuration dump: \"" + Quote(text) + "\"");
  }

  static std::string Quote(std::string_view text) { return GivenText(text.substr(0, 40)); }

  // A well-formed row "XX: hh hh ... hh" of the current function, parsed
  // without splitting it into words; anything else takes the long way,
  // which also words the errors.
  bool FastRow(std::string_view text) {
    if (current_ == nullptr || text.size() < 3 + 16 * 3) return false;
    // The offset: two or three hex digits before the line's first colon.
    const std::size_t colon = text[2] == ':' ? 2 : text[3] == ':' ? 3 : std::string_view::npos;
    if (colon == std::string_view::npos || !IsHex(text.substr(0, colon))) return false;
    unsigned offset = ParseHex(text.substr(0, colon));
    if (offset % 16 != 0 || text.size() < colon + 1 + 16 * 3) return false;
    const char* body = text.data() + colon + 1;
    if (!DefaultBodyCheck().Holds(body)) return false;
    const std::size_t p = colon + 1 + 16 * 3;
    if (p < text.size() && !std::all_of(text.begin() + static_cast<long>(p), text.end(), IsBlank)) return false;
    if (Seen(offset)) return false;
    StoreBody(DefaultBodyCheck(), offset, body);
    return true;
  }

  // The same for a row at `at` (left bytes on) whose line end follows its
  // last byte, or that ends the data, read where it stands: the bytes of
  // the row and its line end, 0 for any other line (the long way then
  // reads it, and words the error of a row that is not well formed).
  template <typename Check>
  [[gnu::always_inline]] inline std::size_t QuickRow(const Check& check, const char* at, std::size_t left) {
    if (left < 3 + 16 * 3) return 0;
    const int d0 = HexValue(at[0]), d1 = HexValue(at[1]);
    if ((d0 | d1) < 0) return 0;
    std::size_t colon;
    unsigned offset;
    if (at[2] == ':') {
      colon = 2;
      offset = static_cast<unsigned>(d0 << 4 | d1);
    } else if (at[3] == ':') {
      colon = 3;
      const int d2 = HexValue(at[2]);
      if (d2 < 0) return 0;
      offset = static_cast<unsigned>(d0 << 8 | d1 << 4 | d2);
    } else {
      return 0;
    }
    const std::size_t after = colon + 1 + 16 * 3;
    if (offset % 16 != 0 || left < after) return 0;
    std::size_t taken = after;
    if (after < left) {
      if (at[after] == '\n')
        taken = after + 1;
      else if (at[after] == '\r')
        taken = after + (after + 1 < left && at[after + 1] == '\n' ? 2 : 1);
      else
        return 0;
    }
    const char* body = at + colon + 1;
    if (!check.Holds(body) || Seen(offset)) return 0;
    StoreBody(check, offset, body);
    return taken;
  }

  // The rows at `at` (left bytes on) that follow the function's rows so far
  // in the order lspci writes them, exactly as it writes them: the offset
  // in lower-case hex digits, two below 100h and three from it on, its
  // colon, the body, an LF. The bytes they take (0 where the first is not
  // such a row: the way above then reads it), each row counted in *rows.
  // Nothing of them is parsed: each row's first four bytes are compared
  // with those of the row expected, its body checked, its line end
  // compared; such a row cannot have been given before. The offset stays
  // in a register for the run; those below 100h are converted and stored,
  // those from it on (most of a dump's) only checked.
  template <typename Check>
  [[gnu::always_inline]] inline std::size_t RowsInOrder(const Check& check, const char* at, std::size_t left,
                                                       std::size_t* rows) {
    constexpr std::size_t kShort = 2 + 1 + 16 * 3 + 1, kLong = kShort + 1;
    unsigned offset = next_row_;
    std::size_t taken = 0;
    for (; offset < kConfigSpaceSize && left - taken >= kShort; offset += 16, taken += kShort) {
      const char* row = at + taken;
      if (std::memcmp(row, kRowStarts[offset / 16].data(), 4) != 0 || row[kShort - 1] != '\n' ||
          !check.Holds(row + 3))
        break;
      check.Bytes(row + 3, current_->bytes.data() + offset);
      current_->rows = static_cast<std::uint16_t>(current_->rows | (1u << (offset / 16)));
    }
    if (offset >= kConfigSpaceSize) {
      for (; offset < kRowsEnd && left - taken >= kLong; offset += 16, taken += kLong) {
        const char* row = at + taken;
        if (std::memcmp(row, kRowStarts[offset / 16].data(), 4) != 0 || row[kLong - 1] != '\n' ||
            !check.Holds(row + 4))
          break;
      }
    }
    *rows += (offset - next_row_) / 16;
    next_row_ = offset;
    return taken;
  }

  // The run of such rows at `at`: the bytes they take, each row counted as
  // a line.
  template <typename Check>
  [[gnu::always_inline]] inline std::size_t QuickRowsWith(const char* at, std::size_t left) {
    if (current_ == nullptr) return 0;
    std::size_t taken = 0, rows = 0;
    const Check check;
    for (;;) {
      if (in_order_) taken += RowsInOrder(check, at + taken, left - taken, &rows);
      const std::size_t row = QuickRow(check, at + taken, left - taken);
      if (row == 0) break;
      taken += row;
      ++rows;
    }
    line_ += rows;
    return taken;
  }
  std::size_t QuickRowsBytes(const char* at, std::size_t left) { return QuickRowsWith<BodyCheckBytes>(at, left); }
#if defined(__SSE2__)
  std::size_t QuickRows16(const char* at, std::size_t left) { return QuickRowsWith<BodyCheck16>(at, left); }
#endif
#if defined(VEQ_BODY_CHECK_32)
  __attribute__((target("avx2"), flatten)) std::size_t QuickRows32(const char* at, std::size_t left) {
    return QuickRowsWith<BodyCheck32>(at, left);
  }
#endif
  using QuickRows = std::size_t (Parser::*)(const char*, std::size_t);
  static QuickRows ChosenQuickRows() {
    if (!UseQuickRows) return nullptr;
#if defined(VEQ_BODY_CHECK_32)
    static const bool avx2 = ProcessorHasAvx2();
    if (UseWidestRowCompares && avx2) return &Parser::QuickRows32;
#endif
#if defined(__SSE2__)
    return &Parser::QuickRows16;
#else
    return &Parser::QuickRowsBytes;
#endif
  }

  // While a function's rows come in order, those given are the ones below
  // the next; afterwards each row given is marked.
  bool Seen(unsigned offset) const {
    return in_order_ ? offset < next_row_ : (seen_rows_[offset / 1024] >> (offset / 16 % 64) & 1);
  }
  void MarkSeen(unsigned offset) {
    if (in_order_ && offset == next_row_) {
      next_row_ += 16;
      return;
    }
    if (in_order_) {  // out of order from here: the rows so far marked
      in_order_ = false;
      for (unsigned row = 0; row < next_row_; row += 16) seen_rows_[row / 1024] |= std::uint64_t{1} << (row / 16 % 64);
    }
    seen_rows_[offset / 1024] |= std::uint64_t{1} << (offset / 16 % 64);
  }

  // The row's bytes from its well-formed body (" hh" sixteen times).
  template <typename Check>
  [[gnu::always_inline]] inline void StoreBody(const Check& check, unsigned offset, const char* body) {
    // Rows past FFh are checked, never converted: only the first 256 bytes
    // are used.
    if (offset >= kConfigSpaceSize) return MarkSeen(offset);
    std::uint8_t bytes[16];
    check.Bytes(body, bytes);
    Store(offset, bytes);
  }

  void Store(unsigned offset, const std::uint8_t* bytes) {
    MarkSeen(offset);
    if (offset >= kConfigSpaceSize) return;  // only the first 256 bytes are used
    std::copy(bytes, bytes + 16, current_->bytes.begin() + offset);
    current_->rows = static_cast<std::uint16_t>(current_->rows | (1u << (offset / 16)));
  }

  bool Address(unsigned domain, unsigned bus, unsigned device, unsigned function) {
    // A function of domain 0 is marked in the table of its bus that the
    // back end answers from; those of other domains (few machines have any)
    // go into a set.
    bool added;
    if (domain == 0) {
      std::uint8_t& held = machine.held_functions[bus][device];
      added = (held & (1u << function)) == 0;
      held = static_cast<std::uint8_t>(held | (1u << function));
    } else {
      added = other_domains_.insert(LocationKey(domain, bus, device, function)).second;
    }
    if (!added) {
      const std::uint64_t location = LocationKey(domain, bus, device, function);
      const auto first = std::find_if(machine.functions.begin(), machine.functions.end(), [&](const Function& f) {
        return LocationKey(f.domain, f.bus, f.device, f.function) == location;
      });
      return Fail("function listed twice (first on line " + std::to_string(first->line) + ")");
    }
    Function& f = machine.functions.emplace_back();
    f.domain = domain;
    f.bus = bus;
    f.device = device;
    f.function = function;
    f.line = line_;
    current_ = &f;  // valid until the next function is added
    seen_rows_.fill(0);
    in_order_ = true;
    next_row_ = 0;
    return true;
  }

  bool Row(std::string_view text) {
    if (current_ == nullptr) return Fail("configuration bytes before the first function address");
    Words w = SplitWords(text, 17);
    auto offset_text = w.word[0].substr(0, w.word[0].size() - 1);
    if (offset_text.size() > 3) return Fail("offset out of range (configuration space ends at FFFh)");
    unsigned offset = ParseHex(offset_text);
    if (offset % 16 != 0) return Fail("offset " + std::string(offset_text) + " is not the start of a row of 16 bytes");
    if (w.count != 17 || w.more)
      return Fail("a row holds 16 bytes, this one " + (w.more ? std::string("more") : std::to_string(w.count - 1)));
    std::uint8_t bytes[16];
    for (std::size_t i = 1; i < w.count; ++i) {
      if (w.word[i].size() != 2 || !IsHex(w.word[i])) return Fail("malformed byte \"" + Quote(w.word[i]) + "\"");
      bytes[i - 1] = static_cast<std::uint8_t>(ParseHex(w.word[i]));
    }
    if (Seen(offset)) return Fail("row " + std::string(offset_text) + " given twice for this function");
    Store(offset, bytes);
    return true;
  }

  // An indented line of lspci -vvv: only the expansion ROM size is taken,
  // from the line that begins with "Expansion ROM at ".
  bool Detail(std::string_view text) {
    constexpr std::string_view kRom = "Expansion ROM at ";
    std::size_t rom = text.find_first_not_of(" \t");
    if (current_ == nullptr || text.substr(rom, kRom.size()) != kRom) return true;
    auto size = text.find("[size=", rom);
    if (size == std::string_view::npos) return true;
    auto end = text.find(']', size);
    std::uint32_t bytes;
    if (end == std::string_view::npos || !ParseRomSize(text.substr(size + 6, end - size - 6), &bytes))
      return Fail("expansion ROM size not understood");
    if (current_->rom_line != 0)
      return Fail("expansion ROM size given twice for this function (first on line " +
                  std::to_string(current_->rom_line) + ")");
    current_->rom_size = bytes;
    current_->rom_line = line_;
    return true;
  }

  bool Extension(std::string_view text) {
    extension_seen_ = true;
    Words w = SplitWords(text, 4);
    std::string_view name = w.word[0];
    if (name == "veq-pcibios") return PciBios(w);
    if (name == "veq-rom") {
      unsigned domain, bus, device, function;
      std::uint32_t bytes = 0;
      const bool unknown = w.count == 3 && w.word[2] == "unknown";
      if (w.count != 3 || !ParseAddress(w.word[1], &domain, &bus, &device, &function) ||
          (!unknown && !ParseRomSize(w.word[2], &bytes)))
        return Fail(
            "expected \"veq-rom BB:DD.F SIZE\" with a size in bytes or K or M, a multiple of 2K from 2K to 2048M,"
            " or \"unknown\"");
      auto [at, added] = rom_lines_.emplace(LocationKey(domain, bus, device, function), line_);
      if (!added) return Fail("veq-rom given twice for this function (first on line " + std::to_string(at->second) + ")");
      roms_.push_back({line_, at->first, bytes, unknown});
      return true;
    }
    if (name == "veq-read-limits") return ReadLimits(w);
    if (name == "veq-pcibios-routing") return RoutingOptions(text);
    if (name == "veq-bios") {
      if (bios_line_ != 0) return Fail("veq-bios given twice (first on line " + std::to_string(bios_line_) + ")");
      if (w.count != 2) return Fail("expected \"veq-bios FILE\"");
      std::string file = w.word[1][0] == '/' ? std::string(w.word[1]) : Folder(path_) + std::string(w.word[1]);
      std::string image, why;
      if (!ReadWholeFile(file, kBiosImageSize, &image, &why))
        return Fail("cannot use the BIOS image " + GivenText(file) + ": " + why);
      if (image.size() != kBiosImageSize)
        return Fail("the BIOS image " + GivenText(file) + " holds " + std::to_string(image.size()) +
                    " bytes, not 65536");
      machine.bios.assign(image.begin(), image.end());
      bios_line_ = line_;
      return true;
    }
    if (name == "veq-acpi") return AcpiTable(w);
    return Fail("unknown extension line \"" + Quote(name) + "\"");
  }

  // "veq-acpi FILE": one of the machine's ACPI definition blocks, FILE
  // relative to the snapshot's folder as veq-bios's is. Its signature says
  // which: the one DSDT, or an SSDT, the SSDTs loaded in the order of their
  // lines.
  bool AcpiTable(const Words& w) {
    if (w.count != 2) return Fail("expected \"veq-acpi FILE\"");
    std::string file = w.word[1][0] == '/' ? std::string(w.word[1]) : Folder(path_) + std::string(w.word[1]);
    std::vector<std::uint8_t> table;
    std::string why;
    if (!ReadAcpiTableFile(file, &table, &why))
      return Fail("cannot use the ACPI table " + GivenText(file) + ": " + why);
    // The same file twice is a mistake, whatever the names it was given.
    struct stat st {};
    if (stat(file.c_str(), &st) != 0)
      return Fail("cannot use the ACPI table " + GivenText(file) + ": " + std::strerror(errno));
    const auto [at, added] = acpi_files_.emplace(std::make_pair(st.st_dev, st.st_ino), line_);
    if (!added)
      return Fail("veq-acpi names the table " + GivenText(file) + " twice (first on line " + std::to_string(at->second) +
                  ")");
    const std::string signature = AcpiTableSignature(table, &why);
    if (signature.empty()) return Fail("the ACPI table " + GivenText(file) + " is not one whole table: it " + why);
    if (signature != "DSDT" && signature != "SSDT")
      return Fail("the ACPI table " + GivenText(file) + " is no DSDT or SSDT (its signature is " +
                  SignatureText(signature) + ")");
    if (!machine.acpi) machine.acpi.emplace();
    if (AcpiTablesSize(*machine.acpi) + table.size() > kAcpiTablesLimit)
      return Fail("the veq-acpi tables hold more than " + std::to_string(kAcpiTablesLimit) + " bytes");
    if (signature == "DSDT") {
      if (acpi_dsdt_line_ != 0)
        return Fail("veq-acpi names a second DSDT (the first on line " + std::to_string(acpi_dsdt_line_) + ")");
      acpi_dsdt_line_ = line_;
      machine.acpi->dsdt = std::move(table);
    } else if (machine.acpi->ssdts.size() < kAcpiMaxTableInstances) {
      if (acpi_ssdt_line_ == 0) acpi_ssdt_line_ = line_;
      machine.acpi->ssdts.push_back(std::move(table));
    } else {
      return Fail("more than " + std::to_string(kAcpiMaxTableInstances) + " SSDTs on veq-acpi lines");
    }
    return true;
  }

  // "veq-read-limits header no-bios-segment": the run the snapshot was
  // captured from could read only each function's standard header, or not
  // the BIOS segment, or neither; the replay's notice is that run's.
  bool ReadLimits(const Words& w) {
    if (machine.read_limits)
      return Fail("veq-read-limits given twice (first on line " + std::to_string(read_limits_line_) + ")");
    read_limits_line_ = line_;
    KernelReadLimits limits;
    for (std::size_t i = 1; i < w.count; ++i) {
      if (w.word[i] == "header")
        limits.header_only = true;
      else if (w.word[i] == "no-bios-segment")
        limits.bios_segment_denied = true;
      else
        return Fail("expected \"veq-read-limits\" followed by \"header\", \"no-bios-segment\" or both");
    }
    if (w.count < 2 || w.more) return Fail("expected \"veq-read-limits\" followed by \"header\", \"no-bios-segment\" or both");
    machine.read_limits = limits;
    return true;
  }

  // "veq-pcibios-routing IRQS SIZE DATA": the PCI BIOS's answer to Get PCI
  // Interrupt Routing Options, for a BIOS that cannot be called again: the
  // IRQs dedicated to PCI (BX) in four hex digits, the size of the routing
  // data in bytes (decimal), then the data in hex, a word per 16-byte
  // routing entry, the last one shorter where the size is not a multiple
  // of 16. The words are read one at a time: the line may be long.
  bool RoutingOptions(std::string_view rest) {
    if (routing_line_ != 0)
      return Fail("veq-pcibios-routing given twice (first on line " + std::to_string(routing_line_) + ")");
    routing_line_ = line_;
    const char* usage =
        "expected \"veq-pcibios-routing IRQS SIZE DATA\": the IRQs dedicated to PCI in 4 hex digits, the size "
        "of the routing data in bytes (0 to 65535), then those bytes in hex, 16 bytes (32 digits) to a word";
    NextWord(&rest);
    const std::string_view irqs = NextWord(&rest), size_text = NextWord(&rest);
    if (irqs.size() != 4 || !IsHex(irqs) || size_text.size() > 5 || !IsDecimal(size_text) ||
        ParseDecimal(size_text) > 0xFFFF)
      return Fail(usage);
    const auto size = static_cast<std::size_t>(ParseDecimal(size_text));
    PciRoutingOptions options;
    options.dedicated_irqs = static_cast<std::uint16_t>(ParseHex(irqs));
    options.data.reserve(size);
    for (std::string_view word = NextWord(&rest); !word.empty(); word = NextWord(&rest)) {
      // Only the last word may be shorter than an entry.
      if (options.data.size() % kEntryBytes != 0 || word.size() > 2 * kEntryBytes || word.size() % 2 != 0 ||
          !IsHex(word))
        return Fail(usage);
      if (options.data.size() + word.size() / 2 > size)
        return Fail("veq-pcibios-routing holds more than the " + std::to_string(size) + " bytes it gives as its size");
      for (std::size_t i = 0; i < word.size(); i += 2)
        options.data.push_back(static_cast<std::uint8_t>(ParseHex(word.substr(i, 2))));
    }
    if (options.data.size() != size)
      return Fail("veq-pcibios-routing holds " + std::to_string(options.data.size()) + " bytes, not the " +
                  std::to_string(size) + " it gives as its size");
    machine.routing = std::move(options);
    return true;
  }

  // One line gives the PCI BIOS facts: a second one is a contradiction or
  // a slip, never silently the winner.
  bool PciBios(const Words& w) {
    if (pcibios_line_ != 0) return Fail("veq-pcibios given twice (first on line " + std::to_string(pcibios_line_) + ")");
    pcibios_line_ = line_;
    if (w.count == 2 && w.word[1] == "none") {
      machine.no_bios = true;
      return true;
    }
    if (w.count == 2 && w.word[1] == "bios") {
      machine.bios_call = true;
      return true;
    }
    const char* usage =
        "expected \"veq-pcibios MAJOR.MINOR FLAGS LASTBUS\" (e.g. veq-pcibios 2.10 01 1), "
        "\"veq-pcibios kernel FLAGS LASTBUS\", \"veq-pcibios none\" or \"veq-pcibios bios\"";
    if (w.count != 4 || w.more) return Fail(usage);
    std::string_view version = w.word[1], flags = w.word[2], last = w.word[3];
    // "kernel": the facts a Linux kernel gave, which knows no version.
    const bool kernel = version == "kernel";
    auto dot = version.find('.');
    if ((!kernel && (dot == std::string_view::npos || dot == 0 || dot > 3 || version.size() - dot - 1 != 2 ||
                     !IsDecimal(version.substr(0, dot)) || !IsHex(version.substr(dot + 1)) ||
                     ParseDecimal(version.substr(0, dot)) > 255)) ||
        flags.size() != 2 || !IsHex(flags) || last.size() > 3 || !IsDecimal(last) || ParseDecimal(last) > 255)
      return Fail(usage);
    PciBiosFacts facts;
    if (kernel) {
      facts.version_known = false;
      facts.version_unknown = kKernelKnowsNoVersion;
    } else {
      facts.major = static_cast<std::uint8_t>(ParseDecimal(version.substr(0, dot)));
      facts.minor = static_cast<std::uint8_t>(ParseHex(version.substr(dot + 1)));
    }
    facts.mechanisms = static_cast<std::uint8_t>(ParseHex(flags));
    facts.last_bus = static_cast<std::uint8_t>(ParseDecimal(last));
    machine.facts = facts;
    return true;
  }

  bool Finish() {
    // An empty file, or one of blank and comment lines: nothing says what
    // machine it is (a machine without PCI has its veq-pcibios none line).
    if (machine.functions.empty() && !extension_seen_) {
      *error_ = "machine snapshot " + GivenText(path_) + ": empty: it holds no function and no veq- line";
      return false;
    }
    // Recorded answers stand for a PCI BIOS that answered with its version
    // but cannot be called again over the snapshot.
    if (machine.routing && !(machine.facts && machine.facts->version_known)) {
      line_ = routing_line_;
      return Fail("veq-pcibios-routing needs the PCI BIOS facts of a \"veq-pcibios MAJOR.MINOR FLAGS LASTBUS\" line");
    }
    // The SSDTs are loaded into the DSDT's namespace: none without it.
    if (machine.acpi && acpi_dsdt_line_ == 0) {
      line_ = acpi_ssdt_line_;
      return Fail("veq-acpi names SSDTs but no DSDT");
    }
    // The functions by their place, for the veq-rom lines.
    std::unordered_map<std::uint64_t, std::size_t> locations;
    if (!roms_.empty())
      for (std::size_t i = 0; i < machine.functions.size(); ++i) {
        const Function& f = machine.functions[i];
        locations.emplace(LocationKey(f.domain, f.bus, f.device, f.function), i);
      }
    for (const auto& rom : roms_) {
      line_ = rom.line;
      auto it = locations.find(rom.location);
      if (it == locations.end()) return Fail("veq-rom names a function the snapshot does not hold");
      Function& f = machine.functions[it->second];
      // The function's own "Expansion ROM at" line may say the same; where
      // the two sizes differ, the later of the two lines is the error.
      if (f.rom_line != 0 && (rom.unknown || f.rom_size != rom.bytes)) {
        line_ = std::max(rom.line, f.rom_line);
        return Fail("the function's expansion ROM size differs from the one given on line " +
                    std::to_string(std::min(rom.line, f.rom_line)));
      }
      f.rom_size = rom.bytes;
      f.rom_unknown = rom.unknown;
    }
    for (auto& f : machine.functions) {
      f.readable = Readable(f);
      // Every report reads the standard header: a function must hold it.
      if (f.readable < 64) {
        line_ = f.line;
        return Fail("the function holds " + std::to_string(f.readable) +
                    " bytes from offset 0, not the 64 bytes of its standard header");
      }
      if (f.domain != 0) {
        ++machine.other_domain;
        continue;
      }
      auto& devices = machine.index[f.bus];
      if (!devices) devices = std::make_unique<std::array<Function*, 256>>();
      (*devices)[f.device * 8 + f.function] = &f;  // held_functions marks it since its address line
      if (f.readable < kConfigSpaceSize) machine.partial = true;
    }
    return true;
  }

  struct Rom {
    std::size_t line;
    std::uint64_t location;
    std::uint32_t bytes;
    bool unknown;
  };

  Machine& machine;  // the machine the lines describe
  const std::string& path_;
  std::string* error_;
  std::size_t line_ = 0;
  Function* current_ = nullptr;
  std::array<std::uint64_t, 4> seen_rows_{};  // bit r % 64 of word r / 64: row r given (once out of order)
  bool in_order_ = true;   // the current function's rows so far: 0, 10h, 20h ... up to next_row_
  unsigned next_row_ = 0;  // the offset of the row that follows them
  std::unordered_set<std::uint64_t> other_domains_;  // the functions listed of other domains
  std::vector<Rom> roms_;
  std::unordered_map<std::uint64_t, std::size_t> rom_lines_;  // function -> its veq-rom line
  std::map<std::pair<dev_t, ino_t>, std::size_t> acpi_files_;  // a veq-acpi file -> its line
  std::size_t acpi_dsdt_line_ = 0, acpi_ssdt_line_ = 0;      // the DSDT's line, the first SSDT's; 0: none
  std::size_t pcibios_line_ = 0, bios_line_ = 0, read_limits_line_ = 0, routing_line_ = 0;  // 0: none yet
  static constexpr std::size_t kEntryBytes = 16;
  bool extension_seen_ = false;  // a veq- line
};

}  // namespace

namespace {

// The length of the text's whole lines: up to its last line end that is
// surely one (an LF, or a CR that is not its last byte, which the next
// bytes might make a CR LF).
std::size_t WholeLines(const char* text, std::size_t size) {
  const void* lf = size == 0 ? nullptr : memrchr(text, '\n', size);
  std::size_t whole = lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1;
  // A lone CR after it, before the last byte.
  if (size - whole >= 2)
    if (const void* cr = memrchr(text + whole, '\r', size - whole - 1))
      whole = static_cast<std::size_t>(static_cast<const char*>(cr) - text) + 1;
  return whole;
}

// The file read once, a piece at a time, each piece's whole lines parsed
// as it comes (the rest carried to the next): the same bytes as a read of
// the whole file (the size it has when it is opened, less if it shrinks
// meanwhile; a file of size 0, as the kernel's are, to its end), without
// memory for all of them, which costs a page fault per 4 KiB, more than
// reading them. A line longer than the room grows it.
enum class Outcome { kTaken, kRefused, kUnreadable };

Outcome ReadAndParse(const std::string& path, Parser& parser, std::string* why) {
  if (path.find('\0') != std::string::npos) {
    *why = "a file name cannot hold a NUL byte";
    return Outcome::kUnreadable;
  }
  struct stat st {};
  const int fd = OpenRegularFile(path, &st, why);
  if (fd < 0) return Outcome::kUnreadable;
  const auto size = static_cast<unsigned long long>(st.st_size);
  if (size <= kSnapshotLimit) parser.Expect(size);
  // The room is not cleared: only what is read into it is parsed.
  std::unique_ptr<char[]> room;
  std::size_t room_size = 0;
  std::size_t held = 0;          // bytes in room not parsed yet
  unsigned long long total = 0;  // bytes read
  Outcome outcome = Outcome::kTaken;
  if (size > kSnapshotLimit) {
    *why = "larger than " + std::to_string(kSnapshotLimit) + " bytes";
    outcome = Outcome::kUnreadable;
  }
  for (bool ended = false; outcome == Outcome::kTaken && !ended;) {
    if (held == room_size) {  // at first, and when one line fills the room
      const std::size_t grown = room_size == 0 ? std::max<std::size_t>(SnapshotPieceSize, 1) : 2 * room_size;
      std::unique_ptr<char[]> larger(new char[grown]);
      if (held != 0) std::memcpy(larger.get(), room.get(), held);
      room = std::move(larger);
      room_size = grown;
    }
    std::size_t want = room_size - held;
    if (size != 0) want = static_cast<std::size_t>(std::min<unsigned long long>(want, size - total));
    const ssize_t n = want == 0 ? 0 : ::read(fd, room.get() + held, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || total + static_cast<unsigned long long>(n) > kSnapshotLimit) {
      *why = n < 0 ? std::strerror(errno) : "larger than " + std::to_string(kSnapshotLimit) + " bytes";
      outcome = Outcome::kUnreadable;
      break;
    }
    total += static_cast<unsigned long long>(n);
    held += static_cast<std::size_t>(n);
    ended = n == 0;
    const std::size_t whole = ended ? held : WholeLines(room.get(), held);
    if (!parser.Lines(std::string_view(room.get(), whole))) outcome = Outcome::kRefused;
    if (whole != 0) std::memmove(room.get(), room.get() + whole, held - whole);
    held -= whole;
  }
  if (::close(fd) != 0 && outcome == Outcome::kTaken) {
    *why = std::strerror(errno);
    outcome = Outcome::kUnreadable;
  }
  if (outcome == Outcome::kTaken && !parser.End()) outcome = Outcome::kRefused;
  return outcome;
}

}  // namespace

std::unique_ptr<BackEndState> LoadSnapshot(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "machine snapshot: no file named";
    return nullptr;
  }
  // Read once, a piece at a time, into memory of the program's own: each
  // byte is parsed as it was read, and what another program does to the
  // file afterwards changes nothing the run holds.
  std::string why;
  auto machine = std::make_unique<Machine>();
  Parser parser(*machine, path, error);
  const Outcome outcome = ReadAndParse(path, parser, &why);
  if (outcome != Outcome::kTaken) {
    if (outcome == Outcome::kUnreadable) *error = "machine snapshot " + GivenText(path) + ": cannot open: " + why;
    return nullptr;
  }
  machine->service = "the machine snapshot " + GivenText(path);
  return machine;
}

const BackEnd* SnapshotBackEnd() { return &backend; }

}  // namespace veq::snapshot
