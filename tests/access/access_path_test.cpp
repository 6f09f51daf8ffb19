// The one choice of the access path, from the facts and the request.
#include <gtest/gtest.h>

#include <string>

#include "access/access_path.h"
#include "support/case_name.h"

namespace veq {
namespace {

// One row of the table: the facts and the request given to ChooseAccessPath, and the path and
// refusal expected from it.
struct Case {
  const char* name;
  AccessFacts facts;
  AccessRequest request;
  AccessPath path;
  const char* refusal;  // what the refusal names, or null: not refused
  // GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
  // the raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// Each holds whether the ports are claimed for PCI and how many processors are online; 0 stands
// for an unknown count.
constexpr PortFacts kOneProcessor{true, 1}, kFour{true, 4}, kUnknownCount{true, 0}, kUnclaimed{false, 1};

// The request flags are, in order, the switch for the ports, installer mode and the consent to
// shared ports. Neighbouring rows mostly differ in one condition, so a failure points to the rule
// concerned.
const Case kCases[] = {
    {"WithoutTheSwitchTheService", {true, kOneProcessor, 0x01}, {false, false, false}, AccessPath::kService, nullptr},
    {"WithTheSwitchThePorts", {true, kOneProcessor, 0x01}, {true, false, false}, AccessPath::kPorts, nullptr},
    {"NoMechanism1TheServiceOutsideInstallerMode", {true, kOneProcessor, 0x02}, {true, false, false},
     AccessPath::kService, nullptr},
    {"NoMechanism1ThePortsInInstallerMode", {true, kOneProcessor, 0x02}, {true, true, false}, AccessPath::kPorts,
     nullptr},
    {"SeveralProcessorsRefused", {true, kFour, 0x01}, {true, false, false}, AccessPath::kService,
     "4 processors are online"},
    {"UnknownCountCountsAsSeveral", {true, kUnknownCount, 0x01}, {true, false, false}, AccessPath::kService,
     "2 processors are online"},
    {"SeveralProcessorsWithConsent", {true, kFour, 0x01}, {true, false, true}, AccessPath::kPorts, nullptr},
    {"UnclaimedPortsRefusedWhateverTheConsent", {true, kUnclaimed, 0x01}, {true, true, true}, AccessPath::kService,
     "has not claimed the configuration ports"},
    // No kernel shares them (a snapshot's emulated ports).
    {"PortsNobodyElseUses", {false, kUnclaimed, 0x01}, {true, false, false}, AccessPath::kPorts, nullptr},
};

class AccessPathChoice : public ::testing::TestWithParam<Case> {};

TEST_P(AccessPathChoice, FollowsTheRules) {
  const Case& c = GetParam();
  const AccessChoice choice = ChooseAccessPath(c.facts, c.request);
  // Checked for refused requests too: a refusal must also fall back to the service.
  EXPECT_EQ(choice.path, c.path);
  if (c.refusal == nullptr) {
    EXPECT_TRUE(choice.refused.empty()) << choice.refused;
  } else {
    EXPECT_NE(choice.refused.find(c.refusal), std::string::npos) << choice.refused;
    // The hint about consent is expected only where consent could help. Unclaimed ports stay
    // refused even with it, so that row looks for the reason alone.
    if (c.facts.ports.claimed_for_pci) {
      EXPECT_NE(choice.refused.find(std::string(kSharedPortsConsent) + "=1 allows -H anyway"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AccessPathChoice, ::testing::ValuesIn(kCases), testing::CaseName());

}  // namespace
}  // namespace veq
