#include <gtest/gtest.h>

#include <tuple>

#include "access/config_access.h"
#include "access/config_write.h"
#include "access/direct.h"
#include "access/snapshot/snapshot.h"
#include "support/test_backend.h"

namespace veq {
namespace {

using testing::UseTestMachine;

TEST(ConfigCache, RepeatedReadsCostOneBackEndRead) {
  auto& m = UseTestMachine();
  m.Add(0, 3, 0)[0x08] = 0x42;
  SelectFunction(3, 0, 0);
  EXPECT_EQ(ReadConfigByte(0x08), 0x42);
  EXPECT_EQ(ReadConfigByte(0x08), 0x42);
  ASSERT_EQ(m.reads.size(), 1u);
  EXPECT_EQ(m.reads[0], std::make_tuple(3u, 0u, 0u, 0x08u));
}

TEST(ConfigCache, ColdDwordReadsFourBytesLowFirstThenWordIsCached) {
  auto& m = UseTestMachine();
  auto& f = m.Add(1, 2, 3);
  f[0] = 0x86, f[1] = 0x80, f[2] = 0x34, f[3] = 0x12;
  SelectFunction(2, 3, 1);
  EXPECT_EQ(ReadConfigDword(0), 0x12348086u);
  ASSERT_EQ(m.reads.size(), 4u);
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(std::get<3>(m.reads[i]), i);
  EXPECT_EQ(ReadConfigWord(2), 0x1234);
  EXPECT_EQ(m.reads.size(), 4u);
}

TEST(ConfigCache, SelectFunctionDropsTheCacheEvenForTheSameFunction) {
  auto& m = UseTestMachine();
  m.Add(0, 0, 0);
  SelectFunction(0, 0, 0);
  ReadConfigByte(0);
  SelectFunction(0, 0, 0);
  ReadConfigByte(0);
  EXPECT_EQ(m.reads.size(), 2u);
}

TEST(ConfigCache, WrittenRegisterReadsStaleUntilInvalidated) {
  auto& m = UseTestMachine();
  m.Add(0, 1, 0)[0x30] = 0x00;
  SelectFunction(1, 0, 0);
  EXPECT_EQ(ReadConfigByte(0x31), 0x00);
  WriteConfigDword(1, 0, 0, 0x30, 0xFFFF, 0xF800);
  EXPECT_EQ(m.writes.size(), 1u);
  EXPECT_EQ(ReadConfigByte(0x31), 0x00) << "the cache is not touched by a write";
  InvalidateConfigCache();
  EXPECT_EQ(ReadConfigByte(0x31), 0xF8);
}

TEST(ConfigCache, AbsentFunctionReadsAllOnes) {
  UseTestMachine();
  SelectFunction(9, 0, 0);
  EXPECT_EQ(ReadConfigWord(0), 0xFFFF);
}

TEST(ConfigCache, ReadsPastTheEndOfConfigurationSpaceNeverReachTheBackEnd) {
  auto& m = UseTestMachine();
  m.Add(0, 0, 0);
  SelectFunction(0, 0, 0);
  EXPECT_EQ(ReadConfigByte(256), 0xFF);
  EXPECT_EQ(ReadConfigWord(255) >> 8, 0xFF);
  for (const auto& r : m.reads) EXPECT_LT(std::get<3>(r), 256u);
}

// Switching UseBios between two reads changes the back end for the next
// uncached byte only. The direct path here goes through a snapshot's
// emulated ports.
TEST(ConfigCache, SwitchingBackEndAffectsOnlyUncachedBytes) {
  auto& m = UseTestMachine();
  m.Add(0, 0, 0)[0] = 0x11;
  SelectFunction(0, 0, 0);
  EXPECT_EQ(ReadConfigByte(0), 0x11);
  UseBios = false;  // the test machine's ports answer all ones
  EXPECT_EQ(ReadConfigByte(0), 0x11) << "cached byte stays";
  EXPECT_EQ(ReadConfigByte(1), 0xFF) << "uncached byte came through the ports";
  EXPECT_EQ(m.reads.size(), 1u);
  UseBios = true;
}

TEST(DirectAccess, AddressesAndByteLanes) {
  EXPECT_EQ(ConfigAddress(2, 3, 1, 0x10), 0x80011310u);
  EXPECT_EQ(ConfigAddress(2, 3, 1, 0x3D), ConfigAddress(2, 3, 1, 0x3C));
}

}  // namespace
}  // namespace veq
