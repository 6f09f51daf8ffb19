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
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database/database.h"
#include "database_queries.h"
#include "fuzz_support.h"
#include "support/test_backend.h"

namespace veq::fuzz {
namespace {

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
