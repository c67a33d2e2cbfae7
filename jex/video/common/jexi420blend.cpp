/*
 * Blends, dithers and mixes I420 pictures one plane at a time in plain loops. Both alpha blends
 * expand one macro into three BlendPlane_ calls, whose samples go through Mix_. Dithering reads
 * JexDitherNoiseTable, which the RGB conversion code builds, and fixes its three start offsets
 * before it writes a sample. The two frame functions check format, plane count and size first,
 * then combine rows through each plane's own offset and pitch.
 */
#include "jex/video/common/jexi420blend.h"

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

// Divides by 255 with shifts, rounding down, which is exact as long as alpha stays within 0 to
// 255; a larger alpha would make 255 - alpha wrap. Alpha 128, overlay 200 and background 100 give
// v = 38300, then (38300 + 149 + 1) >> 8 = 150. Alpha 0 returns the background and 255 the
// overlay, unchanged.
inline uint8_t Mix_(uint32_t alpha, uint32_t overlay, uint32_t background) {
  uint32_t v = alpha * overlay + (255 - alpha) * background;
  return (uint8_t)((v + (v >> 8) + 1) >> 8);
}

inline uint8_t BlendClamp_(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Blends one plane; alphaPlane null means the constant alpha.
void BlendPlane_(uint8_t* bg, JexSizeT bgStride, const uint8_t* ov, JexSizeT ovStride, JexSizeT w,
                 JexSizeT h, JexSizeT x, JexSizeT y, uint32_t alpha, const uint8_t* alphaPlane,
                 JexSizeT alphaStride) {
  for (JexSizeT r = 0; r < h; ++r) {
    uint8_t* out = bg + (y + r) * bgStride + x;
    for (JexSizeT c = 0; c < w; ++c) {
      uint32_t a = alphaPlane != nullptr ? alphaPlane[r * alphaStride + c] : alpha;
      out[c] = Mix_(a, ov[r * ovStride + c], out[c]);
    }
  }
}

// Takes pointers, strides and sizes by name from JEX_I420BLEND_ARGS, and expands to three
// statements, so it needs braces under an if. Chroma sizes round up and chroma positions round
// down: x 3 with width 5 blends chroma columns 1 to 3.
#define JEX_BLEND_PLANES_(alphaY, sY, alphaU, sU, alphaV, sV, constant)                        \
  BlendPlane_(bgY, bgStrideY, ovY, ovStrideY, width, height, x, y, constant, alphaY, sY);      \
  BlendPlane_(bgU, bgStrideU, ovU, ovStrideU, (width + 1) / 2, (height + 1) / 2, x / 2, y / 2, \
              constant, alphaU, sU);                                                           \
  BlendPlane_(bgV, bgStrideV, ovV, ovStrideV, (width + 1) / 2, (height + 1) / 2, x / 2, y / 2, \
              constant, alphaV, sV)

}  // namespace

void JexI420AlphaBlend_(JEX_I420BLEND_ARGS, uint32_t alpha) {
  // The mask keeps the opacity in Mix_'s range; 256, for example, acts as 0.
  JEX_BLEND_PLANES_(nullptr, 0, nullptr, 0, nullptr, 0, alpha & 0xFF);
}

void JexI420AlphaArrayBlend_(JEX_I420BLEND_ARGS, const uint8_t* alphaY, JexSizeT alphaStrideY,
                             const uint8_t* alphaU, JexSizeT alphaStrideU, const uint8_t* alphaV,
                             JexSizeT alphaStrideV) {
  // The constant 0 counts only for a plane whose alpha pointer is null, and leaves that background
  // plane as it was.
  JEX_BLEND_PLANES_(alphaY, alphaStrideY, alphaU, alphaStrideU, alphaV, alphaStrideV, 0);
}

bool JexI420Dither_(const uint8_t* srcY, JexSizeT srcStrideY, const uint8_t* srcU,
                    JexSizeT srcStrideU, const uint8_t* srcV, JexSizeT srcStrideV, uint8_t* dstY,
                    JexSizeT dstStrideY, uint8_t* dstU, JexSizeT dstStrideU, uint8_t* dstV,
                    JexSizeT dstStrideV, JexSizeT width, JexSizeT height, int32_t level,
                    bool random) {
  if (level < 0) level = 0;
  if (level > 3) level = 3;
  // Level 0 still adds noise here: a shift of 3 turns -16..15 into -2..2 for luma, while level 3
  // adds the table value itself.
  const int s = 3 - level;
  // The fixed starts follow the sample counts of the earlier planes: a 6x4 picture gives 0 for
  // luma, 24 for U and 24 + 3 * 2 = 30 for V.
  JexSizeT luma = 0, u = (width * height) % JEX_DITHER_NOISE_SIZE,
           v = (width * height + (width / 2) * (height / 2)) % JEX_DITHER_NOISE_SIZE;
  if (random) {
    uint16_t starts[3];
    // Drawn before the first write, so a failure leaves the destination untouched. The 16-bit
    // offsets may exceed the table size; the modulo at the lookups brings them back.
    if (!JexRandomGetBytes(starts, sizeof starts)) {
      static JexLogCategory category = JexLogRegisterCategory("JexVideoCommon", "Video common");
      JEX_LOG_ERROR(category, "Unable to draw dither offsets");
      return false;
    }
    luma = starts[0], u = starts[1], v = starts[2];
  }
  const int16_t* noise = JexDitherNoiseTable;
  for (JexSizeT r = 0; r < height; ++r) {
    // Rows 2i and 2i - 1 share a noise row: the noise advances by one width
    // per row pair.
    JexSizeT noiseRow = (r + 1) / 2;
    for (JexSizeT c = 0; c < width; ++c) {
      int32_t n = noise[(luma + noiseRow * width + c) % JEX_DITHER_NOISE_SIZE];
      dstY[r * dstStrideY + c] = BlendClamp_(srcY[r * srcStrideY + c] + ((n + (1 << s) / 2) >> s));
    }
  }
  JexSizeT cw = (width + 1) / 2, ch = (height + 1) / 2;
  for (JexSizeT r = 0; r < ch; ++r)
    for (JexSizeT c = 0; c < cw; ++c) {
      int32_t nu = noise[(u + r * width + c) % JEX_DITHER_NOISE_SIZE];
      int32_t nv = noise[(v + r * width + c) % JEX_DITHER_NOISE_SIZE];
      // The extra shift halves the noise against luma: at level 3 a table value of 15 adds 8, not
      // 15.
      dstU[r * dstStrideU + c] =
          BlendClamp_(srcU[r * srcStrideU + c] + ((nu + (1 << s)) >> (s + 1)));
      dstV[r * dstStrideV + c] =
          BlendClamp_(srcV[r * srcStrideV + c] + ((nv + (1 << s)) >> (s + 1)));
    }
  return true;
}

bool JexVideoFrameAverageI420Frames_(const JexVideoFrame* first, const JexVideoFrame* second,
                                     JexVideoFrame* output) {
  const JexVideoFrameImpl* a = JexVideoFrameGetImpl(first);
  const JexVideoFrameImpl* b = JexVideoFrameGetImpl(second);
  JexVideoFrameImpl* o = JexVideoFrameGetImpl(output);
  const JexVideoFrameImpl* frames[3] = {a, b, o};
  for (const JexVideoFrameImpl* f : frames)
    if (f->base.format != JexVideoFourcc("I420") || f->planeCount != 3) return false;
  // Inputs smaller than the output would be read past their planes.
  if (a->width < o->width || a->height < o->height || b->width < o->width || b->height < o->height)
    return false;
  for (JexSizeT p = 0; p < 3; ++p) {
    JexSizeT w = p == 0 ? o->width : (o->width + 1) / 2,
             h = p == 0 ? o->height : (o->height + 1) / 2;
    const JexVideoPlane &pa = a->planes[p], &pb = b->planes[p], &po = o->planes[p];
    for (JexSizeT r = 0; r < h; ++r) {
      const uint8_t* ra = pa.buffer + pa.offset + r * pa.pitch;
      const uint8_t* rb = pb.buffer + pb.offset + r * pb.pitch;
      uint8_t* ro = po.buffer + po.offset + r * po.pitch;
      // The samples widen to int, so the sum cannot overflow, and halves round up: 10 and 13 give
      // 12.
      for (JexSizeT c = 0; c < w; ++c) ro[c] = (uint8_t)((ra[c] + rb[c] + 1) >> 1);
    }
  }
  return true;
}

bool JexVideoFrameBlend(const JexVideoFrame* current, const JexVideoFrame* history,
                        JexVideoFrame* output, uint32_t strength) {
  if (strength < 1 || strength > 6) return false;
  const auto* a = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(current));
  const auto* b = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(history));
  const auto* o = static_cast<const JexVideoFrameImpl*>(JexSharedPtrGet(output));
  const JexVideoFrameImpl* frames[3] = {a, b, o};
  // Rejects a null frame before its members are read, and a wrong plane count before planes[2] is
  // used.
  for (const JexVideoFrameImpl* f : frames)
    if (!f || f->base.format != JexVideoFourcc("I420") || f->planeCount != 3) return false;
  if (a->width != o->width || a->height != o->height || b->width != o->width ||
      b->height != o->height)
    return false;
  const uint32_t keep = 6 - strength;
  for (JexSizeT p = 0; p < 3; ++p) {
    JexSizeT w = p == 0 ? o->width : (o->width + 1) / 2,
             h = p == 0 ? o->height : (o->height + 1) / 2;
    const JexVideoPlane &pa = a->planes[p], &pb = b->planes[p], &po = o->planes[p];
    for (JexSizeT r = 0; r < h; ++r) {
      const uint8_t* ra = pa.buffer + pa.offset + r * pa.pitch;
      const uint8_t* rb = pb.buffer + pb.offset + r * pb.pitch;
      uint8_t* ro = po.buffer + po.offset + r * po.pitch;
      // The weights sum to 6, so the result fits a byte without clamping, and the 3 rounds to
      // nearest: strength 1, current 100 and history 45 give (500 + 45 + 3) / 6 = 91.
      for (JexSizeT c = 0; c < w; ++c) ro[c] = (uint8_t)((ra[c] * keep + rb[c] * strength + 3) / 6);
    }
  }
  return true;
}

#undef JEX_BLEND_PLANES_
