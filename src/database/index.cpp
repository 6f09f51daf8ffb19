#include "database/index.h"

#include <algorithm>
#include <array>
#include <bit>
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
struct Block {
  std::size_t end;           // its closing vendor line, or the end of the data
  std::size_t first_device;  // where its device lines begin in Index::devices
};

struct Index {
  std::size_t end = 0;  // the end of the data
  // Vendor lines with a well-formed ID, as ID << 48 | line, sorted: the first
  // key of an ID names its first line.
  std::vector<std::uint64_t> vendors;
  std::vector<Block> blocks;  // in line order
  // Device lines with a well-formed ID, as ID << 48 | line, block by block,
  // sorted within each block: those of one ID stand together in line order.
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
  return *std::lower_bound(index.blocks.begin(), index.blocks.end(), line,
                           [](const Block& block, std::size_t l) { return block.end < l; });
}

}  // namespace

// One pass over the data, line by line; only the lines that begin with V or
// D are looked at further. The line ends (CR and LF) are found 16 bytes at a
// time where the processor compares that many at once: that costs less per
// line than a byte search started again at each line.
void BuildDatabaseIndex(const DeviceDatabase& db) {
  index = Index{};
  index.end = db.end;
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
}

std::optional<std::size_t> IndexedVendorLine(std::uint16_t vendor) {
  auto it = std::lower_bound(index.vendors.begin(), index.vendors.end(), Key(vendor, 0));
  if (it == index.vendors.end() || KeyId(*it) != vendor) return std::nullopt;
  return KeyLine(*it);
}

std::size_t IndexedNextVendorLine(std::size_t line) { return line < index.end ? BlockOf(line).end : index.end; }

std::optional<std::size_t> IndexedDeviceLine(std::size_t from, std::uint16_t device) {
  if (from >= index.end) return std::nullopt;
  const Block& block = BlockOf(from);
  auto first = index.devices.begin() + static_cast<std::ptrdiff_t>(block.first_device);
  auto last = &block == &index.blocks.back() ? index.devices.end()
                                              : index.devices.begin() + static_cast<std::ptrdiff_t>((&block + 1)->first_device);
  auto it = std::lower_bound(first, last, Key(device, from));
  if (it == last || KeyId(*it) != device) return std::nullopt;
  return KeyLine(*it);
}

}  // namespace veq
