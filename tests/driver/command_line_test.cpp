/*
 * Runs argument lists through ReadCommandLine and checks the global options they leave. The order
 * matters: defaults are reset first, the arguments read next, and the overrides between options
 * applied last, only when no help was asked for.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/config_access.h"
#include "driver/command_line.h"
#include "common/options.h"
#include "support/case_name.h"
#include "support/run_state.h"

namespace veq {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> args;
  bool ok;          // no help requested
  std::string flags;  // after the overrides: letters of the flags that are on
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Letters come in this fixed order, not that of the arguments: -d -d -b /p +t gives DTPB. H, T and
// 5 mark options that are on until a switch or an override turns them off.
std::string Flags() {
  std::string f;
  if (!UseBios) f += 'H';
  if (ShowHexDump) f += 'D';
  if (SummaryOnly) f += 'S';
  if (!TestRoutingTable) f += 'T';
  if (ShowSlotRouting) f += 'P';
  if (ShowBusInfo) f += 'B';
  if (InstallerMode) f += 'I';
  if (!AllowModeSwitch) f += '5';
  return f;
}

class SwitchGrammar : public testing::RunStateTestWithParam<Case> {};

TEST_P(SwitchGrammar, SetsTheFlags) {
  ResetOptions();
  // Set here so that a 5 in the result can come only from the switch.
  AllowModeSwitch = true;
  bool ok = ReadCommandLine(GetParam().args);
  EXPECT_EQ(ok, GetParam().ok);
  EXPECT_EQ(ShowHelp, !GetParam().ok);
  // After help the flags are compared as read: -d -? -s gives D alone.
  if (ok) ApplyOptionOverrides();
  EXPECT_EQ(Flags(), GetParam().flags);
}

// Overrides can add letters as well as drop them: -s alone gives ST, because a summary also turns
// the table test off.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchGrammar,
    ::testing::Values(
        Case{"NoSwitches", {}, true, ""},
        Case{"LowerCaseLetter", {"-h"}, true, "H"},
        Case{"SlashPrefix", {"/H"}, true, "H"},
        Case{"PlusPrefix", {"+H"}, true, "H"},
        Case{"TwoLettersAfterOnePrefix", {"-HD"}, false, ""},
        Case{"PrefixAlone", {"-"}, false, ""},
        Case{"LetterWithoutPrefix", {"H"}, false, ""},
        Case{"EmptyArgument", {""}, false, ""},
        Case{"QuestionMark", {"-?"}, false, ""},
        Case{"UnknownLetter", {"-x"}, false, ""},
        // Help stops the reading: what came before stands, what follows is not looked at.
        Case{"SwitchAfterHelpNotRead", {"-X", "-5"}, false, ""},
        Case{"SwitchBeforeHelpStands", {"-5", "-X"}, false, "5"},
        Case{"HelpBetweenSwitches", {"-d", "-?", "-s"}, false, "D"},
        Case{"InstallerModeDropsSummarySlotsDumpAndTableTest", {"-I", "-S", "-P", "-D"}, true, "TI"},
        Case{"SummaryDropsSlotsAndDump", {"-S", "-P", "-T", "-D"}, true, "ST"},
        Case{"SummaryDropsTheTableTest", {"-s"}, true, "ST"},
        Case{"RepeatedSwitchesAndEveryPrefix", {"-d", "-d", "-b", "/p", "+t"}, true, "DTPB"},
        Case{"InstallerModeKeepsHardwareDropsBusInfo", {"-I", "-H", "-B"}, true, "HTI"},
        Case{"FileSwitchWithoutAName", {"-F"}, false, ""}),
    testing::CaseName());

// Switch letters match in either case, but the path must keep its own, and the argument after it
// is read as a switch again.
TEST_F(SwitchGrammar, FileSwitchTakesTheNextArgumentAsItStands) {
  ResetOptions();
  EXPECT_TRUE(ReadCommandLine({"-f", "Dumps/Machine.TXT", "-b"}));
  EXPECT_EQ(SnapshotPath, "Dumps/Machine.TXT");
  EXPECT_TRUE(ShowBusInfo);
}

}  // namespace
}  // namespace veq
