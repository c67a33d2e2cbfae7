// Bit sets over 64-bit words.
#include "jex/utils/jexbitset.h"

#include "jex/utils/jexcontainers_impl.h"

namespace {

using Words = jexcontainers::Vector<JexPlainElementOps<uint64_t>>;

uint64_t WordAt(const JexBitSet* b, JexSizeT i) { return i < Words::Size(b) ? b->begin[i] : 0; }

// Makes word i exist (new words 0; capacity for the old size plus the new).
bool EnsureWord(JexBitSet* b, JexSizeT i) {
  if (i < Words::Size(b)) return true;
  const uint64_t zero = 0;
  return Words::Resize(b, i + 1, &zero);
}

}  // namespace

JexBitSet* JexBitSetConstruct(JexBitSet* b, JexAllocator* allocator) {
  return Words::ConstructDefault(b, allocator);
}

JexBitSet* JexBitSetConstructCopy(JexBitSet* b, const JexBitSet* other) {
  return Words::ConstructCopy(b, other);
}

void JexBitSetDestruct(JexBitSet* b) { Words::Destruct(b); }

bool JexBitSetContains(const JexBitSet* b, JexSizeT bit) {
  return (WordAt(b, bit / 64) >> (bit % 64)) & 1;
}

bool JexBitSetInsert(JexBitSet* b, JexSizeT bit) {
  if (!EnsureWord(b, bit / 64)) return false;
  b->begin[bit / 64] |= (uint64_t)1 << (bit % 64);
  return true;
}

bool JexBitSetErase(JexBitSet* b, JexSizeT bit) {
  if (bit / 64 < Words::Size(b)) b->begin[bit / 64] &= ~((uint64_t)1 << (bit % 64));
  return true;
}

bool JexBitSetInsertRange(JexBitSet* b, JexSizeT first, JexSizeT last) {
  if (first >= last) return true;
  if (!JexBitSetReserve(b, last)) return false;
  while (first < last && first % 64 != 0) {
    if (!JexBitSetInsert(b, first++)) return false;
  }
  while (last - first >= 64) {
    if (!EnsureWord(b, first / 64)) return false;
    b->begin[first / 64] = ~(uint64_t)0;
    first += 64;
  }
  while (first < last) {
    if (!JexBitSetInsert(b, first++)) return false;
  }
  return true;
}

bool JexBitSetUnion(JexBitSet* b, const JexBitSet* other) {
  JexSizeT n = Words::Size(other);
  for (JexSizeT i = 0; i < n; ++i) {
    uint64_t w = other->begin[i];
    if (w == 0) continue;
    if (!EnsureWord(b, i)) return false;
    b->begin[i] |= w;
  }
  return true;
}

bool JexBitSetIntersect(JexBitSet* b, const JexBitSet* other) {
  JexSizeT n = Words::Size(b);
  for (JexSizeT i = 0; i < n; ++i) b->begin[i] &= WordAt(other, i);
  return true;
}

bool JexBitSetEraseAll(JexBitSet* b, const JexBitSet* other) {
  JexSizeT n = Words::Size(b) < Words::Size(other) ? Words::Size(b) : Words::Size(other);
  for (JexSizeT i = 0; i < n; ++i) b->begin[i] &= ~other->begin[i];
  return true;
}

bool JexBitSetIsEmpty(const JexBitSet* b) {
  for (const uint64_t* p = b->begin; p != b->end; ++p) {
    if (*p != 0) return false;
  }
  return true;
}

bool JexBitSetReserve(JexBitSet* b, JexSizeT n) {
  if (n == 0) return true;
  return Words::Reserve(b, (n - 1) / 64 + 1);
}

bool JexBitSetIsUniformOutside(const JexBitSet* b, const JexBitSet* mask, JexSizeT n) {
  int expected = -1;  // not fixed yet
  for (JexSizeT word = 0; word * 64 < n; ++word) {
    JexSizeT remaining = n - word * 64;
    uint64_t valid = remaining >= 64 ? ~(uint64_t)0 : (((uint64_t)1 << remaining) - 1);
    uint64_t outside = ~WordAt(mask, word) & valid;
    if (outside == 0) continue;
    uint64_t bits = WordAt(b, word) & outside;
    if (bits != 0 && bits != outside) return false;
    int value = bits == 0 ? 0 : 1;
    if (expected == -1) {
      expected = value;
    } else if (value != expected) {
      return false;
    }
  }
  return true;
}
