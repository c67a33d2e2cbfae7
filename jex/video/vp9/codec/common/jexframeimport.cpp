/*
 * Copies an I420 frame into a codec picture row by row, and builds flag maps for a square block. A
 * map starts with every flag set, then loses flags by XOR, first for the sides the caller's flags
 * leave out and then at fixed units. Units are addressed through their Z-order index, so a map is
 * a flat run of a * a bytes.
 */
#include "jex/video/vp9/codec/common/jexframeimport.h"

#include <string.h>

#include <initializer_list>

#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/vp9/codec/common/jexblockops.h"

namespace {

// Interleaves the low 8 bits of each coordinate: Z_(3, 1) puts x at bits 0 and 2 and y at bit 1,
// which gives 5 + 2 = 7.
uint32_t Z_(uint32_t x, uint32_t y) {
  uint32_t z = 0;
  for (uint32_t bit = 0; bit < 8; ++bit) {
    z |= ((x >> bit) & 1u) << (2 * bit);
    z |= ((y >> bit) & 1u) << (2 * bit + 1);
  }
  return z;
}

}  // namespace

extern "C" {

void JexPictureCopyFromVideoFrame(JexVp9FrameBuffer* picture, const JexVideoFrame* frame) {
  const JexVideoFrameImpl* o = JexVideoFrameGetImpl(frame);
  if (o == nullptr || o->width != picture->width || o->height != picture->height ||
      o->planeCount < 3) {
    return;
  }
  const JexVideoPlane* planes = o->planes;
  if (planes[0].buffer == nullptr || planes[1].buffer == nullptr || planes[2].buffer == nullptr) {
    return;
  }
  const uint8_t* y = planes[0].buffer + planes[0].offset;
  const uint8_t* u = planes[1].buffer + planes[1].offset;
  const uint8_t* v = planes[2].buffer + planes[2].offset;
  JexSizeT lumaStride = planes[0].pitch, chromaStride = planes[1].pitch;
  uint32_t width = picture->width, half = picture->width / 2;
  for (uint32_t pair = 0; pair < picture->height / 2; ++pair) {
    // Rows are copied one by one because the two pitches may differ. The cast to JexSizeT widens
    // the row offset before the multiplication.
    memcpy(picture->y + (JexSizeT)(2 * pair) * picture->lumaPitch, y + 2 * pair * lumaStride, width);
    memcpy(picture->y + (JexSizeT)(2 * pair + 1) * picture->lumaPitch,
           y + (2 * pair + 1) * lumaStride, width);
    memcpy(picture->u + (JexSizeT)pair * picture->chromaPitch, u + pair * chromaStride, half);
    memcpy(picture->v + (JexSizeT)pair * picture->chromaPitch, v + pair * chromaStride, half);
  }
}

void JexNeighbourFlagMapBuild(uint8_t* map, uint32_t a, uint32_t flags) {
  if (a != 2 && a != 4 && a != 8 && a != 16) return;
  JexMemSetBlock(map, a, a, a, 15);
  if (!(flags & 8)) {
    // XOR clears a flag only while it is still set. The four tests below take different bits from
    // any unit they share: the corner can lose 8, 6 and 1, which together make 15.
    map[Z_(0, 0)] ^= 8;
    for (uint32_t y = 1; y < a; ++y) map[Z_(0, y)] ^= 9;
  }
  if (!(flags & 4)) {
    map[Z_(0, 0)] ^= 6;
    for (uint32_t x = 1; x + 1 < a; ++x) map[Z_(x, 0)] ^= 7;
    map[Z_(a - 1, 0)] ^= 5;
  }
  if (!(flags & 2)) map[Z_(a - 1, 0)] ^= 2;
  if (!(flags & 1)) map[Z_(0, 0)] ^= 1;
  uint32_t n = a * a;
  map[3] ^= 2;
  if (n > 4) {
    // Units 7, 11, 13 and 15 sit at (3, 1), (1, 3), (3, 2) and (3, 3).
    for (uint32_t k : {7u, 11u, 13u, 15u}) map[k] ^= 2;
  }
  if (n > 16) {
    for (uint32_t k = 8; k + 8 < n; k += 16) {
      for (uint32_t i : {k - 4, k, k + 4, k + 6, k + 8}) map[i] ^= 2;
    }
  }
}

void JexNeighbourFlagMapBuildPair(uint8_t* map, uint32_t a, uint8_t* map2, uint32_t b,
                                  uint32_t flags) {
  JexNeighbourFlagMapBuild(map, a, flags);
  JexNeighbourFlagMapBuild(map2, b, flags);
}
}
