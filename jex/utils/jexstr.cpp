// Plain functions on NUL-terminated text.
#include "jex/utils/jexstr.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// These helpers keep no state between calls: results go into the caller's buffers, and case
// folding and tokenizing edit the text where it lies. The number parsers report range errors
// through errno, which they clear before and after converting. A tokenizer's only memory is the
// pointer in the caller's JexStrTokenizer, so JexStrTokenizerConstruct must run before the first
// JexStrTokenize, and the text must outlive the tokens.
int JexVsnprintf(char* buffer, JexSizeT size, const char* format, va_list arguments) {
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on a copy and the caller's list
  // stays usable for the second one.
  va_copy(copy, arguments);
  int r = vsnprintf(size == 0 ? nullptr : buffer, size, format, copy);
  va_end(copy);
  if (r >= 0) return r;
  // A formatting error: leave a terminated buffer and report what a
  // measuring pass says, if anything.
  if (size > 0) buffer[0] = 0;
  va_copy(copy, arguments);
  r = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  return r >= 0 ? r : -1;
}

int JexSnprintf(char* buffer, JexSizeT size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int r = JexVsnprintf(buffer, size, format, arguments);
  va_end(arguments);
  return r;
}

static inline int FoldLower_(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

int JexStrCaseCmp(const char* a, const char* b) {
  // Bytes compare as unsigned, so 0xE9 sorts after 'z' (233 - 122 = 111) even where char is
  // signed.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    int x = FoldLower_(*p);
    int y = FoldLower_(*q);
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
}

JexSizeT JexStrCopyBounded(char* destination, const char* source, JexSizeT size) {
  JexSizeT length = strlen(source);
  if (size > 0) {
    // With size 4, "abcdef" gives n = 3 and a return value of 6; a result of at least size
    // therefore means the copy was cut.
    JexSizeT n = length < size - 1 ? length : size - 1;
    memcpy(destination, source, n);
    destination[n] = 0;
  }
  return length;
}

char* JexStrToLower(char* s) {
  for (char* p = s; *p != 0; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = (char)(*p + ('a' - 'A'));
  return s;
}

char* JexStrToUpper(char* s) {
  for (char* p = s; *p != 0; ++p)
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - ('a' - 'A'));
  return s;
}

float JexStrToFloat(const char* s, char** end, bool* rangeError) {
  // strtof leaves errno alone on success, so an old ERANGE would otherwise be reported as this
  // call's.
  errno = 0;
  float value = strtof(s, end);
  if (rangeError != nullptr) *rangeError = errno == ERANGE;
  errno = 0;
  return value;
}

double JexStrToDouble(const char* s, char** end, bool* rangeError) {
  errno = 0;
  double value = strtod(s, end);
  if (rangeError != nullptr) *rangeError = errno == ERANGE;
  errno = 0;
  return value;
}

JexSizeT JexUnicodeStrLen(const JexUnicodeChar* u) {
  JexSizeT n = 0;
  while (u[n] != 0) ++n;
  return n;
}

void* JexMemFind(const void* haystack, JexSizeT length, const void* needle, JexSizeT needleLength) {
  if (needleLength == 0) return const_cast<void*>(haystack);
  if (needleLength > length) return nullptr;
  return memmem(haystack, length, needle, needleLength);
}

JexStrTokenizer* JexStrTokenizerConstruct(JexStrTokenizer* tokenizer, char* text) {
  tokenizer->next = text;
  return tokenizer;
}

char* JexStrTokenize(JexStrTokenizer* tokenizer, const char* delimiters, bool skipEmpty,
                     bool backslashEscapes) {
  char* p = tokenizer->next;
  if (p == nullptr) return nullptr;
  if (delimiters == nullptr) delimiters = "";
  if (skipEmpty) {
    while (*p != 0 && strchr(delimiters, *p) != nullptr) ++p;
    if (*p == 0) {
      tokenizer->next = nullptr;
      return nullptr;
    }
  } else if (*p == 0) {
    // The empty rest is still one token here: "a," split at "," gives "a", then "", then null.
    tokenizer->next = nullptr;
    return p;
  }
  char* token = p;
  for (;;) {
    if (*p == 0) {
      tokenizer->next = nullptr;
      return token;
    }
    if (backslashEscapes && *p == '\\') {
      // Drop the backslash (the terminator moves too); the byte after it is
      // taken as it is. A backslash at the very end just goes.
      memmove(p, p + 1, strlen(p + 1) + 1);
      if (*p == 0) {
        tokenizer->next = nullptr;
        return token;
      }
      // Stepping over the escaped byte keeps it from being tested as a delimiter or another
      // backslash: a\,b,c gives "a,b", then "c".
      ++p;
      continue;
    }
    if (strchr(delimiters, *p) != nullptr) {
      *p = 0;
      tokenizer->next = p + 1;
      return token;
    }
    ++p;
  }
}
