// The state a run leaves in the program's globals (the options, the access
// path and the active back end, the PCI BIOS facts, the BIOS image, the
// database and its lookups, the counts and notes of the reports, the
// failure flag, the report output and its character set), put back as a
// run starts. A test that changes any of it derives its
// fixture from RunStateTest, which puts it back before the test and after
// it, whatever the test's result, so that no test sees another's leftovers.
#pragma once

#include <gtest/gtest.h>

namespace veq::testing {

// The start of a run, on the test back end (support/test_backend.h) with no
// function, the report output nowhere.
void ResetToStartOfRun();

class RunStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetToStartOfRun(); }
  void TearDown() override { ResetToStartOfRun(); }
};

// The same for a test whose fixture has parameters.
template <typename Param>
class RunStateTestWithParam : public RunStateTest, public ::testing::WithParamInterface<Param> {};

}  // namespace veq::testing
