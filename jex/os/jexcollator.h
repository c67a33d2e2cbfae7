// Locale-aware comparison of UTF-8 texts.
#ifndef JEX_OS_JEXCOLLATOR_H
#define JEX_OS_JEXCOLLATOR_H

#include "jex/os/jexallocator.h"

struct JexCollator {
  char16_t* localeName;     // null: the user's default locale
  JexSizeT localeNameSize;  // bytes, with the terminator
  JexAllocator* allocator;
  void* handle;  // the platform's collator, opened at construction
};

// The user's default locale. NULL when the platform has no collator for it.
JexCollator* JexCollatorConstruct(JexCollator* collator, JexAllocator* allocator);
void JexCollatorDestruct(JexCollator* collator);

// -1, 0 or 1 by the locale's linguistic rules; 0 also when a text is not
// valid UTF-8, is longer than the largest signed 32-bit count of UTF-16
// units, or the comparison fails.
int JexCollatorCompare(JexCollator* collator, const char* a, const char* b);

#endif
