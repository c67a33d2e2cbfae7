// Hexadecimal text of byte strings.
#include "jex/utils/jexhex.h"

void JexHexEncode(const void* data, JexSizeT count, char* output, bool lowerCase) {
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (JexSizeT i = 0; i < count; ++i) {
    *output++ = digits[p[i] >> 4];
    *output++ = digits[p[i] & 15];
  }
  *output = '\0';
}

bool JexIsHexDigit(int character) {
  return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F') ||
         (character >= 'a' && character <= 'f');
}
