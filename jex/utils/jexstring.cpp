// JexString: owned, NUL-terminated byte strings with doubling growth.
#include "jex/utils/jexstring.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "jex/os/jexmemory.h"
#include "jex/utils/jexutf.h"

namespace {

// The one shared empty text. Strings that own no storage point here; it is
// never written (every write path checks the capacity first).
const char g_emptyTextStorage[1] = {0};
const char* const g_emptyText = g_emptyTextStorage;

// Formatted operations first format into this much stack, which saves the
// second formatting pass for everything but long texts.
constexpr JexSizeT kFormatStackSize = 512;

inline char* EmptyText_() { return const_cast<char*>(g_emptyText); }

inline void SetEmpty_(JexString* x) {
  x->text = EmptyText_();
  x->length = 0;
  x->capacity = 0;
}

inline bool InsideText_(const JexString* x, const char* p) {
  uintptr_t address = (uintptr_t)p;
  uintptr_t begin = (uintptr_t)x->text;
  return address >= begin && address < begin + x->length;
}

inline bool CapacityAllowed_(const JexAllocator* allocator, JexSizeT capacity) {
  JexSizeT bytes;
  return JexAllocatorArrayBytes(allocator, capacity, 1, 1, &bytes);
}

// capacity + 1 bytes, or null when the capacity is not allowed or the
// allocator has nothing.
inline char* AllocateBlock_(JexAllocator* allocator, JexSizeT capacity) {
  if (!CapacityAllowed_(allocator, capacity)) {
    JexAllocatorNoteFailure();
    return nullptr;
  }
  return static_cast<char*>(JexAllocatorAllocate(allocator, capacity + 1));
}

// Whether the owned block may be resized where it lies instead of being
// replaced: it comes from the framework heap, which can grow a block in
// place (its blocks are rounded up, so the first doublings of a short
// string usually find the room already there), and no source of the
// operation lies in it.
inline bool ResizableInPlace_(const JexString* x, const char* source) {
  if (x->capacity == 0 || !JexMemoryIsHeapAllocator(x->allocator)) return false;
  uintptr_t address = (uintptr_t)source;
  uintptr_t begin = (uintptr_t)x->text;
  return source == nullptr || address < begin || address > begin + x->capacity;
}

// The owned block resized to capacity + 1 bytes with its bytes kept, or
// null (nothing changed) when the capacity is not allowed or the heap has
// no room. Only for strings that ResizableInPlace_ accepts.
inline char* ResizeBlock_(JexString* x, JexSizeT capacity) {
  char* grown = CapacityAllowed_(x->allocator, capacity)
                    ? static_cast<char*>(JexMemoryResize(x->text, capacity + 1))
                    : nullptr;
  if (grown == nullptr) JexAllocatorNoteFailure();
  return grown;
}

inline void FreeStorage_(JexString* x) {
  if (x->capacity != 0) x->allocator->deallocate(x->allocator, x->text, x->capacity + 1);
}

// The growth rule: twice the capacity or what is needed, whichever is more.
// Gives the old storage back and makes the finished block the string's text;
// block[length] already holds the terminator.
inline JexString* InstallBlock_(JexString* x, char* block, JexSizeT capacity, JexSizeT length) {
  FreeStorage_(x);
  x->text = block;
  x->capacity = capacity;
  x->length = length;
  return x;
}

inline JexSizeT GrownCapacity_(JexSizeT capacity, JexSizeT needed) {
  JexSizeT doubled = capacity > ((JexSizeT)-1) / 2 ? (JexSizeT)-1 : capacity * 2;
  return doubled > needed ? doubled : needed;
}

inline void CopyBytes_(char* destination, const char* source, JexSizeT n) {
  if (n != 0) memcpy(destination, source, n);
}
inline void MoveBytes_(char* destination, const char* source, JexSizeT n) {
  if (n != 0) memmove(destination, source, n);
}

inline JexSizeT Min_(JexSizeT a, JexSizeT b) { return a < b ? a : b; }

// Growing in place from a source inside the text (m > n): moves the tail
// up first, then fetches the source from where its bytes are now. Kept out
// of line: it is the rare self-referential case, and the compiler, seeing a
// caller's one-character source here, would warn about offsets it never
// reaches (the source is then not inside the text).
__attribute__((noinline)) void GrowInPlaceFromInside_(char* p, JexSizeT n, const char* s,
                                                      JexSizeT m, JexSizeT tail) {
  MoveBytes_(p + m, p + n, tail);
  if (s + m <= p + n) {
    MoveBytes_(p, s, m);
  } else if (s >= p + n) {
    CopyBytes_(p, s + (m - n), m);
  } else {
    JexSizeT left = (JexSizeT)((p + n) - s);
    MoveBytes_(p, s, left);
    CopyBytes_(p + left, p + m, m - left);
  }
}

// Makes x[0, pos) + s[0, m) + x[pos + n, length), with pos + n <= length.
// The source may lie inside x's text.
JexString* ReplaceBytes_(JexString* x, JexSizeT pos, JexSizeT n, const char* s, JexSizeT m) {
  JexSizeT length = x->length;
  JexSizeT tail = length - pos - n;
  JexSizeT kept = length - n;
  if (m > ((JexSizeT)-1) - kept) return nullptr;
  JexSizeT newLength = kept + m;
  if (newLength == 0) {
    if (x->capacity != 0) {
      x->length = 0;
      x->text[0] = 0;
    } else {
      SetEmpty_(x);
    }
    return x;
  }
  if (newLength <= x->capacity) {
    char* p = x->text + pos;
    if (m <= n || !InsideText_(x, s)) {
      // The new bytes land inside the replaced range (or come from
      // elsewhere), so copying them first keeps the tail intact; then the
      // tail moves.
      if (m <= n) {
        MoveBytes_(p, s, m);
        MoveBytes_(p + m, p + n, tail);
      } else {
        MoveBytes_(p + m, p + n, tail);
        MoveBytes_(p, s, m);
      }
    } else {
      GrowInPlaceFromInside_(p, n, s, m, tail);
    }
    x->length = newLength;
    x->text[newLength] = 0;
    return x;
  }
  JexSizeT capacity = GrownCapacity_(x->capacity, newLength);
  if (ResizableInPlace_(x, s)) {
    char* grown = ResizeBlock_(x, capacity);
    if (grown == nullptr) return nullptr;
    MoveBytes_(grown + pos + m, grown + pos + n, tail);
    CopyBytes_(grown + pos, s, m);
    grown[newLength] = 0;
    x->text = grown;
    x->capacity = capacity;
    x->length = newLength;
    return x;
  }
  char* block = AllocateBlock_(x->allocator, capacity);
  if (block == nullptr) return nullptr;
  // The old block is still whole here, so a source inside it is safe.
  CopyBytes_(block, x->text, pos);
  CopyBytes_(block + pos, s, m);
  CopyBytes_(block + pos + m, x->text + pos + n, tail);
  block[newLength] = 0;
  return InstallBlock_(x, block, capacity, newLength);
}

// Appending n > 0 bytes that do not fit (or to a string without storage):
// a new block by the growth rule, the old text, then the new bytes, which
// may come from the old block (still whole until the end).
__attribute__((noinline)) JexString* AppendGrow_(JexString* x, const char* s, JexSizeT n) {
  JexSizeT length = x->length;
  if (n > ((JexSizeT)-1) - length) return nullptr;
  JexSizeT newLength = length + n;
  JexSizeT capacity = GrownCapacity_(x->capacity, newLength);
  if (ResizableInPlace_(x, s)) {
    char* grown = ResizeBlock_(x, capacity);
    if (grown == nullptr) return nullptr;
    memcpy(grown + length, s, n);
    grown[newLength] = 0;
    x->text = grown;
    x->capacity = capacity;
    x->length = newLength;
    return x;
  }
  char* block = AllocateBlock_(x->allocator, capacity);
  if (block == nullptr) return nullptr;
  CopyBytes_(block, x->text, length);
  memcpy(block + length, s, n);
  block[newLength] = 0;
  return InstallBlock_(x, block, capacity, newLength);
}

inline JexString* AppendBytes_(JexString* x, const char* s, JexSizeT n) {
  if (n == 0) return x;
  JexSizeT length = x->length;
  if (x->capacity != 0 && n <= x->capacity - length) {
    MoveBytes_(x->text + length, s, n);
    x->length = length + n;
    x->text[length + n] = 0;
    return x;
  }
  return AppendGrow_(x, s, n);
}

// Formats into a block from the allocator when the stack is too small; the
// caller frees it with size + 1.
char* FormatToBlock_(JexAllocator* allocator, JexSizeT size, const char* format,
                     va_list arguments) {
  char* block = AllocateBlock_(allocator, size);
  if (block == nullptr) return nullptr;
  va_list copy;
  va_copy(copy, arguments);
  JexVsnprintf(block, size + 1, format, copy);
  va_end(copy);
  return block;
}

}  // namespace

const char* JexStringGetEmptyText(void) { return g_emptyText; }

// ---------------------------------------------------------------------------
// Construction

JexString* JexStringConstructDefault(JexString* x, JexAllocator* allocator) {
  x->allocator = allocator;
  SetEmpty_(x);
  return x;
}

JexString* JexStringConstructCStrLen(JexString* x, const char* s, JexSizeT n,
                                     JexAllocator* allocator) {
  x->allocator = allocator;
  SetEmpty_(x);
  if (n == 0) return x;
  if (s == nullptr) return nullptr;
  char* block = AllocateBlock_(allocator, n);
  if (block == nullptr) return nullptr;
  memcpy(block, s, n);
  block[n] = 0;
  x->text = block;
  x->length = n;
  x->capacity = n;
  return x;
}

JexString* JexStringConstructCStr(JexString* x, const char* s, JexAllocator* allocator) {
  return JexStringConstructCStrLen(x, s, s == nullptr ? 0 : strlen(s), allocator);
}

JexString* JexStringConstructCopy(JexString* x, const JexString* y) {
  return JexStringConstructCStrLen(x, y->text, y->length, y->allocator);
}

JexString* JexStringConstructSubstring(JexString* x, const JexString* y, JexSizeT pos, JexSizeT n,
                                       JexAllocator* allocator) {
  if (pos > y->length) {
    x->allocator = allocator;
    SetEmpty_(x);
    return nullptr;
  }
  return JexStringConstructCStrLen(x, y->text + pos, Min_(n, y->length - pos), allocator);
}

JexString* JexStringConstructFormattedV(JexString* x, JexAllocator* allocator, const char* format,
                                        va_list arguments) {
  x->allocator = allocator;
  SetEmpty_(x);
  char stack[kFormatStackSize];
  va_list copy;
  va_copy(copy, arguments);
  int r = JexVsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (r < 0) return nullptr;
  JexSizeT length = (JexSizeT)r;
  if (length == 0) return x;
  char* block;
  if (length < sizeof stack) {
    block = AllocateBlock_(allocator, length);
    if (block == nullptr) return nullptr;
    memcpy(block, stack, length + 1);
  } else {
    block = FormatToBlock_(allocator, length, format, arguments);
    if (block == nullptr) return nullptr;
  }
  x->text = block;
  x->length = length;
  x->capacity = length;
  return x;
}

JexString* JexStringConstructFormatted(JexString* x, JexAllocator* allocator, const char* format,
                                       ...) {
  va_list arguments;
  va_start(arguments, format);
  JexString* result = JexStringConstructFormattedV(x, allocator, format, arguments);
  va_end(arguments);
  return result;
}

JexString* JexStringConstructUnicodeCStr(JexString* x, const JexUnicodeChar* u,
                                         JexAllocator* allocator) {
  JexStringConstructDefault(x, allocator);
  return JexStringAssignUnicodeCStr(x, u);
}

JexString* JexStringConstructUtf16CStr(JexString* x, const uint16_t* w, JexAllocator* allocator) {
  JexStringConstructDefault(x, allocator);
  return JexStringAssignUtf16CStr(x, w);
}

bool JexStringConstructFromEnvironment(JexString* x, const char* name, JexAllocator* allocator) {
  if (name == nullptr) return false;
  // getenv hands out the runtime's own copy; it is copied at once.
  const char* value = getenv(name);
  if (value == nullptr) return false;
  return JexStringConstructCStr(x, value, allocator) != nullptr;
}

// ---------------------------------------------------------------------------
// Assignment

JexString* JexStringAssignCStrLen(JexString* x, const char* s, JexSizeT n) {
  if (n == 0) return JexStringClear(x);
  if (s == nullptr) return nullptr;
  if (n <= x->capacity) {
    MoveBytes_(x->text, s, n);
    x->length = n;
    x->text[n] = 0;
    return x;
  }
  if (x->capacity == 0) {
    // A text without storage (most often one a record was just made with)
    // takes one block of exactly n bytes, what the growth rule gives it too,
    // without the general replacement's checks.
    char* block = AllocateBlock_(x->allocator, n);
    if (block == nullptr) return nullptr;
    memcpy(block, s, n);
    block[n] = 0;
    return InstallBlock_(x, block, n, n);
  }
  return ReplaceBytes_(x, 0, x->length, s, n);
}

JexString* JexStringAssign(JexString* x, const JexString* y) {
  if (x == y) return x;
  return JexStringAssignCStrLen(x, y->text, y->length);
}

JexString* JexStringAssignCStr(JexString* x, const char* s) {
  return JexStringAssignCStrLen(x, s, s == nullptr ? 0 : strlen(s));
}

JexString* JexStringAssignChar(JexString* x, char c) { return JexStringAssignCStrLen(x, &c, 1); }

JexString* JexStringAssignSubstring(JexString* x, const JexString* y, JexSizeT pos, JexSizeT n) {
  if (pos > y->length) return nullptr;
  return JexStringAssignCStrLen(x, y->text + pos, Min_(n, y->length - pos));
}

JexString* JexStringAssignFormattedV(JexString* x, const char* format, va_list arguments) {
  return JexStringReplaceFormattedV(x, 0, x->length, format, arguments);
}

JexString* JexStringAssignFormatted(JexString* x, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  JexString* result = JexStringReplaceFormattedV(x, 0, x->length, format, arguments);
  va_end(arguments);
  return result;
}

namespace {

// Conversion into x: measure, then convert into the current storage when
// the result fits, else into a new block of exactly max(needed, length).
// Measuring first keeps x unchanged when the new block cannot be had.
// Invalid input empties x.
template <typename Convert>
JexString* AssignConverted_(JexString* x, Convert convert) {
  JexSizeT needed = 0;
  if (!convert(nullptr, 0, &needed)) {
    JexStringClear(x);
    return nullptr;
  }
  if (needed == 0) return JexStringClear(x);
  if (needed > x->capacity) {
    JexSizeT capacity = needed > x->length ? needed : x->length;
    char* block = AllocateBlock_(x->allocator, capacity);
    if (block == nullptr) return nullptr;
    FreeStorage_(x);
    x->text = block;
    x->capacity = capacity;
  }
  convert(x->text, x->capacity + 1, &needed);
  x->length = needed;
  x->text[needed] = 0;
  return x;
}

}  // namespace

JexString* JexStringAssignUnicodeCStr(JexString* x, const JexUnicodeChar* u) {
  static const JexUnicodeChar kEmpty[1] = {0};
  if (u == nullptr) u = kEmpty;
  return AssignConverted_(x, [u](char* out, JexSizeT capacity, JexSizeT* needed) {
    return JexUtf32ToUtf8(u, out, capacity, needed);
  });
}

JexString* JexStringAssignUtf16CStr(JexString* x, const uint16_t* w) {
  static const uint16_t kEmpty[1] = {0};
  if (w == nullptr) w = kEmpty;
  return AssignConverted_(x, [w](char* out, JexSizeT capacity, JexSizeT* needed) {
    return JexUtf16ToUtf8(w, out, capacity, needed);
  });
}

JexString* JexStringAssignMove(JexString* x, JexString* y) {
  if (x == y) return x;
  FreeStorage_(x);
  x->allocator = y->allocator;
  x->text = y->text;
  x->length = y->length;
  x->capacity = y->capacity;
  SetEmpty_(y);
  return x;
}

bool JexStringSwap(JexString* x, JexString* y) {
  JexString t = *x;
  *x = *y;
  *y = t;
  return true;
}

// ---------------------------------------------------------------------------
// Appending

JexString* JexStringAppendCStrLenGrow_(JexString* x, const char* s, JexSizeT n) {
  if (n == 0) return x;
  if (s == nullptr) return nullptr;
  return AppendBytes_(x, s, n);
}

JexString* JexStringAppendCharGrow_(JexString* x, char c) {
  JexSizeT length = x->length;
  if (x->capacity != 0 && length < x->capacity) return AppendBytes_(x, &c, 1);
  // AppendGrow_ for one byte, without a copy call for it.
  if (length == (JexSizeT)-1) return nullptr;
  JexSizeT capacity = GrownCapacity_(x->capacity, length + 1);
  if (ResizableInPlace_(x, nullptr)) {
    char* grown = ResizeBlock_(x, capacity);
    if (grown == nullptr) return nullptr;
    grown[length] = c;
    grown[length + 1] = 0;
    x->text = grown;
    x->capacity = capacity;
    x->length = length + 1;
    return x;
  }
  char* block = AllocateBlock_(x->allocator, capacity);
  if (block == nullptr) return nullptr;
  CopyBytes_(block, x->text, length);
  block[length] = c;
  block[length + 1] = 0;
  return InstallBlock_(x, block, capacity, length + 1);
}

JexString* JexStringAppendCharN(JexString* x, JexSizeT n, char c) {
  if (n == 0) return x;
  JexSizeT length = x->length;
  if (n > ((JexSizeT)-1) - length) return nullptr;
  JexSizeT newLength = length + n;
  if (newLength > x->capacity || x->capacity == 0) {
    if (!JexStringReallocate(x, GrownCapacity_(x->capacity, newLength), length, length, length))
      return nullptr;
  }
  memset(x->text + length, (unsigned char)c, n);
  x->length = newLength;
  x->text[newLength] = 0;
  return x;
}

JexString* JexStringAppendSubstring(JexString* x, const JexString* y, JexSizeT pos, JexSizeT n) {
  if (pos > y->length) return nullptr;
  return AppendBytes_(x, y->text + pos, Min_(n, y->length - pos));
}

JexString* JexStringAppendFormattedV(JexString* x, const char* format, va_list arguments) {
  return JexStringReplaceFormattedV(x, x->length, 0, format, arguments);
}

JexString* JexStringAppendFormatted(JexString* x, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  JexString* result = JexStringReplaceFormattedV(x, x->length, 0, format, arguments);
  va_end(arguments);
  return result;
}

// ---------------------------------------------------------------------------
// Insertion, replacement, erasure

JexString* JexStringInsertCStrLen(JexString* x, JexSizeT pos, const char* s, JexSizeT n) {
  if (pos > x->length) return nullptr;
  if (n == 0) return x;
  if (s == nullptr) return nullptr;
  return ReplaceBytes_(x, pos, 0, s, n);
}

JexString* JexStringInsert(JexString* x, JexSizeT pos, const JexString* y) {
  return JexStringInsertCStrLen(x, pos, y->text, y->length);
}

JexString* JexStringInsertCStr(JexString* x, JexSizeT pos, const char* s) {
  return JexStringInsertCStrLen(x, pos, s, s == nullptr ? 0 : strlen(s));
}

JexString* JexStringInsertChar(JexString* x, JexSizeT pos, char c) {
  return JexStringInsertCStrLen(x, pos, &c, 1);
}

JexString* JexStringInsertFormatted(JexString* x, JexSizeT pos, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  JexString* result = JexStringReplaceFormattedV(x, pos, 0, format, arguments);
  va_end(arguments);
  return result;
}

JexString* JexStringReplaceCStrLen(JexString* x, JexSizeT pos, JexSizeT n, const char* s,
                                   JexSizeT sn) {
  if (pos > x->length) return nullptr;
  n = Min_(n, x->length - pos);
  if (sn != 0 && s == nullptr) return nullptr;
  return ReplaceBytes_(x, pos, n, s, sn);
}

JexString* JexStringReplace(JexString* x, JexSizeT pos, JexSizeT n, const JexString* y) {
  return JexStringReplaceCStrLen(x, pos, n, y->text, y->length);
}

JexString* JexStringReplaceCStr(JexString* x, JexSizeT pos, JexSizeT n, const char* s) {
  return JexStringReplaceCStrLen(x, pos, n, s, s == nullptr ? 0 : strlen(s));
}

JexString* JexStringReplaceChar(JexString* x, JexSizeT pos, JexSizeT n, char c) {
  return JexStringReplaceCStrLen(x, pos, n, &c, 1);
}

JexString* JexStringReplaceSubstring(JexString* x, JexSizeT pos, JexSizeT n, const JexString* y,
                                     JexSizeT ypos, JexSizeT yn) {
  if (ypos > y->length) return nullptr;
  return JexStringReplaceCStrLen(x, pos, n, y->text + ypos, Min_(yn, y->length - ypos));
}

JexString* JexStringReplaceFormattedV(JexString* x, JexSizeT pos, JexSizeT n, const char* format,
                                      va_list arguments) {
  if (pos > x->length) return nullptr;
  n = Min_(n, x->length - pos);
  JexSizeT length = x->length;
  JexSizeT tail = length - pos - n;
  // The text is formatted aside first (on the stack, or for long texts into
  // a block of its own), never straight into x: arguments may point into
  // x's own text.
  char stack[kFormatStackSize];
  va_list copy;
  va_copy(copy, arguments);
  int r = JexVsnprintf(stack, sizeof stack, format, copy);
  va_end(copy);
  if (r < 0) return nullptr;
  JexSizeT formatted = (JexSizeT)r;
  if (formatted > ((JexSizeT)-1) - (length - n)) return nullptr;
  JexSizeT newLength = length - n + formatted;
  bool direct = tail == 0 && x->capacity != 0;
  if (direct && formatted <= x->capacity - pos) {
    // Fits at the end of the owned storage.
    if (formatted < sizeof stack) {
      CopyBytes_(x->text + pos, stack, formatted);
    } else {
      char* block = FormatToBlock_(x->allocator, formatted, format, arguments);
      if (block == nullptr) return nullptr;
      CopyBytes_(x->text + pos, block, formatted);
      x->allocator->deallocate(x->allocator, block, formatted + 1);
    }
    x->length = newLength;
    x->text[newLength] = 0;
    return x;
  }
  if (formatted == 0) {
    // Nothing to put in: only the replaced range goes.
    return n == 0 ? x : JexStringErase(x, pos, n);
  }
  // Formatting in the middle of a text, into a string without storage, or
  // past the capacity: a new block.
  JexSizeT capacity = GrownCapacity_(x->capacity, newLength);
  char* block = AllocateBlock_(x->allocator, capacity);
  if (block == nullptr) return nullptr;
  CopyBytes_(block, x->text, pos);
  if (formatted < sizeof stack) {
    CopyBytes_(block + pos, stack, formatted);
  } else {
    va_list again;
    va_copy(again, arguments);
    JexVsnprintf(block + pos, formatted + 1, format, again);
    va_end(again);
  }
  CopyBytes_(block + pos + formatted, x->text + pos + n, tail);
  block[newLength] = 0;
  return InstallBlock_(x, block, capacity, newLength);
}

JexString* JexStringErase(JexString* x, JexSizeT pos, JexSizeT n) {
  if (pos > x->length) return nullptr;
  n = Min_(n, x->length - pos);
  if (n == 0) return x;
  JexSizeT newLength = x->length - n;
  if (x->capacity == 0) {
    // A wrapped constant text cannot be written: the rest is copied into
    // storage of its own, exactly the new length.
    if (newLength == 0) {
      SetEmpty_(x);
      return x;
    }
    char* block = AllocateBlock_(x->allocator, newLength);
    if (block == nullptr) return nullptr;
    CopyBytes_(block, x->text, pos);
    CopyBytes_(block + pos, x->text + pos + n, x->length - pos - n);
    block[newLength] = 0;
    x->text = block;
    x->capacity = newLength;
    x->length = newLength;
    return x;
  }
  MoveBytes_(x->text + pos, x->text + pos + n, x->length - pos - n);
  x->length = newLength;
  x->text[newLength] = 0;
  return x;
}

char* JexStringEraseAt(JexString* x, char* p) {
  JexSizeT pos = (JexSizeT)(p - x->text);
  if (JexStringErase(x, pos, 1) == nullptr) return nullptr;
  return x->text + pos;
}

char* JexStringEraseRange(JexString* x, char* first, char* last) {
  JexSizeT pos = (JexSizeT)(first - x->text);
  if (last < first) return nullptr;
  if (JexStringErase(x, pos, (JexSizeT)(last - first)) == nullptr) return nullptr;
  return x->text + pos;
}

JexString* JexStringClear(JexString* x) {
  if (x->capacity != 0) {
    x->length = 0;
    x->text[0] = 0;
  } else {
    SetEmpty_(x);
  }
  return x;
}

// ---------------------------------------------------------------------------
// Capacity and length

bool JexStringReallocate(JexString* x, JexSizeT newCapacity, JexSizeT prefixLength,
                         JexSizeT tailStart, JexSizeT tailDestination) {
  if (newCapacity == 0) {
    FreeStorage_(x);
    SetEmpty_(x);
    return true;
  }
  bool tail = tailStart < x->length;
  if ((!tail || newCapacity >= x->capacity) && ResizableInPlace_(x, nullptr)) {
    // Every kept byte stays where it is; only the tail may have to move up.
    char* resized = ResizeBlock_(x, newCapacity);
    if (resized == nullptr) return false;
    if (tail) MoveBytes_(resized + tailDestination, resized + tailStart, x->length - tailStart);
    x->text = resized;
    x->capacity = newCapacity;
    return true;
  }
  char* block = AllocateBlock_(x->allocator, newCapacity);
  if (block == nullptr) return false;
  CopyBytes_(block, x->text, prefixLength);
  if (tailStart < x->length)
    CopyBytes_(block + tailDestination, x->text + tailStart, x->length - tailStart);
  FreeStorage_(x);
  x->text = block;
  x->capacity = newCapacity;
  return true;
}

bool JexStringReserve(JexString* x, JexSizeT n) {
  JexSizeT length = x->length;
  JexSizeT wanted = n > length ? n : length;
  if (!JexStringReallocate(x, wanted, length, length, length)) return false;
  if (x->capacity != 0) x->text[length] = 0;
  return true;
}

bool JexStringResize(JexString* x, JexSizeT n, const char* fill) {
  if (n < x->length) return JexStringErase(x, n, x->length - n) != nullptr;
  if (n == x->length) return true;
  return JexStringAppendCharN(x, n - x->length, fill != nullptr ? *fill : 0) != nullptr;
}

void JexStringIncreaseLength(JexString* x, JexSizeT n) {
  x->length += n;
  if (x->capacity != 0 && x->length <= x->capacity) x->text[x->length] = 0;
}

// ---------------------------------------------------------------------------
// Comparison and hashing

namespace {

// Short texts are compared here a word (or, with SSE2, 16 bytes) at a time,
// which beats the call into the C runtime; long ones go to memcmp, whose
// wide loops win there.
constexpr JexSizeT kInlineCompareLimit = 64;

inline uint64_t Load64_(const char* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}
inline uint32_t Load32_(const char* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// The index of the first differing byte of two different little-endian words.
inline unsigned FirstDifference_(uint64_t a, uint64_t b) {
  return (unsigned)__builtin_ctzll(a ^ b) / 8;
}

// Byte difference at the first difference of a[0, n) and b[0, n), or 0; n
// at most kInlineCompareLimit. Gives what memcmp gives.
inline int CompareShort_(const char* a, const char* b, JexSizeT n) {
  JexSizeT i = 0;
#ifdef __SSE2__
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)) ^ 0xFFFFu;
    if (mask != 0) {
      i += (unsigned)__builtin_ctz(mask);
      return (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
    }
  }
#endif
  for (; i + 8 <= n; i += 8) {
    uint64_t x = Load64_(a + i), y = Load64_(b + i);
    if (x != y) {
      i += FirstDifference_(x, y);
      return (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
    }
  }
  if (i + 4 <= n) {
    uint32_t x = Load32_(a + i), y = Load32_(b + i);
    if (x != y) {
      i += FirstDifference_(x, y);
      return (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
    }
    i += 4;
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return (int)(unsigned char)a[i] - (int)(unsigned char)b[i];
  return 0;
}

// Whether a[0, n) and b[0, n) are equal; n at most kInlineCompareLimit.
// Overlapping loads cover the tails without a byte loop.
inline bool EqualShort_(const char* a, const char* b, JexSizeT n) {
  if (n >= 8) {
    uint64_t diff = 0;
    JexSizeT i = 0;
    for (; i + 8 < n; i += 8) diff |= Load64_(a + i) ^ Load64_(b + i);
    diff |= Load64_(a + n - 8) ^ Load64_(b + n - 8);
    return diff == 0;
  }
  if (n >= 4) return ((Load32_(a) ^ Load32_(b)) | (Load32_(a + n - 4) ^ Load32_(b + n - 4))) == 0;
  for (JexSizeT i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

int CompareBytes_(const char* a, JexSizeT an, const char* b, JexSizeT bn) {
  JexSizeT common = Min_(an, bn);
  if (common != 0) {
    int r = common <= kInlineCompareLimit ? CompareShort_(a, b, common) : memcmp(a, b, common);
    if (r != 0) return r;
  }
  return (int)(an - bn);
}

bool EqualBytes_(const char* a, JexSizeT an, const char* b, JexSizeT bn) {
  if (an != bn) return false;
  if (an <= kInlineCompareLimit) return EqualShort_(a, b, an);
  return memcmp(a, b, an) == 0;
}

}  // namespace

int JexStringCompare(const JexString* a, const JexString* b) {
  return CompareBytes_(a->text, a->length, b->text, b->length);
}

int JexStringCompareCStr(const JexString* a, const char* s) {
  return CompareBytes_(a->text, a->length, s, s == nullptr ? 0 : strlen(s));
}

bool JexStringEqual(const JexString* a, const JexString* b) {
  return EqualBytes_(a->text, a->length, b->text, b->length);
}

bool JexStringEqualCStr(const JexString* a, const char* s) {
  return EqualBytes_(a->text, a->length, s, s == nullptr ? 0 : strlen(s));
}

bool JexStringEqualCStrLen(const JexString* a, const char* s, JexSizeT n) {
  return EqualBytes_(a->text, a->length, s, n);
}

bool JexStringEqualSubstring(const JexString* x, JexSizeT pos, JexSizeT n, const JexString* y) {
  JexSizeT p = Min_(pos, x->length);
  return EqualBytes_(x->text + p, Min_(n, x->length - p), y->text, y->length);
}

bool JexStringEqualSubstringCStr(const JexString* x, JexSizeT pos, JexSizeT n, const char* s) {
  JexSizeT p = Min_(pos, x->length);
  return EqualBytes_(x->text + p, Min_(n, x->length - p), s, s == nullptr ? 0 : strlen(s));
}

namespace {

// Powers of 33 modulo 2^64: kPower33[t] = 33^t.
constexpr uint64_t Power33_(unsigned t) { return t == 0 ? 1 : 33 * Power33_(t - 1); }
constexpr uint64_t kPower33[17] = {
    Power33_(0),  Power33_(1),  Power33_(2),  Power33_(3),  Power33_(4),  Power33_(5),
    Power33_(6),  Power33_(7),  Power33_(8),  Power33_(9),  Power33_(10), Power33_(11),
    Power33_(12), Power33_(13), Power33_(14), Power33_(15), Power33_(16)};

#ifdef __SSE2__

// The hash is h = h * 33 + b over signed bytes, so a block of 16 bytes adds
// sum b[i] * 33^(15 - i) to h * 33^16. The block sum is built as a tree:
// pairs b0 * 33 + b1 fit in 16 bits, pairs of pairs (* 33^2) in 32 bits,
// and quads (* 33^4) in 64 bits, all exactly; only the last step wraps
// modulo 2^64, as the byte-wise rule does.
inline uint64_t HashBlock16_(__m128i v) {
  // Sign-extends each byte into a 16-bit lane, in byte order.
  __m128i low = _mm_srai_epi16(_mm_unpacklo_epi8(v, v), 8);
  __m128i high = _mm_srai_epi16(_mm_unpackhi_epi8(v, v), 8);
  const __m128i by33 = _mm_set1_epi32((1 << 16) | 33);  // 16-bit lanes 33, 1, 33, 1, ...
  __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(low, by33), _mm_madd_epi16(high, by33));
  const __m128i by1089 = _mm_set1_epi32((1 << 16) | 1089);
  __m128i quads = _mm_madd_epi16(pairs, by1089);  // four int32: bytes 0-3, 4-7, 8-11, 12-15
  uint64_t q01 = (uint64_t)_mm_cvtsi128_si64(quads);
  uint64_t q23 = (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(quads, quads));
  uint64_t r0 =
      (uint64_t)((int64_t)(int32_t)q01 * (int64_t)kPower33[4] + (int64_t)(int32_t)(q01 >> 32));
  uint64_t r1 =
      (uint64_t)((int64_t)(int32_t)q23 * (int64_t)kPower33[4] + (int64_t)(int32_t)(q23 >> 32));
  return r0 * kPower33[8] + r1;
}

// The last t bytes (0 < t < 16) as a 16-byte block with t bytes at its
// end and zeros before them; leading zeros add nothing to the block sum.
// Reads only inside p[0, n).
inline __m128i HashTail_(const char* p, JexSizeT n, JexSizeT t) {
  if (n >= 16) {
    // The 16 bytes ending at the end, with the ones already hashed masked off.
    alignas(16) static const unsigned char kMask[32] = {
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    return _mm_and_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMask + t)));
  }
  // The whole text is shorter than a block (t == n). Lanes 8-15 take the
  // last min(n, 8) bytes, lanes 0-7 the ones before them.
  uint64_t high, low = 0;
  if (n >= 8) {
    high = Load64_(p + n - 8);
    if (n > 8) low = Load64_(p) << (8 * (16 - n));
  } else if (n >= 4) {
    high = ((uint64_t)Load32_(p + n - 4) << 32) |
           (((uint64_t)Load32_(p) << (8 * (8 - n))) & 0xFFFFFFFFu);
  } else {
    high = 0;
    for (JexSizeT i = 0; i < n; ++i) high |= (uint64_t)(unsigned char)p[i] << (8 * (8 - n + i));
  }
  return _mm_set_epi64x((long long)high, (long long)low);
}

uint64_t HashBytes_(const char* p, JexSizeT n) {
  uint64_t h = 0;
  JexSizeT i = 0;
  for (; i + 16 <= n; i += 16)
    h = h * kPower33[16] + HashBlock16_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
  JexSizeT t = n - i;
  if (t != 0) h = h * kPower33[t] + HashBlock16_(HashTail_(p, n, t));
  return h;
}

#else

// h = h * 33 + b, eight bytes per round: h * 33^8 + b0 * 33^7 + ... + b7
// gives the same value modulo 2^64 with a far shorter dependency chain.
uint64_t HashBytes_(const char* text, JexSizeT n) {
  const signed char* p = reinterpret_cast<const signed char*>(text);
  uint64_t h = 0;
  JexSizeT i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t a = (uint64_t)(int64_t)p[i] * kPower33[7] + (uint64_t)(int64_t)p[i + 1] * kPower33[6] +
                 (uint64_t)(int64_t)p[i + 2] * kPower33[5] +
                 (uint64_t)(int64_t)p[i + 3] * kPower33[4];
    uint64_t b = (uint64_t)(int64_t)p[i + 4] * kPower33[3] +
                 (uint64_t)(int64_t)p[i + 5] * kPower33[2] +
                 (uint64_t)(int64_t)p[i + 6] * kPower33[1] + (uint64_t)(int64_t)p[i + 7];
    h = h * kPower33[8] + a + b;
  }
  for (; i < n; ++i) h = h * 33 + (uint64_t)(int64_t)p[i];
  return h;
}

#endif

}  // namespace

uint64_t JexStringHash(const JexString* x) { return HashBytes_(x->text, x->length); }

// ---------------------------------------------------------------------------
// Search

namespace {

JexSizeT FindBytes_(const JexString* x, JexSizeT pos, const char* s, JexSizeT n) {
  if (n == 0) return pos <= x->length ? pos : JEX_SIZET_NPOS;
  if (pos >= x->length || n > x->length - pos) return JEX_SIZET_NPOS;
  const char* found = static_cast<const char*>(JexMemFind(x->text + pos, x->length - pos, s, n));
  return found == nullptr ? JEX_SIZET_NPOS : (JexSizeT)(found - x->text);
}

// Last position p <= pos at which the n bytes at s occur.
JexSizeT FindLastBytes_(const JexString* x, JexSizeT pos, const char* s, JexSizeT n) {
  if (n == 0) return Min_(pos, x->length);
  if (n > x->length) return JEX_SIZET_NPOS;
  JexSizeT p = Min_(pos, x->length - n);
  for (;;) {
    if (x->text[p] == s[0] && memcmp(x->text + p, s, n) == 0) return p;
    if (p == 0) return JEX_SIZET_NPOS;
    --p;
  }
}

}  // namespace

JexSizeT JexStringFind(const JexString* x, const JexString* y) {
  return FindBytes_(x, 0, y->text, y->length);
}

JexSizeT JexStringFindCStr(const JexString* x, const char* s) {
  return FindBytes_(x, 0, s, s == nullptr ? 0 : strlen(s));
}

JexSizeT JexStringFindCStrLen(const JexString* x, const char* s, JexSizeT n) {
  return FindBytes_(x, 0, s, n);
}

JexSizeT JexStringFindFrom(const JexString* x, JexSizeT pos, const JexString* y) {
  return FindBytes_(x, pos, y->text, y->length);
}

JexSizeT JexStringFindChar(const JexString* x, JexSizeT pos, char c) {
  if (pos >= x->length) return JEX_SIZET_NPOS;
  const void* found = memchr(x->text + pos, (unsigned char)c, x->length - pos);
  return found == nullptr ? JEX_SIZET_NPOS : (JexSizeT)(static_cast<const char*>(found) - x->text);
}

JexSizeT JexStringFindFirstNotOfChar(const JexString* x, JexSizeT pos, char c) {
  for (JexSizeT i = pos; i < x->length; ++i)
    if (x->text[i] != c) return i;
  return JEX_SIZET_NPOS;
}

namespace {

JexSizeT FindFirstOfSet_(const JexString* x, JexSizeT pos, const char* set, JexSizeT setLength) {
  if (setLength == 0) return JEX_SIZET_NPOS;
  bool member[256] = {};
  for (JexSizeT i = 0; i < setLength; ++i) member[(unsigned char)set[i]] = true;
  for (JexSizeT i = pos; i < x->length; ++i)
    if (member[(unsigned char)x->text[i]]) return i;
  return JEX_SIZET_NPOS;
}

}  // namespace

JexSizeT JexStringFindFirstOf(const JexString* x, JexSizeT pos, const JexString* set) {
  return FindFirstOfSet_(x, pos, set->text, set->length);
}

JexSizeT JexStringFindFirstOfCStr(const JexString* x, JexSizeT pos, const char* set) {
  return FindFirstOfSet_(x, pos, set, set == nullptr ? 0 : strlen(set));
}

JexSizeT JexStringFindLastChar(const JexString* x, JexSizeT pos, char c) {
  if (x->length == 0) return JEX_SIZET_NPOS;
  JexSizeT p = Min_(pos, x->length - 1);
  for (;;) {
    if (x->text[p] == c) return p;
    if (p == 0) return JEX_SIZET_NPOS;
    --p;
  }
}

JexSizeT JexStringFindLastNotOfChar(const JexString* x, JexSizeT pos, char c) {
  if (x->length == 0) return JEX_SIZET_NPOS;
  JexSizeT p = Min_(pos, x->length - 1);
  for (;;) {
    if (x->text[p] != c) return p;
    if (p == 0) return JEX_SIZET_NPOS;
    --p;
  }
}

JexSizeT JexStringFindLast(const JexString* x, const JexString* y) {
  if (y->length == 0) return x->length;
  return FindLastBytes_(x, JEX_SIZET_NPOS, y->text, y->length);
}

JexSizeT JexStringFindLastCStrLen(const JexString* x, JexSizeT pos, const char* s, JexSizeT n) {
  return FindLastBytes_(x, pos, s, n);
}

// ---------------------------------------------------------------------------
// Conversion out

bool JexStringGetUtf16(const JexString* x, uint16_t* buffer, JexSizeT size, JexSizeT* needed) {
  JexSizeT count = 0;
  bool ok = JexUtf8ToUtf16(x->text, buffer, size, &count);
  if (needed != nullptr) *needed = count;
  return ok;
}
