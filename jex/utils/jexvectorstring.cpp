// String vectors: the operations of their own, and the element operations
// of string pairs.
#include "jex/utils/jexvectorstring.h"

#include <string.h>

#include "jex/utils/jexcontainers_gen.h"

namespace {

// Index of the first element equal to s, or the size.
JexSizeT IndexOf(const JexVector<JexString>* x, const JexString* s) {
  JexSizeT n = JexVectorGetSize(x);
  for (JexSizeT i = 0; i < n; ++i) {
    if (JexStringEqual(x->begin + i, s)) return i;
  }
  return n;
}

}  // namespace

bool JexVectorStringAdd(JexVector<JexString>* x, const JexString* s, bool unique) {
  if (unique && IndexOf(x, s) != JexVectorGetSize(x)) return true;
  return JexVectorStringPushBack(x, s);
}

bool JexVectorStringAddCStr(JexVector<JexString>* x, const char* text, bool unique) {
  // A wrapped text owns nothing; the element is a copy with the vector's allocator.
  if (text == nullptr) return false;
  JexString wrapped;
  JexStringWrapCStrLen(&wrapped, text, strlen(text), x->allocator);
  return JexVectorStringAdd(x, &wrapped, unique);
}

bool JexVectorStringContainsCStr(const JexVector<JexString>* x, const char* text) {
  if (text == nullptr) return false;
  for (const JexString* p = x->begin; p != x->end; ++p) {
    if (JexStringEqualCStr(p, text)) return true;
  }
  return false;
}

bool JexVectorStringRemove(JexVector<JexString>* x, const JexString* s) {
  JexSizeT i = IndexOf(x, s);
  if (i == JexVectorGetSize(x)) return false;
  // s may be the element itself: erase works on positions, not on s.
  return JexVectorStringErase(x, x->begin + i) != nullptr;
}

bool JexStringPairElementCopy_(JexStringPair* to, const JexStringPair* from) {
  if (JexStringConstructCopy(&to->first, &from->first) == nullptr) return false;
  if (JexStringConstructCopy(&to->second, &from->second) == nullptr) {
    JexStringDestruct(&to->first);
    return false;
  }
  return true;
}

bool JexStringPairElementAssign_(JexStringPair* to, const JexStringPair* from) {
  return JexStringAssign(&to->first, &from->first) != nullptr &&
         JexStringAssign(&to->second, &from->second) != nullptr;
}

void JexStringPairElementDestruct_(JexStringPair* x) {
  JexStringDestruct(&x->second);
  JexStringDestruct(&x->first);
}

bool JexStringPairElementEqual_(const JexStringPair* a, const JexStringPair* b) {
  return JexStringEqual(&a->first, &b->first) && JexStringEqual(&a->second, &b->second);
}
