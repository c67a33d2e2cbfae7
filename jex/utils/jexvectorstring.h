// The string pair and the operations of string vectors beyond the generic
// ones of jexcontainers_gen.h.
#ifndef JEX_UTILS_JEXVECTORSTRING_H
#define JEX_UTILS_JEXVECTORSTRING_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// A name and its value.
struct JexStringPair {
  JexString first;
  JexString second;
};

// Append a copy of the string; with unique set, an equal string already in
// the vector makes them add nothing and return true. False on allocation
// failure, the vector unchanged.
bool JexVectorStringAdd(JexVector<JexString>* x, const JexString* s, bool unique);
bool JexVectorStringAddCStr(JexVector<JexString>* x, const char* text, bool unique);
// Whether some element equals the NUL-terminated text.
bool JexVectorStringContainsCStr(const JexVector<JexString>* x, const char* text);
// Removes the first element equal to s; false when there is none (or when
// moving the following elements down failed).
bool JexVectorStringRemove(JexVector<JexString>* x, const JexString* s);

// Element operations of JexStringPair for the containers (module-private).
// A failed copy leaves nothing to release.
bool JexStringPairElementCopy_(JexStringPair* to, const JexStringPair* from);
bool JexStringPairElementAssign_(JexStringPair* to, const JexStringPair* from);
void JexStringPairElementDestruct_(JexStringPair* x);
bool JexStringPairElementEqual_(const JexStringPair* a, const JexStringPair* b);

#endif
