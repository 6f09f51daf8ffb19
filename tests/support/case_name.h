// Readable names for parameterised tests. Each entry of a case table holds
// its own name, which becomes the test's name (stable whatever the order of
// the table, and refused by GoogleTest when two entries share it); the
// entry's PrintTo prints the name too, so that no listing or failure shows
// the bytes of the entry.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace veq::testing {

// The name generator of INSTANTIATE_TEST_SUITE_P for a table whose entries
// have a name field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace veq::testing
