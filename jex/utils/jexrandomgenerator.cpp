// Draws over any random generator.
#include "jex/utils/jexrandomgenerator.h"

#include <math.h>

namespace {

uint32_t Draw(JexRandomGenerator* generator) {
  uint32_t u = 0;
  JexRandomGeneratorGenerate(generator, &u, sizeof(u));
  return u;
}

}  // namespace

uint32_t JexRandomGetUniform(JexRandomGenerator* generator, uint32_t n) {
  if (n < 2) return 0;
  // Only the first n * limit values map evenly onto [0, n); the few above
  // are drawn again.
  const uint32_t limit = UINT32_MAX / n;
  uint32_t u;
  do {
    u = Draw(generator);
  } while ((uint64_t)u >= (uint64_t)n * limit);
  return u / limit;
}

double JexRandomGetExponential(JexRandomGenerator* generator, double mean) {
  const double u = Draw(generator) * (1.0 / 4294967296.0);
  return -log(1.0 - u) * mean;
}

double JexRandomGetUnit(JexRandomGenerator* generator) {
  return Draw(generator) * (1.0 / 4294967296.0) + (1.0 / 8589934592.0);
}
