#include "tools/pciids.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/cp437.h"
#include "common/file.h"
#include "common/hex.h"
#include "common/line_ends.h"
#include "database/index.h"

namespace veq::tools {
namespace {

constexpr std::size_t kMaxLine = 255;
constexpr std::size_t kIds = 65536;

// The value of four hex digits of either case at the start of s, or -1.
int Hex4(std::string_view s) {
  if (s.size() < 4) return -1;
  const int a = HexValue(s[0]), b = HexValue(s[1]), c = HexValue(s[2]), d = HexValue(s[3]);
  return (a | b | c | d) < 0 ? -1 : a << 12 | b << 8 | c << 4 | d;
}

// "<hex>  <name>": the ID of four digits, two spaces, the name. The ID, or
// -1 for a line of another form.
int Entry(std::string_view line) { return line.size() >= 6 && line[4] == ' ' && line[5] == ' ' ? Hex4(line) : -1; }

bool IsBlank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t') return false;
  return true;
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

// The offset of the first byte of s that is not a printable ASCII character
// (20h-7Eh), or its size: many bytes at a time, as nearly every name is
// printable ASCII, which code page 437 holds as it stands.
std::size_t PrintableAsciiPrefix(const char* s, std::size_t size) {
  std::size_t i = 0;
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    // The bytes below 20h or of 7Fh among the sixteen at s + at: compared
    // as signed bytes, those of 80h and above are below 20h too.
    auto unprintable = [&](std::size_t at) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(b, space), _mm_cmpeq_epi8(b, del))));
    };
    for (; size - i >= 16; i += 16)
      if (const unsigned found = unprintable(i); found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
    if (i == size) return size;
    // The last sixteen bytes, the first of them already found printable.
    const unsigned found = unprintable(size - 16);
    return found != 0 ? size - 16 + static_cast<std::size_t>(std::countr_zero(found)) : size;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time: the high bit of each byte below 20h (a borrow
    // starts only at one, so the lowest flag is exact), of each byte whose
    // low seven bits are 7Fh (7Fh, FFh), and of each byte of 80h or above.
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    auto unprintable = [&](std::size_t at) {
      std::uint64_t w;
      std::memcpy(&w, s + at, 8);
      return (((w - kOnes * 0x20) & ~w) | ((w & ~kHighs) + kOnes) | w) & kHighs;
    };
    for (; size - i >= 8; i += 8)
      if (const std::uint64_t found = unprintable(i); found != 0)
        return i + static_cast<std::size_t>(std::countr_zero(found)) / 8;
    if (i == size) return size;
    if (size >= 8) {
      const std::uint64_t found = unprintable(size - 8);
      return found != 0 ? size - 8 + static_cast<std::size_t>(std::countr_zero(found)) / 8 : size;
    }
  }
  while (i < size && static_cast<unsigned char>(s[i] - 0x20) < 0x5F) ++i;
  return i;
}

// Writes the UTF-8 text in code page 437 at out, one byte a character (never
// more bytes than the text has), and returns the end.
char* PutCp437(char* out, std::string_view utf8) {
  if (utf8.empty()) return out;
  std::memcpy(out, utf8.data(), utf8.size());
  std::size_t i = PrintableAsciiPrefix(utf8.data(), utf8.size());
  out += i;
  while (i < utf8.size()) {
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
    *out++ = cp >= 0x20 && cp != 0x7F ? static_cast<char>(cp) : '?';
    i += len;
    const std::size_t run = PrintableAsciiPrefix(utf8.data() + i, utf8.size() - i);
    std::memcpy(out, utf8.data() + i, run);
    out += run;
    i += run;
  }
  return out;
}

// The lines of pci.ids, each ended by LF, CR LF or a CR alone. The line
// ends are found sixteen bytes at a time where the processor can.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  // The next line; false at the end of the text. *ended: the line has a
  // line end (the last one may lack it).
  bool Next(std::string_view* line, bool* ended) {
    const std::size_t size = text_.size();
    if (at_ >= size) return false;
    const std::size_t end = EndFrom(at_);
    *line = text_.substr(at_, end - at_);
    *ended = end < size;
    at_ = *ended ? SkipLineEnd(text_.data(), end, size) : size;
    return true;
  }

 private:
  // The first CR or LF at or after from, or the size.
  std::size_t EndFrom(std::size_t from) {
    const char* data = text_.data();
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (;;) {
      // The line ends of the block at block_ not yet passed.
      for (; ends_ != 0; ends_ &= ends_ - 1) {
        const std::size_t end = block_ + static_cast<std::size_t>(std::countr_zero(ends_));
        if (end >= from) return end;
      }
      if (text_.size() - next_ < 16) break;
      block_ = next_;
      next_ += 16;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + block_));
      ends_ = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr))));
    }
#endif
    // The rest: no line end at or after from lies before next_.
    return FindLineEnd(data, std::max(from, next_), text_.size());
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t block_ = 0, next_ = 0;  // the block of ends_, the next one
  unsigned ends_ = 0;
};

// The database being written: lines appended to memory that is taken with
// all its pages in place, in one request (filling fresh memory costs a page
// fault per 4 KiB, far more than writing it, above all under a hypervisor:
// NewPrivateMemory takes 2 MiB pages for it where the kernel has them), and
// is taken anew, larger, where the lines need more.
class Output {
 public:
  // Room for the bytes expected; false when there is no memory.
  bool Start(std::size_t expected) {
    data_ = NewPrivateMemory(expected);
    capacity_ = data_ ? expected : 0;
    return ok();
  }
  bool ok() const { return data_ != nullptr; }
  // "K XXXX " and the name (converted from UTF-8 where utf8), the line cut
  // to 255 characters, and its LF.
  void Entry(char kind, std::uint16_t id, std::string_view name, bool utf8) {
    char* line = Room(8 + name.size());
    if (line == nullptr) return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    line[0] = kind;
    line[1] = ' ';
    line[2] = kDigits[id >> 12];
    line[3] = kDigits[id >> 8 & 15];
    line[4] = kDigits[id >> 4 & 15];
    line[5] = kDigits[id & 15];
    line[6] = ' ';
    char* end = line + 7;
    if (utf8) {
      end = PutCp437(end, name);
    } else if (!name.empty()) {
      std::memcpy(end, name.data(), name.size());
      end += name.size();
    }
    if (end - line > static_cast<std::ptrdiff_t>(kMaxLine)) end = line + kMaxLine;
    *end++ = '\n';
    size_ += static_cast<std::size_t>(end - line);
  }
  // A line of the text as it stands, cut to 255 characters.
  void Text(std::string_view text) {
    text = text.substr(0, kMaxLine);
    char* line = Room(text.size() + 1);
    if (line == nullptr) return;
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    size_ += text.size() + 1;
  }
  // Bytes as they are (the index after the text).
  void Bytes(std::string_view bytes) {
    char* at = Room(bytes.size());
    if (at == nullptr || bytes.empty()) return;
    std::memcpy(at, bytes.data(), bytes.size());
    size_ += bytes.size();
  }
  std::string_view text() const { return {data_.get(), size_}; }

 private:
  // Room for n more bytes; null once there is no memory (the database is
  // then refused).
  char* Room(std::size_t n) {
    if (data_ == nullptr) return nullptr;
    if (capacity_ - size_ < n) {
      const std::size_t larger = capacity_ + std::max(capacity_, n);
      PrivateMemory more = NewPrivateMemory(larger);
      if (!more) {
        data_.reset();
        capacity_ = size_ = 0;
        return nullptr;
      }
      std::memcpy(more.get(), data_.get(), size_);
      data_ = std::move(more);
      capacity_ = larger;
    }
    return data_.get() + size_;
  }

  PrivateMemory data_;
  std::size_t capacity_ = 0, size_ = 0;
};

// The name of a vendor line, in code page 437, where the names are kept.
struct VendorName {
  std::uint16_t id;
  std::size_t at, size;
};

struct Subsystem {
  std::uint16_t vendor, device;
  std::uint32_t group;
  std::string_view name;  // UTF-8, in the pci.ids text
};

}  // namespace

std::string TransliterateToCp437(std::string_view utf8) {
  std::string out(utf8.size(), '\0');
  out.resize(static_cast<std::size_t>(PutCp437(out.data(), utf8) - out.data()));
  return out;
}

namespace {

// ConvertPciIds, the database written into *db. The text is read twice:
// the second reading checks each line and writes the database as it goes.
bool Convert(std::string_view text, std::string_view source_name, Output* db, std::string* error) {
  // A pci.ids that is empty, cut off in the middle of a line or names no
  // vendor would make a database that names nothing: refused.
  if (text.empty()) {
    *error = EscapeGivenText(source_name) + ": the file is empty";
    return false;
  }
  auto no_memory = [&] {
    *error = EscapeGivenText(source_name) + ": not enough memory to convert it";
    return false;
  };

  // First the header's version and date, and the name of the first vendor
  // line of each ID, which a subsystem vendor line takes: its vendor may
  // come later in the file. A malformed line is left to the second reading,
  // which refuses the file at the first one.
  std::string version, date, names;
  std::vector<VendorName> vendor_names;
  std::string_view line;
  bool ended;
  for (Lines lines(text); lines.Next(&line, &ended);) {
    if (line.empty() || line[0] == '\t') continue;
    if (line[0] == '#') {
      if (auto v = line.find("Version:"); v != std::string_view::npos && version.empty())
        version = std::string(line.substr(v + 8));
      if (auto d = line.find("Date:"); d != std::string_view::npos && date.empty()) date = std::string(line.substr(d + 5));
      continue;
    }
    const int id = Entry(line);
    if (id < 0) continue;  // not a vendor line, or a malformed one
    const std::string_view name = line.substr(6);
    const std::size_t at = names.size();
    names.resize(at + name.size());
    const std::size_t size = static_cast<std::size_t>(PutCp437(names.data() + at, name) - (names.data() + at));
    names.resize(at + size);
    vendor_names.push_back({static_cast<std::uint16_t>(id), at, size});
  }
  // By ID, the first line of each (a stable sort keeps the file's order).
  auto by_id = [](const VendorName& a, const VendorName& b) { return a.id < b.id; };
  std::stable_sort(vendor_names.begin(), vendor_names.end(), by_id);
  vendor_names.erase(std::unique(vendor_names.begin(), vendor_names.end(),
                                 [](const VendorName& a, const VendorName& b) { return a.id == b.id; }),
                     vendor_names.end());
  auto vendor_name = [&](std::uint16_t vendor) {
    auto it = std::lower_bound(vendor_names.begin(), vendor_names.end(), VendorName{vendor, 0, 0}, by_id);
    return it != vendor_names.end() && it->id == vendor ? std::string_view(names).substr(it->at, it->size)
                                                         : std::string_view();
  };

  // The database is about as large as the pci.ids it is made from (5% more
  // for the system's), and its index an eighth of that.
  if (!db->Start(text.size() + text.size() / 4 + 65536)) return no_memory();
  db->Text("# VEQ device database, generated from " + HeaderText(source_name));
  if (!version.empty() || !date.empty())
    db->Text("# pci.ids version:" + TransliterateToCp437(version) + ", date:" + TransliterateToCp437(date));
  db->Text("#");

  // The current device's subsystems, written grouped by subsystem vendor in
  // the order each vendor first appears under the device, when the device's
  // entry ends.
  std::vector<Subsystem> subsystems;
  // The device's subsystem vendors in the order they first appear: looked
  // for one by one while they are few (as under every device of pci.ids),
  // through a table of every ID once they are many.
  std::vector<std::uint16_t> groups;
  constexpr std::size_t kFewGroups = 64;
  std::unique_ptr<std::uint32_t[]> group_of;  // per ID, its group's number from 1; 0: none
  auto group = [&](std::uint16_t vendor) -> std::uint32_t {
    if (groups.size() <= kFewGroups) {
      for (std::size_t g = 0; g < groups.size(); ++g)
        if (groups[g] == vendor) return static_cast<std::uint32_t>(g + 1);
      groups.push_back(vendor);
      if (groups.size() <= kFewGroups) return static_cast<std::uint32_t>(groups.size());
      if (!group_of) group_of.reset(new std::uint32_t[kIds]());
      for (std::size_t g = 0; g < groups.size(); ++g) group_of[groups[g]] = static_cast<std::uint32_t>(g + 1);
      return static_cast<std::uint32_t>(groups.size());
    }
    std::uint32_t& number = group_of[vendor];
    if (number == 0) {
      groups.push_back(vendor);
      number = static_cast<std::uint32_t>(groups.size());
    }
    return number;
  };
  auto write_subsystems = [&] {
    if (subsystems.empty()) return;
    bool in_order = true;
    std::uint32_t last = 0;
    for (Subsystem& s : subsystems) {
      s.group = group(s.vendor);
      in_order = in_order && s.group >= last;
      last = s.group;
    }
    if (!in_order)
      std::stable_sort(subsystems.begin(), subsystems.end(),
                       [](const Subsystem& a, const Subsystem& b) { return a.group < b.group; });
    std::uint32_t current = 0;
    for (const Subsystem& s : subsystems) {
      if (s.group != current) {
        current = s.group;
        db->Entry('O', s.vendor, vendor_name(s.vendor), false);
      }
      db->Entry('S', s.device, s.name, true);
    }
    if (groups.size() > kFewGroups)
      for (std::uint16_t v : groups) group_of[v] = 0;
    groups.clear();
    subsystems.clear();
  };

  bool in_classes = false, any_vendor = false, any_device = false;
  std::size_t number = 0;
  for (Lines lines(text); lines.Next(&line, &ended);) {
    ++number;
    auto bad = [&](const char* what) {
      *error = EscapeGivenText(source_name) + ":" + std::to_string(number) + ": " + what;
      return false;
    };
    if (!ended) return bad("the last line has no line end: the file looks cut off");
    if (line.empty() || line[0] == '#' || ((line[0] == ' ' || line[0] == '\t') && IsBlank(line))) continue;
    if (line[0] == 'C' && line.size() > 1 && line[1] == ' ') {
      in_classes = true;
      continue;
    }
    if (line[0] != '\t') {
      in_classes = false;
      const int id = Entry(line);
      if (id < 0) return bad("malformed vendor line");
      write_subsystems();
      db->Entry('V', static_cast<std::uint16_t>(id), line.substr(6), true);
      any_vendor = true;
      any_device = false;
      continue;
    }
    if (in_classes) continue;  // sub-class and programming interface lines
    if (!any_vendor) return bad("device line before the first vendor line");
    if (line.size() > 1 && line[1] == '\t') {
      const std::string_view rest = line.substr(2);
      if (!any_device) return bad("subsystem line before the first device line of its vendor");
      const int vendor = Hex4(rest), device = rest.size() >= 5 && rest[4] == ' ' ? Entry(rest.substr(5)) : -1;
      if (vendor < 0 || device < 0) return bad("malformed subsystem line");
      subsystems.push_back(
          {static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(device), 0, rest.substr(11)});
      continue;
    }
    const int id = Entry(line.substr(1));
    if (id < 0) return bad("malformed device line");
    write_subsystems();
    db->Entry('D', static_cast<std::uint16_t>(id), line.substr(7), true);
    any_device = true;
  }
  if (!any_vendor) {
    *error = EscapeGivenText(source_name) + ": no vendor line";
    return false;
  }
  write_subsystems();
  return db->ok() || no_memory();
}

}  // namespace

bool ConvertPciIds(std::string_view text, std::string_view source_name, std::string* out, std::string* error) {
  Output db;
  if (!Convert(text, source_name, &db, error)) return false;
  out->assign(db.text());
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
  // The text is read into memory taken with its pages in place, in one
  // request (2 MiB pages where the kernel has them): a page fault for each
  // 4 KiB costs more than the read itself.
  FileBytes text;
  std::string why;
  if (!ReadFileBytes(input, kPciIdsLimit, &text, &why)) {
    *error = EscapeGivenText(input) + ": " + why;
    return false;
  }
  Output db;
  if (!Convert(text.bytes(), input, &db, error)) return false;
  text = FileBytes{};  // given back before the index takes memory
  const std::string_view converted = db.text();
  if (no_shrink) {
    std::string old;
    struct stat output_st {};
    if (lstat(output.c_str(), &output_st) == 0 || errno != ENOENT) {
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
  // building its own, written after the text in the same memory (the text
  // is indexed before any of it is written).
  AppendStoredIndex(converted, [&](std::string_view bytes) { db.Bytes(bytes); });
  if (!db.ok()) {
    *error = EscapeGivenText(input) + ": not enough memory to convert it";
    return false;
  }
  if (!WriteFileReplacing(output, db.text(), &why)) {
    *error = EscapeGivenText(output) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace veq::tools
