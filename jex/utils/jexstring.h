// JexString: the framework's byte string (UTF-8 by convention), and
// JexUnicodeString: a string of 32-bit code points.
#ifndef JEX_UTILS_JEXSTRING_H
#define JEX_UTILS_JEXSTRING_H

#include <stdarg.h>

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstr.h"

// {allocator, text, length, capacity}. The text is always NUL-terminated.
// Capacity 0: the string owns no storage; with length 0 the text is the
// shared read-only empty text, with a non-zero length it wraps a constant
// text the caller filled in directly (never freed). Owned storage is one
// block of capacity + 1 bytes. Operations that fail return null (or false)
// and leave the string as it was; sources inside the string's own text are
// allowed everywhere.
typedef struct JexString {
  JexAllocator* allocator;
  char* text;
  JexSizeT length;
  JexSizeT capacity;
} JexString;

// The one shared empty text (a single NUL byte, read-only).
const char* JexStringGetEmptyText(void);

// Fills x to wrap n constant bytes at s (which must be followed by a NUL):
// capacity 0, nothing to destruct.
inline JexString* JexStringWrapCStrLen(JexString* x, const char* s, JexSizeT n,
                                       JexAllocator* allocator) {
  x->allocator = allocator;
  x->text = (char*)s;
  x->length = n;
  x->capacity = 0;
  return x;
}
inline const char* JexStringGetCStr(const JexString* x) { return x->text; }
inline JexSizeT JexStringGetLength(const JexString* x) { return x->length; }
inline bool JexStringIsEmpty(const JexString* x) { return x->length == 0; }

// Construction. A failed construct leaves x {allocator, empty text, 0, 0}.
JexString* JexStringConstructDefault(JexString* x, JexAllocator* allocator);
JexString* JexStringConstructCStr(JexString* x, const char* s, JexAllocator* allocator);
JexString* JexStringConstructCStrLen(JexString* x, const char* s, JexSizeT n,
                                     JexAllocator* allocator);
JexString* JexStringConstructCopy(JexString* x, const JexString* y);
JexString* JexStringConstructSubstring(JexString* x, const JexString* y, JexSizeT pos, JexSizeT n,
                                       JexAllocator* allocator);
JexString* JexStringConstructFormatted(JexString* x, JexAllocator* allocator, const char* format,
                                       ...) __attribute__((format(printf, 3, 4)));
JexString* JexStringConstructFormattedV(JexString* x, JexAllocator* allocator, const char* format,
                                        va_list arguments) __attribute__((format(printf, 3, 0)));
JexString* JexStringConstructUnicodeCStr(JexString* x, const JexUnicodeChar* u,
                                         JexAllocator* allocator);
JexString* JexStringConstructUtf16CStr(JexString* x, const uint16_t* w, JexAllocator* allocator);
// True and x constructed from the variable's value; false with x untouched
// when the name is null or the variable is not set.
bool JexStringConstructFromEnvironment(JexString* x, const char* name, JexAllocator* allocator);
// Frees owned storage and zeroes all four fields.
inline void JexStringDestruct(JexString* x) {
  if (x->capacity != 0) x->allocator->deallocate(x->allocator, x->text, x->capacity + 1);
  x->allocator = nullptr;
  x->text = nullptr;
  x->length = 0;
  x->capacity = 0;
}

// Assignment (the allocator stays).
JexString* JexStringAssign(JexString* x, const JexString* y);
JexString* JexStringAssignCStr(JexString* x, const char* s);
JexString* JexStringAssignCStrLen(JexString* x, const char* s, JexSizeT n);
JexString* JexStringAssignChar(JexString* x, char c);
JexString* JexStringAssignSubstring(JexString* x, const JexString* y, JexSizeT pos, JexSizeT n);
JexString* JexStringAssignFormatted(JexString* x, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
JexString* JexStringAssignFormattedV(JexString* x, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));
JexString* JexStringAssignUnicodeCStr(JexString* x, const JexUnicodeChar* u);
JexString* JexStringAssignUtf16CStr(JexString* x, const uint16_t* w);
// Takes y's four fields and leaves y empty with its allocator.
JexString* JexStringAssignMove(JexString* x, JexString* y);
bool JexStringSwap(JexString* x, JexString* y);

// Appending. The common case (the bytes fit in the capacity) is inline; the
// *Grow_ functions are the out-of-line rest (growth, wrapped constant text,
// a null source, nothing to append).
JexString* JexStringAppendCStrLenGrow_(JexString* x, const char* s, JexSizeT n);
inline JexString* JexStringAppendCStrLen(JexString* x, const char* s, JexSizeT n) {
  JexSizeT length = x->length;
  // capacity - length only means room when the string owns storage: a
  // wrapped constant text has capacity 0 and a non-zero length. The source
  // may lie inside the text, hence the overlap-safe move.
  if (x->capacity != 0 && n <= x->capacity - length && s != nullptr) {
    __builtin_memmove(x->text + length, s, n);
    length += n;
    x->length = length;
    x->text[length] = 0;
    return x;
  }
  return JexStringAppendCStrLenGrow_(x, s, n);
}
inline JexString* JexStringAppend(JexString* x, const JexString* y) {
  return JexStringAppendCStrLen(x, y->text, y->length);
}
inline JexString* JexStringAppendCStr(JexString* x, const char* s) {
  if (s == nullptr) return x;
  return JexStringAppendCStrLen(x, s, __builtin_strlen(s));
}
JexString* JexStringAppendCharGrow_(JexString* x, char c);
inline JexString* JexStringAppendChar(JexString* x, char c) {
  JexSizeT length = x->length;
  if (length < x->capacity) {
    // The byte and the new terminator in one store (capacity + 1 bytes are
    // owned, so text[length + 1] is inside the block).
    const unsigned short pair = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                                    ? (unsigned short)(unsigned char)c
                                    : (unsigned short)((unsigned char)c << 8);
    __builtin_memcpy(x->text + length, &pair, 2);
    x->length = length + 1;
    return x;
  }
  return JexStringAppendCharGrow_(x, c);
}
JexString* JexStringAppendCharN(JexString* x, JexSizeT n, char c);
JexString* JexStringAppendSubstring(JexString* x, const JexString* y, JexSizeT pos, JexSizeT n);
JexString* JexStringAppendFormatted(JexString* x, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
JexString* JexStringAppendFormattedV(JexString* x, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// Insertion, replacement, erasure. pos beyond the length fails; a count
// reaching past the end is cut at the end.
JexString* JexStringInsert(JexString* x, JexSizeT pos, const JexString* y);
JexString* JexStringInsertCStr(JexString* x, JexSizeT pos, const char* s);
JexString* JexStringInsertCStrLen(JexString* x, JexSizeT pos, const char* s, JexSizeT n);
JexString* JexStringInsertChar(JexString* x, JexSizeT pos, char c);
JexString* JexStringInsertFormatted(JexString* x, JexSizeT pos, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
JexString* JexStringReplace(JexString* x, JexSizeT pos, JexSizeT n, const JexString* y);
JexString* JexStringReplaceCStr(JexString* x, JexSizeT pos, JexSizeT n, const char* s);
JexString* JexStringReplaceChar(JexString* x, JexSizeT pos, JexSizeT n, char c);
JexString* JexStringReplaceSubstring(JexString* x, JexSizeT pos, JexSizeT n, const JexString* y,
                                     JexSizeT ypos, JexSizeT yn);
// x becomes x[0, pos) + the sn bytes at s + x[pos + n, length); expects
// pos + n <= length.
JexString* JexStringReplaceCStrLen(JexString* x, JexSizeT pos, JexSizeT n, const char* s,
                                   JexSizeT sn);
// The formatting step behind every formatted operation: replaces x[pos, pos + n)
// by the formatted text.
JexString* JexStringReplaceFormattedV(JexString* x, JexSizeT pos, JexSizeT n, const char* format,
                                      va_list arguments) __attribute__((format(printf, 4, 0)));
JexString* JexStringErase(JexString* x, JexSizeT pos, JexSizeT n);
// Remove the byte at p / the bytes [first, last); return the pointer to the
// same position in x's (possibly new) text, or null on failure.
char* JexStringEraseAt(JexString* x, char* p);
char* JexStringEraseRange(JexString* x, char* first, char* last);
JexString* JexStringClear(JexString* x);

// Capacity and length.
// Moves the text into a block of newCapacity + 1 bytes, keeping [0,
// prefixLength) in place and moving [tailStart, length) to tailDestination;
// 0 releases the storage. The caller sets the length afterwards. False (and
// nothing changed) when the capacity is at or above the allocator's maximum
// size or the allocation fails.
bool JexStringReallocate(JexString* x, JexSizeT newCapacity, JexSizeT prefixLength,
                         JexSizeT tailStart, JexSizeT tailDestination);
bool JexStringReserve(JexString* x, JexSizeT n);
bool JexStringResize(JexString* x, JexSizeT n, const char* fill);
void JexStringIncreaseLength(JexString* x, JexSizeT n);

// Comparison and hashing.
int JexStringCompare(const JexString* a, const JexString* b);
int JexStringCompareCStr(const JexString* a, const char* s);
bool JexStringEqual(const JexString* a, const JexString* b);
bool JexStringEqualCStr(const JexString* a, const char* s);
bool JexStringEqualCStrLen(const JexString* a, const char* s, JexSizeT n);
bool JexStringEqualSubstring(const JexString* x, JexSizeT pos, JexSizeT n, const JexString* y);
bool JexStringEqualSubstringCStr(const JexString* x, JexSizeT pos, JexSizeT n, const char* s);
// h = h * 33 + signed byte, from 0, modulo 2^64.
uint64_t JexStringHash(const JexString* x);

// Search: positions in x, JEX_SIZET_NPOS when not found.
JexSizeT JexStringFind(const JexString* x, const JexString* y);
JexSizeT JexStringFindCStr(const JexString* x, const char* s);
JexSizeT JexStringFindCStrLen(const JexString* x, const char* s, JexSizeT n);
JexSizeT JexStringFindFrom(const JexString* x, JexSizeT pos, const JexString* y);
JexSizeT JexStringFindChar(const JexString* x, JexSizeT pos, char c);
JexSizeT JexStringFindFirstNotOfChar(const JexString* x, JexSizeT pos, char c);
JexSizeT JexStringFindFirstOf(const JexString* x, JexSizeT pos, const JexString* set);
JexSizeT JexStringFindFirstOfCStr(const JexString* x, JexSizeT pos, const char* set);
JexSizeT JexStringFindLastChar(const JexString* x, JexSizeT pos, char c);
JexSizeT JexStringFindLastNotOfChar(const JexString* x, JexSizeT pos, char c);
JexSizeT JexStringFindLast(const JexString* x, const JexString* y);
JexSizeT JexStringFindLastCStrLen(const JexString* x, JexSizeT pos, const char* s, JexSizeT n);

// NUL-terminated UTF-16 of x into buffer (size in units); *needed (may be
// null) receives the units the whole conversion needs, terminator not counted.
bool JexStringGetUtf16(const JexString* x, uint16_t* buffer, JexSizeT size, JexSizeT* needed);

// {allocator, text, length, capacity} in code points. Without storage the
// text is null (read as empty); owned storage is 4 * capacity + 4 bytes.
typedef struct JexUnicodeString {
  JexAllocator* allocator;
  JexUnicodeChar* text;
  JexSizeT length;
  JexSizeT capacity;
} JexUnicodeString;

// The text, or a static empty text when the string has none.
const JexUnicodeChar* JexUnicodeStringGetText(const JexUnicodeString* x);

JexUnicodeString* JexUnicodeStringConstructDefault(JexUnicodeString* x, JexAllocator* allocator);
JexUnicodeString* JexUnicodeStringConstructUnicodeCStrLen(JexUnicodeString* x,
                                                          const JexUnicodeChar* u, JexSizeT n,
                                                          JexAllocator* allocator);
JexUnicodeString* JexUnicodeStringConstructCopy(JexUnicodeString* x, const JexUnicodeString* y);
JexUnicodeString* JexUnicodeStringConstructSubstring(JexUnicodeString* x, const JexUnicodeString* y,
                                                     JexSizeT pos, JexSizeT n,
                                                     JexAllocator* allocator);
JexUnicodeString* JexUnicodeStringConstructCStr(JexUnicodeString* x, const char* s,
                                                JexAllocator* allocator);
JexUnicodeString* JexUnicodeStringConstructCStrLen(JexUnicodeString* x, const char* s, JexSizeT n,
                                                   JexAllocator* allocator);
void JexUnicodeStringDestruct(JexUnicodeString* x);
JexUnicodeString* JexUnicodeStringAssign(JexUnicodeString* x, const JexUnicodeString* y);
JexUnicodeString* JexUnicodeStringAssignCStr(JexUnicodeString* x, const char* s);
JexUnicodeString* JexUnicodeStringAppend(JexUnicodeString* x, const JexUnicodeString* y);
JexUnicodeString* JexUnicodeStringAppendUnicodeCStr(JexUnicodeString* x, const JexUnicodeChar* u);
JexUnicodeString* JexUnicodeStringAppendUnicodeCStrLen(JexUnicodeString* x, const JexUnicodeChar* u,
                                                       JexSizeT n);
JexUnicodeString* JexUnicodeStringAppendChar(JexUnicodeString* x, JexUnicodeChar c);
JexUnicodeString* JexUnicodeStringAppendCharN(JexUnicodeString* x, JexSizeT n, JexUnicodeChar c);
JexUnicodeString* JexUnicodeStringReplaceUnicodeCStr(JexUnicodeString* x, JexSizeT pos, JexSizeT n,
                                                     const JexUnicodeChar* u);
JexUnicodeString* JexUnicodeStringErase(JexUnicodeString* x, JexSizeT pos, JexSizeT n);
JexSizeT JexUnicodeStringFindChar(const JexUnicodeString* x, JexSizeT pos, JexUnicodeChar c);
JexSizeT JexUnicodeStringFindFirstNotOfChar(const JexUnicodeString* x, JexSizeT pos,
                                            JexUnicodeChar c);
bool JexUnicodeStringReserve(JexUnicodeString* x, JexSizeT n);

#endif
