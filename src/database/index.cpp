#include "database/index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
};
Tables tables;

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
void IndexLine(Builder& builder, const char* data, std::size_t start, std::size_t line_end) {
  const char kind = data[start];
  const std::optional<std::uint16_t> id = WordId(data + start, line_end - start);
  if (kind == 'D') {
    if (id) builder.devices.Add(index.devices, Key(*id, start));
  } else if (kind == 'V') {
    if (id) builder.vendors.Add(index.vendors, Key(*id, start));
    // A vendor line ends the block whatever its ID: the device scan stops there.
    builder.devices.Close(index.devices);
    index.blocks.push_back({start, builder.devices.begin});
    builder.devices = Run{index.devices.size()};
  }
}

// The block that holds the line, which is before the end of the data: the
// first whose closing line is at or after it.
const Block& BlockOf(std::size_t line) {
  return *std::lower_bound(tables.blocks.begin(), tables.blocks.end(), line,
                           [](const Block& block, std::size_t l) { return block.end < l; });
}

}  // namespace

// One pass over the data, line by line; only the lines that begin with V or
// D are looked at further. The line ends (CR and LF) are found 16 bytes at a
// time where the processor compares that many at once: that costs less per
// line than a byte search started again at each line.
void BuildDatabaseIndex(const DeviceDatabase& db) {
  index = Index{};
  const char* data = db.buffer.get();
  // Room for a key per line that a vendor or device line can be (six bytes
  // and its line end), which costs address space only: keys are written once.
  index.vendors.reserve(db.end / 7 + 1);
  index.devices.reserve(db.end / 7 + 1);
  Builder builder;
  std::size_t start = 0;  // the start of the next line
  // The line from start ends at the CR or LF at line_end (or at the end of
  // the data); the LF of a CR LF, met again after its CR, ends nothing.
  auto line = [&](std::size_t line_end) {
    if (line_end < start) return;
    if (line_end > start && (data[start] == 'D' || data[start] == 'V')) IndexLine(builder, data, start, line_end);
    start = line_end < db.end ? SkipLineEnd(data, line_end, db.end) : db.end;
  };
#if defined(__SSE2__)
  std::size_t searched = 0;  // the bytes searched for line ends so far
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  for (; db.end - searched >= 16; searched += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + searched));
    auto found = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
    for (; found != 0; found &= found - 1) line(searched + static_cast<std::size_t>(std::countr_zero(found)));
  }
#endif
  // The rest (all of it without SSE2): no line end lies between start and
  // the bytes searched.
  while (start < db.end) line(FindLineEnd(data, start, db.end));
  builder.devices.Close(index.devices);
  index.blocks.push_back({db.end, builder.devices.begin});
  builder.vendors.Close(index.vendors);
  tables = {db.end, index.vendors, index.blocks, index.devices, false};
}

std::optional<std::size_t> IndexedVendorLine(std::uint16_t vendor) {
  auto it = std::lower_bound(tables.vendors.begin(), tables.vendors.end(), Key(vendor, 0));
  if (it == tables.vendors.end() || KeyId(*it) != vendor) return std::nullopt;
  return KeyLine(*it);
}

std::size_t IndexedNextVendorLine(std::size_t line) {
  return line < tables.end ? static_cast<std::size_t>(BlockOf(line).end) : tables.end;
}

std::optional<std::size_t> IndexedDeviceLine(std::size_t from, std::uint16_t device) {
  if (from >= tables.end) return std::nullopt;
  const Block& block = BlockOf(from);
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
  std::uint64_t text_size;   // the end of the data the index describes
  std::uint64_t tables;      // where the tables begin
  std::uint64_t vendors, blocks, devices;  // their sizes, in entries
  std::uint64_t hash;        // DatabaseHash of every byte before the trailer
};
constexpr std::uint64_t kStoredMagic = 0x3258444E49514556u;  // "VEQINDX2" in little-endian order
constexpr std::uint64_t kByteOrder = 0x0102030405060708u;

template <typename T>
void Append(std::string& out, const T* items, std::size_t count) {
  out.append(reinterpret_cast<const char*>(items), count * sizeof(T));
}

// The stored tables as this program would build them: every block in line
// order, its devices within the devices and before the next block's, the
// last one closed by the end of the data. (The keys themselves need no
// check: a lookup reads no line past the end of the data, whatever line a
// key names.)
bool BlocksHold(std::span<const Block> blocks, std::size_t devices, std::size_t end) {
  if (blocks.empty() || blocks.back().end != end) return false;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].first_device > devices) return false;
    if (i > 0 && (blocks[i].end <= blocks[i - 1].end || blocks[i].first_device < blocks[i - 1].first_device))
      return false;
  }
  return true;
}

}  // namespace

// Four lanes, each taking 16 bytes a step: the first 8 mixed in by a
// multiplication, the next 8 added, the whole rotated, so that a change of
// any one word always changes its lane and every bit reaches every other in
// the steps after; the lanes then mixed together.
std::uint64_t DatabaseHash(const char* bytes, std::size_t size) {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  auto word = [bytes](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, bytes + at, sizeof w);
    return w;
  };
  auto step = [&](std::uint64_t lane, std::size_t at) {
    return std::rotl((lane ^ word(at)) * kMultiplier + word(at + 8), 29);
  };
  std::uint64_t a = size, b = 0x243F6A8885A308D3u, c = 0x13198A2E03707344u, d = 0xA4093822299F31D0u;
  std::size_t i = 0;
  for (; size - i >= 64; i += 64) {
    a = step(a, i);
    b = step(b, i + 16);
    c = step(c, i + 32);
    d = step(d, i + 48);
  }
  for (; i < size; ++i) a = std::rotl((a ^ static_cast<unsigned char>(bytes[i])) * kMultiplier, 29);
  std::uint64_t h = a ^ std::rotl(b, 17) ^ std::rotl(c, 31) ^ std::rotl(d, 47);
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDu;
  h = (h ^ (h >> 33)) * 0xC4CEB9FE1A85EC53u;
  return h ^ (h >> 33);
}

std::string DatabaseWithIndex(std::string_view text) {
  LoadDatabaseFromBytes(text);
  std::string out(text);
  out += '\x1A';
  out.append((8 - out.size() % 8) % 8, '\0');
  StoredTrailer trailer{kStoredMagic, kByteOrder, tables.end, out.size(),
                        tables.vendors.size(), tables.blocks.size(), tables.devices.size(), 0};
  Append(out, tables.vendors.data(), tables.vendors.size());
  Append(out, tables.blocks.data(), tables.blocks.size());
  Append(out, tables.devices.data(), tables.devices.size());
  trailer.hash = DatabaseHash(out.data(), out.size());
  Append(out, &trailer, 1);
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
  // The bytes are those written with the index, the data ending at the
  // first 1Ah as it did when the index was made of it.
  if (DatabaseHash(bytes, before) != t.hash) return false;
  const auto end = static_cast<std::size_t>(t.text_size);
  const auto* vendors = reinterpret_cast<const std::uint64_t*>(bytes + t.tables);
  const auto* blocks = reinterpret_cast<const Block*>(vendors + t.vendors);
  const auto* devices = reinterpret_cast<const std::uint64_t*>(blocks + t.blocks);
  const std::span<const Block> block_table(blocks, static_cast<std::size_t>(t.blocks));
  if (!BlocksHold(block_table, static_cast<std::size_t>(t.devices), end)) return false;
  db.end = end;
  index = Index{};
  tables = {end, {vendors, static_cast<std::size_t>(t.vendors)}, block_table,
            {devices, static_cast<std::size_t>(t.devices)}, true};
  return true;
}

bool DatabaseIndexStored() { return tables.stored; }

}  // namespace veq
