#include "database/index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "common/cpu.h"
#include "common/line_ends.h"
#include "database/database.h"

namespace veq {
namespace {

// The lines after one vendor line up to the next vendor line (included), or
// to the end of the data: the lines a device scan from inside it can read.
// 64-bit fields, as it is stored with the database.
struct Block {
  std::uint64_t end;           // its closing vendor line, or the end of the data
  std::uint64_t first_device;  // where its device lines begin in the devices
};

// The tables the lookups search: those of the index built here, or those
// stored with the database.
struct Tables {
  std::size_t end = 0;  // the end of the data
  // Vendor lines with a well-formed ID, as ID << 48 | line, sorted: the first
  // key of an ID names its first line.
  std::span<const std::uint64_t> vendors;
  std::span<const Block> blocks;  // in line order
  // Device lines with a well-formed ID, as ID << 48 | line, block by block,
  // sorted within each block: those of one ID stand together in line order.
  std::span<const std::uint64_t> devices;
  bool stored = false;
  // The stored index: per block, whether its device keys were found to
  // hold (see UseStoredDatabaseIndex).
  std::vector<bool> block_checked;
  const char* data = nullptr;
  // The last two vendors looked up, the later first: a function's vendor
  // and its subsystem's are looked up in turn, often the same, and most
  // functions of a machine share a few vendors. An ID past FFFFh: none.
  struct Found {
    std::uint32_t vendor = 0x10000;
    std::optional<std::size_t> line;
  };
  Found found[2];
};
Tables tables;

bool EnsureBlockChecked(std::size_t block);

// The index built here.
struct Index {
  std::vector<std::uint64_t> vendors;
  std::vector<Block> blocks;
  std::vector<std::uint64_t> devices;
};
Index index;

// A line's offset takes the low 48 bits: no file held in memory is larger.
std::uint64_t Key(std::uint16_t id, std::size_t line) { return std::uint64_t{id} << 48 | line; }
std::uint16_t KeyId(std::uint64_t key) { return static_cast<std::uint16_t>(key >> 48); }
std::size_t KeyLine(std::uint64_t key) { return static_cast<std::size_t>(key & ((std::uint64_t{1} << 48) - 1)); }

// Keys appended to a vector, those from `begin` on to end up sorted. The
// generated database lists vendors and each vendor's devices in ascending
// order, so the keys mostly arrive sorted: the run remembers where the order
// first broke, and only the keys from there on are sorted and merged in.
struct Run {
  std::size_t begin = 0;
  std::size_t descent = SIZE_MAX;  // none yet
  std::uint64_t last = 0;

  void Add(std::vector<std::uint64_t>& keys, std::uint64_t key) {
    if (key < last && descent == SIZE_MAX) descent = keys.size();
    last = key;
    keys.push_back(key);
  }
  void Close(std::vector<std::uint64_t>& keys) const {
    if (descent == SIZE_MAX) return;
    auto middle = keys.begin() + static_cast<std::ptrdiff_t>(descent);
    std::sort(middle, keys.end());
    std::inplace_merge(keys.begin() + static_cast<std::ptrdiff_t>(begin), middle, keys.end());
  }
};

// The value of each byte as an upper-case hex digit, -1 for any other byte:
// lower case never matches an ID formatted in upper case.
constexpr std::array<std::int8_t, 256> kHexDigit = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::int8_t>(i);
  for (int i = 0; i < 6; ++i) table['A' + i] = static_cast<std::int8_t>(10 + i);
  return table;
}();

// The ID in columns 3-6 when they hold four upper-case hex digits.
inline std::optional<std::uint16_t> WordId(const char* text, std::size_t size) {
  if (size < 6) return std::nullopt;
  auto digit = [&](std::size_t i) { return kHexDigit[static_cast<unsigned char>(text[i])]; };
  int a = digit(2), b = digit(3), c = digit(4), d = digit(5);
  if ((a | b | c | d) < 0) return std::nullopt;
  return static_cast<std::uint16_t>(a << 12 | b << 8 | c << 4 | d);
}

struct Builder {
  Run vendors, devices;
};

// A line that begins with V or D.
void IndexLine(Index& into, Builder& builder, const char* data, std::size_t start, std::size_t line_end) {
  const char kind = data[start];
  const std::optional<std::uint16_t> id = WordId(data + start, line_end - start);
  if (kind == 'D') {
    if (id) builder.devices.Add(into.devices, Key(*id, start));
  } else if (kind == 'V') {
    if (id) builder.vendors.Add(into.vendors, Key(*id, start));
    // A vendor line ends the block whatever its ID: the device scan stops there.
    builder.devices.Close(into.devices);
    into.blocks.push_back({start, builder.devices.begin});
    builder.devices = Run{into.devices.size()};
  }
}

// The block that holds the line, which is before the end of the data: the
// first whose closing line is at or after it.
const Block& BlockOf(std::size_t line) {
  return *std::lower_bound(tables.blocks.begin(), tables.blocks.end(), line,
                           [](const Block& block, std::size_t l) { return block.end < l; });
}

}  // namespace

namespace {

// One pass over the data, line by line; only the lines that begin with V or
// D are looked at further. The line ends (CR and LF) are found 16 bytes at a
// time where the processor compares that many at once: that costs less per
// line than a byte search started again at each line.
Index BuildIndex(const char* data, std::size_t end) {
  Index built;
  // Room for a key per line that a vendor or device line can be (six bytes
  // and its line end), which costs address space only: keys are written once.
  built.vendors.reserve(end / 7 + 1);
  built.devices.reserve(end / 7 + 1);
  Builder builder;
  std::size_t start = 0;  // the start of the next line
  // The line from start ends at the CR or LF at line_end (or at the end of
  // the data); the LF of a CR LF, met again after its CR, ends nothing.
  auto line = [&](std::size_t line_end) {
    if (line_end < start) return;
    if (line_end > start && (data[start] == 'D' || data[start] == 'V'))
      IndexLine(built, builder, data, start, line_end);
    start = line_end < end ? SkipLineEnd(data, line_end, end) : end;
  };
#if defined(__SSE2__)
  std::size_t searched = 0;  // the bytes searched for line ends so far
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; end - searched >= 16; searched += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + searched));
    auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
    for (; found != 0; found &= found - 1) line(searched + static_cast<std::size_t>(std::countr_zero(found)));
  }
#endif
  // The rest (all of it without SSE2): no line end lies between start and
  // the bytes searched.
  while (start < end) line(FindLineEnd(data, start, end));
  builder.devices.Close(built.devices);
  built.blocks.push_back({end, builder.devices.begin});
  builder.vendors.Close(built.vendors);
  return built;
}

}  // namespace

void BuildDatabaseIndex(const DeviceDatabase& db) {
  index = BuildIndex(db.buffer.get(), db.end);
  tables = {db.end, index.vendors, index.blocks, index.devices, false, {}, db.buffer.get(), {}};
}

std::optional<std::size_t> IndexedVendorLine(std::uint16_t vendor) {
  auto& found = tables.found;
  if (found[0].vendor == vendor) return found[0].line;
  std::swap(found[0], found[1]);
  if (found[0].vendor == vendor) return found[0].line;
  auto it = std::lower_bound(tables.vendors.begin(), tables.vendors.end(), Key(vendor, 0));
  found[0].vendor = vendor;
  found[0].line = it == tables.vendors.end() || KeyId(*it) != vendor ? std::nullopt : std::optional(KeyLine(*it));
  return found[0].line;
}

std::size_t IndexedNextVendorLine(std::size_t line) {
  return line < tables.end ? static_cast<std::size_t>(BlockOf(line).end) : tables.end;
}

std::optional<std::size_t> IndexedDeviceLine(std::size_t from, std::uint16_t device) {
  if (from >= tables.end) return std::nullopt;
  const Block& block = BlockOf(from);
  if (tables.stored && !EnsureBlockChecked(static_cast<std::size_t>(&block - tables.blocks.data())))
    return IndexedDeviceLine(from, device);  // now through the index built of the text
  auto first = tables.devices.begin() + static_cast<std::ptrdiff_t>(block.first_device);
  auto last = &block == &tables.blocks.back()
                  ? tables.devices.end()
                  : tables.devices.begin() + static_cast<std::ptrdiff_t>((&block + 1)->first_device);
  auto it = std::lower_bound(first, last, Key(device, from));
  if (it == last || KeyId(*it) != device) return std::nullopt;
  return KeyLine(*it);
}

// The index stored with the database, after its text: a 1Ah byte (which
// ends the data for every reader of the text), zeros up to a multiple of 8
// bytes, the tables (vendors, blocks, devices) as 64-bit numbers in the
// byte order of the machine that wrote them, and last this trailer.
namespace {

struct StoredTrailer {
  std::uint64_t magic;       // kStoredMagic
  std::uint64_t byte_order;  // kByteOrder as the writer's machine holds it
  std::uint64_t text_size;   // the end of the data the index describes: the text's first 1Ah
  std::uint64_t tables;      // where the tables begin
  std::uint64_t vendors, blocks, devices;  // their sizes, in entries
};
constexpr std::uint64_t kStoredMagic = 0x3358444E49514556u;  // "VEQINDX3" in little-endian order
constexpr std::uint64_t kByteOrder = 0x0102030405060708u;

// A line begins at the offset: the start of the data, or after a line end.
inline bool StartsLine(const char* data, std::size_t at) { return at == 0 || IsLineEndByte(data[at - 1]); }

// Each byte value as the two upper-case hex digits that stand for it.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 256; ++i) pairs[i] = {kDigits[i >> 4], kDigits[i & 15]};
  return pairs;
}();

// The line at the offset (before the end of the data) is one the index
// built here takes with this ID (WordId): the kind's letter at a line's
// start, a byte that is no line end, then the ID in four upper-case hex
// digits, all before the end of the data.
bool LineHasId(const char* data, std::size_t end, std::size_t at, char kind, std::uint16_t id) {
  if (end - at < 6 || data[at] != kind || !StartsLine(data, at) || IsLineEndByte(data[at + 1])) return false;
  const auto& high = kHexPairs[id >> 8];
  const auto& low = kHexPairs[id & 0xFF];
  const char digits[4] = {high[0], high[1], low[0], low[1]};
  return std::memcmp(data + at + 2, digits, 4) == 0;
}

// Each byte value's two hex digits as the number they make when read as
// two bytes on a little-endian processor.
constexpr std::array<std::uint64_t, 256> kPairNumbers = [] {
  std::array<std::uint64_t, 256> numbers{};
  for (int i = 0; i < 256; ++i)
    numbers[i] = static_cast<unsigned char>(kHexPairs[i][0]) | static_cast<unsigned char>(kHexPairs[i][1]) << 8;
  return numbers;
}();

// The same for each key of a table part, which must also be in ascending
// order and name lines from `after` up to `before`. Most lines stand after
// an LF with one space after their kind: on a little-endian processor each
// of those is checked in one compare of the 7 bytes from the LF on, read
// as a number (the 8 read reach at most the 1Ah at the end of the data and
// the index after it, and a line that ends too soon fails the compare).
[[gnu::always_inline]] inline bool KeysHold(const char* data, std::size_t end, const std::uint64_t* keys,
                                            std::size_t count, char kind, std::size_t after, std::size_t before) {
  const std::uint64_t common = '\n' | std::uint64_t{static_cast<unsigned char>(kind)} << 8 | std::uint64_t{' '} << 16;
  const std::size_t span = before - after;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t key = keys[k];
    const std::size_t line = KeyLine(key);
    if (line - after >= span || (k > 0 && key <= keys[k - 1])) return false;
    if constexpr (std::endian::native == std::endian::little) {
      if (line > 0) {
        std::uint64_t bytes;
        std::memcpy(&bytes, data + line - 1, sizeof bytes);
        const std::uint64_t want = common | kPairNumbers[key >> 56] << 24 | kPairNumbers[(key >> 48) & 0xFF] << 40;
        if (((bytes ^ want) << 8) == 0) continue;
      }
    }
    if (!LineHasId(data, end, line, kind, KeyId(key))) return false;
  }
  return true;
}

// Counts over the text that the check of a stored index makes: of the
// lines that begin with a V (a bound of them), with whether a 1Ah byte
// stands in the data, over the whole text; and of the lines that begin with
// V or D (a bound of those too) over one block's bytes. To cost few
// compares a byte, a line start is taken to be the start of the data or a
// byte after one of 08h-0Fh (equal to 0Fh once bits 07h are set), which
// takes in LF and CR; and the second count takes the bytes D, F, T and V
// (those equal to 56h once bits 12h are set). Both are exact where no other
// byte 08h-0Fh stands before such a byte and no line begins with F or T, as
// in the generated database; a bound above what the keys say is made exact
// by counting again, line by line.
struct Count {
  std::size_t lines = 0;
  bool sub = false;
};

inline bool MaybeLineEnd(char c) { return (static_cast<unsigned char>(c) | 0x07) == 0x0F; }
inline bool IsVendorKind(char c) { return c == 'V'; }
inline bool MaybeKeyKind(char c) { return (static_cast<unsigned char>(c) | 0x12) == 0x56; }

// The bytes from `i` up to `to`, one at a time (i from 1).
template <bool (*Kind)(char)>
void CountRest(const char* data, std::size_t i, std::size_t to, Count* count) {
  for (; i < to; ++i) {
    if (Kind(data[i]) && MaybeLineEnd(data[i - 1])) ++count->lines;
    if (data[i] == '\x1A') count->sub = true;
  }
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define VEQ_PASS_VECTORS 1
// The bytes from `from` (1 or more) on, 16 or 32 at a time (the vector type
// V), each beside the one before it, four vectors a step: a byte lane's
// count (0 or -1 a vector) stays within its 255 for 63 steps, then the lanes
// are summed (SUM). KIND(v) marks the bytes counted. Returns where it
// stopped, fewer than a step before `to`. The same lines for each width and
// count, each compiled for its own instructions.
#define VEQ_COUNT_OVER_VECTORS(V, LOAD, SET, OR, AND, EQUAL, SUBTRACT, SUM, ANY, KIND)                     \
  constexpr std::size_t kWidth = sizeof(V), kStep = 4 * kWidth;                                           \
  const V end_bits = SET(0x07), line_end = SET(0x0F), sub = SET(0x1A), zero = SET(0);                     \
  V subs = zero;                                                                                          \
  std::size_t i = from;                                                                                   \
  while (to - i >= kStep) {                                                                               \
    const std::size_t steps = std::min<std::size_t>(63, (to - i) / kStep);                                \
    V lanes = zero;                                                                                       \
    for (const char* p = data + i, *stop = p + steps * kStep; p != stop; p += kStep) {                    \
      const V at0 = LOAD(reinterpret_cast<const V*>(p)), at1 = LOAD(reinterpret_cast<const V*>(p + kWidth)); \
      const V at2 = LOAD(reinterpret_cast<const V*>(p + 2 * kWidth));                                     \
      const V at3 = LOAD(reinterpret_cast<const V*>(p + 3 * kWidth));                                     \
      const V before0 = LOAD(reinterpret_cast<const V*>(p - 1));                                          \
      const V before1 = LOAD(reinterpret_cast<const V*>(p + kWidth - 1));                                 \
      const V before2 = LOAD(reinterpret_cast<const V*>(p + 2 * kWidth - 1));                             \
      const V before3 = LOAD(reinterpret_cast<const V*>(p + 3 * kWidth - 1));                             \
      lanes = SUBTRACT(lanes, AND(KIND(at0), EQUAL(OR(before0, end_bits), line_end)));                    \
      lanes = SUBTRACT(lanes, AND(KIND(at1), EQUAL(OR(before1, end_bits), line_end)));                    \
      lanes = SUBTRACT(lanes, AND(KIND(at2), EQUAL(OR(before2, end_bits), line_end)));                    \
      lanes = SUBTRACT(lanes, AND(KIND(at3), EQUAL(OR(before3, end_bits), line_end)));                    \
      subs = OR(subs, OR(OR(EQUAL(at0, sub), EQUAL(at1, sub)), OR(EQUAL(at2, sub), EQUAL(at3, sub))));    \
    }                                                                                                     \
    i += steps * kStep;                                                                                   \
    count->lines += SUM(lanes);                                                                           \
  }                                                                                                       \
  count->sub = count->sub || ANY(subs);                                                                   \
  return i

std::size_t Sum16(__m128i lanes) {
  const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
  return static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}
bool Any16(__m128i v) { return _mm_movemask_epi8(v) != 0; }
#define VEQ_VENDOR_16(v) _mm_cmpeq_epi8(v, _mm_set1_epi8('V'))
#define VEQ_KEY_KIND_16(v) _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x12)), _mm_set1_epi8(0x56))

std::size_t CountVendors16(const char* data, std::size_t from, std::size_t to, Count* count) {
  VEQ_COUNT_OVER_VECTORS(__m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_or_si128, _mm_and_si128, _mm_cmpeq_epi8,
                         _mm_sub_epi8, Sum16, Any16, VEQ_VENDOR_16);
}
std::size_t CountKeyKinds16(const char* data, std::size_t from, std::size_t to, Count* count) {
  VEQ_COUNT_OVER_VECTORS(__m128i, _mm_loadu_si128, _mm_set1_epi8, _mm_or_si128, _mm_and_si128, _mm_cmpeq_epi8,
                         _mm_sub_epi8, Sum16, Any16, VEQ_KEY_KIND_16);
}

// Processors with AVX2 (most since 2013) compare 32 bytes at once.
#define VEQ_AVX2 __attribute__((target("avx2")))
VEQ_AVX2 inline std::size_t Sum32(__m256i lanes) {
  const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
  const __m128i halves = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
         static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
}
VEQ_AVX2 inline bool Any32(__m256i v) { return _mm256_movemask_epi8(v) != 0; }
#define VEQ_VENDOR_32(v) _mm256_cmpeq_epi8(v, _mm256_set1_epi8('V'))
#define VEQ_KEY_KIND_32(v) _mm256_cmpeq_epi8(_mm256_or_si256(v, _mm256_set1_epi8(0x12)), _mm256_set1_epi8(0x56))

VEQ_AVX2 std::size_t CountVendors32(const char* data, std::size_t from, std::size_t to, Count* count) {
  VEQ_COUNT_OVER_VECTORS(__m256i, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_or_si256, _mm256_and_si256,
                         _mm256_cmpeq_epi8, _mm256_sub_epi8, Sum32, Any32, VEQ_VENDOR_32);
}
VEQ_AVX2 std::size_t CountKeyKinds32(const char* data, std::size_t from, std::size_t to, Count* count) {
  VEQ_COUNT_OVER_VECTORS(__m256i, _mm256_loadu_si256, _mm256_set1_epi8, _mm256_or_si256, _mm256_and_si256,
                         _mm256_cmpeq_epi8, _mm256_sub_epi8, Sum32, Any32, VEQ_KEY_KIND_32);
}
#undef VEQ_KEY_KIND_32
#undef VEQ_VENDOR_32
#undef VEQ_KEY_KIND_16
#undef VEQ_VENDOR_16
#undef VEQ_AVX2
#undef VEQ_COUNT_OVER_VECTORS
#endif

bool WidestCompares() {
#if defined(VEQ_PASS_VECTORS)
  static const bool avx2 = ProcessorHasAvx2();
  return avx2 && UseWidestCompares;
#else
  return false;
#endif
}

// The bound of the lines that begin with V in the data, and its 1Ah bytes.
Count CountVendorsInText(const char* data, std::size_t end) {
  Count count;
  if (end == 0) return count;
  count.lines = IsVendorKind(data[0]) ? 1 : 0;
  count.sub = data[0] == '\x1A';
  std::size_t i = 1;
#if defined(VEQ_PASS_VECTORS)
  i = WidestCompares() ? CountVendors32(data, 1, end, &count) : CountVendors16(data, 1, end, &count);
#endif
  CountRest<IsVendorKind>(data, i, end, &count);
  return count;
}

// The bound of the lines that begin with V or D at the offsets from `from`
// up to `to`.
std::size_t CountKeyKinds(const char* data, std::size_t from, std::size_t to) {
  Count count;
  if (from == 0 && to > 0) {
    count.lines = MaybeKeyKind(data[0]) ? 1 : 0;
    from = 1;
  }
  std::size_t i = from;
#if defined(VEQ_PASS_VECTORS)
  if (to > from) i = WidestCompares() ? CountKeyKinds32(data, from, to, &count) : CountKeyKinds16(data, from, to, &count);
#endif
  CountRest<MaybeKeyKind>(data, i, to, &count);
  return count.lines;
}

// The lines from the line that starts at `line` up to the end of the data
// or to a line that starts at or after `before`: how many begin with V, and
// how many are device lines with a well-formed ID.
void CountKeyLines(const char* data, std::size_t end, std::size_t line, std::size_t before, std::size_t* vendors,
                   std::size_t* devices) {
  *vendors = *devices = 0;
  for (std::size_t start = line; start < end && start < before;) {
    const std::size_t line_end = FindLineEnd(data, start, end);
    if (line_end > start && data[start] == 'V') ++*vendors;
    if (line_end > start && data[start] == 'D' && WordId(data + start, line_end - start)) ++*devices;
    start = line_end < end ? SkipLineEnd(data, line_end, end) : end;
  }
}

// What every lookup relies on, checked when the stored index is taken:
//  - every block closes at a vendor line, in line order, the last at the end
//    of the data; its devices follow the previous block's;
//  - every vendor key names a vendor line of its ID, in order, as many as
//    the blocks' closing lines with a well-formed ID;
//  - the text holds no vendor line but the blocks' closing lines (counted
//    over the text: a key for every line is the only thing a key-by-key
//    check cannot see), and no 1Ah byte before the end of the data.
// Each block's device keys are checked when a device lookup first goes
// into the block (EnsureBlockChecked): most runs look into few blocks.
bool TablesHold(const char* data, std::size_t end, std::span<const std::uint64_t> vendors,
                std::span<const Block> blocks, std::span<const std::uint64_t> devices) {
  if (blocks.empty() || blocks.back().end != end || blocks.front().first_device != 0) return false;
  std::size_t named_vendors = 0;
  std::size_t after = 0;  // where the block's lines begin: after the previous block's vendor line
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const bool last = b + 1 == blocks.size();
    const std::uint64_t close = blocks[b].end;
    if (!last) {
      if (close < after || close >= end || data[close] != 'V' || !StartsLine(data, close)) return false;
      if (end - close >= 6 && !IsLineEndByte(data[close + 1]) && WordId(data + close, 6)) ++named_vendors;
    }
    const std::uint64_t first = blocks[b].first_device;
    const std::uint64_t stop = last ? devices.size() : blocks[b + 1].first_device;
    if (first > stop || stop > devices.size()) return false;
    after = static_cast<std::size_t>(close) + 1;
  }
  if (vendors.size() != named_vendors || !KeysHold(data, end, vendors.data(), vendors.size(), 'V', 0, end))
    return false;
  const Count pass = CountVendorsInText(data, end);
  if (pass.sub) return false;
  if (pass.lines == blocks.size() - 1) return true;
  // More lines that may be vendor lines: counted exactly.
  std::size_t vendor_lines, device_lines;
  CountKeyLines(data, end, 0, end, &vendor_lines, &device_lines);
  return vendor_lines == blocks.size() - 1;
}

// A block's device keys: each names a device line of its ID inside the
// block, in order, and the block holds no other device line with a
// well-formed ID (its lines that begin with V or D counted: the vendor
// lines are the blocks' closing lines alone, as checked at load).
bool BlockHolds(std::size_t b) {
  const char* data = tables.data;
  const std::size_t end = tables.end;
  const auto& blocks = tables.blocks;
  const bool last = b + 1 == blocks.size();
  const std::size_t after = b == 0 ? 0 : static_cast<std::size_t>(blocks[b - 1].end) + 1;
  const auto close = static_cast<std::size_t>(blocks[b].end);
  const auto first = static_cast<std::size_t>(blocks[b].first_device);
  const std::size_t keys = (last ? tables.devices.size() : static_cast<std::size_t>(blocks[b + 1].first_device)) - first;
  if (!KeysHold(data, end, tables.devices.data() + first, keys, 'D', after, close)) return false;
  const std::size_t closing = last ? 0 : 1;
  if (CountKeyKinds(data, after, last ? end : close + 1) == keys + closing) return true;
  std::size_t vendor_lines, device_lines;
  CountKeyLines(data, end, b == 0 ? 0 : after - 1, last ? end : close, &vendor_lines, &device_lines);
  return device_lines == keys;
}

// The block's device keys, checked once before a lookup first takes them.
// Where they do not hold, the lookups leave the stored index for the one
// built of the text, which gives what the scan gives, as every lookup
// through the stored index so far did.
bool EnsureBlockChecked(std::size_t block) {
  if (tables.block_checked[block]) return true;
  if (BlockHolds(block)) {
    tables.block_checked[block] = true;
    return true;
  }
  BuildDatabaseIndex(Database);
  return false;
}

}  // namespace

void AppendStoredIndex(std::string_view text, const std::function<void(std::string_view)>& append) {
  // The data ends at the text's first 1Ah, as it does for the program.
  const std::size_t end = std::min(text.find('\x1A'), text.size());
  const Index built = BuildIndex(text.data(), end);
  static constexpr char kEndAndZeros[8] = {'\x1A'};
  const std::size_t tables_at = (text.size() + 1 + 7) / 8 * 8;
  append(std::string_view(kEndAndZeros, tables_at - text.size()));
  auto append_items = [&](const auto& items) {
    append(std::string_view(reinterpret_cast<const char*>(items.data()), items.size() * sizeof(items[0])));
  };
  append_items(built.vendors);
  append_items(built.blocks);
  append_items(built.devices);
  const StoredTrailer trailer{kStoredMagic,          kByteOrder,          end,
                              tables_at,             built.vendors.size(), built.blocks.size(),
                              built.devices.size()};
  append(std::string_view(reinterpret_cast<const char*>(&trailer), sizeof trailer));
}

std::string DatabaseWithIndex(std::string_view text) {
  std::string out(text);
  AppendStoredIndex(text, [&](std::string_view bytes) { out.append(bytes); });
  return out;
}

bool UseStoredDatabaseIndex(DeviceDatabase& db) {
  StoredTrailer t;
  if (db.size < sizeof t) return false;
  const char* bytes = db.buffer.get();
  const std::size_t before = db.size - sizeof t;
  std::memcpy(&t, bytes + before, sizeof t);
  // Sizes first, each against what could hold it, so that no sum overflows.
  if (t.magic != kStoredMagic || t.byte_order != kByteOrder || t.text_size >= before ||
      bytes[t.text_size] != '\x1A' || t.tables % 8 != 0 || t.tables <= t.text_size || t.tables > before ||
      t.vendors > before / 8 || t.blocks > before / 16 || t.devices > before / 8 ||
      t.tables + 8 * (t.vendors + 2 * t.blocks + t.devices) != before)
    return false;
  // The index describes the data up to its end, which must be the first 1Ah.
  const auto end = static_cast<std::size_t>(t.text_size);
  const auto* vendors = reinterpret_cast<const std::uint64_t*>(bytes + t.tables);
  const auto* blocks = reinterpret_cast<const Block*>(vendors + t.vendors);
  const auto* devices = reinterpret_cast<const std::uint64_t*>(blocks + t.blocks);
  const std::span<const std::uint64_t> vendor_table(vendors, static_cast<std::size_t>(t.vendors));
  const std::span<const Block> block_table(blocks, static_cast<std::size_t>(t.blocks));
  const std::span<const std::uint64_t> device_table(devices, static_cast<std::size_t>(t.devices));
  if (!TablesHold(bytes, end, vendor_table, block_table, device_table)) return false;
  db.end = end;
  index = Index{};
  tables = {end, vendor_table, block_table, device_table, true, std::vector<bool>(block_table.size()), bytes, {}};
  return true;
}

bool DatabaseIndexStored() { return tables.stored; }

void CheckWholeDatabaseIndex() {
  for (std::size_t b = 0; tables.stored && b < tables.blocks.size(); ++b) EnsureBlockChecked(b);
}

}  // namespace veq
