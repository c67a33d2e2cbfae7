// JexUnicodeString: a string of 32-bit code points.
#include <string.h>

#include "jex/utils/jexstring.h"
#include "jex/utils/jexutf.h"

namespace {

// Shared terminator handed out for strings that have no block, so an empty string can be read
// without allocating. FreeUnits_ never sees it, because it is not stored in a string.
const JexUnicodeChar g_emptyUnicodeText[1] = {0};

inline JexSizeT MinLength_(JexSizeT a, JexSizeT b) { return a < b ? a : b; }
inline JexSizeT Max_(JexSizeT a, JexSizeT b) { return a > b ? a : b; }

// 4 * capacity + 4 bytes, or null. A block above the allocator's maximum
// size (or one whose byte count would not fit a size) fails without a call.
JexUnicodeChar* AllocateUnits_(JexAllocator* allocator, JexSizeT capacity) {
  JexSizeT bytes;
  if (!JexAllocatorArrayBytes(allocator, capacity, 4, 4, &bytes)) {
    // The allocator is not called on this path, so the failure has to be noted here.
    JexAllocatorNoteFailure();
    return nullptr;
  }
  return static_cast<JexUnicodeChar*>(JexAllocatorAllocate(allocator, bytes));
}

inline void FreeUnits_(JexUnicodeString* x) {
  // Capacity 0 means that there is no owned block: the text is null or belongs to someone else.
  // The byte count must match what AllocateUnits_ asked for, terminator included: capacity 5 gives
  // 24. The fields keep their old values, so callers must overwrite them.
  if (x->capacity != 0) x->allocator->deallocate(x->allocator, x->text, 4 * x->capacity + 4);
}

inline void CopyUnits_(JexUnicodeChar* destination, const JexUnicodeChar* source, JexSizeT n) {
  // An empty string has a null text, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (n != 0) memcpy(destination, source, n * sizeof(JexUnicodeChar));
}
// For shifts within one block, where source and destination may overlap.
inline void MoveUnits_(JexUnicodeChar* destination, const JexUnicodeChar* source, JexSizeT n) {
  if (n != 0) memmove(destination, source, n * sizeof(JexUnicodeChar));
}

inline void SetNoStorage_(JexUnicodeString* x) {
  x->text = nullptr;
  x->length = 0;
  x->capacity = 0;
}

inline JexSizeT Grown_(JexSizeT capacity, JexSizeT needed) {
  // Doubling stops at the largest size instead of wrapping. Capacity 8 with 9 needed gives 16;
  // with 20 needed it gives 20.
  JexSizeT doubled = capacity > ((JexSizeT)-1) / 2 ? (JexSizeT)-1 : capacity * 2;
  return Max_(doubled, needed);
}

// x[0, pos) + u[0, m) + x[pos + n, length); the source may lie inside x.
JexUnicodeString* ReplaceUnits_(JexUnicodeString* x, JexSizeT pos, JexSizeT n,
                                const JexUnicodeChar* u, JexSizeT m) {
  // Callers guarantee pos <= length and n <= length - pos; otherwise the tail length would wrap.
  // Replacing 1 unit at position 2 of a 6-unit string by 3 units gives tail 3 and new length 8.
  JexSizeT length = x->length;
  JexSizeT tail = length - pos - n;
  if (m > ((JexSizeT)-1) - (length - n)) return nullptr;
  JexSizeT newLength = length - n + m;
  // The addresses are compared as integers because ordering pointers into unrelated blocks is not
  // defined. The range includes the terminator slot, hence capacity + 1.
  uintptr_t begin = (uintptr_t)x->text;
  bool inside = x->text != nullptr && (uintptr_t)u >= begin &&
                (uintptr_t)u < begin + 4 * (x->capacity + 1);
  if (newLength <= x->capacity && !inside) {
    // The tail moves first, since the new units may land on it. With length 6, pos 2, n 1 and m 3,
    // units 3 to 5 move to 5 to 7, then 2 to 4 are written.
    MoveUnits_(x->text + pos + m, x->text + pos + n, tail);
    CopyUnits_(x->text + pos, u, m);
  } else {
    // Length 0 fits any capacity, so this is reached only when the source pointer lies inside x.
    // The block is then released.
    if (newLength == 0) {
      FreeUnits_(x);
      SetNoStorage_(x);
      return x;
    }
    // A new block, also for sources inside x, whose bytes stay where they
    // are until the old block is freed.
    JexSizeT capacity = newLength <= x->capacity ? x->capacity : Grown_(x->capacity, newLength);
    JexUnicodeChar* block = AllocateUnits_(x->allocator, capacity);
    // Nothing in x has changed yet, so a failed allocation leaves the old text intact.
    if (block == nullptr) return nullptr;
    CopyUnits_(block, x->text, pos);
    CopyUnits_(block + pos, u, m);
    CopyUnits_(block + pos + m, x->text + pos + n, tail);
    FreeUnits_(x);
    x->text = block;
    x->capacity = capacity;
  }
  x->length = newLength;
  if (x->text != nullptr) x->text[newLength] = 0;
  return x;
}

// Measure, then decode into the storage or a new block of exactly
// max(needed, length). Invalid input empties x.
template <typename Decode>
JexUnicodeString* AssignDecoded_(JexUnicodeString* x, Decode decode) {
  // The first call has no output buffer and only validates and counts. A count of 0 keeps the
  // existing block for later use.
  JexSizeT needed = 0;
  if (!decode(nullptr, 0, &needed)) {
    x->length = 0;
    if (x->text != nullptr) x->text[0] = 0;
    return nullptr;
  }
  if (needed == 0) {
    x->length = 0;
    if (x->text != nullptr) x->text[0] = 0;
    return x;
  }
  if (needed > x->capacity) {
    JexSizeT capacity = Max_(needed, x->length);
    JexUnicodeChar* block = AllocateUnits_(x->allocator, capacity);
    // Unlike invalid input, a failed allocation leaves the old text in place. The old units are
    // not carried over because the decode replaces them all.
    if (block == nullptr) return nullptr;
    FreeUnits_(x);
    x->text = block;
    x->capacity = capacity;
  }
  // The same input has already passed the measuring call, so the result is not checked again. The
  // size passed includes the terminator slot.
  decode(x->text, x->capacity + 1, &needed);
  x->length = needed;
  x->text[needed] = 0;
  return x;
}

}  // namespace

const JexUnicodeChar* JexUnicodeStringGetText(const JexUnicodeString* x) {
  return x->text != nullptr ? x->text : g_emptyUnicodeText;
}

JexUnicodeString* JexUnicodeStringConstructDefault(JexUnicodeString* x, JexAllocator* allocator) {
  x->allocator = allocator;
  SetNoStorage_(x);
  return x;
}

JexUnicodeString* JexUnicodeStringConstructUnicodeCStrLen(JexUnicodeString* x,
                                                          const JexUnicodeChar* u, JexSizeT n,
                                                          JexAllocator* allocator) {
  JexUnicodeStringConstructDefault(x, allocator);
  if (n == 0) return x;
  // x is already in its default state here and after a failed allocation, so destructing it is
  // valid.
  if (u == nullptr) return nullptr;
  JexUnicodeChar* block = AllocateUnits_(allocator, n);
  if (block == nullptr) return nullptr;
  CopyUnits_(block, u, n);
  block[n] = 0;
  x->text = block;
  x->length = n;
  x->capacity = n;
  return x;
}

JexUnicodeString* JexUnicodeStringConstructCopy(JexUnicodeString* x, const JexUnicodeString* y) {
  // The copy uses the allocator of y. A null text is accepted because an empty y returns before
  // the null check.
  return JexUnicodeStringConstructUnicodeCStrLen(x, y->text, y->length, y->allocator);
}

JexUnicodeString* JexUnicodeStringConstructSubstring(JexUnicodeString* x, const JexUnicodeString* y,
                                                     JexSizeT pos, JexSizeT n,
                                                     JexAllocator* allocator) {
  // A position equal to the length is valid and gives an empty string. For length 6, pos 4 and n
  // 10, the count is cut to 2. Even on failure x is constructed.
  if (pos > y->length) {
    JexUnicodeStringConstructDefault(x, allocator);
    return nullptr;
  }
  return JexUnicodeStringConstructUnicodeCStrLen(x, JexUnicodeStringGetText(y) + pos,
                                                 MinLength_(n, y->length - pos), allocator);
}

JexUnicodeString* JexUnicodeStringConstructCStr(JexUnicodeString* x, const char* s,
                                                JexAllocator* allocator) {
  JexUnicodeStringConstructDefault(x, allocator);
  return JexUnicodeStringAssignCStr(x, s);
}

JexUnicodeString* JexUnicodeStringConstructCStrLen(JexUnicodeString* x, const char* s, JexSizeT n,
                                                   JexAllocator* allocator) {
  JexUnicodeStringConstructDefault(x, allocator);
  if (n == 0) return x;
  if (s == nullptr) return nullptr;
  JexUnicodeString* result =
      AssignDecoded_(x, [s, n](JexUnicodeChar* out, JexSizeT capacity, JexSizeT* needed) {
        return JexUtf8DecodeN(s, n, out, capacity, needed);
      });
  // Invalid UTF-8 or a failed allocation leaves x default constructed, without a block.
  if (result == nullptr) {
    FreeUnits_(x);
    SetNoStorage_(x);
  }
  return result;
}

void JexUnicodeStringDestruct(JexUnicodeString* x) {
  FreeUnits_(x);
  // With capacity 0 a second destruct frees nothing, but the allocator is gone, so x must be
  // constructed again before it is used.
  x->allocator = nullptr;
  SetNoStorage_(x);
}

JexUnicodeString* JexUnicodeStringAssign(JexUnicodeString* x, const JexUnicodeString* y) {
  // Without this test the source would count as lying inside x and be copied to a new block for
  // nothing.
  if (x == y) return x;
  return ReplaceUnits_(x, 0, x->length, y->text, y->length);
}

JexUnicodeString* JexUnicodeStringAssignCStr(JexUnicodeString* x, const char* s) {
  if (s == nullptr) s = "";
  return AssignDecoded_(x, [s](JexUnicodeChar* out, JexSizeT capacity, JexSizeT* needed) {
    return JexUtf8Decode(s, out, capacity, needed);
  });
}

JexUnicodeString* JexUnicodeStringAppend(JexUnicodeString* x, const JexUnicodeString* y) {
  // Appending x to itself works: ReplaceUnits_ sees the source inside x and builds a new block,
  // even when the capacity would do.
  return ReplaceUnits_(x, x->length, 0, y->text, y->length);
}

JexUnicodeString* JexUnicodeStringAppendUnicodeCStr(JexUnicodeString* x, const JexUnicodeChar* u) {
  // Null counts as empty text here, while the variant with a length refuses null when n is not 0.
  if (u == nullptr) return x;
  return ReplaceUnits_(x, x->length, 0, u, JexUnicodeStrLen(u));
}

JexUnicodeString* JexUnicodeStringAppendUnicodeCStrLen(JexUnicodeString* x, const JexUnicodeChar* u,
                                                       JexSizeT n) {
  if (n == 0) return x;
  if (u == nullptr) return nullptr;
  return ReplaceUnits_(x, x->length, 0, u, n);
}

JexUnicodeString* JexUnicodeStringAppendChar(JexUnicodeString* x, JexUnicodeChar c) {
  // Most appends end here once there is spare room. Growth from empty takes the capacity through
  // 1, 2, 4 and 8.
  if (x->length < x->capacity) {
    x->text[x->length++] = c;
    x->text[x->length] = 0;
    return x;
  }
  return ReplaceUnits_(x, x->length, 0, &c, 1);
}

JexUnicodeString* JexUnicodeStringAppendCharN(JexUnicodeString* x, JexSizeT n, JexUnicodeChar c) {
  if (n == 0) return x;
  JexSizeT length = x->length;
  // Checked before the addition, which would otherwise wrap to a small length and let the loop
  // write past the block.
  if (n > ((JexSizeT)-1) - length) return nullptr;
  JexSizeT newLength = length + n;
  if (newLength > x->capacity) {
    JexSizeT capacity = Grown_(x->capacity, newLength);
    JexUnicodeChar* block = AllocateUnits_(x->allocator, capacity);
    if (block == nullptr) return nullptr;
    CopyUnits_(block, x->text, length);
    FreeUnits_(x);
    x->text = block;
    x->capacity = capacity;
  }
  for (JexSizeT i = length; i < newLength; ++i) x->text[i] = c;
  x->length = newLength;
  x->text[newLength] = 0;
  return x;
}

JexUnicodeString* JexUnicodeStringReplaceUnicodeCStr(JexUnicodeString* x, JexSizeT pos, JexSizeT n,
                                                     const JexUnicodeChar* u) {
  if (pos > x->length) return nullptr;
  // A count past the end means "up to the end", which also meets the precondition of
  // ReplaceUnits_. A null u deletes the range.
  n = MinLength_(n, x->length - pos);
  return ReplaceUnits_(x, pos, n, u, u == nullptr ? 0 : JexUnicodeStrLen(u));
}

JexUnicodeString* JexUnicodeStringErase(JexUnicodeString* x, JexSizeT pos, JexSizeT n) {
  if (pos > x->length) return nullptr;
  n = MinLength_(n, x->length - pos);
  if (n == 0) return x;
  // Erasing shifts the tail down within the block and keeps the capacity; no allocation can fail
  // here.
  MoveUnits_(x->text + pos, x->text + pos + n, x->length - pos - n);
  x->length -= n;
  x->text[x->length] = 0;
  return x;
}

JexSizeT JexUnicodeStringFindChar(const JexUnicodeString* x, JexSizeT pos, JexUnicodeChar c) {
  // A start at or past the end finds nothing, and the null text of an empty string is never read.
  for (JexSizeT i = pos; i < x->length; ++i)
    if (x->text[i] == c) return i;
  return JEX_SIZET_NPOS;
}

JexSizeT JexUnicodeStringFindFirstNotOfChar(const JexUnicodeString* x, JexSizeT pos,
                                            JexUnicodeChar c) {
  for (JexSizeT i = pos; i < x->length; ++i)
    if (x->text[i] != c) return i;
  return JEX_SIZET_NPOS;
}

bool JexUnicodeStringReserve(JexUnicodeString* x, JexSizeT n) {
  JexSizeT length = x->length;
  // A new block is made even when the capacity already suffices. That gives a string wrapping
  // foreign text its own copy, and trims spare room when n is at most the length.
  JexSizeT wanted = Max_(n, length);
  if (wanted == 0) {
    FreeUnits_(x);
    SetNoStorage_(x);
    return true;
  }
  // Growing takes at least twice the length: length 10 gives 20 for n = 12, 50 for n = 50, and
  // exactly 10 for n = 5.
  JexSizeT capacity =
      wanted > length ? Max_(wanted, length > ((JexSizeT)-1) / 2 ? wanted : 2 * length) : length;
  JexUnicodeChar* block = AllocateUnits_(x->allocator, capacity);
  if (block == nullptr) return false;
  CopyUnits_(block, x->text, length);
  block[length] = 0;
  FreeUnits_(x);
  x->text = block;
  x->capacity = capacity;
  return true;
}
