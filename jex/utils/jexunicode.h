// Unicode mapping and normalization of code point strings: the steps that
// prepare XMPP addresses (space mapping, case and width folding, canonical
// decomposition and Normalization Form C).
//
// Every operation takes its destination and source as JexUnicodeString; the
// two may be the same string. The operations fail only when memory cannot be
// had, leaving the destination valid but unspecified.
#ifndef JEX_UTILS_JEXUNICODE_H
#define JEX_UTILS_JEXUNICODE_H

#include "jex/utils/jexutf.h"

struct JexUnicodeString;

// Replaces, in place, each of U+00A0, U+2002 to U+200A, U+202F, U+205F and
// U+3000 by U+0020. True unless the string wraps text it does not own and
// the copy it then needs cannot be allocated.
bool JexUnicodeStringMapSpaces(JexUnicodeString* string);

// Full case folding (CaseFolding.txt statuses C and F) merged with the
// width mappings of fullwidth and halfwidth forms: a fullwidth capital A
// gives U+0061, U+00DF gives U+0073 U+0073, U+0130 gives U+0069 U+0307.
bool JexUnicodeStringFoldCase(JexUnicodeString* destination, const JexUnicodeString* source);

// Canonical decomposition with canonical ordering (NFD).
bool JexUnicodeStringDecompose(JexUnicodeString* destination, const JexUnicodeString* source);

// Normalization Form C. Text that passes the quick check is copied unchanged.
bool JexUnicodeStringNormalizeNfc(JexUnicodeString* destination, const JexUnicodeString* source);

// Single code points.
bool JexUnicodeCharIsSpace(JexUnicodeChar c);  // the space set mapped above
uint8_t JexUnicodeCharGetCombiningClass(JexUnicodeChar c);

// Version of the Unicode Character Database the tables were built from,
// for example "15.0.0".
const char* JexUnicodeGetVersion(void);

#endif
