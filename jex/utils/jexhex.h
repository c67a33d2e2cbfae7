// Hexadecimal text of byte strings.
#ifndef JEX_UTILS_JEXHEX_H
#define JEX_UTILS_JEXHEX_H

#include "jex/os/jextypes.h"

// Two digits per byte, high nibble first, then a NUL; output must hold
// 2 * count + 1 bytes.
void JexHexEncode(const void* data, JexSizeT count, char* output, bool lowerCase);

// "0" to "9", "A" to "F", "a" to "f".
bool JexIsHexDigit(int character);

#endif
