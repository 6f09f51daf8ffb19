/*
 * Checks the searches over the BIOS image and the slot routing that ReadSlotRouting takes from it,
 * on images built by hand. Each retrieval test places code and data at chosen offsets in a zeroed
 * Image and passes it to Retrieve, which loads the global BiosImage, resets the outputs and runs
 * the search. The results are then read from the globals RoutingTableSize and SlotRoutingBuffer,
 * so a second Retrieve in a test starts from reset outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "access/bios_image.h"
#include "access/slot_routing.h"
#include "support/bios_builder.h"
#include "support/case_name.h"
#include "support/test_backend.h"
#include "support/run_state.h"

namespace veq {
namespace {

using testing::Image;
using testing::SlotEntry;

std::vector<std::uint8_t> Entries(unsigned count) {
  std::vector<std::uint8_t> data;
  for (unsigned i = 0; i < count; ++i) {
    // The second argument wraps at 32 while the third keeps counting, so entries 0 and 32 are
    // still built from different values. Each entry takes 16 bytes.
    auto e = SlotEntry(0, static_cast<std::uint8_t>(i % 32), static_cast<std::uint8_t>(i), 0x60, 0x0E20);
    data.insert(data.end(), e.begin(), e.end());
  }
  return data;
}

// The image's own routing data only: the machine behind it has no PCI BIOS
// to call and records no routing answer, whatever an earlier test left.
bool Retrieve(const Image& image) {
  testing::UseTestMachine();
  std::copy(image.begin(), image.end(), BiosImage.begin());
  SlotRoutingBuffer.fill(0);
  // No case expects this size, so finding it afterwards shows that a failed search left the size
  // alone.
  RoutingTableSize = 0xDEAD;
  return ReadSlotRouting();
}

class BiosImageSearches : public testing::RunStateTest {};

TEST_F(BiosImageSearches, WordsSignaturesAndPatterns) {
  std::fill(BiosImage.begin(), BiosImage.end(), 0);
  BiosImage[0] = 0x34, BiosImage[1] = 0x12;
  EXPECT_EQ(BiosImageWord(0), 0x1234);
  // The word's second byte would lie at 10000h.
  EXPECT_EQ(BiosImageWord(0xFFFF), 0) << "a word past the end is never read";
  EXPECT_FALSE(BiosSignatureAt(0xE000, "Award"));
  std::copy_n("award", 5, BiosImage.begin() + 0xE000);
  EXPECT_FALSE(BiosSignatureAt(0xE000, "Award")) << "exact case";
  // Two wildcards at FFFEh cover FFFEh and FFFFh, the last place where they fit.
  EXPECT_TRUE(MatchBiosPattern("??", 0xFFFE));
  EXPECT_FALSE(MatchBiosPattern("??", 0xFFFF)) << "a pattern reaching past FFFFh does not match";
  EXPECT_FALSE(MatchBiosPattern("", 0));
  EXPECT_TRUE(MatchBiosPattern("\x34?", 0));
  EXPECT_FALSE(MatchBiosPattern("\x35?", 0));
}

// expected_size counts bytes, 16 an entry up to 64 entries: 3 give 48, while 70 give 1024 and not
// 1120.
struct AwardCase {
  const char* name;
  std::uint32_t dispatch, handler;
  unsigned entries;
  std::uint32_t expected_size;
  friend void PrintTo(const AwardCase& c, std::ostream* os) { *os << c.name; }
};

class AwardRetrieval : public testing::RunStateTestWithParam<AwardCase> {};

TEST_P(AwardRetrieval, CopiesTheRoutingData) {
  const auto& c = GetParam();
  Image image{};
  auto data = Entries(c.entries);
  testing::PlaceAward(image, c.dispatch, c.handler, 0x8000, 0x8010, data);
  ASSERT_TRUE(Retrieve(image));
  EXPECT_EQ(RoutingTableSize, c.expected_size);
  // The buffer opens with the size, low byte first: 1024 is stored as 00h, 04h.
  EXPECT_EQ(SlotRoutingBuffer[0] | SlotRoutingBuffer[1] << 8, static_cast<int>(c.expected_size));
  EXPECT_EQ(DedicatedPciIrqMask, 0u);
  // Only expected_size bytes are compared, since with 70 entries the data is longer than what is
  // kept.
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + c.expected_size, SlotRoutingBuffer.begin() + 6));
  EXPECT_TRUE(std::all_of(SlotRoutingBuffer.begin() + 2, SlotRoutingBuffer.begin() + 6, [](auto b) { return b == 0; }));
}

// The handler lies above the dispatcher in Forward and below it in Backward, so both signs of the
// distance are tried. NoEntries must succeed with size 0.
INSTANTIATE_TEST_SUITE_P(Cases, AwardRetrieval,
                         ::testing::Values(AwardCase{"Forward", 0x1000, 0x2000, 3, 48},
                                           AwardCase{"Backward", 0xF000, 0x9000, 3, 48},
                                           AwardCase{"NoEntries", 0x1000, 0x2000, 0, 0},
                                           AwardCase{"SeventyEntriesKeepSixtyFour", 0x1000, 0x2000, 70, 1024}),
                         testing::CaseName());

// Run without a parameter, so GetParam must not be called here.
TEST_F(AwardRetrieval, DispatcherWhoseTargetIsNotTheHandlerIsPassedOver) {
  Image image{};
  testing::PlaceAward(image, 0x3000, 0x4000, 0x8000, 0x8010, Entries(2));
  testing::PlaceAwardDispatcher(image, 0x1000, 0x5000);  // earlier, but calls nothing useful
  ASSERT_TRUE(Retrieve(image));
  EXPECT_EQ(RoutingTableSize, 32u);
}

TEST_F(AwardRetrieval, SizeWordOrDataPastTheEndFails) {
  Image image{};
  testing::PlaceAward(image, 0x1000, 0x2000, 0x8000, 0xFFF0, {});
  testing::PutWord(image, 0x8000, 0x20);  // 32 bytes from FFF0h would pass the end
  EXPECT_FALSE(Retrieve(image));
  EXPECT_EQ(RoutingTableSize, 0xDEADu) << "nothing changed";
  // Now the size word itself starts at FFFFh and its high byte falls outside the image.
  testing::PlaceAwardHandler(image, 0x2000, 0xFFFF, 0x8010);
  EXPECT_FALSE(Retrieve(image));
}

class SystemSoftRetrieval : public testing::RunStateTest {};

TEST_F(SystemSoftRetrieval, UsesTheTableOffsetAsItStands) {
  Image image{};
  auto data = Entries(4);
  testing::PlaceSystemSoft(image, 0x5000, 0x9000, data);
  ASSERT_TRUE(Retrieve(image));
  EXPECT_EQ(RoutingTableSize, 64u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), SlotRoutingBuffer.begin() + 6));
}

// The Award signature is there but no dispatcher or handler, so the search must go on to the
// SystemSoft table; its one entry gives 16 bytes.
TEST_F(SystemSoftRetrieval, RunsWhenTheAwardSearchFindsNothing) {
  Image image{};
  testing::PutBytes(image, 0xE000, "Award");
  testing::PlaceSystemSoft(image, 0x5000, 0x9000, Entries(1));
  ASSERT_TRUE(Retrieve(image));
  EXPECT_EQ(RoutingTableSize, 16u);
}

class SlotRetrieval : public testing::RunStateTest {};

TEST_F(SlotRetrieval, FailsOnAnAllZeroImageOrWithoutSignature) {
  Image image{};
  EXPECT_FALSE(Retrieve(image));
  testing::PlaceAward(image, 0x1000, 0x2000, 0x8000, 0x8010, Entries(1));
  // Only the signature's first letter changes; the routing data placed above stays whole, so the
  // refusal comes from the signature alone.
  image[0xE000] = 'a';
  EXPECT_FALSE(Retrieve(image));
}

}  // namespace
}  // namespace veq
