// Name/value pairs and the pair-list operations beyond the generic vector.
#include "jex/utils/jexstringpair.h"

#include <string.h>

JexStringPair* JexStringPairConstructDefault(JexStringPair* pair, JexAllocator* allocator) {
  if (JexStringConstructDefault(&pair->first, allocator) == nullptr) return nullptr;
  if (JexStringConstructDefault(&pair->second, allocator) == nullptr) {
    JexStringDestruct(&pair->first);
    return nullptr;
  }
  return pair;
}

JexStringPair* JexStringPairConstructCStr(JexStringPair* pair, const char* name, const char* value,
                                          JexAllocator* allocator) {
  if (JexStringConstructCStr(&pair->first, name, allocator) == nullptr) return nullptr;
  if (JexStringConstructCStr(&pair->second, value, allocator) == nullptr) {
    JexStringDestruct(&pair->first);
    return nullptr;
  }
  return pair;
}

JexStringPair* JexStringPairConstruct(JexStringPair* pair, const JexString* name,
                                      const JexString* value) {
  if (JexStringConstructCopy(&pair->first, name) == nullptr) return nullptr;
  if (JexStringConstructCopy(&pair->second, value) == nullptr) {
    JexStringDestruct(&pair->first);
    return nullptr;
  }
  return pair;
}

JexStringPair* JexStringPairConstructCopy(JexStringPair* pair, const JexStringPair* other) {
  return JexStringPairConstruct(pair, &other->first, &other->second);
}

JexStringPair* JexStringPairAssign(JexStringPair* pair, const JexStringPair* other) {
  if (pair == other) return pair;
  if (JexStringAssign(&pair->first, &other->first) == nullptr) return nullptr;
  if (JexStringAssign(&pair->second, &other->second) == nullptr) {
    // A name without its value would be a wrong pair: drop the name too, but
    // leave an empty string behind so that the pair can still be read.
    JexAllocator* allocator = pair->first.allocator;
    JexStringDestruct(&pair->first);
    JexStringConstructDefault(&pair->first, allocator);
    return nullptr;
  }
  return pair;
}

void JexStringPairDestruct(JexStringPair* pair) {
  JexStringDestruct(&pair->second);
  JexStringDestruct(&pair->first);
}

bool JexStringPairNameEqualCStr(const JexStringPair* pair, const char* text) {
  return text != nullptr && JexStringEqualCStr(&pair->first, text);
}

bool JexVectorStringPairContainsName(const JexVector<JexStringPair>* list, const char* text) {
  for (const JexStringPair* p = list->begin; p != list->end; ++p) {
    if (JexStringPairNameEqualCStr(p, text)) return true;
  }
  return false;
}

bool JexVectorStringPairPushBackCStr(JexVector<JexStringPair>* list, const char* name,
                                     const char* value, JexAllocator* allocator) {
  if (name == nullptr || value == nullptr) return false;
  JexStringPair pair;
  if (JexStringPairConstructCStr(&pair, name, value, allocator) == nullptr) return false;
  bool stored = JexVectorStringPairPushBack(list, &pair);
  JexStringPairDestruct(&pair);
  return stored;
}

void JexVectorStringPairAppendRebuilt(const JexVector<JexStringPair>* source,
                                      JexVector<JexStringPair>* destination,
                                      JexAllocator* allocator) {
  // Indices, not pointers: the destination may be the source, and pushing
  // may move its storage.
  JexSizeT count = JexVectorGetSize(source);
  for (JexSizeT i = 0; i < count; ++i) {
    const JexStringPair* p = source->begin + i;
    JexStringPair pair;
    if (JexStringPairConstructCStr(&pair, JexStringGetCStr(&p->first), JexStringGetCStr(&p->second),
                                   allocator) == nullptr) {
      continue;
    }
    JexVectorStringPairPushBack(destination, &pair);
    JexStringPairDestruct(&pair);
  }
}
