// Common multiples and divisors, and the three-value record.
#include <gtest/gtest.h>

#include "jex/utils/jexnumeric.h"

// Runs each pair in both orders, since the result must not depend on argument order. The two
// largest values differ by one, so they share no divisor and their product needs nearly all 64
// bits.
TEST(Numeric, LeastCommonMultiple) {
  struct Case {
    uint32_t a, b;
    uint64_t lcm;
  } cases[] = {
      {1, 1, 1},          {48000, 44100, 7056000},
      {90000, 30, 90000}, {4294967295u, 4294967294u, 18446744060824649730ull},
      {7, 13, 91},        {4294967291u, 1, 4294967291u},
      {0, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexLeastCommonMultiple(c.a, c.b), c.lcm) << c.a << " " << c.b;
    EXPECT_EQ(JexLeastCommonMultiple(c.b, c.a), c.lcm) << c.a << " " << c.b;
  }
  // Euclid's steps: 1071 mod 462 is 147, 462 mod 147 is 21, and 147 mod 21 is 0.
  EXPECT_EQ(JexGreatestCommonDivisor(1071, 462), 21u);
  EXPECT_EQ(JexGreatestCommonDivisor(0, 9), 9u);
  JexDouble3 v;
  EXPECT_EQ(JexDouble3Construct(&v, 1, 2, 3), &v);
  EXPECT_EQ(v.y, 2);
}
