// Media format codes.
#include "jex/utils/jexmediaformat.h"

#include <stdio.h>
#include <stdlib.h>

JexMediaFormat* JexMediaFormatConstructFromCStr(JexMediaFormat* format, const char* text) {
  char* end = nullptr;
  const unsigned long number = strtoul(text, &end, 10);
  if (end != text && *end == '\0' && number >= 1 && number <= JEX_MEDIAFORMAT_BUILTIN_LAST) {
    *format = (JexMediaFormat)number;
    return format;
  }
  JexMediaFormat code = 0;
  for (int i = 0; i < 4 && text[i] != '\0'; ++i)
    code |= (JexMediaFormat)(uint8_t)text[i] << (8 * i);
  *format = code;
  return format;
}

char* JexMediaFormatGetCStr(const JexMediaFormat* format, char* buffer) {
  const JexMediaFormat code = *format;
  if (code > JEX_MEDIAFORMAT_BUILTIN_LAST) {
    for (int i = 0; i < 4; ++i) buffer[i] = (char)(code >> (8 * i));
    buffer[4] = '\0';
  } else {
    snprintf(buffer, 5, "%d", (int)code);
  }
  return buffer;
}

bool JexMediaFormatSwap(JexMediaFormat* a, JexMediaFormat* b) {
  JexMediaFormat t = *a;
  *a = *b;
  *b = t;
  return true;
}

bool JexMediaFormatLess(const JexMediaFormat* a, const JexMediaFormat* b) { return *a < *b; }
