// Configuration Mechanism 1 beside another user of the ports: a port back
// end whose address port is moved by "the kernel" at chosen moments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "access/config_access.h"
#include "access/config_write.h"
#include "access/direct.h"
#include "support/run_state.h"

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
FirstMibRead NoMemory(BackEndState&, std::uint8_t*) { return {}; }
bool Open(BackEndState&, std::string*) { return true; }

const BackEnd kAlone = {.service_name = Name, .query_pci_bios = Query, .read_config = Read,
                        .write_config_dword = Write, .load_first_mib = NoMemory, .open_ports = Open,
                        .port_read_dword = PortRead, .port_write_dword = PortWrite};
const BackEnd kBesideAKernel = {.service_name = Name, .query_pci_bios = Query, .read_config = Read,
                                .write_config_dword = Write, .load_first_mib = NoMemory, .open_ports = Open,
                                .port_read_dword = PortRead, .port_write_dword = PortWrite, .ports_shared = true};

class PortsBesideAKernel : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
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

}  // namespace
}  // namespace veq
