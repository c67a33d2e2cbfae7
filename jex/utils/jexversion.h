// Four-part version numbers: major, minor, patch and build, one byte each
// from the most significant down, and their dotted text.
#ifndef JEX_UTILS_JEXVERSION_H
#define JEX_UTILS_JEXVERSION_H

#include "jex/os/jextypes.h"

struct JexString;

// Parses a build label "name_major_minor_patch_build" (fields separated by
// any of "_", "$" and space; missing fields are 0; no "_" gives 0). Stores
// the value in *version (when not null) and returns it.
uint32_t JexVersionParse(uint32_t* version, const char* label);
// "%u.%u.%u.%u" into buffer; null when it does not fit.
char* JexVersionToCStr(uint32_t version, char* buffer, JexSizeT size);
// The same text assigned to out; out, or null on allocation failure.
JexString* JexVersionToString(uint32_t version, JexString* out);

#endif
