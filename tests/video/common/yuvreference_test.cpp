// The lossless conversions against libyuv on random pictures of even sizes,
// with odd strides.
#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <random>
#include <vector>

#include "jex/video/common/jexpackedyuvtoi420.h"

namespace {

// Buffers for one I420 picture, zeroed, with spare bytes after each row: at w = 2, strideY is 5
// and strideC is 6. Both converters get the same layout, so the vectors can be compared whole, and
// a stray write into the spare bytes by just one of them shows as a difference.
struct Planes {
  JexSizeT strideY, strideC;
  std::vector<uint8_t> y, u, v;
  Planes(JexSizeT w, JexSizeT h)
      : strideY(w + 3),
        strideC((w + 1) / 2 + 5),
        y(strideY * h, 0),
        u(strideC * ((h + 1) / 2), 0),
        v(strideC * ((h + 1) / 2), 0) {}
};

TEST(YuvReference, PackedFormatsMatchLibyuv) {
  std::mt19937 random(4);
  using Ours = void (*)(JEX_RGBTOI420_ARGS);
  using Theirs =
      int (*)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int);
  const std::pair<Ours, Theirs> pairs[] = {{&JexYUY2ToI420_, &libyuv::YUY2ToI420},
                                           {&JexUYVYToI420_, &libyuv::UYVYToI420}};
  for (auto [ours, theirs] : pairs) {
    for (JexSizeT w = 2; w <= 66; w += 2) {
      for (JexSizeT h : {2u, 4u, 6u, 10u}) {
        // A packed row takes 2 bytes per pixel. The 7 bytes after it are random too, so a row read
        // from the wrong offset most likely changes the result.
        JexSizeT stride = 2 * w + 7;
        std::vector<uint8_t> src(stride * h);
        for (auto& x : src) x = (uint8_t)random();
        Planes a(w, h), b(w, h);
        ours(a.y.data(), a.strideY, a.u.data(), a.strideC, a.v.data(), a.strideC, src.data(),
             stride, w, h, false);
        ASSERT_EQ(theirs(src.data(), (int)stride, b.y.data(), (int)b.strideY, b.u.data(),
                         (int)b.strideC, b.v.data(), (int)b.strideC, (int)w, (int)h),
                  0);
        ASSERT_EQ(a.y, b.y) << w << "x" << h;
        ASSERT_EQ(a.u, b.u) << w << "x" << h;
        ASSERT_EQ(a.v, b.v) << w << "x" << h;
      }
    }
  }
}

}  // namespace
