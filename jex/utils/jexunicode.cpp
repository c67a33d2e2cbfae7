// Space mapping, case and width folding, canonical decomposition and NFC.
#include "jex/utils/jexunicode.h"

#include <algorithm>

#include "jex/utils/jexstring.h"
#include "jex/utils/jexunicode_impl.h"
#include "jex/utils/jexunicodetables_gen.h"

namespace {

// Hangul syllable arithmetic.
constexpr JexUnicodeChar kSBase = 0xAC00;
constexpr JexUnicodeChar kLBase = 0x1100;
constexpr JexUnicodeChar kVBase = 0x1161;
constexpr JexUnicodeChar kTBase = 0x11A7;
constexpr JexUnicodeChar kLCount = 19;
constexpr JexUnicodeChar kVCount = 21;
constexpr JexUnicodeChar kTCount = 28;
constexpr JexUnicodeChar kNCount = kVCount * kTCount;  // 588
constexpr JexUnicodeChar kSCount = kLCount * kNCount;  // 11172

typedef JexUnicodeBuffer_<JexUnicodeChar> CodePoints;

inline const JexUnicodeChar* TextOf(const JexUnicodeString* s) {
  return JexUnicodeStringGetText(s);
}

bool PushSequence(CodePoints& out, const uint32_t* pool, uint16_t entry) {
  const uint32_t* seq = pool + JEX_UNICODE_SEQUENCE_OFFSET(entry);
  for (unsigned i = 0; i < JEX_UNICODE_SEQUENCE_LENGTH(entry); ++i) {
    if (!out.Push(seq[i])) {
      return false;
    }
  }
  return true;
}

// Appends the full canonical decomposition of c.
bool PushDecomposition(CodePoints& out, JexUnicodeChar c) {
  if (c >= kSBase && c < kSBase + kSCount) {
    JexUnicodeChar s = c - kSBase;
    if (!out.Push(kLBase + s / kNCount) || !out.Push(kVBase + (s % kNCount) / kTCount)) {
      return false;
    }
    return s % kTCount == 0 || out.Push(kTBase + s % kTCount);
  }
  uint16_t entry = JexUnicodeGetDecompositionEntry_(c);
  if (entry == 0) {
    return out.Push(c);
  }
  return PushSequence(out, kJexUnicodeDecompPool, entry);
}

// Canonical ordering: every run of non-starters is sorted by combining
// class, keeping the order of equal classes. std::stable_sort gives the
// same result as swapping adjacent out-of-order pairs, without the
// quadratic time on long runs of marks, and falls back to an in-place sort
// when it cannot get a temporary buffer.
void ReorderCanonically(CodePoints& cps) {
  JexSizeT n = cps.Size();
  JexSizeT i = 0;
  while (i < n) {
    if (JexUnicodeGetCombiningClass(cps[i]) == 0) {
      ++i;
      continue;
    }
    JexSizeT end = i + 1;
    while (end < n && JexUnicodeGetCombiningClass(cps[end]) != 0) {
      ++end;
    }
    if (end - i > 1) {
      std::stable_sort(cps.Data() + i, cps.Data() + end, [](JexUnicodeChar a, JexUnicodeChar b) {
        return JexUnicodeGetCombiningClass(a) < JexUnicodeGetCombiningClass(b);
      });
    }
    i = end;
  }
}

bool DecomposeInto(CodePoints& out, const JexUnicodeChar* text, JexSizeT length) {
  if (!out.Reserve(length + length / 4 + 1)) {
    return false;
  }
  for (JexSizeT i = 0; i < length; ++i) {
    if (!PushDecomposition(out, text[i])) {
      return false;
    }
  }
  ReorderCanonically(out);
  return true;
}

// The primary composite of first and second, or 0.
JexUnicodeChar ComposePair(JexUnicodeChar first, JexUnicodeChar second) {
  if (first >= kLBase && first < kLBase + kLCount && second >= kVBase &&
      second < kVBase + kVCount) {
    return kSBase + ((first - kLBase) * kVCount + (second - kVBase)) * kTCount;
  }
  if (first >= kSBase && first < kSBase + kSCount && (first - kSBase) % kTCount == 0 &&
      second > kTBase && second < kTBase + kTCount) {
    return first + (second - kTBase);
  }
  uint16_t index = JexUnicodeGetComposeFirstIndex_(first);
  if (index == 0) {
    return 0;
  }
  const uint32_t* pairs = kJexUnicodeComposePairs + 2u * kJexUnicodeComposeRanges[2u * index];
  JexSizeT lo = 0;
  JexSizeT hi = kJexUnicodeComposeRanges[2u * index + 1];
  while (lo < hi) {
    JexSizeT mid = (lo + hi) / 2;
    if (pairs[2 * mid] < second) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  JexSizeT end = kJexUnicodeComposeRanges[2u * index + 1];
  return (lo < end && pairs[2 * lo] == second) ? pairs[2 * lo + 1] : 0;
}

// Canonical composition of a decomposed, canonically ordered sequence, in
// place.
void Compose(CodePoints& cps) {
  JexSizeT n = cps.Size();
  if (n == 0) {
    return;
  }
  JexSizeT starter = JEX_SIZET_NPOS;  // position of the last starter in the output
  int lastClass = -1;                 // class of the last code point kept; -1 none
  JexSizeT out = 0;
  for (JexSizeT i = 0; i < n; ++i) {
    JexUnicodeChar c = cps[i];
    int cc = JexUnicodeGetCombiningClass(c);
    if (starter != JEX_SIZET_NPOS) {
      // Not blocked: nothing kept since the starter, or everything kept
      // since has a non-zero class below cc.
      bool adjacent = (out == starter + 1);
      if (adjacent || (lastClass != 0 && lastClass < cc)) {
        JexUnicodeChar composite = ComposePair(cps[starter], c);
        if (composite != 0) {
          cps[starter] = composite;
          continue;
        }
      }
    }
    if (cc == 0) {
      starter = out;
    }
    lastClass = cc;
    cps[out++] = c;
  }
  cps.Truncate(out);
}

// The quick check: true when the text is certainly in NFC.
bool IsNfcQuick(const JexUnicodeChar* text, JexSizeT length) {
  uint8_t lastClass = 0;
  for (JexSizeT i = 0; i < length; ++i) {
    JexUnicodeChar c = text[i];
    if (c < 0x300) {
      lastClass = 0;  // below the first combining mark nothing can change
      continue;
    }
    if (JexUnicodeGetNfcQuickCheck(c) != 0) {
      return false;
    }
    uint8_t cc = JexUnicodeGetCombiningClass(c);
    if (cc != 0 && lastClass > cc) {
      return false;
    }
    lastClass = cc;
  }
  return true;
}

}  // namespace

bool JexUnicodeStringSetCodePoints_(JexUnicodeString* destination, const JexUnicodeChar* codePoints,
                                    JexSizeT n) {
  JexUnicodeString fresh;
  if (n == 0) {
    JexUnicodeStringConstructDefault(&fresh, destination->allocator);
  } else if (!JexUnicodeStringConstructUnicodeCStrLen(&fresh, codePoints, n,
                                                      destination->allocator)) {
    return false;
  }
  JexUnicodeString old = *destination;
  *destination = fresh;
  JexUnicodeStringDestruct(&old);
  return true;
}

bool JexUnicodeCharIsSpace(JexUnicodeChar c) {
  return c == 0x00A0 || (c >= 0x2002 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

uint8_t JexUnicodeCharGetCombiningClass(JexUnicodeChar c) { return JexUnicodeGetCombiningClass(c); }

const char* JexUnicodeGetVersion(void) { return JEX_UNICODE_VERSION; }

bool JexUnicodeStringMapSpaces(JexUnicodeString* string) {
  JexSizeT n = string->length;
  const JexUnicodeChar* text = TextOf(string);
  JexSizeT first = 0;
  while (first < n && !JexUnicodeCharIsSpace(text[first])) {
    ++first;
  }
  if (first == n) {
    return true;
  }
  // A string may wrap text it does not own; it is copied before the change.
  if (string->capacity == 0 && !JexUnicodeStringReserve(string, n)) {
    return false;
  }
  JexUnicodeChar* writable = string->text;
  for (JexSizeT i = first; i < n; ++i) {
    if (JexUnicodeCharIsSpace(writable[i])) {
      writable[i] = 0x20;
    }
  }
  return true;
}

bool JexUnicodeStringFoldCase(JexUnicodeString* destination, const JexUnicodeString* source) {
  const JexUnicodeChar* text = TextOf(source);
  JexSizeT n = source->length;
  CodePoints out(destination->allocator);
  if (!out.Reserve(n + 1)) {
    return false;
  }
  for (JexSizeT i = 0; i < n; ++i) {
    uint16_t entry = JexUnicodeGetCaseMapEntry_(text[i]);
    bool ok = entry ? PushSequence(out, kJexUnicodeCaseMapPool, entry) : out.Push(text[i]);
    if (!ok) {
      return false;
    }
  }
  return JexUnicodeStringSetCodePoints_(destination, out.Data(), out.Size());
}

bool JexUnicodeStringDecompose(JexUnicodeString* destination, const JexUnicodeString* source) {
  CodePoints out(destination->allocator);
  if (!DecomposeInto(out, TextOf(source), source->length)) {
    return false;
  }
  return JexUnicodeStringSetCodePoints_(destination, out.Data(), out.Size());
}

bool JexUnicodeStringNormalizeNfc(JexUnicodeString* destination, const JexUnicodeString* source) {
  const JexUnicodeChar* text = TextOf(source);
  JexSizeT n = source->length;
  if (IsNfcQuick(text, n)) {
    return destination == source || JexUnicodeStringAssign(destination, source) != nullptr;
  }
  CodePoints out(destination->allocator);
  if (!DecomposeInto(out, text, n)) {
    return false;
  }
  Compose(out);
  return JexUnicodeStringSetCodePoints_(destination, out.Data(), out.Size());
}
