// The random generator interface and the draws built on it.
//
// A generator is any record whose first member points to its operation
// table; the first operation fills a buffer with random bytes. The
// cryptographic pool, the locked process-wide default generator and the
// plain linear congruential generator all offer it. The draws below take
// 4 bytes per draw, read as an unsigned 32-bit value.
#ifndef JEX_UTILS_JEXRANDOMGENERATOR_H
#define JEX_UTILS_JEXRANDOMGENERATOR_H

#include "jex/os/jextypes.h"

struct JexRandomGenerator;
typedef void (*JexRandomGeneratorGenerateFunc)(JexRandomGenerator* generator, void* buffer,
                                               JexSizeT count);

struct JexRandomGeneratorOps {
  JexRandomGeneratorGenerateFunc generate;
};

struct JexRandomGenerator {
  const JexRandomGeneratorOps* interface;
};

inline void JexRandomGeneratorGenerate(JexRandomGenerator* generator, void* buffer,
                                       JexSizeT count) {
  generator->interface->generate(generator, buffer, count);
}

// Uniform in [0, n) without modulo bias; n < 2 gives 0 and draws nothing.
uint32_t JexRandomGetUniform(JexRandomGenerator* generator, uint32_t n);
// Exponentially distributed with the given mean; one draw.
double JexRandomGetExponential(JexRandomGenerator* generator, double mean);
// Strictly between 0 and 1; one draw.
double JexRandomGetUnit(JexRandomGenerator* generator);

#endif
