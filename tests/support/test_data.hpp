#pragma once
// Public test data lives outside the repository. A developer without it gets a skipped test
// with the path it looked for; under CI a missing file is a failure, so a suite can never pass
// by reading nothing.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace quelt::testing {

inline bool missing_test_data_fails() { return std::getenv("CI") != nullptr; }

}  // namespace quelt::testing

#define QUELT_MISSING_TEST_DATA(path)                        \
  do {                                                       \
    if (::quelt::testing::missing_test_data_fails()) {       \
      FAIL() << "test data missing (CI is set): " << (path); \
    }                                                        \
    GTEST_SKIP() << "test data missing: " << (path);         \
  } while (false)
