/*
 * Registering a category name again returns its first index, even with a different second
 * argument.
 */
#include <gtest/gtest.h>

#include "jex/os/jexlog.h"

TEST(LogCategory, RegisteringTwiceGivesTheSameIndex) {
  JexLogCategory a = JexLogRegisterCategory("SmokeTest", "smoke");
  EXPECT_NE(a, JEX_LOGCATEGORY_INVALID);
  EXPECT_EQ(a, JexLogRegisterCategory("SmokeTest", "other"));
}
