#include <gtest/gtest.h>

#include "jex/scip/jexscip.h"

TEST(Scip, ModuleStartsAndStops) {
  ASSERT_TRUE(JexScipInitialize());
  ASSERT_TRUE(JexScipInitialize());
  JexScipUninitialize();
  JexScipUninitialize();
}
