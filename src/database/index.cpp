#include "database/index.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.h"

namespace veq {
namespace {

struct Index {
  std::unordered_map<std::uint16_t, std::uint32_t> first_vendor;
  std::vector<std::uint32_t> next_vendor;  // per line, plus one for the end
  // (next vendor line << 16 | device ID, device line), sorted.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> devices;
};
Index index;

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

std::uint64_t DeviceKey(std::uint32_t block_end, std::uint16_t device) {
  return std::uint64_t{block_end} << 16 | device;
}

}  // namespace

void BuildDatabaseIndex(const DeviceDatabase& db) {
  index = Index{};
  std::string_view texts(db.texts);
  auto n = static_cast<std::uint32_t>(db.lines.size());
  index.next_vendor.assign(n + 1, n);
  for (std::uint32_t i = n; i-- > 0;) {
    std::string_view text = texts.substr(db.lines[i].text, db.lines[i].size);
    index.next_vendor[i] = !text.empty() && text[0] == 'V' ? i : index.next_vendor[i + 1];
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    std::string_view text = texts.substr(db.lines[i].text, db.lines[i].size);
    if (text.empty() || (text[0] != 'V' && text[0] != 'D')) continue;
    auto id = WordId(text);
    if (!id) continue;
    if (text[0] == 'V')
      index.first_vendor.emplace(*id, i);
    else
      index.devices.emplace_back(DeviceKey(index.next_vendor[i], *id), i);
  }
  std::sort(index.devices.begin(), index.devices.end());
}

std::optional<std::uint32_t> IndexedVendorLine(std::uint16_t vendor) {
  auto it = index.first_vendor.find(vendor);
  if (it == index.first_vendor.end()) return std::nullopt;
  return it->second;
}

std::uint32_t IndexedNextVendorLine(std::uint32_t line) {
  return index.next_vendor[std::min<std::size_t>(line, index.next_vendor.size() - 1)];
}

std::optional<std::uint32_t> IndexedDeviceLine(std::uint32_t from, std::uint16_t device) {
  auto key = DeviceKey(IndexedNextVendorLine(from), device);
  auto it = std::lower_bound(index.devices.begin(), index.devices.end(), std::make_pair(key, from));
  if (it == index.devices.end() || it->first != key) return std::nullopt;
  return it->second;
}

}  // namespace veq
