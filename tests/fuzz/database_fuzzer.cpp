// Fuzz target: the device database, loaded from a file, and the name
// lookups over it, each lookup made twice: through the index and by the
// plain line-by-line scan. The two must leave exactly the same trace (the
// text written, the read position, the held and current lines) over a
// whole sequence of functions, whose lookups carry the cursor from one to
// the next as the report's do; any difference aborts.
//
// The input is the database file. The looked-up IDs come from its own
// lines (its vendor, device, subsystem and known-bad entries, with the
// revision of a device's first revision line: 12 functions spread evenly
// from the first entry to the last, so that the blocks at the end of the
// data are looked up too) and a few that no database holds.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/config_access.h"
#include "common/hex.h"
#include "console/output.h"
#include "database/database.h"
#include "database/index.h"
#include "database/lookup.h"
#include "fuzz_support.h"
#include "support/lookup_trace.h"
#include "support/test_backend.h"

namespace veq::fuzz {
namespace {

struct Query {
  std::uint16_t vendor, device, subsystem_vendor, subsystem;
  std::uint8_t revision;
};

constexpr std::size_t kMaxQueries = 12;

bool HexId(std::string_view text, std::size_t at, std::size_t digits, unsigned* value) {
  if (text.size() < at + digits) return false;
  *value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    *value = *value * 16 + static_cast<unsigned>(d);
  }
  return true;
}

// The lines as the file defines them, worked out afresh: the data ends at
// the first 1Ah byte, lines end with LF, CR LF or a CR alone, and a line
// keeps its first 255 characters. With each line, the offset where it starts.
struct ReferenceLine {
  std::size_t start;
  std::string text;
};
std::vector<ReferenceLine> ReferenceLinesAt(std::string_view bytes) {
  std::vector<ReferenceLine> lines;
  bytes = bytes.substr(0, bytes.find('\x1A'));
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = std::min(bytes.find_first_of("\r\n", pos), bytes.size());
    lines.push_back({pos, std::string(bytes.substr(pos, std::min(end - pos, kMaxLineLength)))});
    pos = end + (bytes.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (auto& line : ReferenceLinesAt(bytes)) lines.push_back(std::move(line.text));
  return lines;
}

void CheckLines(std::string_view bytes) {
  const std::vector<ReferenceLine> want = ReferenceLinesAt(bytes);
  RewindDatabase();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (DatabaseAtEnd()) Fail("the cursor reached the end early");
    if (Database.cursor != want[i].start) Fail("the read position is not the line's start");
    if (ReadDatabaseLine() != want[i].text) Fail("line " + std::to_string(i + 1) + " reads differently from the file");
  }
  if (!DatabaseAtEnd() || !ReadDatabaseLine().empty()) Fail("lines past the end of the data");
  if (Database.cursor != Database.end) Fail("the read position at the end is not the end of the data");
}

std::vector<Query> QueriesFrom(const std::vector<std::string>& lines) {
  std::vector<Query> queries;
  Query q{0, 0, 0, 0, 0};
  bool revision_open = false;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    unsigned id = 0;
    switch (line[0]) {
      case 'V':
        if (!HexId(line, 2, 4, &id)) break;
        q = {static_cast<std::uint16_t>(id), 0xFFFF, 0, 0, 0};
        queries.push_back(q);
        break;
      case 'D':
        if (!HexId(line, 2, 4, &id)) break;
        q.device = static_cast<std::uint16_t>(id);
        q.subsystem_vendor = q.vendor, q.subsystem = q.device, q.revision = 0;
        queries.push_back(q);
        revision_open = true;
        break;
      case 'R':
        if (revision_open && HexId(line, 2, 2, &id)) queries.back().revision = static_cast<std::uint8_t>(id);
        revision_open = false;
        break;
      case 'O':
        if (HexId(line, 2, 4, &id)) q.subsystem_vendor = static_cast<std::uint16_t>(id);
        break;
      case 'S':
        if (!HexId(line, 2, 4, &id)) break;
        q.subsystem = static_cast<std::uint16_t>(id);
        queries.push_back(q);
        break;
      case 'X': {
        unsigned vendor = 0;
        if (!HexId(line, 2, 4, &id) || !HexId(line, 6, 4, &vendor)) break;
        queries.push_back({q.vendor, q.device, static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(id), 0});
        break;
      }
      default:
        break;
    }
  }
  if (queries.size() > kMaxQueries) {
    std::vector<Query> spread;
    for (std::size_t i = 0; i < kMaxQueries; ++i) spread.push_back(queries[i * (queries.size() - 1) / (kMaxQueries - 1)]);
    queries = spread;
  }
  queries.push_back({0x0000, 0x0000, 0x0000, 0x0000, 0x00});
  queries.push_back({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFF});
  queries.push_back(queries.front());  // again, after the cursor has moved on
  return queries;
}

// The lookups of one function as the device report and the slot report
// make them, and everything they leave behind.
void TraceFunction(const Query& q, std::string& trace) {
  testing::Machine().functions[{0, 0, 0}][0x08] = q.revision;
  SelectFunction(0, 0, 0);
  const bool generic_id = q.subsystem_vendor == q.vendor && q.subsystem == q.device;
  trace += testing::TraceLookups(q.vendor, q.device, q.subsystem_vendor, q.subsystem, generic_id, true);
}

std::vector<std::string> TraceAll(const std::vector<Query>& queries, bool indexed) {
  UseDatabaseIndex = indexed;
  HeldLine.clear();
  CurrentLine.clear();
  RewindDatabase();
  std::vector<std::string> traces;
  for (const Query& q : queries) {
    traces.emplace_back();
    TraceFunction(q, traces.back());
  }
  UseDatabaseIndex = true;
  return traces;
}

std::string Describe(const Query& q) {
  return "vendor " + HexWord(q.vendor) + "h, device " + HexWord(q.device) + "h, subsystem " + HexWord(q.subsystem) +
         "h of vendor " + HexWord(q.subsystem_vendor) + "h, revision " + HexByte(q.revision) + "h";
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  static const std::string path = fuzz::PrivateFolder() + "/veqdevs.txt";
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // One input in four is loaded from a file as the program loads it; the
  // others straight from memory, which skips the file's writing and reading
  // and makes the run faster by a quarter. Both end in the same preparation.
  if (size % 4 == 0) {
    fuzz::WriteWholeFile(path, bytes);
    if (!LoadDatabase(path)) fuzz::Fail("a regular file did not load as the database");
  } else {
    LoadDatabaseFromBytes(bytes);
  }
  fuzz::CheckLines(bytes);

  testing::UseTestMachine().Add(0, 0, 0);
  std::vector<fuzz::Query> queries = fuzz::QueriesFrom(fuzz::ReferenceLines(bytes));
  std::vector<std::string> scanned = fuzz::TraceAll(queries, false);
  std::vector<std::string> indexed = fuzz::TraceAll(queries, true);
  for (std::size_t i = 0; i < queries.size(); ++i)
    if (indexed[i] != scanned[i])
      fuzz::Fail("function " + std::to_string(i + 1) + " (" + fuzz::Describe(queries[i]) +
                 "): the index and the scan differ\n  index: " + indexed[i] + "\n  scan:  " + scanned[i]);
  return 0;
}
