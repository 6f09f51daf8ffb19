/*
 * Tests the conversion of pci.ids into the database of V, D, O and S lines at two levels:
 * ConvertPciIds on strings, and ConvertFile on files in a temporary folder, where refusals,
 * replacement and the stored index matter. Expected databases are written out in full or built
 * beside the input. Other tests load the result through the program's own reader and lookups,
 * which share one loaded database, so each of them loads its own before reading.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "access/config_access.h"
#include "common/cp437.h"
#include "console/output.h"
#include "database/database.h"
#include "database/index.h"
#include "database/lookup.h"
#include "support/case_name.h"
#include "support/recording_console.h"
#include "support/temp_dir.h"
#include "support/test_backend.h"
#include "tools/pciids.h"
#include "support/run_state.h"

namespace veq {
namespace {

using testing::RecordingConsole;

// Vendor 5678 is named after the lines that refer to it, and its two boards stand on either side
// of one of vendor 1234, so the sample needs both the early reading of names and the grouping. The
// class lines must leave no trace.
const char* kSample =
    "#\n#\tVersion: 2099.01.01\n#\tDate:    2099-01-01 00:00:00\n#\n"
    "1234  Acme Grüße\n"
    "\tabcd  Widget\n"
    "\t\t5678 0001  Board one\n"
    "\t\t1234 0002  Own board\n"
    "\t\t5678 0003  Board three\n"
    "5678  Maker Ltd\n"
    "C 02  Network controller\n"
    "\t00  Ethernet controller\n"
    "\t\t00  Plain\n";

class Converter : public testing::RunStateTest {};

// Board three moves ahead of Own board, since 5678 is the first subsystem vendor under the device.
// The spaces before the date are those after "Date:" in the input. The literals are split before
// the e, which would otherwise be read as one more digit of \xE1.
TEST_F(Converter, GroupsSubsystemsUnderTheirVendor) {
  std::string out, error;
  ASSERT_TRUE(tools::ConvertPciIds(kSample, "sample.ids", &out, &error)) << error;
  EXPECT_EQ(out,
            "# VEQ device database, generated from sample.ids\n"
            "# pci.ids version: 2099.01.01, date:    2099-01-01 00:00:00\n"
            "#\n"
            "V 1234 Acme Gr\x81\xE1" "e\n"
            "D ABCD Widget\n"
            "O 5678 Maker Ltd\n"
            "S 0001 Board one\n"
            "S 0003 Board three\n"
            "O 1234 Acme Gr\x81\xE1" "e\n"
            "S 0002 Own board\n"
            "V 5678 Maker Ltd\n");
}

// Devices with subsystems of many vendors, each vendor's spread over the
// list: grouped as with a few (the first of each vendor decides the order),
// each device's groups its own (the second device has its vendors the other
// way round).
TEST_F(Converter, GroupsTheSubsystemsOfManyVendors) {
  // The converter searches a short list for up to 64 subsystem vendors and turns to a table of
  // every ID at the 65th: 64 and 65 lie on the two sides of that change, 300 well past it.
  for (unsigned vendors : {3u, 64u, 65u, 300u}) {
    std::string pci_ids = "0001  First\n", want = "V 0001 First\n";
    char line[64];
    for (unsigned device = 2; device <= 3; ++device) {
      std::snprintf(line, sizeof line, "\t%04x  Device\n", device);
      pci_ids += line;
      std::snprintf(line, sizeof line, "D %04X Device\n", device);
      want += line;
      // With three vendors, device 2 lists FF00, FEFF, FEFE and device 3 lists FEFE, FEFF, FF00.
      // Group numbers left over from device 2 would put the groups of device 3 in the wrong order.
      auto vendor = [&](unsigned v) { return device == 2 ? 0xff00 - v : 0xff00 - (vendors - 1 - v); };
      for (unsigned round = 0; round < 2; ++round)
        for (unsigned v = 0; v < vendors; ++v) {
          std::snprintf(line, sizeof line, "\t\t%04x %04x  Board %u\n", vendor(v), round, v);
          pci_ids += line;
        }
      for (unsigned v = 0; v < vendors; ++v) {
        // These vendors have no line of their own in the input, so the O line ends with the space
        // after its ID and no name.
        std::snprintf(line, sizeof line, "O %04X \nS 0000 Board %u\nS 0001 Board %u\n", vendor(v), v, v);
        want += line;
      }
    }
    std::string out, error;
    ASSERT_TRUE(tools::ConvertPciIds(pci_ids, "many.ids", &out, &error)) << error;
    EXPECT_EQ(out, "# VEQ device database, generated from many.ids\n#\n" + want) << vendors << " vendors";
  }
}

TEST_F(Converter, TransliteratesAndMarksWhatCodePage437Lacks) {
  EXPECT_EQ(tools::TransliterateToCp437("a\xC3\xA9z"), "a\x82z");       // é
  EXPECT_EQ(tools::TransliterateToCp437("x\xC5\x82y"), "x?y");          // ł
  EXPECT_EQ(tools::TransliterateToCp437("\xE2\x94\x80"), "\xC4");       // ─
  EXPECT_EQ(tools::TransliterateToCp437("\xF0\x9F\x98\x80!"), "?!");    // outside the BMP
  EXPECT_EQ(tools::TransliterateToCp437("bad\xFF"), "bad?");
  // Characters whose code page 437 glyph sits on a control code: a house (7Fh),
  // a smiling face (01h), an arrow (1Ah). No control byte reaches a name.
  EXPECT_EQ(tools::TransliterateToCp437("\xE2\x8C\x82"), "?");
  EXPECT_EQ(tools::TransliterateToCp437("\xE2\x98\xBA"), "?");
  EXPECT_EQ(tools::TransliterateToCp437("\xE2\x86\x92"), "?");
  EXPECT_EQ(tools::TransliterateToCp437("a\x01\x1F\x7F" "b"), "a???b");  // control characters themselves
}

TEST_F(Converter, MalformedLineIsReportedWithItsNumber) {
  std::string out, error;
  EXPECT_FALSE(tools::ConvertPciIds("1234  Ok\n\tzz  Bad\n", "x.ids", &out, &error));
  EXPECT_EQ(error, "x.ids:2: malformed device line");
  EXPECT_FALSE(tools::ConvertPciIds("\t1234  Dev\n", "x.ids", &out, &error));
  EXPECT_EQ(error, "x.ids:1: device line before the first vendor line");
}

// A pci.ids whose database would name nothing, or only part of what it
// should, is refused; the output file stays as it was.
struct Refusal {
  const char* name;
  std::string pci_ids;
  std::string error;  // after the file's name
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class ConverterRefuses : public ::testing::TestWithParam<Refusal> {};

// Each case runs twice: on the bytes, where the message opens with the source name given, and on
// files, where it opens with the input's path and the earlier database must still be there
// afterwards.
TEST_P(ConverterRefuses, AndLeavesTheOutputAsItWas) {
  std::string out = "untouched", error;
  EXPECT_FALSE(tools::ConvertPciIds(GetParam().pci_ids, "x.ids", &out, &error));
  EXPECT_EQ(error, "x.ids" + GetParam().error);
  testing::TempDir dir;
  std::string input = dir.Write("x.ids", GetParam().pci_ids);
  std::string output = dir.Write("veqdevs.txt", "V 1234 previous\n");
  EXPECT_FALSE(tools::ConvertFile(input, output, &error));
  EXPECT_EQ(error, input + GetParam().error);
  std::ifstream kept(output);
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "V 1234 previous\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConverterRefuses,
    ::testing::Values(
        Refusal{"EmptyFile", "", ": the file is empty"},
        Refusal{"CommentsOnly", "#\n#\tVersion: 2099.01.01\n\n", ": no vendor line"},
        Refusal{"ClassesOnly", "C 02  Network controller\n\t00  Ethernet controller\n", ": no vendor line"},
        Refusal{"CutOffInAVendorLine", "1234  Acme\n5678  Mak", ":2: the last line has no line end: the file looks cut off"},
        Refusal{"CutOffInTheId", "1234  Acme\n\tab", ":2: the last line has no line end: the file looks cut off"},
        Refusal{"CutOffAfterCrOnlyLines", "1234  Acme\r\tabcd  Widget\r\t\t5678 0001  Bo",
                ":3: the last line has no line end: the file looks cut off"},
        Refusal{"MalformedLine", "1234  Ok\nnonsense\n", ":2: malformed vendor line"}),
    testing::CaseName());

// pci.ids with CR-only or mixed line ends converts as with LF ones.
TEST_F(Converter, CrAndCrLfEndLinesAsLfDoes) {
  std::string want, error;
  ASSERT_TRUE(tools::ConvertPciIds(kSample, "sample.ids", &want, &error)) << error;
  const std::string lf = kSample;
  std::string cr = lf, crlf, mixed;
  std::replace(cr.begin(), cr.end(), '\n', '\r');
  // CR ends the first line, CR LF the second, LF the third, and so on in turn. The sample has no
  // empty line, so no LF directly follows a lone CR, where the two would count as one line end.
  const char* ends[] = {"\r", "\r\n", "\n"};
  std::size_t line = 0;
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    mixed += c == '\n' ? std::string(ends[line++ % 3]) : std::string(1, c);
  }
  for (const std::string& text : {cr, crlf, mixed}) {
    std::string out;
    ASSERT_TRUE(tools::ConvertPciIds(text, "sample.ids", &out, &error)) << error;
    EXPECT_EQ(out, want) << ::testing::PrintToString(text.substr(0, 60));
  }
  // The file that was read as one vendor named "Intel?\t1237  Chip".
  std::string out;
  ASSERT_TRUE(tools::ConvertPciIds("8086  Intel\r\t1237  Chip\r", "cr-only.ids", &out, &error)) << error;
  EXPECT_EQ(out, "# VEQ device database, generated from cr-only.ids\n#\nV 8086 Intel\nD 1237 Chip\n");
}

// The input's name goes into the header line with its control characters
// escaped: the header stays one line, and hides nothing after it.
TEST_F(Converter, ControlCharactersInTheInputNameAreEscapedInTheHeader) {
  struct Name {
    std::string given, shown;
  };
  // A raw LF or CR would start a new line, and a raw 1Ah would end the database's text before its
  // first vendor. The UTF-8 name passes unchanged: the header is escaped, not turned into code
  // page 437.
  for (const Name& n : std::vector<Name>{
           {"new\nline.ids", "new\\x0Aline.ids"},
           {"carriage\rreturn.ids", "carriage\\x0Dreturn.ids"},
           {std::string("ctrl\x1A" "z.ids"), "ctrl\\x1Az.ids"},
           {"esc\x1B]0;title\x07.ids", "esc\\x1B]0;title\\x07.ids"},
           {"tab\tdel\x7F.ids", "tab\\x09del\\x7F.ids"},
           {"Gr\xC3\xBC\xC3\x9F" "e.ids", "Gr\xC3\xBC\xC3\x9F" "e.ids"},
       }) {
    std::string out, error;
    ASSERT_TRUE(tools::ConvertPciIds("1234  Acme\n", n.given, &out, &error)) << error;
    LoadDatabaseFromBytes(out);
    EXPECT_EQ(ReadDatabaseLine(), "# VEQ device database, generated from " + n.shown);
    EXPECT_EQ(ReadDatabaseLine(), "#");
    EXPECT_EQ(ReadDatabaseLine(), "V 1234 Acme");
    EXPECT_TRUE(DatabaseAtEnd());
  }
  LoadDatabaseFromBytes("");
}

TEST_F(Converter, CountsTheVendorLinesADatabaseNames) {
  // Two count: "V 1234 A", and the bare "V 5678", which needs neither a name nor a line end. The
  // comment, the lower-case digits, "Vendor list" (no four upper-case hex digits from its third
  // character on) and the device line do not.
  EXPECT_EQ(tools::CountVendors("# V 1111\nV 1234 A\nV 12ab lower case\nVendor list\nD 5678 B\nV 5678"), 2u);
  EXPECT_EQ(tools::CountVendors("V 1234 A\rV 5678 B\r\nV 9ABC C\r"), 3u);
  // The text ends at 1Ah. In a converted file the binary index comes after it and must not add to
  // the count.
  EXPECT_EQ(tools::CountVendors("V 1234 A\n\x1AV 5678 hidden\n"), 1u);
  EXPECT_EQ(tools::CountVendors(""), 0u);
}

// With no_shrink (the package's trigger) a database that names more than
// twice the vendors of the new one is kept.
TEST_F(Converter, NoShrinkKeepsADatabaseOfMoreThanTwiceTheVendors) {
  auto vendors = [](int n, const char* end) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "V " + std::string(1, static_cast<char>('A' + i)) + "000 Vendor" + end;
    return text;
  };
  struct ShrinkCase {
    const char* name;
    std::optional<std::string> old;  // none: no output file yet
    bool no_shrink;
    bool replaced;
    const char* input = "1234  One\n5678  Two\n";
    const char* counted = "2 vendors";  // the new database's count, as the message words it
  };
  // The old file is kept when twice the new count is below the old one: 2 * 2 < 5 keeps it, 2 * 2
  // < 4 does not, and 1 * 2 < 3 keeps it. An old file that names no vendor counts as 0, so it is
  // replaced.
  for (const ShrinkCase& c : std::vector<ShrinkCase>{
           {"no database yet", std::nullopt, true, true},
           {"twice the vendors: exactly half", vendors(4, "\n"), true, true},
           {"more than twice", vendors(5, "\n"), true, false},
           {"more than twice, CR-only line ends", vendors(5, "\r"), true, false},
           {"more than twice, without no_shrink", vendors(5, "\n"), false, true},
           {"one vendor against three", vendors(3, "\n"), true, false, "1234  One\n", "1 vendor"},
           {"a database that names no vendor", std::string("garbage\n"), true, true},
       }) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::string input = dir.Write("pci.ids", c.input);
    std::string output = c.old ? dir.Write("veqdevs.txt", *c.old) : dir / "veqdevs.txt";
    std::string error;
    EXPECT_EQ(tools::ConvertFile(input, output, &error, c.no_shrink), c.replaced) << error;
    std::ifstream in(output);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.replaced) {
      EXPECT_EQ(tools::CountVendors(text), 2u);
    } else {
      EXPECT_EQ(text, *c.old);
      EXPECT_EQ(error, input + " names " + c.counted + ", fewer than half of the " +
                           std::to_string(tools::CountVendors(*c.old)) + " that " + output + " names");
    }
  }
}


// The file holds the text, then the index of it that the program takes
// instead of building its own.
TEST_F(Converter, FileHoldsTheDatabaseWithItsIndex) {
  testing::TempDir dir;
  const std::string input = dir.Write("sample.ids", kSample);
  const std::string output = dir / "veqdevs.txt";
  std::string error, text;
  ASSERT_TRUE(tools::ConvertFile(input, output, &error)) << error;
  // The source name must be the one ConvertFile uses, the input's path, since it stands in the
  // header line and the texts are compared byte for byte.
  ASSERT_TRUE(tools::ConvertPciIds(kSample, input, &text, &error)) << error;
  std::ifstream file(output, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  EXPECT_EQ(bytes.str().substr(0, text.size() + 1), text + "\x1A");
  ASSERT_TRUE(LoadDatabase(output));
  EXPECT_TRUE(DatabaseIndexStored());
  EXPECT_EQ(IndexedVendorLine(0x5678), text.find("V 5678"));
  LoadDatabaseFromBytes("");
}

TEST_F(Converter, OutputIsWrittenWholeOrNotAtAll) {
  testing::TempDir dir;
  // The first line converts and the second does not. The output is written only after the whole
  // input has been converted, so half a database cannot reach it.
  std::string input = dir.Write("bad.ids", "1234  Ok\nnonsense\n");
  std::string output = dir.Write("out.txt", "previous");
  std::string error;
  EXPECT_FALSE(tools::ConvertFile(input, output, &error));
  std::ifstream kept(output);
  std::stringstream text;
  text << kept.rdbuf();
  EXPECT_EQ(text.str(), "previous");
  EXPECT_FALSE(tools::ConvertFile(input, "/nonexistent-dir/out.txt", &error));
}

// Only a regular file is replaced: a device node, a FIFO, a folder and a
// symbolic link under the output name are refused and stay as they were.
TEST_F(Converter, OutputThatIsNotARegularFileIsRefused) {
  testing::TempDir dir;
  std::string input = dir.Write("ok.ids", "1234  Ok\n");
  std::string fifo = dir / "fifo", folder = dir.MakeDir("folder"), link = dir / "link";
  std::string target = dir.Write("target.txt", "kept");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  struct Case {
    std::string output;
    const char* refusal;
  };
  std::vector<Case> cases = {
      {fifo, "not a regular file; only a regular file is replaced"},
      {folder, "a directory, not a file; only a regular file is replaced"},
      {link, "a symbolic link: name the file itself; only a regular file is replaced"},
  };
  std::string device = dir / "null";
  // Making a device node needs privileges; without them this case is left out and the others still
  // run.
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)  // root: a real device node, /dev/null's
    cases.push_back({device, "not a regular file; only a regular file is replaced"});
  for (const auto& c : cases) {
    // lstat looks at the link itself, not at its target. The mode holds the file type, and the
    // inode tells a file renamed over the name from the old one, so the two together show that
    // nothing was put in its place.
    struct stat before {}, after {};
    ASSERT_EQ(lstat(c.output.c_str(), &before), 0);
    std::string error;
    EXPECT_FALSE(tools::ConvertFile(input, c.output, &error)) << c.output;
    EXPECT_EQ(error, c.output + ": " + c.refusal);
    ASSERT_EQ(lstat(c.output.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.output;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.output;
  }
  std::ifstream kept(target);
  std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "kept");
  std::string error;
  EXPECT_TRUE(tools::ConvertFile(input, target, &error)) << error;
  EXPECT_TRUE(tools::ConvertFile(input, dir / "new.txt", &error)) << error;
}

// Every vendor and device of the real pci.ids, and a sample of subsystems,
// is found under its own name in the generated database (as a UTF-8 locale
// shows it).
TEST_F(Converter, RoundTripOnTheRealPciIds) {
  std::ifstream in("/usr/share/misc/pci.ids");
  if (!in) GTEST_SKIP() << "pci.ids is not installed";
  std::stringstream text;
  text << in.rdbuf();
  std::string out, error;
  ASSERT_TRUE(tools::ConvertPciIds(text.str(), "pci.ids", &out, &error)) << error;
  LoadDatabaseFromBytes(out);
  testing::UseTestMachine().Add(0, 0, 0);
  SelectFunction(0, 0, 0);
  RecordingConsole console;
  StartConsole(&console);
  // Sets the global for this test and puts the old value back in the destructor, which also runs
  // when a failed ASSERT returns early. saved takes the old value before the constructor's body
  // overwrites it.
  struct Utf8Shown {
    bool saved = Utf8Output;
    Utf8Shown() { Utf8Output = true; }
    ~Utf8Shown() { Utf8Output = saved; }
  } utf8;

  std::istringstream lines(text.str());
  std::string line;
  std::string vendor, vendor_name, device, device_name;
  std::size_t checked = 0, subsystems = 0;
  // The limit counts code page 437 bytes, so the cut comes before the change to UTF-8. 248 is what
  // a line of 255 characters leaves after the 7 of "V 1234 ".
  auto cut = [](std::string name, std::size_t room) {
    std::string shown;
    AppendUtf8(shown, name.substr(0, room));
    return shown;
  };
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The IDs in pci.ids have lower-case digits, so a capital C at the start of a line opens the
    // class list, which the database does not hold.
    if (line[0] == 'C') break;
    if (line[0] != '\t') {
      // A vendor's name starts at 6, after four digits and two spaces; a device's at 7, after one
      // tab more; a subsystem's at 13, after two tabs, two IDs with a space between, and two
      // spaces.
      vendor = line.substr(0, 4), vendor_name = cut(tools::TransliterateToCp437(line.substr(6)), 248);
      console.clear();
      LookupVendorName(static_cast<std::uint16_t>(std::stoul(vendor, nullptr, 16)), false);
      ASSERT_EQ(console.text(), vendor_name) << vendor;
    } else if (line[1] != '\t') {
      device = line.substr(1, 4), device_name = cut(tools::TransliterateToCp437(line.substr(7)), 248);
      console.clear();
      // With true the vendor is looked up but not printed, as the text compared is the device's
      // name alone. This call has to come first: LookupDeviceName is given no vendor and depends
      // on the one looked up before it.
      LookupVendorName(static_cast<std::uint16_t>(std::stoul(vendor, nullptr, 16)), true);
      LookupDeviceName(static_cast<std::uint16_t>(std::stoul(device, nullptr, 16)));
      ASSERT_EQ(console.text(), device_name) << vendor << ":" << device;
    } else if (++subsystems % 10 == 0) {
      std::string name = cut(tools::TransliterateToCp437(line.substr(13)), 248);
      console.clear();
      LookupVendorName(static_cast<std::uint16_t>(std::stoul(vendor, nullptr, 16)), true);
      LookupDeviceName(static_cast<std::uint16_t>(std::stoul(device, nullptr, 16)));
      console.clear();
      // The subsystem's device ID goes first and its vendor second, the other way round from the
      // line: for "5678 0001" the call gets 0001h, then 5678h.
      LookupSubsystemName(static_cast<std::uint16_t>(std::stoul(line.substr(7, 4), nullptr, 16)),
                          static_cast<std::uint16_t>(std::stoul(line.substr(2, 4), nullptr, 16)), false);
      ASSERT_EQ(console.text(), " " + name + "\r\n") << line;
    }
    ++checked;
  }
  // The count includes the subsystem lines that were passed over. The bound catches a loop that
  // stopped early and so compared next to nothing.
  EXPECT_GT(checked, 10000u);
}

}  // namespace
}  // namespace veq
