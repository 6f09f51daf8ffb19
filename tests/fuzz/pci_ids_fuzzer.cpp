// Fuzz target: the database converter's reading of pci.ids (ConvertPciIds,
// what veqdevs-convert and the package's trigger run on the system's file).
//
// The input is the pci.ids text. The converter may refuse it; it must then
// leave an error message. A converted database is checked against the
// database format and against the program itself:
//   - converting the same text again gives the same database, whatever the
//     output string held before;
//   - the same text with CR LF line ends (when it holds no CR of its own)
//     converts alike: accepted or refused alike, the same database;
//   - every line ends with LF, holds at most 255 characters and no control
//     character (so neither a CR nor the 1Ah that ends a database's data);
//   - the comment lines of the header come first; every other line is
//     "K XXXX name" with K one of V, D, O, S and XXXX upper-case hex; a D
//     line stands in a vendor's block, an O line in a device's entry, an S
//     line under an O line; a device names each subsystem vendor once;
//   - an O line's name is the name of the first V line with its ID, or
//     empty when there is none;
//   - the program's own loader reads each line back unchanged, and its
//     lookups (through the index) find, for vendors spread over the file,
//     the first V line's name and, within that vendor's block, the name of
//     its first device.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/cp437.h"
#include "console/output.h"
#include "database/database.h"
#include "database/lookup.h"
#include "fuzz_support.h"
#include "support/recording_console.h"
#include "tools/pciids.h"

namespace veq::fuzz {
namespace {

constexpr std::string_view kSourceName = "pci.ids";
constexpr std::size_t kMaxLookups = 8;

struct Result {
  bool accepted = false;
  std::string database, error;
};

Result Convert(std::string_view text, std::string prefill) {
  Result r;
  r.database = std::move(prefill);
  r.accepted = tools::ConvertPciIds(text, kSourceName, &r.database, &r.error);
  if (!r.accepted && r.error.empty()) Fail("a refused pci.ids left no error message");
  return r;
}

std::vector<std::string_view> Lines(std::string_view database) {
  if (!database.empty() && database.back() != '\n') Fail("the database's last line has no line end");
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < database.size();) {
    std::size_t end = database.find('\n', pos);
    lines.push_back(database.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool UpperHex(std::string_view id) {
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

struct Vendor {
  std::string_view id, name;
  std::string_view first_device_id, first_device_name;
  bool has_device = false;
};

// The format and structure of each line; the vendors, in file order.
std::vector<Vendor> CheckFormat(const std::vector<std::string_view>& lines) {
  std::vector<Vendor> vendors;
  std::map<std::string_view, std::string_view> first_vendor_name;
  std::vector<std::pair<std::string_view, std::string_view>> subsystem_vendors;  // ID and name, as O lines give them
  std::set<std::string_view> device_subsystem_vendors;
  char previous = '#';
  bool header = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    const std::string where = "database line " + std::to_string(i + 1) + " \"" + std::string(line) + "\": ";
    if (line.size() > kMaxLineLength) Fail(where + "longer than 255 characters");
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Fail(where + "holds a control character");
    if (!line.empty() && line[0] == '#') {
      if (!header) Fail(where + "a comment after the header");
      continue;
    }
    header = false;
    if (line.size() < 7 || line[1] != ' ' || line[6] != ' ') Fail(where + "not of the form \"K XXXX name\"");
    const std::string_view id = line.substr(2, 4), name = line.substr(7);
    if (!UpperHex(id)) Fail(where + "its ID is not upper-case hex");
    switch (line[0]) {
      case 'V':
        vendors.push_back({id, name, {}, {}, false});
        first_vendor_name.emplace(id, name);
        break;
      case 'D':
        if (vendors.empty()) Fail(where + "a device line before the first vendor line");
        if (!vendors.back().has_device) vendors.back() = {vendors.back().id, vendors.back().name, id, name, true};
        device_subsystem_vendors.clear();
        break;
      case 'O':
        if (previous != 'D' && previous != 'S') Fail(where + "a subsystem vendor line outside a device's entry");
        if (!device_subsystem_vendors.insert(id).second) Fail(where + "the device names this subsystem vendor twice");
        subsystem_vendors.emplace_back(id, name);
        break;
      case 'S':
        if (previous != 'O' && previous != 'S') Fail(where + "a subsystem line without its subsystem vendor line");
        break;
      default:
        Fail(where + "a line of no kind the converter writes");
    }
    previous = line[0];
  }
  for (const auto& [id, name] : subsystem_vendors) {
    auto it = first_vendor_name.find(id);
    std::string_view want = it != first_vendor_name.end() ? it->second : std::string_view();
    if (name != want)
      Fail("subsystem vendor " + std::string(id) + " is named \"" + std::string(name) + "\", its vendor line \"" +
           std::string(want) + "\"");
  }
  return vendors;
}

// The database as the program loads and reads it.
void CheckLoaded(std::string_view database, const std::vector<std::string_view>& lines,
                 const std::vector<Vendor>& vendors) {
  LoadDatabaseFromBytes(database);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (DatabaseAtEnd()) Fail("the loaded database ends at line " + std::to_string(i + 1));
    if (ReadDatabaseLine() != lines[i]) Fail("line " + std::to_string(i + 1) + " reads back differently");
  }
  if (!DatabaseAtEnd()) Fail("the loaded database reads past its last line");

  // The first vendor line of each ID, and the vendors spread over the file.
  std::set<std::string_view> seen;
  std::vector<const Vendor*> firsts;
  for (const Vendor& v : vendors)
    if (seen.insert(v.id).second) firsts.push_back(&v);
  std::vector<const Vendor*> chosen;
  for (std::size_t i = 0; i < firsts.size() && i < kMaxLookups; ++i)
    chosen.push_back(firsts[firsts.size() <= kMaxLookups ? i : i * (firsts.size() - 1) / (kMaxLookups - 1)]);

  testing::RecordingConsole console;
  StartConsole(&console);
  HeldLine.clear();
  CurrentLine.clear();
  for (const Vendor* v : chosen) {
    const auto id = static_cast<std::uint16_t>(std::stoul(std::string(v->id), nullptr, 16));
    console.clear();
    LookupVendorName(id, false);
    if (console.text() != EscapeControls(v->name))
      Fail("vendor " + std::string(v->id) + " is looked up as \"" + console.text() + "\", its line says \"" +
           std::string(v->name) + "\"");
    console.clear();
    const auto device = v->has_device ? static_cast<std::uint16_t>(std::stoul(std::string(v->first_device_id), nullptr, 16))
                                      : std::uint16_t{0};
    LookupDeviceName(device);
    if (!v->has_device && console.text() != "Unknown")
      Fail("vendor " + std::string(v->id) + " has no device line, yet device 0000 is looked up as \"" + console.text() +
           "\"");
    if (v->has_device && console.text() != EscapeControls(v->first_device_name))
      Fail("device " + std::string(v->first_device_id) + " of vendor " + std::string(v->id) + " is looked up as \"" +
           console.text() + "\", its line says \"" + std::string(v->first_device_name) + "\"");
  }
  StartConsole(nullptr);
}

}  // namespace
}  // namespace veq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace veq;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzz::Result first = fuzz::Convert(text, "");
  const fuzz::Result again = fuzz::Convert(text, "V FFFF left from before\n");
  if (again.accepted != first.accepted || (first.accepted && again.database != first.database))
    fuzz::Fail("converting the same pci.ids twice gave different results");
  if (text.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const fuzz::Result dos = fuzz::Convert(crlf, "");
    if (dos.accepted != first.accepted || (first.accepted && dos.database != first.database))
      fuzz::Fail("the same pci.ids with CR LF line ends converts differently");
  }
  if (!first.accepted) return 0;
  const std::vector<std::string_view> lines = fuzz::Lines(first.database);
  const std::vector<fuzz::Vendor> vendors = fuzz::CheckFormat(lines);
  fuzz::CheckLoaded(first.database, lines, vendors);
  return 0;
}
