// The configuration cache and its one rule of when bytes are read again from
// the device, on the test back end, which records every read asked of it.
#include <gtest/gtest.h>

#include <tuple>

#include "access/config_access.h"
#include "access/config_write.h"
#include "access/direct.h"
#include "support/test_backend.h"
#include "support/run_state.h"

namespace veq {
namespace {

using Read = std::tuple<unsigned, unsigned, unsigned, unsigned, unsigned>;  // device, function, bus, offset, length

class ConfigCache : public testing::RunStateTest {
 protected:
  void SetUp() override {
    RunStateTest::SetUp();
    machine_ = &testing::UseTestMachine();
    auto& f = machine_->Add(0, 3, 0);
    for (unsigned i = 0; i < 256; ++i) f[i] = static_cast<std::uint8_t>(i);
    SelectFunction(3, 0, 0);
    machine_->reads.clear();
  }
  void TearDown() override {
    RunStateTest::TearDown();
  }
  testing::TestMachine& m() { return *machine_; }
  testing::TestMachine* machine_ = nullptr;
};

// The first read of the header reads all of it in one request; bytes past
// it are read a dword at a time; nothing held is asked for again.
TEST_F(ConfigCache, HeaderInOneReadDwordsPastItEachByteOnce) {
  EXPECT_EQ(ReadConfigDword(0), 0x03020100u);
  EXPECT_EQ(ReadConfigByte(0x3D), 0x3D);
  EXPECT_EQ(ReadConfigWord(0x42), 0x4342);
  EXPECT_EQ(ReadConfigByte(0x41), 0x41);
  EXPECT_EQ(ReadConfigByte(0x08), 0x08);
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0x00, 64}, {3, 0, 0, 0x40, 4}}));
}

TEST_F(ConfigCache, SelectFunctionDropsTheCacheEvenForTheSameFunction) {
  ReadConfigByte(0);
  SelectFunction(3, 0, 0);
  ReadConfigByte(0);
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0, 64}, {3, 0, 0, 0, 64}}));
}

// Emptied without a new selection, only what is read again is read.
TEST_F(ConfigCache, AfterInvalidationOnlyWhatIsReadAgainIsRead) {
  ReadConfigByte(0);
  InvalidateConfigCache();
  EXPECT_EQ(ReadConfigByte(0x31), 0x31);
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0, 64}, {3, 0, 0, 0x30, 4}}));
}

// A write that was made drops every byte of the function; one that was
// refused drops the dword it was to write (it may still have reached it).
TEST_F(ConfigCache, WriteDropsWhatTheCacheHoldsOfTheFunction) {
  ReadConfigByte(0);
  ASSERT_TRUE(WriteConfigDword(3, 0, 0, 0x30, 0xFFFF, 0xF800));
  EXPECT_EQ(ReadConfigByte(0x31), 0xF8);
  EXPECT_EQ(ReadConfigByte(0x04), 0x04);
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0, 64}, {3, 0, 0, 0x30, 4}, {3, 0, 0, 0x04, 4}}));

  m().reads.clear();
  m().refuse_writes = true;
  EXPECT_FALSE(WriteConfigDword(3, 0, 0, 0x30, 0, 0));
  EXPECT_EQ(ReadConfigByte(0x04), 0x04);
  EXPECT_EQ(ReadConfigByte(0x32), 0xFF);
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0x30, 4}}));

  // A write to another function leaves the current one's bytes.
  m().reads.clear();
  m().refuse_writes = false;
  ASSERT_TRUE(WriteConfigDword(4, 0, 0, 0x30, 0, 0));
  ReadConfigByte(0x04);
  EXPECT_TRUE(m().reads.empty());
}

// A read now reaches the device whatever the cache holds, and the cache
// takes what it read of the current function.
TEST_F(ConfigCache, ReadNowReachesTheDeviceAndTheCacheTakesIt) {
  ReadConfigByte(0);
  m().functions[{0, 3, 0}][0x09] = 0x99;
  std::uint8_t bytes[2];
  EXPECT_EQ(ReadConfigNow(3, 0, 0, 0x08, 2, bytes), 2u);
  EXPECT_EQ(bytes[1], 0x99);
  EXPECT_EQ(ReadConfigByte(0x09), 0x99);
  EXPECT_EQ(ReadConfigNow(5, 0, 0, 0x08, 2, bytes), 2u);
  EXPECT_EQ(bytes[0], 0xFF) << "an absent function reads all ones";
  EXPECT_EQ(ReadConfigByte(0x08), 0x08) << "another function's read leaves the current one's";
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0, 64}, {3, 0, 0, 8, 2}, {5, 0, 0, 8, 2}}));
}

// Bytes the platform refuses read FFh, once: they are not asked again.
TEST_F(ConfigCache, RefusedBytesReadAllOnesAndAreNotAskedAgain) {
  m().readable = 0x42;
  EXPECT_EQ(ReadConfigByte(0x41), 0x41);
  EXPECT_EQ(ReadConfigByte(0x42), 0xFF);
  EXPECT_EQ(ReadConfigByte(0x43), 0xFF);
  std::uint8_t bytes[4];
  EXPECT_EQ(ReadConfigNow(3, 0, 0, 0x40, 4, bytes), 2u);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(m().reads, (std::vector<Read>{{3, 0, 0, 0x40, 4}, {3, 0, 0, 0x40, 4}}));
}

TEST_F(ConfigCache, AbsentFunctionReadsAllOnes) {
  SelectFunction(9, 0, 0);
  EXPECT_EQ(ReadConfigWord(0), 0xFFFF);
}

TEST_F(ConfigCache, ReadsPastTheEndOfConfigurationSpaceNeverReachTheBackEnd) {
  EXPECT_EQ(ReadConfigByte(256), 0xFF);
  EXPECT_EQ(ReadConfigWord(255) >> 8, 0xFF);
  std::uint8_t bytes[4];
  EXPECT_EQ(ReadConfigNow(3, 0, 0, 0xFE, 4, bytes), 2u);
  EXPECT_EQ(bytes[2], 0xFF);
  for (const auto& r : m().reads) EXPECT_LE(std::get<3>(r) + std::get<4>(r), 256u);
}

// Switching the access path between two reads changes the path of the next
// byte not held only; held bytes stay.
TEST_F(ConfigCache, SwitchingThePathAffectsOnlyBytesNotHeld) {
  EXPECT_EQ(ReadConfigByte(0), 0x00);
  SetAccessPath(AccessPath::kPorts);  // the test machine has no ports: they answer all ones
  EXPECT_EQ(ReadConfigByte(0), 0x00) << "held byte stays";
  EXPECT_EQ(ReadConfigByte(0x41), 0xFF) << "a byte not held came through the ports";
  EXPECT_EQ(m().reads.size(), 1u);
}

TEST(DirectAccess, AddressesAndByteLanes) {
  EXPECT_EQ(ConfigAddress(2, 3, 1, 0x10), 0x80011310u);
  EXPECT_EQ(ConfigAddress(2, 3, 1, 0x3D), ConfigAddress(2, 3, 1, 0x3C));
}

}  // namespace
}  // namespace veq
