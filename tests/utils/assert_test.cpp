// The assertion failure report.
#include <gtest/gtest.h>

#include "jex/utils/jexassert.h"

TEST(AssertFail, ReportsAndAborts) {
  EXPECT_DEATH(JexAssertFail("x > 0", "Layout", "tile.cpp", 12),
               "Assertion failed: \\(x > 0\\), function Layout, file tile.cpp, line 12\\.");
  EXPECT_DEATH(JexAssertFail("y", "", "a.cpp", 3),
               "Assertion failed: \\(y\\), file a.cpp, line 3\\.");
  EXPECT_DEATH(JexAssertFail("z", nullptr, "b.cpp", 4),
               "Assertion failed: \\(z\\), file b.cpp, line 4\\.");
}
