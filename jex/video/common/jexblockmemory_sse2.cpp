// Fixed-size block copies with SSE2: each row moves as one 4- or 8-byte
// word or as 16-byte vectors, unaligned.
#include <emmintrin.h>

#include "jex/video/common/jexblockmemory_impl.h"

namespace {

// Copies kRows rows of kBytes bytes; pitches in bytes.
template <JexSizeT kBytes, JexSizeT kRows>
inline void CopyRows_(const void* source, JexSizeT srcPitch, void* destination, JexSizeT dstPitch) {
  // Byte pointers make the pitch additions below step in bytes for both element types; that is why
  // the Int16 callers scale their pitches first.
  const uint8_t* src = static_cast<const uint8_t*>(source);
  uint8_t* dst = static_cast<uint8_t*>(destination);
  // Each pointer advances by its own pitch, so the two layouts are independent. Bytes between the
  // end of a row and the next row are left untouched in the destination.
  for (JexSizeT y = 0; y < kRows; ++y, src += srcPitch, dst += dstPitch) {
    // kBytes is a template constant, so the choice of branch is settled per instantiation rather
    // than per row. It must be 4, 8 or a multiple of 16; the callers below give 4, 8, 16, 32, 64
    // and 128.
    if (kBytes == 4) {
      // A fixed-size memcpy moves the 4 bytes without requiring alignment and without the aliasing
      // trouble of a cast to a 32-bit pointer.
      __builtin_memcpy(dst, src, 4);
    } else if (kBytes == 8) {
      // These load and store just the low 8 bytes of the register. A full 16-byte store would
      // overwrite 8 bytes to the right of the block, and a full load could read past the end of
      // the source.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src)));
    } else {
      // Steps a whole vector at a time: 128 bytes take eight passes, x = 0 to 112. There is no
      // tail handling, so a kBytes of 24 would run x = 0 and 16 and write 32 bytes, 8 too many.
      for (JexSizeT x = 0; x < kBytes; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
    }
  }
}

}  // namespace

// The wrappers turn a named size into CopyRows_ arguments: row length in bytes, row count, and
// both pitches converted from elements to bytes.
void JexCopy4x4Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<4 * sizeof(uint8_t), 4>(src, srcPitch * sizeof(uint8_t), dst,
                                    dstPitch * sizeof(uint8_t));
}
void JexCopy4x4Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  // 4 * 2 = 8 bytes, so this takes the 8-byte branch. A pitch of 32 elements becomes 64 bytes.
  CopyRows_<4 * sizeof(int16_t), 4>(src, srcPitch * sizeof(int16_t), dst,
                                    dstPitch * sizeof(int16_t));
}
void JexCopy4x8Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // The first template argument is the width in bytes and the second the number of rows; swapping
  // them would copy 8 bytes in each of 4 rows.
  CopyRows_<4 * sizeof(uint8_t), 8>(src, srcPitch * sizeof(uint8_t), dst,
                                    dstPitch * sizeof(uint8_t));
}
void JexCopy4x8Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  CopyRows_<4 * sizeof(int16_t), 8>(src, srcPitch * sizeof(int16_t), dst,
                                    dstPitch * sizeof(int16_t));
}
void JexCopy8x4Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // 8 bytes a row, the same branch as the 4-wide Int16 copies.
  CopyRows_<8 * sizeof(uint8_t), 4>(src, srcPitch * sizeof(uint8_t), dst,
                                    dstPitch * sizeof(uint8_t));
}
void JexCopy8x4Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  // 8 * 2 = 16 bytes, one pass of the vector loop per row.
  CopyRows_<8 * sizeof(int16_t), 4>(src, srcPitch * sizeof(int16_t), dst,
                                    dstPitch * sizeof(int16_t));
}
void JexCopy8x8Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<8 * sizeof(uint8_t), 8>(src, srcPitch * sizeof(uint8_t), dst,
                                    dstPitch * sizeof(uint8_t));
}
void JexCopy8x8Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  // Scaling covers the width and both pitches but not the row count, which has no unit: 8 rows of
  // 16 bytes.
  CopyRows_<8 * sizeof(int16_t), 8>(src, srcPitch * sizeof(int16_t), dst,
                                    dstPitch * sizeof(int16_t));
}
void JexCopy8x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<8 * sizeof(uint8_t), 16>(src, srcPitch * sizeof(uint8_t), dst,
                                     dstPitch * sizeof(uint8_t));
}
void JexCopy8x16Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  // With packed buffers (pitch 8), the byte pitch is 16 and equals the row length, so the rows
  // follow each other without gaps.
  CopyRows_<8 * sizeof(int16_t), 16>(src, srcPitch * sizeof(int16_t), dst,
                                     dstPitch * sizeof(int16_t));
}
void JexCopy16x8Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // 16 bytes fill one vector, so each row is a single load and store.
  CopyRows_<16 * sizeof(uint8_t), 8>(src, srcPitch * sizeof(uint8_t), dst,
                                     dstPitch * sizeof(uint8_t));
}
void JexCopy16x8Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst, JexSizeT dstPitch) {
  CopyRows_<16 * sizeof(int16_t), 8>(src, srcPitch * sizeof(int16_t), dst,
                                     dstPitch * sizeof(int16_t));
}
void JexCopy16x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<16 * sizeof(uint8_t), 16>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy16x16Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  // 32 bytes a row: the loop runs at x = 0 and x = 16.
  CopyRows_<16 * sizeof(int16_t), 16>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
void JexCopy16x32Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // One vector per row, 32 rows.
  CopyRows_<16 * sizeof(uint8_t), 32>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy16x32Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  CopyRows_<16 * sizeof(int16_t), 32>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
void JexCopy32x16Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<32 * sizeof(uint8_t), 16>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy32x16Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  // 64 bytes a row, four vectors, with 16 rows.
  CopyRows_<32 * sizeof(int16_t), 16>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
void JexCopy32x32Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<32 * sizeof(uint8_t), 32>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy32x32Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  CopyRows_<32 * sizeof(int16_t), 32>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
void JexCopy32x64Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // 32 bytes a row, two vectors, 64 times over.
  CopyRows_<32 * sizeof(uint8_t), 64>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy32x64Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  CopyRows_<32 * sizeof(int16_t), 64>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
void JexCopy64x32Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  // 64 bytes a row, four vectors, the same row work as the 32-wide Int16 copies.
  CopyRows_<64 * sizeof(uint8_t), 32>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy64x32Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  CopyRows_<64 * sizeof(int16_t), 32>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
void JexCopy64x64Sse2_(const uint8_t* src, JexSizeT srcPitch, uint8_t* dst, JexSizeT dstPitch) {
  CopyRows_<64 * sizeof(uint8_t), 64>(src, srcPitch * sizeof(uint8_t), dst,
                                      dstPitch * sizeof(uint8_t));
}
void JexCopy64x64Int16Sse2_(const int16_t* src, JexSizeT srcPitch, int16_t* dst,
                            JexSizeT dstPitch) {
  // 128 bytes a row, eight vectors, over 64 rows: 512 vector moves for 8192 bytes.
  CopyRows_<64 * sizeof(int16_t), 64>(src, srcPitch * sizeof(int16_t), dst,
                                      dstPitch * sizeof(int16_t));
}
