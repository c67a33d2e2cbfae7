#include <gtest/gtest.h>

#include "jex/devicemanager/jexaudioboost.h"

TEST(AudioBoostTest, PicksTheNearestSupportedStep) {
  const struct {
    float minimum, maximum, step, wanted;
    bool found;
    float chosen;
  } kCases[] = {
      {0, 30, 10, 15, true, 10},         // a tie keeps the lower candidate
      {0, 30, 10, 12, true, 10},
      {0, 30, 10, 20, true, 20},         // exact
      {0, 30, 10, 45, true, 30},
      {-10, -5, 1, 40, false, 0},        // nothing within 30 dB
      {10, 0, 1, 5, false, 0},           // an empty range
      {0, 30, 0, 12, true, 0},           // a step of 0 ends at the first candidate
      {0, 30, -5, 12, true, 0},          // so does a negative one
      {1e8f, 2e8f, 1, 1e8f + 20, true, 1e8f},  // a step too small to move the sum
  };
  for (const auto& k : kCases) {
    float chosen = -999;
    EXPECT_EQ(JexAudioBoostNearestLevel(k.minimum, k.maximum, k.step, k.wanted, &chosen), k.found)
        << k.minimum << " " << k.maximum << " " << k.step << " " << k.wanted;
    EXPECT_FLOAT_EQ(chosen, k.found ? k.chosen : -999.0f) << k.wanted;
  }
}
