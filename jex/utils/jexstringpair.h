// Operations of the name/value pair JexStringPair (jexvectorstring.h; the API
// knows it as the record ZelkaProperty) and the list operations that vectors
// of pairs add to the generic ones of jexcontainers_gen.h.
#ifndef JEX_UTILS_JEXSTRINGPAIR_H
#define JEX_UTILS_JEXSTRINGPAIR_H

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"

// Each returns the pair, or null on allocation failure with nothing of the
// pair left to release.
JexStringPair* JexStringPairConstructDefault(JexStringPair* pair, JexAllocator* allocator);
JexStringPair* JexStringPairConstructCStr(JexStringPair* pair, const char* name, const char* value,
                                          JexAllocator* allocator);
JexStringPair* JexStringPairConstruct(JexStringPair* pair, const JexString* name,
                                      const JexString* value);
JexStringPair* JexStringPairConstructCopy(JexStringPair* pair, const JexStringPair* other);
// Assigns both strings. When the value cannot be assigned the name is
// emptied and null returned: the pair is then empty but still usable.
JexStringPair* JexStringPairAssign(JexStringPair* pair, const JexStringPair* other);
void JexStringPairDestruct(JexStringPair* pair);
// The name equals the text, byte for byte.
bool JexStringPairNameEqualCStr(const JexStringPair* pair, const char* text);

// Some pair's name equals the text (byte for byte, case matters).
bool JexVectorStringPairContainsName(const JexVector<JexStringPair>* list, const char* text);
// Builds a pair from the texts with the allocator and appends a copy; false
// when the pair cannot be built or stored (the list is then unchanged).
bool JexVectorStringPairPushBackCStr(JexVector<JexStringPair>* list, const char* name,
                                     const char* value, JexAllocator* allocator);
// Appends to destination, in order, a pair rebuilt with the allocator from the
// texts of each pair of source; a pair that cannot be built or stored is
// skipped. Source and destination may be the same list: only the pairs it
// held before the call are rebuilt.
void JexVectorStringPairAppendRebuilt(const JexVector<JexStringPair>* source,
                                      JexVector<JexStringPair>* destination,
                                      JexAllocator* allocator);

#endif
