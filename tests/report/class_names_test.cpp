/*
 * Puts a class code into a one-function test machine, has the report write its class line and
 * compares the whole text. ClassLine carries the path for all the tests here: it sets the
 * registers, captures the output and returns it. The table and colour tests pick codes by hand and
 * run in fixtures that put the changed globals back; the last test takes its codes from the
 * report's own tables instead.
 */
#include <gtest/gtest.h>

#include <string>

#include "access/config_access.h"
#include "common/hex.h"
#include "report/class_names.h"
#include "support/case_name.h"
#include "support/recording_console.h"
#include "support/test_backend.h"
#include "support/run_state.h"

namespace veq {
namespace {

using testing::RecordingConsole;

// The bytes go in before the function is selected and the line written: WriteClassLine takes no
// class code, so the selected function is what tells it. In configuration space 0Bh is the base
// class, 0Ah the sub-class and 09h the programming interface.
std::string ClassLine(std::uint8_t base, std::uint8_t sub, std::uint8_t interface, bool colours = false) {
  auto& f = testing::UseTestMachine().Add(0, 0, 0);
  f[0x0B] = base, f[0x0A] = sub, f[0x09] = interface;
  SelectFunction(0, 0, 0);
  // With this many rows the pager has no cause to stop, so no <PAUSE> gets into the compared text.
  RecordingConsole console(10000, colours);
  StartConsole(&console);
  WriteClassLine();
  return console.text();
}

// One class code and the line expected for it, without the closing CR LF, which the test adds.
struct Case {
  const char* name;
  std::uint8_t base, sub, interface;
  const char* line;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ClassLineTable : public testing::RunStateTestWithParam<Case> {};

TEST_P(ClassLineTable, NamesBaseAndSubClass) {
  const auto& c = GetParam();
  EXPECT_EQ(ClassLine(c.base, c.sub, c.interface), std::string(c.line) + "\r\n");
}

// Base class names end at 11h, so 12h gives a line with no type part, while FFh has wording of its
// own. For 0C/03/20h no record has interface 20h, and the four names of that sub-class follow one
// another with no separator.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassLineTable,
    ::testing::Values(
        Case{"UnlistedInterfaceOfOneRecord", 0x01, 0x01, 0x8A, " PCI Class Storage, type IDE"},
        Case{"InterfaceChoosesTheRecord", 0x06, 0x04, 0x01, " PCI Class Bridge, type PCI to PCI (Subtractive Decode)"},
        Case{"FirstOfTwoInterfaces", 0x03, 0x00, 0x00, " PCI Class Display, type VGA"},
        Case{"AllZero", 0x00, 0x00, 0x00, " PCI Class Unknown, type Undefined"},
        Case{"UnlistedSubClass", 0x0F, 0x00, 0x00, " PCI Class Satellite Communication, type Unknown!"},
        Case{"ClassFFh", 0xFF, 0x12, 0x34, " PCI Class FFh (does not meet any PCI-SIG defined class)"},
        Case{"BaseClassPastTheTable", 0x12, 0x00, 0x00, " PCI Class 12h Unknown!"},
        Case{"SecondInterfaceOfASubClass", 0x08, 0x03, 0x01, " PCI Class System, type ISA RTC"},
        Case{"HotPlugController", 0x08, 0x04, 0x00, " PCI Class System, type Hot-Plug"},
        Case{"SemiTransparentBridge", 0x06, 0x09, 0x00, " PCI Class Bridge, type PCI to PCI"},
        Case{"LastBaseClass", 0x11, 0x10, 0x00,
             " PCI Class Data Aquisition & Signal Processing, type Comm Sync, Time+Frequency Measurement"},
        // An unlisted interface of a sub-class with several records:
        // every record's name, in table order.
        Case{"UnlistedInterfaceOfSeveralRecords", 0x0C, 0x03, 0x20,
             " PCI Class Serial, type USB (UHCI)USB (OHCI)USBUSB Device"}),
    testing::CaseName());

class ClassLineColours : public testing::RunStateTest {};

// The console starts at attribute 7 and marks only changes, so the opening text has no mark. In
// the FFh line {10} stands before the bracket and {7} before CR LF: the colour must be back to 7
// before the line ends.
TEST_F(ClassLineColours, Colours) {
  EXPECT_EQ(ClassLine(0xFF, 0, 0, true), " PCI Class FFh {10}(does not meet any PCI-SIG defined class){7}\r\n");
  EXPECT_EQ(ClassLine(0x12, 0, 0, true), " PCI Class {14}12h Unknown!{7}\r\n");
  EXPECT_EQ(ClassLine(0x0F, 0, 0, true), " PCI Class {14}Satellite Communication{7}, type {12}Unknown!{7}\r\n");
}

// Every record of the table is reached by its own class code and by no
// other record's: its line names its base class and it alone (a record
// listed twice, or under a base class the first table does not name, or
// left without a name, shows here).
TEST(ClassTables, EachRecordNamesItsOwnClassCodeAlone) {
  for (const auto& record : SubClassNames) {
    const std::string code = HexByte(record.base_class) + HexByte(record.sub_class) + HexByte(record.interface) + "h";
    // These checks stop the test at once, because the comparison below builds strings from both
    // names and indexes BaseClassNames; a null name or a base class past the table must not get
    // that far.
    ASSERT_NE(record.name, nullptr) << code;
    ASSERT_LT(record.base_class, BaseClassNames.size()) << code;
    ASSERT_NE(BaseClassNames[record.base_class], nullptr) << code;
    EXPECT_EQ(ClassLine(record.base_class, record.sub_class, record.interface),
              std::string(" PCI Class ") + BaseClassNames[record.base_class] + ", type " + record.name + "\r\n")
        << code;
  }
}

}  // namespace
}  // namespace veq
