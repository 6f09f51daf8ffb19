/*
 * Loads small databases from byte strings, runs the name lookups or the line reader on them and
 * compares the results exactly. The lookups share the database cursor and HeldLine: the vendor
 * lookup leaves the cursor below the vendor's line, the device lookup reads on from there and may
 * hold the line that ended its scan, and the subsystem lookup takes up that held line. They
 * therefore have to run in that order. The reader tests cover the level below, where bytes become
 * lines of at most 255 characters.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "access/config_access.h"
#include "common/line_ends.h"
#include "console/output.h"
#include "database/database.h"
#include "database/index.h"
#include "database/lookup.h"
#include "support/case_name.h"
#include "support/recording_console.h"
#include "support/test_backend.h"
#include "support/run_state.h"

namespace veq {
namespace {

using testing::RecordingConsole;

// Cases fill this by position: {0x1234, 1, 0, 0x5678, 2} is vendor 1234h, device 1, revision 0,
// subsystem vendor 5678h, subsystem 2. LookupSubsystemName takes the last two the other way round.
struct Function {
  std::uint16_t vendor, device;
  std::uint8_t revision;
  std::uint16_t subsystem_vendor, subsystem;
  // Handed to the subsystem lookup as it stands, not worked out from the IDs; the note it adds
  // follows a found, guessed or unknown name alike.
  bool generic = false;
};

// The four lookups of one function, separated by "|".
std::string Lookups(const std::string& database, const Function& f, bool colours = false) {
  RecordingConsole console(10000, colours);
  StartConsole(&console);
  auto& machine = testing::UseTestMachine();
  // The device lookup is given no revision, so R lines are matched against the selected function's
  // configuration space, where PCI keeps the revision at offset 08h.
  machine.Add(0, 0, 0)[0x08] = f.revision;
  SelectFunction(0, 0, 0);
  LoadDatabaseFromBytes(database);
  // HeldLine is shared state: start with none, so that no line from an earlier call reaches these
  // lookups.
  HeldLine.clear();
  LookupVendorName(f.vendor, false);
  WriteText("|");
  LookupDeviceName(f.device);
  WriteText("|");
  // True for a subsystem listed on an X line; the vendor lookup then prints its notice instead of
  // a name.
  bool bad = LookupSubsystemName(f.subsystem, f.subsystem_vendor, f.generic);
  LookupSubsystemVendorName(f.subsystem_vendor, bad);
  return console.text();
}

struct Case {
  const char* name;
  std::string database;
  Function function;
  std::string expected;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class Lookup : public testing::RunStateTestWithParam<Case> {};

TEST_P(Lookup, PrintsTheNames) {
  for (bool indexed : {true, false}) {
    UseDatabaseIndex = indexed;
    EXPECT_EQ(Lookups(GetParam().database, GetParam().function), GetParam().expected)
        << (indexed ? "with the index" : "scanning");
  }
  // The loop's last pass leaves the flag false.
  UseDatabaseIndex = true;
}

const std::string kLong(300, 'n');

// Expected text is vendor, device, then the subsystem and its vendor, each of these two with a
// leading space and CR LF. In KnownBadSubsystem, 00025678 is subsystem 0002 followed by vendor
// 5678, and the match hides the name on V 5678. In the last case "# " and 253 x fill 255
// characters, so V 9999 falls in the skipped rest; the next line keeps 255 - 7 = 248 n after "V
// 1234 ".
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        Case{"FirstVendorLineWins", "V 1234 First\nV 1234 Second\n", {0x1234, 1, 0, 0, 0},
             "First|Unknown| Unknown\r\n Unknown\r\n"},
        Case{"DeviceScanStopsAtNextVendor", "V 1234 A\nV 5678 B\nD 0001 Dev\n", {0x1234, 1, 0, 0, 0},
             "A|Unknown| Unknown\r\n Unknown\r\n"},
        Case{"FirstDeviceLineWins", "V 1234 A\nD 0001 One\nD 0001 Two\n", {0x1234, 1, 0, 0, 0},
             "A|One| Unknown\r\n Unknown\r\n"},
        Case{"LastMatchingRevisionWins", "V 1234 A\nD 0001 Dev\nR 01 Rev1\nR 02 Rev2\nR 01 Rev1b\n",
             {0x1234, 1, 1, 0, 0}, "A|Rev1b| Unknown\r\n Unknown\r\n"},
        Case{"UnmatchedRevisionKeepsDeviceName", "V 1234 A\nD 0001 Dev\nR 02 Rev2\n", {0x1234, 1, 1, 0, 0},
             "A|Dev| Unknown\r\n Unknown\r\n"},
        Case{"CommentCutsOffRevisionLines", "V 1234 A\nD 0001 Dev\n# note\nR 01 Rev1\n", {0x1234, 1, 1, 0, 0},
             "A|Dev| Unknown\r\n Unknown\r\n"},
        Case{"SubsystemBeforeItsVendorLineIsAGuess", "V 1234 A\nD 0001 Dev\nS 0002 Card\nO 5678 Maker\n",
             {0x1234, 1, 0, 0x5678, 2}, "A|Dev| Maker (Guess Only!)\r\n Unknown\r\n"},
        Case{"SubsystemFound", "V 1234 A\nD 0001 Dev\nO 5678 Maker\nS 0002 Card\nV 5678 Maker Inc\n",
             {0x1234, 1, 0, 0x5678, 2}, "A|Dev| Card\r\n Maker Inc\r\n"},
        Case{"SubsystemAfterAnotherVendorLineStillMatches",
             "V 1234 A\nD 0001 Dev\nO 5678 M1\nO 9999 M2\nS 0002 Card\n", {0x1234, 1, 0, 0x5678, 2},
             "A|Dev| Card\r\n Unknown\r\n"},
        Case{"EmptySubsystemVendorNameIsNoGuess", "V 1234 A\nD 0001 Dev\nO 5678\n", {0x1234, 1, 0, 0x5678, 2},
             "A|Dev| Unknown\r\n Unknown\r\n"},
        Case{"KnownBadSubsystem", "V 1234 A\nD 0001 Dev\nX 00025678 Bad board\nV 5678 Maker\n",
             {0x1234, 1, 0, 0x5678, 2},
             "A|Dev| Bad board\r\n Known Bad Subsystem ID - no Vendor ID Available\r\n"},
        Case{"GenericIdNotFound", "V 1234 A\nD 0001 Dev\n", {0x1234, 1, 0, 0x1234, 1, true},
             "A|Dev| Unknown (Generic ID)\r\n A\r\n"},
        Case{"GenericIdFound", "V 1234 A\nD 0001 Dev\nO 1234 A\nS 0001 Self\n", {0x1234, 1, 0, 0x1234, 1, true},
             "A|Dev| Self (Generic ID)\r\n A\r\n"},
        Case{"EmptyDatabase", "", {0x1234, 1, 0, 0x1234, 1, true},
             "Unknown|Unknown| Unknown (Generic ID)\r\n Unknown\r\n"},
        Case{"CrLfLineEnds", "V 1234 A\r\nD 0001 Dev\r\nO 5678 M\r\nS 0002 Card\r\n", {0x1234, 1, 0, 0x5678, 2},
             "A|Dev| Card\r\n Unknown\r\n"},
        // CR-only line ends, and the three kinds mixed: a CR on its own ends
        // a line as an LF does.
        Case{"CrOnlyLineEnds", "V 1234 A\rD 0001 Dev\rR 01 Rev1\rO 5678 M\rS 0002 Card\rV 5678 Maker\r",
             {0x1234, 1, 1, 0x5678, 2}, "A|Rev1| Card\r\n Maker\r\n"},
        Case{"MixedLineEnds", "V 1234 A\r\nD 0001 Dev\rO 5678 M\nS 0002 Card\r\rV 5678 Maker", {0x1234, 1, 0, 0x5678, 2},
             "A|Dev| Card\r\n Maker\r\n"},
        Case{"LoneCrSplitsTheLine", "V 1234 A\rD 0001 Dev\n", {0x1234, 1, 0, 0, 0}, "A|Dev| Unknown\r\n Unknown\r\n"},
        // CR CR LF is a lone CR, then a CR LF: an empty line, which ends the
        // device's entry as any empty line does.
        Case{"CrCrLfIsAnEmptyLineThatEndsTheEntry", "V 1234 A\r\r\nD 0001 Dev\r\r\nR 01 Rev1\r\r\n", {0x1234, 1, 1, 0, 0},
             "A|Dev| Unknown\r\n Unknown\r\n"},
        Case{"CtrlZHidesTheRest", "V 1234 A\n\x1a" "D 0001 Dev\nV 5678 B\n", {0x1234, 1, 0, 0x5678, 2},
             "A|Unknown| Unknown\r\n Unknown\r\n"},
        Case{"LastLineWithoutLineEnd", "V 1234 A\nD 0001 Dev", {0x1234, 1, 0, 0, 0},
             "A|Dev| Unknown\r\n Unknown\r\n"},
        Case{"RevisionRunToTheEnd", "V 1234 A\nD 0001 Dev\nR 00 Rev", {0x1234, 1, 0, 0x1234, 1},
             "A|Rev| Unknown\r\n A\r\n"},
        Case{"LowerCaseIdNeverMatches", "V 12ab A\n", {0x12AB, 1, 0, 0, 0}, "Unknown|Unknown| Unknown\r\n Unknown\r\n"},
        Case{"LineEndingBeforeNameColumnIsEmptyName", "V 1234\nD 0001\n", {0x1234, 1, 0, 0, 0},
             "|| Unknown\r\n Unknown\r\n"},
        // Past 255 characters the rest of the line is skipped, never read as a
        // line of its own.
        Case{"LongLineIsCutAndItsRestSkipped",
             "# " + std::string(253, 'x') + "V 9999 Ghost\nV 1234 " + kLong + "\n", {0x9999, 1, 0, 0x1234, 0},
             "Unknown|Unknown| Unknown\r\n " + std::string(248, 'n') + "\r\n"}),
    testing::CaseName());

TEST_F(Lookup, ColoursOfFoundAndMissingNames) {
  // Subsystem 3 has no S line, so the name on O 5678 is printed as a guess. Names found come in
  // colour 14, and 7 is put back once the notes are written.
  EXPECT_EQ(Lookups("V 1234 A\nD 0001 Dev\nO 5678 Maker\n# end\n", {0x1234, 1, 0, 0x5678, 3, true}, true),
            "{14}A{7}|{14}Dev{7}| {14}Maker{15} (Guess Only!){11} (Generic ID){7}\r\n{12} Unknown{7}\r\n");
  // For a missing subsystem the leading space is written in colour 12 too; for a found one it
  // comes before the colour change.
  EXPECT_EQ(Lookups("", {0x1234, 2, 0, 0x5678, 3}, true), "{12}Unknown{7}|{12}Unknown{7}|{12} Unknown{7}\r\n{12} Unknown{7}\r\n");
}

TEST_F(Lookup, QuietVendorLookupPrintsNothingButPlacesTheCursor) {
  RecordingConsole console;
  StartConsole(&console);
  // Device 0001 stands under both vendors, so only a scan that starts below V 1234 gives Right.
  LoadDatabaseFromBytes("V 1111 X\nD 0001 Wrong\nV 1234 A\nD 0001 Right\n");
  LookupVendorName(0x1234, true);
  LookupDeviceName(0x0001);
  EXPECT_EQ(console.text(), "Right");
}

class DatabaseFile : public testing::RunStateTest {};

TEST_F(DatabaseFile, ReaderStopsAtCtrlZ) {
  // The literal is split because \x1aC would be read as one hex escape. The bytes are A, CR, LF,
  // B, CR, 1Ah, which puts the 1Ah at offset 5.
  LoadDatabaseFromBytes("A\r\nB\r\x1a" "C\n");
  EXPECT_EQ(ReadDatabaseLine(), "A");
  EXPECT_EQ(ReadDatabaseLine(), "B");
  EXPECT_TRUE(DatabaseAtEnd());
  EXPECT_EQ(ReadDatabaseLine(), "");
  EXPECT_EQ(Database.cursor, 5u) << "the cursor stays on the 1Ah";
}

// Every line a scan reads, and the last line as a lookup that found
// nothing reads it: lines end with LF, CR LF or a CR alone.
TEST_F(DatabaseFile, LinesEndWithLfCrLfOrALoneCr) {
  struct LineCase {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string x300(300, 'x');
  // CR LF is one line end but LF CR is two, so A LF CR B LF CR gives A, empty, B, empty. Each list
  // needs at least one line, since back() is taken below.
  for (const LineCase& c : std::vector<LineCase>{
           {"A\nB\r\nC\rD", {"A", "B", "C", "D"}},
           {"A\rB\r", {"A", "B"}},
           {"A\r\rB", {"A", "", "B"}},
           {"A\r\r\nB\r\n", {"A", "", "B"}},
           {"A\n\rB\n\r", {"A", "", "B", ""}},
           {"\r", {""}},
           {"\r\n", {""}},
           {"A\r\nB\r\x1a" "C\rD\n", {"A", "B"}},
           {"A\r" + x300 + "\rB", {"A", std::string(255, 'x'), "B"}},
           {"A\r" + x300 + "\r\n", {"A", std::string(255, 'x')}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    LoadDatabaseFromBytes(c.bytes);
    std::vector<std::string> read;
    while (!DatabaseAtEnd()) read.emplace_back(ReadDatabaseLine());
    EXPECT_EQ(read, c.lines);
    RewindDatabase();
    EXPECT_EQ(ReadLastDatabaseLine(), c.lines.back());
    EXPECT_TRUE(DatabaseAtEnd());
    // A second call must not give the last line again.
    EXPECT_EQ(ReadLastDatabaseLine(), "") << "at the end of the data";
  }
}

// Lines are found sixteen bytes at a time where the buffer holds that many:
// wherever the line ends stand, before and after those sixteen, and
// whether or not an index follows the text, the lines are those the
// byte-by-byte search gives.
TEST_F(DatabaseFile, LinesFoundAsTheByteByByteSearchFindsThem) {
  // The fixed seed gives the same 400 texts in every run, so a failure can be repeated.
  std::mt19937 random(30);
  // 1Ah has to stay last: every third round picks from all 6 pieces, the others from the first 5,
  // so that their texts are read to the end.
  const char pieces[] = {'\n', '\r', 'a', 'b', ' ', '\x1a'};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t size = random() % 300;
    for (std::size_t i = 0; i < size; ++i)
      text += random() % 6 != 0 ? static_cast<char>('A' + random() % 26) : pieces[random() % (round % 3 == 0 ? 6 : 5)];
    std::vector<std::string> want;
    // With no 1Ah, find gives npos and substr keeps the whole text.
    std::string_view rest = std::string_view(text).substr(0, text.find('\x1a'));
    while (!rest.empty()) {
      bool ended;
      want.emplace_back(TakeLine(&rest, &ended).substr(0, 255));
    }
    // In the second form index bytes follow the text, and the reader must stop before them.
    for (const std::string& file : {text, DatabaseWithIndex(text)}) {
      LoadDatabaseFromBytes(file);
      std::vector<std::string> read;
      while (!DatabaseAtEnd()) read.emplace_back(ReadDatabaseLine());
      ASSERT_EQ(read, want) << ::testing::PrintToString(text);
    }
  }
  LoadDatabaseFromBytes("");
}

TEST_F(DatabaseFile, LoadFailsForMissingFile) {
  EXPECT_FALSE(LoadDatabase("/nonexistent/veqdevs.txt"));
  EXPECT_TRUE(DatabaseAtEnd());
}

}  // namespace
}  // namespace veq

namespace veq {
namespace {

// A device not in the database must not inherit the line an earlier
// function's device left held: its subsystem is unknown, not a guess.
TEST_F(Lookup, DeviceNotFoundDropsTheHeldLine) {
  RecordingConsole console;
  StartConsole(&console);
  testing::UseTestMachine().Add(0, 0, 0);
  SelectFunction(0, 0, 0);
  LoadDatabaseFromBytes("V 1234 A\nD 0001 Dev\nO 5678 Maker\n# end\nV 2222 B\nD 0009 Other\n");
  HeldLine.clear();
  LookupVendorName(0x1234, true);
  LookupDeviceName(0x0001);
  // The device scan had to read this line to see that the device's entry was over.
  EXPECT_EQ(HeldLine, "O 5678 Maker");
  console.clear();
  LookupVendorName(0x1234, true);
  LookupDeviceName(0x0002);  // the scan stops at "V 2222 B"; data remains
  LookupSubsystemName(0x0003, 0x5678, false);
  // Had the O 5678 line stayed held, the second name would be Maker with the guess note. The first
  // Unknown is the device's.
  EXPECT_EQ(console.text(), "Unknown Unknown\r\n");
}

}  // namespace
}  // namespace veq
