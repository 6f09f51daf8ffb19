// The evaluation in its own process: the same routing as in this one, the
// configuration reads answered here through the caller's reader, a child
// that tries what the evaluation never does killed by its filter, and every
// other way a child can go wrong reported as tables not evaluated.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "access/acpi/isolation.h"
#include "acpi/guest_tables.h"

namespace veq {
namespace {

const std::string kFixtures = VEQ_ACPI_FIXTURES;

// The child's exit as the evaluating process's own, past the sanitizers'
// exit work.
[[noreturn]] void Exit(int status) {
  // The loop makes the noreturn promise true for the compiler, which cannot know that this call
  // does not come back.
  for (;;) syscall(SYS_exit_group, status);
}

// The hook is the process's: each test that sets one clears it.
struct HookGuard {
  explicit HookGuard(acpi_isolation::ChildHook hook) { acpi_isolation::SetChildHookForTesting(std::move(hook)); }
  ~HookGuard() { acpi_isolation::SetChildHookForTesting({}); }
};

TEST(AcpiIsolation, SameRoutingAsInProcessWithTheReadsAnsweredHere) {
  std::string folder = kFixtures + "/guests/q35-ovmf";
  testing::ConfigDump dump = testing::LoadConfigDump(folder + "/lspci.txt");
  ConfigByteReader dump_reader = testing::DumpReader(dump);
  AcpiTables tables = testing::LoadAcpiTables(folder);
  pid_t here = getpid();
  unsigned reads = 0, elsewhere = 0;
  ConfigByteReader counting = [&](unsigned device, unsigned function, unsigned bus, unsigned reg) {
    ++reads;
    elsewhere += getpid() != here;
    return dump_reader(device, function, bus, reg);
  };
  AcpiRouting isolated = EvaluateAcpiRoutingIsolated(tables, counting);
  unsigned isolated_reads = reads;
  reads = 0;
  AcpiRouting in_process = EvaluateAcpiRouting(tables, counting);
  ASSERT_TRUE(isolated.evaluated) << isolated.failure;
  EXPECT_GT(isolated_reads, 0u);
  // The child has its own copy of the counters, so a read made there would not be counted here and
  // this number would fall short of the in-process one.
  EXPECT_EQ(isolated_reads, reads);
  EXPECT_EQ(elsewhere, 0u) << "every read through the reader in this process";
  EXPECT_FALSE(isolated.pic.tables.empty());
  // ACPICA's messages name the tables' addresses, which differ.
  EXPECT_EQ(isolated.messages.size(), in_process.messages.size());
  // Processor time and messages differ from run to run; they are cleared so that the comparison
  // covers the rest of the routing.
  isolated.processor_ms = in_process.processor_ms = 0;
  isolated.messages = in_process.messages = {};
  EXPECT_TRUE(isolated == in_process);
}

// The child's own bound ends runaway AML before the parent's does: the
// sandbox's answer comes back.
TEST(AcpiIsolation, TheSandboxBoundEndsRunawayAmlFirst) {
  AcpiLimits limits;
  limits.processor_ms = 200;
  AcpiRouting routing = EvaluateAcpiRoutingIsolated(testing::LoadAcpiTables(kFixtures + "/crafted/recursion"), {},
                                                    limits);
  EXPECT_FALSE(routing.evaluated);
  // This is the sandbox's own text. The parent's bound would have said that the evaluating process
  // ran past it and was ended.
  EXPECT_EQ(routing.failure, "the AML ran past 200 ms of processor time");
}

struct ChildCase {
  const char* name;
  // Runs in the child with two descriptors: the child writes its requests and its result to the
  // first and reads the answers to its requests from the second.
  acpi_isolation::ChildHook hook;
  const char* failure;
};

// A child that does what the evaluation never does, or goes wrong another
// way, after its filter is in place.
TEST(AcpiIsolation, ChildrenGoneWrongAreReported) {
  const std::string filter_kill =
      "the evaluating process was ended by its system call filter (a call the evaluation never makes)";
  AcpiLimits limits;
  // The parent's own bounds follow from this limit: with 1 they are 501 ms of processor time and
  // 2004 ms in all, short enough to wait for. Another limit changes the texts of the last two
  // cases.
  limits.processor_ms = 1;
  const ChildCase cases[] = {
      {"opens-a-file", [](int, int) { open("/etc/hostname", O_RDONLY); }, filter_kill.c_str()},
      {"opens-a-file-for-writing", [](int, int) { open("/dev/null", O_WRONLY); }, filter_kill.c_str()},
      {"asks-for-ports", [](int, int) { ioperm(0x80, 1, 1); }, filter_kill.c_str()},
      {"raises-its-io-privilege", [](int, int) { iopl(3); }, filter_kill.c_str()},
      {"runs-a-program",
       [](int, int) {
         char* argv[] = {const_cast<char*>("true"), nullptr};
         execv("/bin/true", argv);
       },
       filter_kill.c_str()},
      {"opens-a-socket", [](int, int) { socket(AF_INET, SOCK_STREAM, 0); }, filter_kill.c_str()},
      {"traces", [](int, int) { ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }, filter_kill.c_str()},
      {"writes-to-standard-error", [](int, int) { (void)!write(2, "x", 1); }, filter_kill.c_str()},
      {"reads-standard-input",
       [](int, int) {
         char c;
         (void)!read(0, &c, 1);
       },
       filter_kill.c_str()},
      {"maps-executable-memory",
       [](int, int) { mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); },
       filter_kill.c_str()},
      {"maps-a-file", [](int, int) { mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, 0, 0); }, filter_kill.c_str()},
      {"forks", [](int, int) { fork(); }, filter_kill.c_str()},
      {"faults", [](int, int) { __builtin_trap(); }, "the evaluating process ended on SIGILL"},
      {"exits-without-an-answer", [](int, int) { Exit(3); },
       "the evaluating process ended without an answer (exit status 3)"},
      {"answers-garbage",
       [](int request, int) {
         (void)!write(request, "garbage", 7);
         Exit(0);
       },
       "the evaluating process gave a malformed answer"},
      {"answers-an-undecodable-result",
       [](int request, int) {
         (void)!write(request, "R\x03\x00\x00\x00xyz", 8);
         // The bytes before are a result mark, a length of 3 and three bytes, so the framing holds
         // and decoding is what fails. The size 8 is given outright because the zeros would end a
         // C string early.
         Exit(0);
       },
       "the evaluating process gave a malformed answer"},
      {"asks-for-a-register-that-is-none",
       [](int request, int) {
         (void)!write(request, "C\x00\x20\x00\x00\x00", 6);
         // The request differs only in its 20h from that of the next case, which gets past this
         // check and fails at the answering instead.
         Exit(0);
       },
       "the evaluating process asked for a configuration register that is none"},
      {"asks-without-reading-the-answers",
       [](int request, int) {
         // The answers are never read, so once the channel is full the parent has to give up
         // instead of waiting for room.
         for (;;) (void)!write(request, "C\x00\x00\x00\x00\x00", 6);
       },
       "the evaluating process could not be answered"},
      {"runs-on",
       [](int, int) {
         // The asm keeps the compiler from dropping a loop without effects. The loop uses
         // processor time, so it meets that bound before the one on elapsed time.
         for (;;) asm volatile("");
       },
       "the evaluating process ran past 501 ms of processor time and was ended"},
      {"waits-for-nothing",
       [](int, int answer) {
         // Nothing was asked, so no answer comes. The blocked read uses hardly any processor time,
         // which leaves the elapsed time as the bound that ends it.
         char c;
         (void)!read(answer, &c, 1);
       },
       "the evaluating process took more than 2004 ms and was ended"},
  };
  AcpiTables tables = testing::LoadAcpiTables(kFixtures + "/crafted/hostile");
  for (const ChildCase& c : cases) {
    // Made anew in each round and cleared at its end, so no case runs with the hook of another and
    // the last evaluation has none.
    HookGuard hook(c.hook);
    AcpiRouting routing = EvaluateAcpiRoutingIsolated(tables, {}, limits);
    EXPECT_FALSE(routing.evaluated) << c.name;
    EXPECT_EQ(routing.failure, c.failure) << c.name;
    EXPECT_TRUE(routing.pic.tables.empty() && routing.apic.tables.empty()) << c.name;
  }
  // And without a hook the same tables are evaluated.
  AcpiRouting routing = EvaluateAcpiRoutingIsolated(tables, {});
  EXPECT_TRUE(routing.evaluated) << routing.failure;
}

// Fills the fields with values that differ from their defaults and mostly from each other, so that
// fields swapped or left out on the wire make the results unequal. Strings are both empty and
// filled, optionals both absent and present, and 12.25 is exact in binary, so it can be compared
// for equality.
AcpiRouting RichRouting() {
  AcpiRouting r;
  r.evaluated = true;
  r.ssdt_count = 3;
  r.counts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  r.processor_ms = 12.25;
  r.messages = {"ACPI Error: one", ""};
  r.pic.pic_defined = true;
  r.pic.tables = {{"\\_SB.PCI0", 0, true, {}, {}, {}, "", {{2, 0xFFFF, 0, "", 11}, {2, 0xFFFF, 2, "\\_SB.LNKB", 0}}},
                  {"\\_SB.PCI0.RP01", std::nullopt, false, 0, 28, 0, "link X not found", {{0, 0xFFFF, 3, "X", 1}}}};
  r.pic.links = {{"\\_SB.LNKB", 0x09, {3, 4, 5}, std::nullopt, "_CRS: AE_NOT_FOUND"}};
  r.apic = r.pic;
  r.apic.pic_failure = "AE_AML_OPERAND_TYPE";
  r.apic.links = {{"\\_SB.LNKB", std::nullopt, {16, 17, 23}, 17, ""}};
  return r;
}

// The wire format: a result comes back as it was; anything else, however
// near, is refused.
TEST(AcpiIsolation, WireFormat) {
  AcpiRouting rich = RichRouting();
  std::string bytes = acpi_isolation::Encode(rich);
  AcpiRouting back;
  ASSERT_TRUE(acpi_isolation::Decode(bytes, back));
  EXPECT_TRUE(back == rich);
  AcpiRouting failed;
  failed.failure = "the tables could not be loaded (AE_NO_ACPI_TABLES)";
  ASSERT_TRUE(acpi_isolation::Decode(acpi_isolation::Encode(failed), back));
  EXPECT_TRUE(back == failed);

  // Each proper prefix, the empty one included, has to be refused: a child that ends while writing
  // must not pass for one that answered.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    EXPECT_FALSE(acpi_isolation::Decode(bytes.substr(0, size), back)) << "cut at " << size;
  }
  EXPECT_FALSE(acpi_isolation::Decode(bytes + '\0', back)) << "a byte more";
  std::string other = bytes;
  other[5] ^= 1;
  EXPECT_FALSE(acpi_isolation::Decode(other, back)) << "another tag";

  // Values the program's own evaluation never gives.
  AcpiRouting bad_pin = rich;
  // Bus 256 and device 32 below lie one past the last valid number. Encode has to carry such
  // values whole, since 256 cut to a byte would come back as 0 and be accepted.
  bad_pin.pic.tables[0].entries[0].pin = 256;
  AcpiRouting bad_bus = rich;
  bad_bus.apic.tables[0].bus = 256;
  AcpiRouting bad_device = rich;
  bad_device.pic.tables[1].bridge_device = 32;
  AcpiRouting failed_with_routing = rich;
  // This result and the next break the rule that an answer has either a routing or a reason for
  // having none: one has both, the other neither.
  failed_with_routing.evaluated = false;
  failed_with_routing.failure = "why";
  AcpiRouting failed_without_reason = failed;
  failed_without_reason.failure.clear();
  for (const AcpiRouting* r : {&bad_pin, &bad_bus, &bad_device, &failed_with_routing, &failed_without_reason}) {
    EXPECT_FALSE(acpi_isolation::Decode(acpi_isolation::Encode(*r), back));
  }
}

}  // namespace
}  // namespace veq
