// 48-bit linear congruential generator.
#include "jex/utils/jexrandomlcg.h"

namespace {

// Produces pseudo-random words from a 48-bit state, which this mask trims after seeding and after
// each step. Requests through the operation table end in the byte filler, which draws words from
// the same state.
constexpr uint64_t kStateMask = (1ull << 48) - 1;

void Generate(JexRandomGenerator* generator, void* buffer, JexSizeT count) {
  JexRandomLcgGetBytes(reinterpret_cast<JexRandomLcg*>(generator), buffer, count);
}

const JexRandomGeneratorOps kInterface = {.generate = Generate};

}  // namespace

JexRandomLcg* JexRandomLcgConstruct(JexRandomLcg* generator, uint64_t seed) {
  generator->generator.interface = &kInterface;
  JexRandomLcgSeed(&generator->state, seed);
  return generator;
}

void JexRandomLcgSeed(uint64_t* state, uint64_t seed) { *state = seed & kStateMask; }

uint32_t JexRandomLcgNext(uint64_t* state) {
  // The output comes from the state before the step, so a seed of 65536 first returns 1, and a
  // seed below that first returns 0.
  const uint64_t current = *state;
  *state = (current * JEX_RANDOMLCG_MULTIPLIER + JEX_RANDOMLCG_ADDEND) & kStateMask;
  return (uint32_t)(current >> 16);
}

void JexRandomLcgGetBytes(JexRandomLcg* generator, void* out, JexSizeT n) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (n >= 4) {
    uint32_t v = JexRandomLcgNext(&generator->state);
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
    p += 4;
    n -= 4;
  }
  // Unused bytes of the last word are dropped, so two requests of 2 bytes use two words where one
  // of 4 uses one.
  if (n != 0) {
    uint32_t v = JexRandomLcgNext(&generator->state);
    for (JexSizeT i = 0; i < n; ++i) p[i] = (uint8_t)(v >> (8 * i));
  }
}
