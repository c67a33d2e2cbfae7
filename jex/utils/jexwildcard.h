// Wildcard matching of NUL-terminated texts.
#ifndef JEX_UTILS_JEXWILDCARD_H
#define JEX_UTILS_JEXWILDCARD_H

#include "jex/os/jextypes.h"

// Letters match regardless of ASCII case.
#define JEX_WILDCARD_CASE_INSENSITIVE 1u
// "?" is an ordinary character instead of matching any one character.
#define JEX_WILDCARD_QUESTION_LITERAL 2u

// True when the whole text matches the pattern: "*" matches any run of
// characters (also none), "?" any one character (unless
// JEX_WILDCARD_QUESTION_LITERAL), every other character itself. Characters
// are bytes. Null pattern or text never match.
bool JexWildcardMatch(const char* pattern, const char* text, uint32_t flags);

#endif
