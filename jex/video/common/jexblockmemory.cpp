/*
 * Copies, fills and zeroes rectangular blocks of 8-bit or 16-bit elements. Three small templates
 * do the row work, and the portable copies, the fills and the zeroing functions are thin wrappers
 * that fix the element type and often the size. The block copies that take a run-time size look it
 * up in a table of fixed sizes and call the matching copy, which forwards to an SSE2 form; other
 * sizes take the generic row loop. Pitches count elements, the functions keep no state, and none
 * reports an error, so callers have to pass valid pointers and dimensions.
 */
#include "jex/video/common/jexblockmemory.h"

#include "jex/video/common/jexblockmemory_impl.h"

#include <string.h>

namespace {

// Row by row, one whole row at a time, top to bottom.
template <typename T>
inline void Copy_(const T* src, JexSizeT srcPitch, T* dst, JexSizeT dstPitch, JexSizeT width,
                  JexSizeT height) {
  // The pointer arithmetic scales pitches by the element size, but memcpy counts bytes, hence the
  // sizeof. For int16_t with width 16 and pitch 64, each row moves 32 bytes and the next starts
  // 128 bytes on. A source row must not overlap its destination row, as memcpy does not allow it.
  // Height 0 copies nothing.
  for (JexSizeT y = 0; y < height; ++y)
    memcpy(dst + y * dstPitch, src + y * srcPitch, width * sizeof(T));
}

// Stores element by element because memset can only repeat one byte, which cannot express a 16-bit
// value such as 258 (bytes 1 and 2). T is deduced from both dst and value, so the two types have
// to agree exactly; an int literal as value would not compile.
template <typename T>
inline void Set_(T* dst, JexSizeT pitch, JexSizeT width, JexSizeT height, T value) {
  for (JexSizeT y = 0; y < height; ++y) {
    // Restarting from dst on each row skips the elements between width and pitch, which keep their
    // contents.
    T* row = dst + y * pitch;
    for (JexSizeT x = 0; x < width; ++x) row[x] = value;
  }
}

// Zero is the one value for which a byte fill is right for both element types, so memset can do
// each row.
template <typename T>
inline void Zero_(T* dst, JexSizeT pitch, JexSizeT width, JexSizeT height) {
  // The width is converted to bytes but the pitch is not, since dst is a typed pointer. Leaving
  // out sizeof would clear only the left half of an int16_t block.
  for (JexSizeT y = 0; y < height; ++y) memset(dst + y * pitch, 0, width * sizeof(T));
}

}  // namespace

// Accepts sizes outside the fixed set, and JexCopyBlock falls back to it for them. The size order
// is width, then height.
void JexCopyWxH_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch,
                 JexSizeT width, JexSizeT height) {
  Copy_(src, srcPitch, dst, dstPitch, width, height);
}
// Both pitches and the width count int16_t elements, so a byte pitch has to be halved before the
// call.
void JexCopyWxHInt16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch,
                      JexSizeT width, JexSizeT height) {
  Copy_(src, srcPitch, dst, dstPitch, width, height);
}
void JexMemSetWxH_(uint8_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height, uint8_t value) {
  Set_(dst, pitch, width, height, value);
}
// The value is stored as a whole 16-bit element, so negative fills such as -1 work.
void JexMemSetWxHInt16_(int16_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height,
                        int16_t value) {
  Set_(dst, pitch, width, height, value);
}
void JexMemZeroWxH_(uint8_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height) {
  Zero_(dst, pitch, width, height);
}
void JexMemZeroWxHInt16_(int16_t* dst, JexSizeT pitch, JexSizeT width, JexSizeT height) {
  Zero_(dst, pitch, width, height);
}
// count is in bytes whatever dst points to: clearing 16 int16_t values takes a count of 32. It
// clears one contiguous run and knows no pitch.
void JexMemZero_(void* dst, JexSizeT count) { memset(dst, 0, count); }
// One byte count applies to both buffers, so each has to hold at least count bytes.
void JexMemZeroDual_(void* first, void* second, JexSizeT count) {
  memset(first, 0, count);
  memset(second, 0, count);
}
// Both blocks share one pitch, width and height, and the first is finished before the second is
// begun.
void JexMemZeroWxHInt16Dual_(int16_t* first, int16_t* second, JexSizeT pitch, JexSizeT width,
                             JexSizeT height) {
  Zero_(first, pitch, width, height);
  Zero_(second, pitch, width, height);
}

// The portable copies are reference forms: JexCopy4x4_ and its siblings call the SSE2 forms
// instead, so a change in behaviour here does not reach their callers.
void JexCopy4x4Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 4, 4);
}
void JexCopy4x4Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 4, 4);
}
// Sizes in names read width by height, so this copies eight rows of four bytes, while
// JexCopy8x4Portable_ copies four rows of eight.
void JexCopy4x8Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 4, 8);
}
void JexCopy4x8Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 4, 8);
}
void JexCopy8x4Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 8, 4);
}
void JexCopy8x4Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 8, 4);
}
void JexCopy8x8Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 8, 8);
}
void JexCopy8x8Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                              JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 8, 8);
}
void JexCopy8x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 8, 16);
}
void JexCopy8x16Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                               JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 8, 16);
}
void JexCopy16x8Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 16, 8);
}
void JexCopy16x8Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                               JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 16, 8);
}
void JexCopy16x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 16, 16);
}
// Each row is 32 bytes, twice that of the 8-bit form, although the literal arguments are the same.
void JexCopy16x16Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 16, 16);
}
void JexCopy16x32Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 16, 32);
}
void JexCopy16x32Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 16, 32);
}
void JexCopy32x16Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 32, 16);
}
void JexCopy32x16Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 32, 16);
}
void JexCopy32x32Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 32, 32);
}
void JexCopy32x32Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 32, 32);
}
void JexCopy32x64Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 32, 64);
}
void JexCopy32x64Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 32, 64);
}
void JexCopy64x32Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 64, 32);
}
void JexCopy64x32Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 64, 32);
}
void JexCopy64x64Portable_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 64, 64);
}
// Moves 64 rows of 128 bytes, 8192 bytes in all, the largest fixed copy here.
void JexCopy64x64Int16Portable_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                                JexSizeT dstPitch) {
  Copy_(src, srcPitch, dst, dstPitch, 64, 64);
}
// The fixed-size fills pass literal dimensions to Set_, so a caller gives only the pitch and the
// value. The pitch should be at least the width, or later rows overwrite part of earlier ones.
void JexMemSet4x4_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 4, 4, value); }
void JexMemSet4x4Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 4, 4, value);
}
void JexMemSet4x8_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 4, 8, value); }
void JexMemSet4x8Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 4, 8, value);
}
void JexMemSet8x4_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 8, 4, value); }
void JexMemSet8x4Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 8, 4, value);
}
void JexMemSet8x8_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 8, 8, value); }
void JexMemSet8x8Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 8, 8, value);
}
// Eight columns by sixteen rows; swapping the two literals would still compile but fill a block of
// the wrong shape.
void JexMemSet8x16_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 8, 16, value); }
void JexMemSet8x16Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 8, 16, value);
}
void JexMemSet16x8_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 16, 8, value); }
void JexMemSet16x8Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 16, 8, value);
}
void JexMemSet16x16_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 16, 16, value);
}
void JexMemSet16x16Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 16, 16, value);
}
void JexMemSet16x32_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 16, 32, value);
}
void JexMemSet16x32Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 16, 32, value);
}
void JexMemSet32x16_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 32, 16, value);
}
void JexMemSet32x16Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 32, 16, value);
}
void JexMemSet32x32_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 32, 32, value);
}
void JexMemSet32x32Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 32, 32, value);
}
void JexMemSet32x64_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 32, 64, value);
}
void JexMemSet32x64Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 32, 64, value);
}
void JexMemSet64x32_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 64, 32, value);
}
void JexMemSet64x32Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 64, 32, value);
}
// With a pitch of 64 the rows touch and this fills 4096 consecutive bytes; with a larger pitch the
// gaps are left alone.
void JexMemSet64x64_(uint8_t* dst, JexSizeT pitch, uint8_t value) {
  Set_(dst, pitch, 64, 64, value);
}
void JexMemSet64x64Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 64, 64, value);
}
// Writes two elements in each of two rows, at offsets 0, 1, pitch and pitch + 1.
void JexMemSet2x2_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 2, 2, value); }
void JexMemSet2x2Int16_(int16_t* dst, JexSizeT pitch, int16_t value) {
  Set_(dst, pitch, 2, 2, value);
}
// Four columns by two rows, so only offsets 0 to 3 and pitch to pitch + 3 change.
void JexMemSet4x2_(uint8_t* dst, JexSizeT pitch, uint8_t value) { Set_(dst, pitch, 4, 2, value); }
// The fixed-size zeroing functions clear through Zero_, one memset per row, so elements beyond the
// width survive.
void JexMemZero4x4_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 4, 4); }
void JexMemZero4x4Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 4, 4); }
void JexMemZero4x8_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 4, 8); }
void JexMemZero4x8Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 4, 8); }
void JexMemZero8x4_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 8, 4); }
void JexMemZero8x4Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 8, 4); }
void JexMemZero8x8_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 8, 8); }
void JexMemZero8x8Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 8, 8); }
void JexMemZero8x16_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 8, 16); }
void JexMemZero8x16Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 8, 16); }
void JexMemZero16x8_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 16, 8); }
void JexMemZero16x8Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 16, 8); }
void JexMemZero16x16_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 16, 16); }
void JexMemZero16x16Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 16, 16); }
void JexMemZero16x32_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 16, 32); }
void JexMemZero16x32Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 16, 32); }
void JexMemZero32x16_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 32, 16); }
void JexMemZero32x16Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 32, 16); }
void JexMemZero32x32_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 32, 32); }
void JexMemZero32x32Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 32, 32); }
void JexMemZero32x64_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 32, 64); }
void JexMemZero32x64Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 32, 64); }
void JexMemZero64x32_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 64, 32); }
void JexMemZero64x32Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 64, 32); }
void JexMemZero64x64_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 64, 64); }
// The pitch counts elements here too: a block packed without gaps has pitch 64, not 128.
void JexMemZero64x64Int16_(int16_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 64, 64); }
void JexMemZero2x2_(uint8_t* dst, JexSizeT pitch) { Zero_(dst, pitch, 2, 2); }

namespace {

// The fixed sizes, squares first.
struct Fixed_ {
  // Together these form the lookup key, and both have to match exactly, so 8x16 and 16x8 are
  // separate entries.
  uint32_t width, height;
  // Takes pitches only, because the size is built into the function. It has to copy exactly width
  // by height bytes, or JexCopyBlock would silently copy the wrong area.
  void (*copy)(const uint8_t*, JexSizeT, uint8_t*, JexSizeT);
  // The same size for int16_t elements, with pitches in elements.
  void (*copyInt16)(const int16_t*, JexSizeT, int16_t*, JexSizeT);
};
// No size appears twice, so the order affects only how soon a match is found: 8x8 is the second
// comparison and 64x32 the thirteenth. A new entry needs both function pointers set, since callers
// use them without a null test. The functions named here are defined further down and reach the
// SSE2 forms.
const Fixed_ kFixed[] = {
    {4, 4, &JexCopy4x4_, &JexCopy4x4Int16_},       {8, 8, &JexCopy8x8_, &JexCopy8x8Int16_},
    {16, 16, &JexCopy16x16_, &JexCopy16x16Int16_}, {32, 32, &JexCopy32x32_, &JexCopy32x32Int16_},
    {64, 64, &JexCopy64x64_, &JexCopy64x64Int16_}, {4, 8, &JexCopy4x8_, &JexCopy4x8Int16_},
    {8, 4, &JexCopy8x4_, &JexCopy8x4Int16_},       {8, 16, &JexCopy8x16_, &JexCopy8x16Int16_},
    {16, 8, &JexCopy16x8_, &JexCopy16x8Int16_},    {16, 32, &JexCopy16x32_, &JexCopy16x32Int16_},
    {32, 16, &JexCopy32x16_, &JexCopy32x16Int16_}, {32, 64, &JexCopy32x64_, &JexCopy32x64Int16_},
    {64, 32, &JexCopy64x32_, &JexCopy64x32Int16_},
};

// Returns a pointer into the constant table, so it stays valid for the whole program and nobody
// frees it.
const Fixed_* FindFixed_(uint32_t width, uint32_t height) {
  // A linear scan is cheap for so few entries, and it stops at the first match.
  for (const Fixed_& f : kFixed)
    if (f.width == width && f.height == height) return &f;
  // Null means no fixed form exists, which is an ordinary outcome and not an error: 4x16, 12x16
  // and 0x0 all end here.
  return nullptr;
}

}  // namespace

// Gives the same result by either route, since the table only picks a faster path. For 16x8 it
// calls JexCopy16x8_; for 24x8 it finds no entry and copies eight rows of 24 bytes. Source and
// destination must not overlap.
void JexCopyBlock(const uint8_t* src, uint32_t srcPitch, uint8_t* dst, uint32_t dstPitch,
                  uint32_t width, uint32_t height) {
  const Fixed_* f = FindFixed_(width, height);
  // The 32-bit pitches widen to JexSizeT in both calls, so row offsets are formed in that type.
  if (f != nullptr)
    f->copy(src, srcPitch, dst, dstPitch);
  else
    JexCopyWxH_(src, srcPitch, dst, dstPitch, width, height);
}

// Follows the same choice as JexCopyBlock but takes the copyInt16 member, so the pitches and width
// count elements rather than bytes.
void JexCopyBlockInt16(const int16_t* src, uint32_t srcPitch, int16_t* dst, uint32_t dstPitch,
                       uint32_t width, uint32_t height) {
  const Fixed_* f = FindFixed_(width, height);
  // A zero width or height is never in the table, so it goes to the generic loop, which then moves
  // no data.
  if (f != nullptr)
    f->copyInt16(src, srcPitch, dst, dstPitch);
  else
    JexCopyWxHInt16_(src, srcPitch, dst, dstPitch, width, height);
}

// SSE2 belongs to every x86-64 processor: the build binds the fixed copies
// to the SSE2 forms.
void JexCopy4x4_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // The choice is fixed at build time, with no processor test at run time. The table holds the
  // address of this wrapper, so rebinding it also changes what JexCopyBlock runs for 4x4.
  JexCopy4x4Sse2_(src, srcPitch, dst, dstPitch);
}
// The Int16 wrappers pass element pitches on unchanged, so the SSE2 form has to scale them itself.
void JexCopy4x4Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy4x4Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy4x8_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy4x8Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy4x8Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy4x8Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy8x4_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy8x4Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy8x4Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy8x4Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy8x8_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy8x8Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy8x8Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy8x8Int16Sse2_(src, srcPitch, dst, dstPitch);
}
// The table pairs this wrapper with width 8 and height 16, so the form it calls has to keep that
// orientation.
void JexCopy8x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy8x16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy8x16Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy8x16Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy16x8_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy16x8Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy16x8Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy16x8Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy16x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy16x16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy16x16Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy16x16Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy16x32_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy16x32Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy16x32Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy16x32Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy32x16_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy32x16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy32x16Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy32x16Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy32x32_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy32x32Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy32x32Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy32x32Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy32x64_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy32x64Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy32x64Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy32x64Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy64x32_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy64x32Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy64x32Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy64x32Int16Sse2_(src, srcPitch, dst, dstPitch);
}
void JexCopy64x64_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  JexCopy64x64Sse2_(src, srcPitch, dst, dstPitch);
}
// Direct callers and JexCopyBlockInt16 both arrive here for 64x64, so the two routes cannot
// differ.
void JexCopy64x64Int16_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  JexCopy64x64Int16Sse2_(src, srcPitch, dst, dstPitch);
}
