#include "database/index.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace veq {
namespace {

// The lines from one vendor line (excluded) to the next (included), or to
// the end of the data: the lines a device scan from inside it can read.
struct Block {
  std::uint32_t end;           // its closing vendor line, or the line count
  std::uint32_t first_device;  // where its device lines begin in Index::devices
};

struct Index {
  std::uint32_t lines = 0;
  // Vendor lines with a well-formed ID, as ID << 32 | line, sorted: the first
  // key of an ID names its first line.
  std::vector<std::uint64_t> vendors;
  std::vector<Block> blocks;  // in line order
  // Device lines with a well-formed ID, as ID << 32 | line, block by block,
  // sorted within each block: those of one ID stand together in line order.
  std::vector<std::uint64_t> devices;
};
Index index;

std::uint64_t Key(std::uint16_t id, std::uint32_t line) { return std::uint64_t{id} << 32 | line; }

constexpr std::size_t kInOrder = SIZE_MAX;

// Keys appended to a vector, those from `begin` on to end up sorted. The
// generated database lists vendors and each vendor's devices in ascending
// order, so the keys mostly arrive sorted: the run remembers where the order
// first broke, and only the keys from there on are sorted and merged in.
struct Run {
  std::size_t begin = 0;
  std::size_t descent = kInOrder;

  void Add(std::vector<std::uint64_t>& keys, std::uint64_t key) {
    if (descent == kInOrder && keys.size() > begin && key < keys.back()) descent = keys.size();
    keys.push_back(key);
  }
  void Close(std::vector<std::uint64_t>& keys) const {
    if (descent == kInOrder) return;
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
std::optional<std::uint16_t> WordId(std::string_view text) {
  if (text.size() < 6) return std::nullopt;
  auto digit = [&](std::size_t i) { return kHexDigit[static_cast<unsigned char>(text[i])]; };
  int a = digit(2), b = digit(3), c = digit(4), d = digit(5);
  if ((a | b | c | d) < 0) return std::nullopt;
  return static_cast<std::uint16_t>(a << 12 | b << 8 | c << 4 | d);
}

// The block that holds the line, which is below the line count: the first
// whose closing line is at or after it.
const Block& BlockOf(std::uint32_t line) {
  return *std::lower_bound(index.blocks.begin(), index.blocks.end(), line,
                           [](const Block& block, std::uint32_t l) { return block.end < l; });
}

}  // namespace

void BuildDatabaseIndex(const DeviceDatabase& db) {
  index = Index{};
  index.lines = static_cast<std::uint32_t>(db.lines.size());
  // Room for every line, which costs address space only: the keys are
  // written once, never moved.
  index.vendors.reserve(index.lines);
  index.devices.reserve(index.lines);
  Run vendors, devices;
  for (std::uint32_t i = 0; i < index.lines; ++i) {
    std::string_view text = LineText(db, db.lines[i]);
    if (text.empty()) continue;
    if (text[0] == 'D') {
      if (auto id = WordId(text)) devices.Add(index.devices, Key(*id, i));
    } else if (text[0] == 'V') {
      if (auto id = WordId(text)) vendors.Add(index.vendors, Key(*id, i));
      // A vendor line ends the block whatever its ID: the device scan stops there.
      devices.Close(index.devices);
      index.blocks.push_back({i, static_cast<std::uint32_t>(devices.begin)});
      devices = Run{index.devices.size()};
    }
  }
  devices.Close(index.devices);
  index.blocks.push_back({index.lines, static_cast<std::uint32_t>(devices.begin)});
  vendors.Close(index.vendors);
}

std::optional<std::uint32_t> IndexedVendorLine(std::uint16_t vendor) {
  auto it = std::lower_bound(index.vendors.begin(), index.vendors.end(), Key(vendor, 0));
  if (it == index.vendors.end() || (*it >> 32) != vendor) return std::nullopt;
  return static_cast<std::uint32_t>(*it);
}

std::uint32_t IndexedNextVendorLine(std::uint32_t line) {
  return line < index.lines ? BlockOf(line).end : index.lines;
}

std::optional<std::uint32_t> IndexedDeviceLine(std::uint32_t from, std::uint16_t device) {
  if (from >= index.lines) return std::nullopt;
  const Block& block = BlockOf(from);
  auto first = index.devices.begin() + block.first_device;
  auto last = &block == &index.blocks.back() ? index.devices.end() : index.devices.begin() + (&block + 1)->first_device;
  auto it = std::lower_bound(first, last, Key(device, from));
  if (it == last || (*it >> 32) != device) return std::nullopt;
  return static_cast<std::uint32_t>(*it);
}

}  // namespace veq
