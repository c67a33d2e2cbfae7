// The 48-bit linear congruential generator (multiplier and addend of the
// drand48 family) for non-secret random numbers.
#ifndef JEX_UTILS_JEXRANDOMLCG_H
#define JEX_UTILS_JEXRANDOMLCG_H

#include "jex/utils/jexrandomgenerator.h"

#define JEX_RANDOMLCG_MULTIPLIER 0x5DEECE66Dull
#define JEX_RANDOMLCG_ADDEND 11ull

// A random generator (its first member) with a 48-bit state held in 64 bits.
struct JexRandomLcg {
  JexRandomGenerator generator;
  uint64_t state;
};

// Installs the operation table and seeds the state.
JexRandomLcg* JexRandomLcgConstruct(JexRandomLcg* generator, uint64_t seed);
// The state becomes the low 48 bits of the seed (no scrambling).
void JexRandomLcgSeed(uint64_t* state, uint64_t seed);
// Returns bits 47 to 16 of the state, then steps it.
uint32_t JexRandomLcgNext(uint64_t* state);
// One output per four bytes, stored little-endian; a last partial group
// takes one more output, its low bytes first.
void JexRandomLcgGetBytes(JexRandomLcg* generator, void* out, JexSizeT n);

#endif
