#include "tools/pciids.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "common/cp437.h"
#include "common/file.h"
#include "common/line_ends.h"
#include "database/index.h"

namespace veq::tools {
namespace {

constexpr std::size_t kMaxLine = 255;

struct Subsystem {
  std::string vendor, device, name;
};
struct Device {
  std::string id, name;
  std::vector<Subsystem> subsystems;
};
struct Vendor {
  std::string id, name;
  std::vector<Device> devices;
};

bool IsLowerHex(std::string_view s, std::size_t n) {
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  return true;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

// "<hex>  <name>": the ID of n digits, two spaces, the name.
bool SplitEntry(std::string_view line, std::size_t n, std::string* id, std::string* name) {
  if (!IsLowerHex(line, n) || line.size() < n + 2 || line.substr(n, 2) != "  ") return false;
  *id = Upper(line.substr(0, n));
  *name = std::string(line.substr(n + 2));
  return true;
}

void AppendLine(std::string& out, std::string line) {
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  out += line;
  out += "\n";
}

// A file name as the database's header line holds it: control characters
// (an LF or CR would end the line, a 1Ah the data) and DEL as \xHH.
std::string HeaderText(std::string_view name) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string TransliterateToCp437(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    char32_t code;
    std::size_t len;
    if (b < 0x80) code = b, len = 1;
    else if ((b & 0xE0) == 0xC0) code = b & 0x1F, len = 2;
    else if ((b & 0xF0) == 0xE0) code = b & 0x0F, len = 3;
    else if ((b & 0xF8) == 0xF0) code = b & 0x07, len = 4;
    else code = 0, len = 1;  // not UTF-8: one unknown character
    if (i + len > utf8.size()) len = utf8.size() - i, code = 0;
    for (std::size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) {
        len = k, code = 0;
        break;
      }
      code = code << 6 | (c & 0x3F);
    }
    // A name in the database holds no control byte: control characters, and
    // those whose code page 437 glyph sits on a control code (a house at 7Fh,
    // faces and arrows below 20h), are unknown here like any without a code.
    unsigned char cp = UnicodeToCp437(code);
    out += cp >= 0x20 && cp != 0x7F ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

bool ConvertPciIds(std::string_view text, std::string_view source_name, std::string* out, std::string* error) {
  std::vector<Vendor> vendors;
  std::unordered_map<std::string, std::string> vendor_names;
  std::string version, date;
  bool in_classes = false;
  std::size_t number = 0;
  // A pci.ids that is empty, cut off in the middle of a line or names no
  // vendor would make a database that names nothing: refused.
  if (text.empty()) {
    *error = EscapeGivenText(source_name) + ": the file is empty";
    return false;
  }
  // Lines end with LF, CR LF or a CR alone.
  for (std::string_view rest = text; !rest.empty();) {
    bool ended;
    std::string_view line = TakeLine(&rest, &ended);
    ++number;
    auto bad = [&](const char* what) {
      *error = EscapeGivenText(source_name) + ":" + std::to_string(number) + ": " + what;
      return false;
    };
    if (!ended) return bad("the last line has no line end: the file looks cut off");
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (auto v = line.find("Version:"); v != std::string_view::npos && version.empty())
        version = std::string(line.substr(v + 8));
      if (auto d = line.find("Date:"); d != std::string_view::npos && date.empty()) date = std::string(line.substr(d + 5));
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (line[0] == 'C' && line.size() > 1 && line[1] == ' ') {
      in_classes = true;
      continue;
    }
    if (line[0] != '\t') {
      in_classes = false;
      std::string id, name;
      if (!SplitEntry(line, 4, &id, &name)) return bad("malformed vendor line");
      vendors.push_back({id, TransliterateToCp437(name), {}});
      vendor_names.emplace(id, vendors.back().name);
      continue;
    }
    if (in_classes) continue;  // sub-class and programming interface lines
    if (vendors.empty()) return bad("device line before the first vendor line");
    if (line.size() > 1 && line[1] == '\t') {
      std::string_view rest = line.substr(2);
      std::string vendor, device, name;
      if (vendors.back().devices.empty()) return bad("subsystem line before the first device line of its vendor");
      if (!IsLowerHex(rest, 4) || rest.size() < 5 || rest[4] != ' ' || !SplitEntry(rest.substr(5), 4, &device, &name))
        return bad("malformed subsystem line");
      vendor = Upper(rest.substr(0, 4));
      vendors.back().devices.back().subsystems.push_back({vendor, device, TransliterateToCp437(name)});
      continue;
    }
    std::string id, name;
    if (!SplitEntry(line.substr(1), 4, &id, &name)) return bad("malformed device line");
    vendors.back().devices.push_back({id, TransliterateToCp437(name), {}});
  }

  if (vendors.empty()) {
    *error = EscapeGivenText(source_name) + ": no vendor line";
    return false;
  }

  out->clear();
  AppendLine(*out, "# VEQ device database, generated from " + HeaderText(source_name));
  if (!version.empty() || !date.empty())
    AppendLine(*out, "# pci.ids version:" + TransliterateToCp437(version) + ", date:" + TransliterateToCp437(date));
  AppendLine(*out, "#");
  for (const auto& vendor : vendors) {
    AppendLine(*out, "V " + vendor.id + " " + vendor.name);
    for (const auto& device : vendor.devices) {
      AppendLine(*out, "D " + device.id + " " + device.name);
      // Subsystems grouped by subsystem vendor, in the order each vendor
      // first appears under the device.
      std::vector<std::string> order;
      std::unordered_map<std::string, std::vector<const Subsystem*>> groups;
      for (const auto& s : device.subsystems) {
        auto& group = groups[s.vendor];
        if (group.empty()) order.push_back(s.vendor);
        group.push_back(&s);
      }
      for (const auto& v : order) {
        auto it = vendor_names.find(v);
        AppendLine(*out, "O " + v + " " + (it != vendor_names.end() ? it->second : std::string()));
        for (const Subsystem* s : groups[v]) AppendLine(*out, "S " + s->device + " " + s->name);
      }
    }
  }
  return true;
}

// pci.ids is about 1.4 MB; a file a hundred times larger is not one. The
// program itself reads a database of up to 1 GiB.
constexpr std::size_t kPciIdsLimit = std::size_t{256} << 20;
constexpr std::size_t kDatabaseLimit = std::size_t{1} << 30;

namespace {

// The output is replaced by a new regular file, renamed over its name: only
// a regular file may be replaced so. A device node, FIFO, socket or folder
// under that name is refused (run as root, the rename would put a file in
// the place of /dev/null), and so is a symbolic link, which the rename would
// replace rather than follow.
bool OutputReplaceable(const std::string& output, std::string* error) {
  struct stat st {};
  if (lstat(output.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;  // a new file
    *error = EscapeGivenText(output) + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *error = EscapeGivenText(output) + ": " + (S_ISLNK(st.st_mode) ? "a symbolic link: name the file itself"
                            : S_ISDIR(st.st_mode) ? "a directory, not a file"
                                                  : "not a regular file") +
           "; only a regular file is replaced";
  return false;
}

}  // namespace

std::size_t CountVendors(std::string_view database) {
  database = database.substr(0, database.find('\x1A'));
  std::size_t vendors = 0;
  auto upper_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (std::string_view rest = database; !rest.empty();) {
    bool ended;
    std::string_view line = TakeLine(&rest, &ended);
    if (line.size() >= 6 && line[0] == 'V' && std::all_of(line.begin() + 2, line.begin() + 6, upper_hex)) ++vendors;
  }
  return vendors;
}

bool ConvertFile(const std::string& input, const std::string& output, std::string* error, bool no_shrink) {
  if (!OutputReplaceable(output, error)) return false;
  std::string text, why;
  if (!ReadWholeFile(input, kPciIdsLimit, &text, &why)) {
    *error = EscapeGivenText(input) + ": " + why;
    return false;
  }
  std::string converted;
  if (!ConvertPciIds(text, input, &converted, error)) return false;
  if (no_shrink) {
    std::string old;
    struct stat st {};
    if (lstat(output.c_str(), &st) == 0 || errno != ENOENT) {
      if (!ReadWholeFile(output, kDatabaseLimit, &old, &why)) {
        *error = EscapeGivenText(output) + ": " + why;
        return false;
      }
      const std::size_t before = CountVendors(old), after = CountVendors(converted);
      if (after * 2 < before) {
        // One format, so that the message stands whole in the program.
        char counts[128];
        std::snprintf(counts, sizeof counts, " names %zu %s, fewer than half of the %zu that ", after,
                      after == 1 ? "vendor" : "vendors", before);
        *error = EscapeGivenText(input) + counts + EscapeGivenText(output) + " names";
        return false;
      }
    }
  }
  // With the index stored after it, which the program takes instead of
  // building its own.
  if (!WriteFileReplacing(output, DatabaseWithIndex(converted), &why)) {
    *error = EscapeGivenText(output) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace veq::tools
