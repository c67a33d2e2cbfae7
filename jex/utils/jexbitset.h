// JexBitSet: a set of small non-negative integers as a vector of 64-bit
// words; bit b lives in word b / 64 at bit b % 64 (least significant bit
// first). Words beyond the vector's size read as 0; the vector grows on
// demand and never shrinks.
#ifndef JEX_UTILS_JEXBITSET_H
#define JEX_UTILS_JEXBITSET_H

#include "jex/utils/jexvector.h"

typedef JexVector<uint64_t> JexBitSet;

JexBitSet* JexBitSetConstruct(JexBitSet* b, JexAllocator* allocator);
JexBitSet* JexBitSetConstructCopy(JexBitSet* b, const JexBitSet* other);
void JexBitSetDestruct(JexBitSet* b);

bool JexBitSetContains(const JexBitSet* b, JexSizeT bit);
// Sets the bit, growing to exactly bit / 64 + 1 words when needed; false on
// allocation failure.
bool JexBitSetInsert(JexBitSet* b, JexSizeT bit);
// Clears the bit if its word exists; always true.
bool JexBitSetErase(JexBitSet* b, JexSizeT bit);
// Sets the bits [first, last).
bool JexBitSetInsertRange(JexBitSet* b, JexSizeT first, JexSizeT last);
// b |= other; false on allocation failure.
bool JexBitSetUnion(JexBitSet* b, const JexBitSet* other);
// b &= other over b's words (other's missing words count 0); always true.
bool JexBitSetIntersect(JexBitSet* b, const JexBitSet* other);
// b &= ~other over the words both have; always true.
bool JexBitSetEraseAll(JexBitSet* b, const JexBitSet* other);
bool JexBitSetIsEmpty(const JexBitSet* b);
// Reserves (n - 1) / 64 + 1 words for n bits (nothing for 0).
bool JexBitSetReserve(JexBitSet* b, JexSizeT n);
// Whether all bits of b at positions [0, n) that are not set in mask have
// the same value (also true when mask covers them all).
bool JexBitSetIsUniformOutside(const JexBitSet* b, const JexBitSet* mask, JexSizeT n);

#endif
