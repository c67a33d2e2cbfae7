// Small numeric helpers.
#include "jex/utils/jexnumeric.h"

// Fills a vector of three doubles and finds common divisors and multiples.
JexDouble3* JexDouble3Construct(JexDouble3* v, double x, double y, double z) {
  v->x = x;
  v->y = y;
  v->z = z;
  return v;
}

uint32_t JexGreatestCommonDivisor(uint32_t a, uint32_t b) {
  // If a is smaller, the first pass swaps the two: (4, 6), (6, 4), (4, 2), (2, 0) gives 2.
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint64_t JexLeastCommonMultiple(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return 0;
  // The cast widens before multiplying, since 96000 * 48000 exceeds 32 bits.
  return (uint64_t)a * b / JexGreatestCommonDivisor(a, b);
}
