#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "access/config_access.h"
#include "report/class_names.h"
#include "support/case_name.h"
#include "support/recording_console.h"
#include "support/test_backend.h"

namespace veq {
namespace {

using testing::RecordingConsole;

std::string ClassLine(std::uint8_t base, std::uint8_t sub, std::uint8_t interface, bool colours = false) {
  auto& f = testing::UseTestMachine().Add(0, 0, 0);
  f[0x0B] = base, f[0x0A] = sub, f[0x09] = interface;
  SelectFunction(0, 0, 0);
  RecordingConsole console(10000, colours);
  StartConsole(&console);
  WriteClassLine();
  return console.text();
}

struct Case {
  const char* name;
  std::uint8_t base, sub, interface;
  const char* line;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ClassLineTable : public ::testing::TestWithParam<Case> {};

TEST_P(ClassLineTable, NamesBaseAndSubClass) {
  const auto& c = GetParam();
  EXPECT_EQ(ClassLine(c.base, c.sub, c.interface), std::string(c.line) + "\r\n");
}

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

TEST(ClassLine, Colours) {
  EXPECT_EQ(ClassLine(0xFF, 0, 0, true), " PCI Class FFh {10}(does not meet any PCI-SIG defined class){7}\r\n");
  EXPECT_EQ(ClassLine(0x12, 0, 0, true), " PCI Class {14}12h Unknown!{7}\r\n");
  EXPECT_EQ(ClassLine(0x0F, 0, 0, true), " PCI Class {14}Satellite Communication{7}, type {12}Unknown!{7}\r\n");
}

TEST(ClassTables, HoldTheirEntriesInKeyOrder) {
  EXPECT_EQ(BaseClassNames.size(), 18u);
  EXPECT_STREQ(BaseClassNames[0x11], "Data Aquisition & Signal Processing");
  ASSERT_EQ(SubClassNames.size(), 120u);
  for (std::size_t i = 1; i < SubClassNames.size(); ++i) {
    const auto& a = SubClassNames[i - 1];
    const auto& b = SubClassNames[i];
    EXPECT_LT(std::make_tuple(a.base_class, a.sub_class, a.interface), std::make_tuple(b.base_class, b.sub_class, b.interface))
        << i;
  }
  EXPECT_STREQ(SubClassNames.front().name, "Undefined");
  EXPECT_STREQ(SubClassNames.back().name, "Other");
  EXPECT_EQ(SubClassNames.back().base_class, 0x11);
}

}  // namespace
}  // namespace veq
