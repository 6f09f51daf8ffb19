// Fuzz target: the index stored with the database after its text, as
// veqdevs-convert writes it, then changed. The stored index is a cache:
// whatever it holds, the lookups must give what the text alone gives (the
// text up to its first 1Ah, loaded without an index and scanned line by
// line), and the index this program writes of a text must be taken as it
// stands. Random bytes never form an index that matches its text, so the
// harness writes one and lets the input change it.
//
// The input is a database text, then, behind a 1Ah byte, changes of 8
// bytes each (a shorter rest is dropped): an operation byte, a 16-bit
// place (little-endian) and a 40-bit value. The places name a number of
// the stored tables (the vendor keys, the blocks' two numbers, the device
// keys, in that order, each place taken modulo their count) or, for the
// text, a byte.
//   0  the number's low 40 bits set to the value (a key's line, a block's
//      end or first device)
//   1  the value's low byte, signed, added to the number (a line a few
//      bytes on or back)
//   2  the number's bits 24-63 turned over where the value has them set
//      (a key's ID)
//   3  the number taken out of its table, whose count the trailer then gives
//      one less (a block's pair together)
//   4  the number given twice in its table, the count one more
//   5  the number exchanged with the one the value names
//   6  the text's byte at the value (modulo its size) set to the place's low
//      byte
//   7  the trailer's end of the text moved by the value's low byte, signed
// With no change, the index must be taken.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database/index.h"
#include "database_queries.h"
#include "fuzz_support.h"
#include "support/test_backend.h"

namespace veq::fuzz {
namespace {

// The trailer after the tables: magic, byte order, end of the text, where
// the tables begin, and the three counts, 64 bits each.
constexpr std::size_t kTrailer = 56;
constexpr std::size_t kTextSize = 2, kVendors = 4, kBlocks = 5, kDevices = 6;

struct Stored {
  std::string file;
  std::uint64_t Field(std::size_t i) const {
    std::uint64_t v;
    std::memcpy(&v, file.data() + file.size() - kTrailer + 8 * i, 8);
    return v;
  }
  void SetField(std::size_t i, std::uint64_t v) { std::memcpy(file.data() + file.size() - kTrailer + 8 * i, &v, 8); }
  std::size_t Tables() const { return static_cast<std::size_t>(Field(3)); }
  std::size_t Numbers() const {
    return static_cast<std::size_t>(Field(kVendors) + 2 * Field(kBlocks) + Field(kDevices));
  }
  std::size_t At(std::size_t n) const { return Tables() + 8 * n; }
  std::uint64_t Number(std::size_t n) const {
    std::uint64_t v;
    std::memcpy(&v, file.data() + At(n), 8);
    return v;
  }
  void SetNumber(std::size_t n, std::uint64_t v) { std::memcpy(file.data() + At(n), &v, 8); }
  // The table a number lies in (its count's field) and, for a block's, the
  // first of its pair.
  std::size_t TableOf(std::size_t* n) const {
    const std::size_t vendors = static_cast<std::size_t>(Field(kVendors));
    const std::size_t blocks = static_cast<std::size_t>(Field(kBlocks));
    if (*n < vendors) return kVendors;
    if (*n < vendors + 2 * blocks) {
      *n -= (*n - vendors) % 2;
      return kBlocks;
    }
    return kDevices;
  }
  void Remove(std::size_t n) {
    const std::size_t table = TableOf(&n), width = table == kBlocks ? 16 : 8;
    file.erase(At(n), width);
    SetField(table, Field(table) - 1);
  }
  void Repeat(std::size_t n) {
    const std::size_t table = TableOf(&n), width = table == kBlocks ? 16 : 8;
    file.insert(At(n), file.substr(At(n), width));
    SetField(table, Field(table) + 1);
  }
};

// Applies one change; false where it names nothing (no numbers or no text).
bool Change(Stored& s, std::size_t text_size, const std::uint8_t* c) {
  const std::uint8_t op = c[0] % 8;
  const std::size_t place = c[1] | c[2] << 8;
  std::uint64_t value = 0;
  for (int i = 0; i < 5; ++i) value |= std::uint64_t{c[3 + i]} << (8 * i);
  const auto delta = static_cast<std::int8_t>(value & 0xFF);
  if (op == 6) {
    if (text_size == 0) return false;
    s.file[value % text_size] = static_cast<char>(place & 0xFF);
    return true;
  }
  if (op == 7) {
    s.SetField(kTextSize, s.Field(kTextSize) + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta)));
    return true;
  }
  const std::size_t count = s.Numbers();
  if (count == 0) return false;
  const std::size_t n = place % count;
  const std::uint64_t number = s.Number(n);
  constexpr std::uint64_t kLow40 = (std::uint64_t{1} << 40) - 1;
  switch (op) {
    case 0: s.SetNumber(n, (number & ~kLow40) | value); break;
    case 1: s.SetNumber(n, number + static_cast<std::uint64_t>(static_cast<std::int64_t>(delta))); break;
    case 2: s.SetNumber(n, number ^ (value << 24)); break;
    case 3: s.Remove(n); break;
    case 4: s.Repeat(n); break;
    case 5: {
      const std::size_t other = static_cast<std::size_t>(value % count);
      s.SetNumber(n, s.Number(other));
      s.SetNumber(other, number);
      break;
    }
  }
  return true;
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  static const std::string path = fuzz::PrivateFolder() + "/veqdevs.txt";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t sub = std::min(input.find('\x1A'), input.size());
  const std::string_view text = input.substr(0, sub);
  const std::string_view changes = input.substr(std::min(sub + 1, input.size()));

  fuzz::Stored stored{DatabaseWithIndex(text)};
  std::size_t changed = 0;
  for (std::size_t at = 0; at + 8 <= changes.size(); at += 8)
    if (fuzz::Change(stored, text.size(), reinterpret_cast<const std::uint8_t*>(changes.data() + at))) ++changed;
  const std::string& file = stored.file;

  // What the text alone gives: its bytes up to the first 1Ah, scanned.
  const std::string_view file_text = std::string_view(file).substr(0, std::min(file.find('\x1A'), file.size()));
  testing::UseTestMachine().Add(0, 0, 0);
  const std::vector<fuzz::Query> queries = fuzz::QueriesFrom(fuzz::ReferenceLines(file_text));
  LoadDatabaseFromBytes(file_text);
  const std::vector<std::string> want = fuzz::TraceAll(queries, false);

  // One input in four is loaded from a file as the program loads it.
  if (size % 4 == 0) {
    fuzz::WriteWholeFile(path, file);
    if (!LoadDatabase(path)) fuzz::Fail("a regular file did not load as the database");
  } else {
    LoadDatabaseFromBytes(file);
  }
  if (changed == 0 && !DatabaseIndexStored()) fuzz::Fail("the index written of the text was not taken");
  const bool stored_taken = DatabaseIndexStored();
  const std::vector<std::string> indexed = fuzz::TraceAll(queries, true);
  const std::vector<std::string> scanned = fuzz::TraceAll(queries, false);
  for (std::size_t i = 0; i < queries.size(); ++i) {
    const std::string where = "function " + std::to_string(i + 1) + " (" + fuzz::Describe(queries[i]) + "), " +
                              (stored_taken ? "the stored index taken" : "the index built") + ": ";
    if (indexed[i] != want[i])
      fuzz::Fail(where + "the lookups differ from the text's\n  index: " + indexed[i] + "\n  text:  " + want[i]);
    if (scanned[i] != want[i])
      fuzz::Fail(where + "the scan differs from the text's\n  scan: " + scanned[i] + "\n  text: " + want[i]);
  }
  CheckWholeDatabaseIndex();
  if (changed == 0 && !DatabaseIndexStored()) fuzz::Fail("a part of the index written of the text was not taken");
  return 0;
}
