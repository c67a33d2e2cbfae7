// Small numeric helpers.
#ifndef JEX_UTILS_JEXNUMERIC_H
#define JEX_UTILS_JEXNUMERIC_H

#include "jex/os/jextypes.h"

struct JexDouble3 {
  double x;
  double y;
  double z;
};

JexDouble3* JexDouble3Construct(JexDouble3* v, double x, double y, double z);

// a * b / gcd(a, b), the product in 64 bits. Both arguments are expected to
// be at least 1 (sample and frame rates); a zero argument gives 0.
uint64_t JexLeastCommonMultiple(uint32_t a, uint32_t b);
// Euclid's algorithm; gcd(a, 0) = a.
uint32_t JexGreatestCommonDivisor(uint32_t a, uint32_t b);

#endif
