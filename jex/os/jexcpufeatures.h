// The processor's instruction-set extensions as one bit mask: the one reader
// from which every dispatch point picks its routines, and from which the
// processor module fills its record. Header only and on the basic types, so
// that every layer, jex/security included, may use it.
//
// Files compiled with extension flags (<unit>_<isa>.cpp) do not include
// this header: only dispatch points, compiled for the baseline, read it.
#ifndef JEX_OS_JEXCPUFEATURES_H
#define JEX_OS_JEXCPUFEATURES_H

#include "jex/os/jextypes.h"

#define JEX_CPU_SSE2 0x1u
#define JEX_CPU_SSE3 0x2u
#define JEX_CPU_SSSE3 0x4u
#define JEX_CPU_SSE41 0x8u
#define JEX_CPU_SSE42 0x10u
#define JEX_CPU_PCLMUL 0x20u
#define JEX_CPU_AESNI 0x40u
#define JEX_CPU_AVX 0x80u
#define JEX_CPU_AVX2 0x100u
#define JEX_CPU_SHA 0x200u
#define JEX_CPU_ALL 0x3FFu

// Fills eax, ebx, ecx and edx of the identification instruction for a leaf
// and sub-leaf.
static inline void JexCpuid(uint32_t leaf, uint32_t subleaf, uint32_t registers[4]) {
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(subleaf));
  registers[0] = a;
  registers[1] = b;
  registers[2] = c;
  registers[3] = d;
}

// Extended control register; valid only when leaf 1 reports OSXSAVE
// (JexCpuHasXsave).
static inline uint64_t JexXgetbv(uint32_t index) {
  uint32_t low, high;
  __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(index));
  return ((uint64_t)high << 32) | low;
}

// True when leaf 1 (ecx) says the system saves extended state, so that
// JexXgetbv may be asked.
static inline bool JexCpuHasXsave(const uint32_t leaf1[4]) { return (leaf1[2] >> 27) & 1u; }

// Decodes the mask from leaf 1, leaf 7 sub-leaf 0 (zeros when the processor
// has no such leaf) and extended control register 0 (0 when not readable).
// The AVX family counts only when the system saves its registers.
static inline uint32_t JexCpuDecodeFeatures(const uint32_t leaf1[4], const uint32_t leaf7[4],
                                            uint64_t xcr0) {
  uint32_t ecx = leaf1[2], edx = leaf1[3], ebx7 = leaf7[1];
  uint32_t features = 0;
  if ((edx >> 26) & 1u) features |= JEX_CPU_SSE2;
  if ((ecx >> 0) & 1u) features |= JEX_CPU_SSE3;
  if ((ecx >> 9) & 1u) features |= JEX_CPU_SSSE3;
  if ((ecx >> 19) & 1u) features |= JEX_CPU_SSE41;
  if ((ecx >> 20) & 1u) features |= JEX_CPU_SSE42;
  if ((ecx >> 1) & 1u) features |= JEX_CPU_PCLMUL;
  if ((ecx >> 25) & 1u) features |= JEX_CPU_AESNI;
  if ((ebx7 >> 29) & 1u) features |= JEX_CPU_SHA;
  bool avxState = JexCpuHasXsave(leaf1) && (xcr0 & 6u) == 6u;
  if (avxState && ((ecx >> 28) & 1u)) features |= JEX_CPU_AVX;
  if (avxState && ((ebx7 >> 5) & 1u)) features |= JEX_CPU_AVX2;
  return features;
}

// Reads this processor's mask.
static inline uint32_t JexCpuReadFeatures(void) {
  uint32_t leaf0[4], leaf1[4] = {0, 0, 0, 0}, leaf7[4] = {0, 0, 0, 0};
  JexCpuid(0, 0, leaf0);
  if (leaf0[0] >= 1) JexCpuid(1, 0, leaf1);
  if (leaf0[0] >= 7) JexCpuid(7, 0, leaf7);
  uint64_t xcr0 = JexCpuHasXsave(leaf1) ? JexXgetbv(0) : 0;
  return JexCpuDecodeFeatures(leaf1, leaf7, xcr0);
}

#ifdef __cplusplus
#include <atomic>

// A dispatch point's table entry: a routine table (with a `name` field) and
// the extensions its flags presuppose. Tables list the fastest first and end
// with the portable form, which needs none.
template <typename Routine>
struct JexCpuVariant {
  const Routine* routine;
  uint32_t features;
};

// The first entry the mask allows.
template <typename Routine, JexSizeT kCount>
static inline const Routine* JexCpuBestVariant(const JexCpuVariant<Routine> (&table)[kCount],
                                               uint32_t features) {
  for (const JexCpuVariant<Routine>& v : table)
    if ((features & v.features) == v.features) return v.routine;
  return table[kCount - 1].routine;
}

// The entry of that name when the mask allows it, else null.
template <typename Routine, JexSizeT kCount>
static inline const Routine* JexCpuNamedVariant(const JexCpuVariant<Routine> (&table)[kCount],
                                                const char* name, uint32_t features) {
  for (const JexCpuVariant<Routine>& v : table) {
    const char *a = v.routine->name, *b = name;
    while (*a != 0 && *a == *b) ++a, ++b;
    if (*a != *b) continue;
    return (features & v.features) == v.features ? v.routine : nullptr;
  }
  return nullptr;
}

// A dispatch point: the routine table in use, chosen from the table on the
// first call (the best this processor allows) unless a test forced one by
// name. Constant-initialised, so a static one is ready before any call.
template <typename Routine, JexSizeT kCount>
class JexCpuDispatch {
 public:
  explicit constexpr JexCpuDispatch(const JexCpuVariant<Routine> (&table)[kCount])
      : table_(table) {}
  const Routine* Get() {
    const Routine* routine = installed_.load(std::memory_order_acquire);
    if (routine == nullptr) {
      routine = JexCpuBestVariant(table_, JexCpuReadFeatures());
      installed_.store(routine, std::memory_order_release);
    }
    return routine;
  }
  // The named variant, or the best again for null; false when the
  // processor lacks it or no variant has the name.
  bool Force(const char* name) {
    const Routine* routine = name == nullptr
                                 ? JexCpuBestVariant(table_, JexCpuReadFeatures())
                                 : JexCpuNamedVariant(table_, name, JexCpuReadFeatures());
    if (routine == nullptr) return false;
    installed_.store(routine, std::memory_order_release);
    return true;
  }

 private:
  const JexCpuVariant<Routine> (&table_)[kCount];
  std::atomic<const Routine*> installed_{nullptr};
};
#endif

#endif
