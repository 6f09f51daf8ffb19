// What the database fuzz targets share: the lines of a database as its
// format defines them, worked out afresh, the functions whose lookups a
// target makes (from the database's own lines), and the trace of those
// lookups, through the index or by the plain line-by-line scan.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "access/config_access.h"
#include "common/hex.h"
#include "database/database.h"
#include "database/index.h"
#include "database/lookup.h"
#include "support/lookup_trace.h"
#include "support/test_backend.h"

namespace veq::fuzz {

struct Query {
  std::uint16_t vendor, device, subsystem_vendor, subsystem;
  std::uint8_t revision;
};

inline constexpr std::size_t kMaxQueries = 12;

inline bool HexId(std::string_view text, std::size_t at, std::size_t digits, unsigned* value) {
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
inline std::vector<ReferenceLine> ReferenceLinesAt(std::string_view bytes) {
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

inline std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  for (auto& line : ReferenceLinesAt(bytes)) lines.push_back(std::move(line.text));
  return lines;
}

inline std::vector<Query> QueriesFrom(const std::vector<std::string>& lines) {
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
inline void TraceFunction(const Query& q, std::string& trace) {
  static_cast<testing::TestMachine&>(ActiveState()).functions[{0, 0, 0}][0x08] = q.revision;
  SelectFunction(0, 0, 0);
  const bool generic_id = q.subsystem_vendor == q.vendor && q.subsystem == q.device;
  trace += testing::TraceLookups(q.vendor, q.device, q.subsystem_vendor, q.subsystem, generic_id, true);
}

inline std::vector<std::string> TraceAll(const std::vector<Query>& queries, bool indexed) {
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

inline std::string Describe(const Query& q) {
  return "vendor " + HexWord(q.vendor) + "h, device " + HexWord(q.device) + "h, subsystem " + HexWord(q.subsystem) +
         "h of vendor " + HexWord(q.subsystem_vendor) + "h, revision " + HexByte(q.revision) + "h";
}

}  // namespace veq::fuzz
