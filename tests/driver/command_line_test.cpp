#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/config_access.h"
#include "driver/command_line.h"
#include "driver/options.h"

namespace veq {
namespace {

struct Case {
  std::vector<std::string> args;
  bool ok;          // no help requested
  std::string flags;  // after the overrides: letters of the flags that are on
};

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

class SwitchGrammar : public ::testing::TestWithParam<Case> {};

TEST_P(SwitchGrammar, SetsTheFlags) {
  ResetOptions();
  AllowModeSwitch = true;
  bool ok = ReadCommandLine(GetParam().args);
  EXPECT_EQ(ok, GetParam().ok);
  EXPECT_EQ(ShowHelp, !GetParam().ok);
  if (ok) ApplyOptionOverrides();
  EXPECT_EQ(Flags(), GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchGrammar,
    ::testing::Values(
        Case{{}, true, ""},
        Case{{"-h"}, true, "H"}, Case{{"/H"}, true, "H"}, Case{{"+H"}, true, "H"},
        Case{{"-HD"}, false, ""}, Case{{"-"}, false, ""}, Case{{"H"}, false, ""}, Case{{""}, false, ""},
        Case{{"-?"}, false, ""}, Case{{"-x"}, false, ""},
        // Help stops the reading: what came before stands, what follows is not looked at.
        Case{{"-X", "-5"}, false, ""}, Case{{"-5", "-X"}, false, "5"}, Case{{"-d", "-?", "-s"}, false, "D"},
        Case{{"-I", "-S", "-P", "-D"}, true, "TI"},
        Case{{"-S", "-P", "-T", "-D"}, true, "ST"},
        Case{{"-s"}, true, "ST"},
        Case{{"-d", "-d", "-b", "/p", "+t"}, true, "DTPB"},
        Case{{"-I", "-H", "-B"}, true, "HTI"},
        Case{{"-F"}, false, ""}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(SwitchGrammar, FileSwitchTakesTheNextArgumentAsItStands) {
  ResetOptions();
  EXPECT_TRUE(ReadCommandLine({"-f", "Dumps/Machine.TXT", "-b"}));
  EXPECT_EQ(SnapshotPath, "Dumps/Machine.TXT");
  EXPECT_TRUE(ShowBusInfo);
}

}  // namespace
}  // namespace veq
