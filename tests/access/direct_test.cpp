// Configuration Mechanism 1 beside another user of the ports: a port back
// end whose address port is moved by "the kernel" at chosen moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "access/config_access.h"
#include "access/config_write.h"
#include "access/direct.h"

namespace veq {
namespace {

struct Ports {
  std::uint32_t address = 0;
  std::vector<bool> disturb;  // per data-port read: the kernel selects its own register right after
  unsigned data_reads = 0;
  std::vector<std::pair<std::uint16_t, std::uint32_t>> port_writes;
  std::vector<std::uint32_t> service_writes;
};
Ports ports;

constexpr std::uint32_t kKernelAddress = 0x80000000u | 0x0A << 11 | 0x40;

std::uint32_t PortRead(BackEndState&, std::uint16_t port) {
  if (port == kConfigAddressPort) return ports.address;
  // The data of the selected register: its address, so a read of the wrong
  // register shows.
  std::uint32_t value = ports.address;
  if (ports.data_reads < ports.disturb.size() && ports.disturb[ports.data_reads]) ports.address = kKernelAddress;
  ++ports.data_reads;
  return value;
}
void PortWrite(BackEndState&, std::uint16_t port, std::uint32_t value) {
  ports.port_writes.emplace_back(port, value);
  if (port == kConfigAddressPort) ports.address = value;
}
const char* Name(BackEndState&) { return "ports"; }
bool Query(BackEndState&, PciBiosFacts*) { return true; }
unsigned Read(BackEndState&, unsigned, unsigned, unsigned, unsigned, unsigned length, std::uint8_t*) { return length; }
bool Write(BackEndState&, unsigned, unsigned, unsigned, unsigned, std::uint32_t value) {
  ports.service_writes.push_back(value);
  return true;
}
bool NoImage(BackEndState&, std::uint8_t*) { return false; }
bool Open(BackEndState&, std::string*) { return true; }

const BackEnd kAlone = {.service_name = Name, .query_pci_bios = Query, .read_config = Read,
                        .write_config_dword = Write, .load_bios_image = NoImage, .open_ports = Open,
                        .port_read_dword = PortRead, .port_write_dword = PortWrite};
const BackEnd kBesideAKernel = {.service_name = Name, .query_pci_bios = Query, .read_config = Read,
                                .write_config_dword = Write, .load_bios_image = NoImage, .open_ports = Open,
                                .port_read_dword = PortRead, .port_write_dword = PortWrite, .ports_shared = true};

class PortsBesideAKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    ports = Ports{};
    PortReadsRepeated = PortReadsLongestRun = 0;
    ASSERT_TRUE(SetBackEnd(&kBesideAKernel));
  }
};

TEST_F(PortsBesideAKernel, UndisturbedReadTakesOneRoundAndLeavesTheAddressAsItIs) {
  // Register 3Dh: the dword at 3Ch.
  std::uint32_t value = 0;
  EXPECT_TRUE(DirectReadConfigDword(2, 3, 1, 0x3D, &value));
  EXPECT_EQ(value, 0x8001133Cu);
  EXPECT_EQ(ports.data_reads, 1u);
  EXPECT_EQ(PortReadsRepeated, 0u);
  EXPECT_EQ(ports.address, 0x8001133Cu) << "the address port is not cleared behind the kernel's back";
}

// The kernel selects its own register between the address write and the
// data read: the read-back of the address port shows it, and the read is
// made again until it is undisturbed.
TEST_F(PortsBesideAKernel, DisturbedReadIsRepeated) {
  // The data is taken before the kernel moves the address; the check after
  // it must still catch the move.
  ports.disturb = {true, true, false};
  std::uint32_t value = 0;
  EXPECT_TRUE(DirectReadConfigDword(2, 3, 1, 0x10, &value));
  EXPECT_EQ(value, 0x80011310u);
  EXPECT_EQ(ports.data_reads, 3u);
  EXPECT_EQ(PortReadsRepeated, 2u);
  EXPECT_EQ(PortReadsLongestRun, 2u);
}

TEST_F(PortsBesideAKernel, ReadDisturbedEveryTimeIsAbandonedAfterTheBound) {
  ports.disturb.assign(kPortReadAttempts + 1, true);
  std::uint32_t value = 0;
  EXPECT_FALSE(DirectReadConfigDword(2, 3, 1, 0x10, &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(ports.data_reads, kPortReadAttempts);
  // The next read starts afresh.
  ports.disturb.assign(kPortReadAttempts + 1, false);
  ports.data_reads = 0;
  EXPECT_TRUE(DirectReadConfigDword(2, 3, 1, 0x11, &value));
  EXPECT_EQ(value, 0x80011310u);
}

// Beside a kernel a write never goes through the ports: between the address
// and the data write the kernel could select another register, which would
// then take the value. It goes through the kernel's own write.
TEST_F(PortsBesideAKernel, WritesBesideAKernelGoThroughTheServiceAlone) {
  EXPECT_TRUE(DirectWriteConfigDword(3, 0, 0, 0x30, 0xFFFFFFFEu));
  EXPECT_TRUE(ports.port_writes.empty());
  EXPECT_EQ(ports.service_writes, std::vector<std::uint32_t>{0xFFFFFFFEu});
}

TEST_F(PortsBesideAKernel, WritesWithoutAnotherUserGoThroughThePorts) {
  ASSERT_TRUE(SetBackEnd(&kAlone));
  EXPECT_TRUE(DirectWriteConfigDword(3, 0, 0, 0x30, 0x12345678u));
  EXPECT_TRUE(ports.service_writes.empty());
  ASSERT_EQ(ports.port_writes.size(), 2u);
  EXPECT_EQ(ports.port_writes[0], std::make_pair(kConfigAddressPort, 0x80001830u));
  EXPECT_EQ(ports.port_writes[1], std::make_pair(kConfigDataPort, 0x12345678u));
}

// The table is checked when it is set: a required member missing is
// refused; optional members left out get their defaults.
TEST(BackEndTable, RequiredMembersAreCheckedOptionalOnesDefaulted) {
  BackEnd lacking = kAlone;
  lacking.read_config = nullptr;
  ASSERT_TRUE(SetBackEnd(&kAlone));
  EXPECT_FALSE(SetBackEnd(&lacking));
  EXPECT_EQ(ActiveBackEnd().read_config, kAlone.read_config) << "a refused table changes nothing";
  const BackEnd minimal = {.service_name = Name, .query_pci_bios = Query, .read_config = Read,
                           .write_config_dword = Write, .load_bios_image = NoImage};
  ASSERT_TRUE(SetBackEnd(&minimal));
  const BackEnd& b = ActiveBackEnd();
  std::string why;
  EXPECT_FALSE(b.open_ports(ActiveState(), &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(b.readable_length(ActiveState(), 0, 0, 0, AccessPath::kService, 0), kConfigSpaceSize);
  EXPECT_EQ(b.read_limit_notice(ActiveState(), AccessPath::kPorts), nullptr);
  std::uint32_t bytes = 0;
  EXPECT_FALSE(b.known_rom_size(ActiveState(), 0, 0, 0, &bytes));
  EXPECT_EQ(b.other_domain_functions(ActiveState()), 0u);
  // The program calls these without a check: each is set, to a default
  // that does nothing.
  EXPECT_NE(b.open, nullptr);
  EXPECT_NE(b.close, nullptr);
  ASSERT_NE(b.release_function, nullptr);
  EXPECT_EQ(b.hold_function(ActiveState(), 0, 0, 0, 0), HoldOutcome::kTaken) << "a platform without locks takes a function at once";
  EXPECT_TRUE(b.config_writable(ActiveState(), 0, 0, 0));
  EXPECT_FALSE(b.sizing_writes_are_real) << "no records where nothing says the writes reach a device";
  // The writes are out of the table every caller sees: only the sizing
  // primitive reaches them.
  EXPECT_EQ(b.write_config_dword, nullptr);
  EXPECT_EQ(b.port_write_dword, nullptr);
  // No first MiB to run a PCI BIOS on, and nothing written.
  std::vector<std::uint8_t> memory(kRealModeMemorySize, 0x5A);
  EXPECT_FALSE(b.load_real_mode_memory(ActiveState(), memory.data()));
  EXPECT_EQ(std::count(memory.begin(), memory.end(), 0x5A), static_cast<std::ptrdiff_t>(memory.size()));
}

}  // namespace
}  // namespace veq
