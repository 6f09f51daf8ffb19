#include "database/index.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "database/database.h"

namespace veq {
namespace {

struct Index {
  // vendor ID -> its first vendor line, kNone when there is none.
  std::vector<std::uint32_t> first_vendor;
  std::vector<std::uint32_t> next_vendor;  // per line, plus one for the end
  // Device lines packed as next vendor line (24 bits), device ID (16 bits),
  // line (24 bits), sorted: those of one block and ID stand together, in
  // line order.
  std::vector<std::uint64_t> devices;
  bool usable = false;
};
Index index;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr std::uint32_t kMaxIndexedLines = 1u << 24;

std::uint64_t Pack(std::uint32_t block_end, std::uint16_t device, std::uint32_t line) {
  return std::uint64_t{block_end} << 40 | std::uint64_t{device} << 24 | line;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case never matches an ID formatted in upper case
}

// The ID in columns 3-6 when they hold four upper-case hex digits.
std::optional<std::uint16_t> WordId(std::string_view text) {
  if (text.size() < 6) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    int d = HexValue(text[i]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

void BuildDatabaseIndex(const DeviceDatabase& db) {
  index = Index{};
  auto n = static_cast<std::uint32_t>(db.lines.size());
  if (n >= kMaxIndexedLines) return;  // lookups then scan
  index.usable = true;
  index.first_vendor.assign(65536, kNone);
  index.next_vendor.assign(n + 1, n);
  for (std::uint32_t i = n; i-- > 0;) {
    std::string_view text = LineText(db, db.lines[i]);
    index.next_vendor[i] = !text.empty() && text[0] == 'V' ? i : index.next_vendor[i + 1];
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string_view text = LineText(db, db.lines[i]);
    if (text.empty() || (text[0] != 'V' && text[0] != 'D')) continue;
    auto id = WordId(text);
    if (!id) continue;
    if (text[0] == 'V') {
      if (index.first_vendor[*id] == kNone) index.first_vendor[*id] = i;
    } else {
      index.devices.push_back(Pack(index.next_vendor[i], *id, i));
    }
  }
  std::sort(index.devices.begin(), index.devices.end());
}

bool DatabaseIndexUsable() { return index.usable; }

std::optional<std::uint32_t> IndexedVendorLine(std::uint16_t vendor) {
  std::uint32_t line = index.first_vendor[vendor];
  if (line == kNone) return std::nullopt;
  return line;
}

std::uint32_t IndexedNextVendorLine(std::uint32_t line) {
  return index.next_vendor[std::min<std::size_t>(line, index.next_vendor.size() - 1)];
}

std::optional<std::uint32_t> IndexedDeviceLine(std::uint32_t from, std::uint16_t device) {
  std::uint64_t key = Pack(IndexedNextVendorLine(from), device, from);
  auto it = std::lower_bound(index.devices.begin(), index.devices.end(), key);
  if (it == index.devices.end() || (*it >> 24) != (key >> 24)) return std::nullopt;
  return static_cast<std::uint32_t>(*it & 0xFFFFFF);
}

}  // namespace veq
