// Locale-aware comparison through ICU.
#include "jex/os/jexcollator.h"

#include <string.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace {

// Converts UTF-8 into a UTF-16 buffer from the allocator (two bytes per
// unit plus a terminator). Null when the text is not valid UTF-8, too long
// for a signed 32-bit count, or the memory cannot be had.
UChar* ToUtf16_(JexAllocator* allocator, const char* text, int32_t* length, JexSizeT* bytes) {
  size_t size = strlen(text);
  if (size > (size_t)INT32_MAX) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, text, (int32_t)size, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return nullptr;
  if (units < 0 || units == INT32_MAX) return nullptr;
  if (!JexAllocatorArrayBytes(allocator, (JexSizeT)units + 1, sizeof(UChar), 0, bytes))
    return nullptr;
  UChar* buffer = (UChar*)JexAllocatorAllocate(allocator, *bytes);
  if (buffer == nullptr) return nullptr;
  status = U_ZERO_ERROR;
  u_strFromUTF8(buffer, units + 1, length, text, (int32_t)size, &status);
  if (U_FAILURE(status)) {
    JexAllocatorDeallocate(allocator, buffer, *bytes);
    return nullptr;
  }
  return buffer;
}

}  // namespace

JexCollator* JexCollatorConstruct(JexCollator* collator, JexAllocator* allocator) {
  if (collator == nullptr || allocator == nullptr) return nullptr;
  collator->localeName = nullptr;
  collator->localeNameSize = 0;
  collator->allocator = allocator;
  collator->handle = nullptr;
  UErrorCode status = U_ZERO_ERROR;
  // The default locale comes from the environment. The C and POSIX locales
  // name no language at all (ICU reads them as en_US_POSIX, whose collation
  // is plain code-point order); they get the language-neutral root rules so
  // that names still sort as people expect.
  const char* locale = uloc_getDefault();
  if (locale == nullptr || strcmp(locale, "en_US_POSIX") == 0) locale = "";
  UCollator* c = ucol_open(locale, &status);
  if (U_FAILURE(status) || c == nullptr) return nullptr;
  collator->handle = c;
  return collator;
}

void JexCollatorDestruct(JexCollator* collator) {
  if (collator == nullptr) return;
  if (collator->handle != nullptr) ucol_close((UCollator*)collator->handle);
  collator->handle = nullptr;
  if (collator->localeName != nullptr)
    JexAllocatorDeallocate(collator->allocator, collator->localeName, collator->localeNameSize);
  collator->localeName = nullptr;
  collator->localeNameSize = 0;
}

int JexCollatorCompare(JexCollator* collator, const char* a, const char* b) {
  if (collator == nullptr || collator->handle == nullptr || a == nullptr || b == nullptr) return 0;
  int32_t lengthA = 0, lengthB = 0;
  JexSizeT bytesA = 0, bytesB = 0;
  UChar* wa = ToUtf16_(collator->allocator, a, &lengthA, &bytesA);
  if (wa == nullptr) return 0;
  UChar* wb = ToUtf16_(collator->allocator, b, &lengthB, &bytesB);
  if (wb == nullptr) {
    JexAllocatorDeallocate(collator->allocator, wa, bytesA);
    return 0;
  }
  UCollationResult r = ucol_strcoll((const UCollator*)collator->handle, wa, lengthA, wb, lengthB);
  JexAllocatorDeallocate(collator->allocator, wa, bytesA);
  JexAllocatorDeallocate(collator->allocator, wb, bytesB);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}
