/*
 * Turns generated pictures into OpenGL textures, converts them to Y, U and V planes and compares
 * the result with what libyuv makes of the same pixels. The fixture owns an offscreen context, one
 * source texture and one converter, which a test uses again for several picture sizes. A picture
 * passes from ConverterPicture through Upload to the converter, and Psnr then scores the planes. A
 * separate test, which needs no context, pins the arithmetic of the buffer sizes on which the
 * layout of the planes rests.
 */
#include "jex/zelkaclient/devices/zelkacameraeffectconverter.h"

// Has to stand before the GL headers, which declare the prototypes of extension functions only
// when it is already defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <cmath>
#include <random>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/ui/jexui.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "tests/common/logcapture.h"

namespace {

// A picture with smooth gradients, hard edges and noise, RGBA in memory.
std::vector<uint8_t> ConverterPicture(uint32_t w, uint32_t h, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &rgba[((size_t)y * w + x) * 4];
      bool block = ((x / 16) + (y / 16)) % 2 == 0;
      // Runs from 0 to 255 across the width: with w = 17, x = 8 gives 2040 / 16 = 127. The guard
      // keeps a width of 1 from dividing by zero.
      p[0] = (uint8_t)((x * 255) / (w > 1 ? w - 1 : 1));
      p[1] = (uint8_t)(block ? 220 : 30);
      // Division binds tighter than the XOR, so the noise changes only the low four bits of the
      // vertical gradient.
      p[2] = (uint8_t)((y * 255) / (h > 1 ? h - 1 : 1) ^ (random() & 15));
      p[3] = 255;
    }
  return rgba;
}

// Compares only the first w samples of each row, so padding up to either stride does not count.
// Returns decibels, higher being closer: a mean squared error of 1 gives about 48.1.
double Psnr(const uint8_t* a, uint32_t aStride, const uint8_t* b, uint32_t bStride, uint32_t w,
            uint32_t h, int* maxDiff) {
  double sum = 0;
  *maxDiff = 0;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      int d = (int)a[y * aStride + x] - (int)b[y * bStride + x];
      sum += d * d;
      if (std::abs(d) > *maxDiff) *maxDiff = std::abs(d);
    }
  double mse = sum / ((double)w * h);
  // Identical planes would divide by zero, so they get a fixed 99.
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

class ZelkaCameraEffectConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexUiInitialize());
    uiStarted_ = true;
    // The category afresh: the log may have been restarted since.
    ZelkaCameraEffectUninitialize();
    ZelkaCameraEffectInitialize();
    const JexOpenGlPixelFormatRequest request = {false, 0, 0, true};
    JexTestLogCapture log("error@JexUi");
    if (!JexOpenGlContextConstructOffscreen(&context_, 16, 16, &request, nullptr,
                                            JexMemoryGetAllocator())) {
      GTEST_SKIP() << "no EGL surfaceless OpenGL context on this machine: " << log.Dump();
    }
    haveContext_ = true;
    ASSERT_TRUE(JexOpenGlContextMakeCurrent(&context_));
    ASSERT_NE(ZelkaCameraEffectConverterConstruct(&converter_, &context_,
                                                  JexMemoryGetAllocator()),
              nullptr);
    haveConverter_ = true;
  }
  // GoogleTest runs this after a skipped or failed SetUp too, so the flags tell what there is to
  // take down. The texture and the converter go first, while their context is still current.
  void TearDown() override {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    if (haveConverter_) ZelkaCameraEffectConverterDestruct(&converter_);
    if (haveContext_) {
      JexOpenGlContextReleaseCurrent(&context_);
      JexOpenGlContextDestruct(&context_);
    }
    if (uiStarted_) JexUiUninitialize();
  }
  // The picture as OpenGL holds a drawing: its top row last.
  void Upload(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
    std::vector<uint8_t> flipped(rgba.size());
    for (uint32_t y = 0; y < h; y++)
      memcpy(&flipped[(size_t)y * w * 4], &rgba[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, (GLsizei)w, (GLsizei)h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 flipped.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }
  JexOpenGlContext context_{};
  ZelkaCameraEffectConverter converter_{};
  bool uiStarted_ = false, haveContext_ = false, haveConverter_ = false;
  GLuint texture_ = 0;
};

TEST(ZelkaCameraEffectConverterSize, AlignedWidthAndBufferSize) {
  EXPECT_EQ(ZelkaCameraEffectConverterAlignedWidth(1280), 1280u);
  EXPECT_EQ(ZelkaCameraEffectConverterAlignedWidth(1276), 1280u);
  EXPECT_EQ(ZelkaCameraEffectConverterAlignedWidth(1), 8u);
  // The width is rounded up to a multiple of 8, and the size is W * h * 3 / 2 + W / 2: for
  // 1280x720 that is 1382400 + 640.
  EXPECT_EQ(ZelkaCameraEffectConverterBufferSize(1280, 720), 1383040u);
  // An odd height: exactly the read-back of W x (h + (h + 1) / 2) bytes.
  EXPECT_EQ(ZelkaCameraEffectConverterBufferSize(1280, 719), 1280u * (719 + 360));
  EXPECT_EQ(ZelkaCameraEffectConverterBufferSize(0, 720), 0u);
  EXPECT_EQ(ZelkaCameraEffectConverterBufferSize(1280, 0), 0u);
  // Beyond 2^24 bytes, where single-precision sizes go wrong: exact.
  EXPECT_EQ(ZelkaCameraEffectConverterBufferSize(4096, 4097), 4096ull * 4097 * 3 / 2 + 2048);
  // No 32-bit size holds it.
  EXPECT_EQ(ZelkaCameraEffectConverterBufferSize(65536, 65536), 0u);
}

// Against libyuv's ABGRToI420 (RGBA bytes in memory) on the same picture.
TEST_F(ZelkaCameraEffectConverterTest, MatchesLibyuvForSizesIncludingOddOnes) {
  struct Case {
    uint32_t w, h;
  } const kCases[] = {{1280, 720}, {1276, 720}, {1280, 719}, {641, 359}, {17, 9}, {2, 2}, {1, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    std::vector<uint8_t> rgba = ConverterPicture(c.w, c.h, c.w * 7 + c.h);
    Upload(rgba, c.w, c.h);
    // Chroma rounds up, so an odd last column or row has its own sample: 17x9 gives 9x5.
    const uint32_t cw = (c.w + 1) / 2, ch = (c.h + 1) / 2;
    std::vector<uint8_t> y((size_t)c.w * c.h), u((size_t)cw * ch), v((size_t)cw * ch);
    ASSERT_EQ(libyuv::ABGRToI420(rgba.data(), (int)c.w * 4, y.data(), (int)c.w, u.data(), (int)cw,
                                 v.data(), (int)cw, (int)c.w, (int)c.h),
              0);
    uint64_t size = ZelkaCameraEffectConverterBufferSize(c.w, c.h);
    // The 64 bytes beyond the stated size hold a pattern that shows a write past the end.
    std::vector<uint8_t> data(size + 64, 0xA5);
    ZelkaCameraEffectBuffer b{};
    b.data = data.data();
    b.size = (JexSizeT)size;
    ASSERT_TRUE(ZelkaCameraEffectConverterConvert(&converter_, texture_, c.w, c.h, &b));
    const uint32_t W = ZelkaCameraEffectConverterAlignedWidth(c.w);
    EXPECT_EQ(b.strideY, W);
    EXPECT_EQ(b.strideU, W);
    EXPECT_EQ(b.strideV, W);
    // U and V lie side by side in rows of W bytes after the Y plane. For 17x9, W is 24, so U
    // starts at byte 216 and V at byte 228.
    EXPECT_EQ(b.u, b.data + (size_t)W * c.h);
    EXPECT_EQ(b.v, b.u + W / 2);
    // Nothing written past the buffer's size.
    for (size_t i = size; i < data.size(); i++) ASSERT_EQ(data[i], 0xA5) << i;
    int maxY = 0, maxU = 0, maxV = 0;
    double psnrY = Psnr(b.y, b.strideY, y.data(), c.w, c.w, c.h, &maxY);
    double psnrU = Psnr(b.u, b.strideU, u.data(), cw, cw, ch, &maxU);
    double psnrV = Psnr(b.v, b.strideV, v.data(), cw, cw, ch, &maxV);
    EXPECT_LE(maxY, 2);
    EXPECT_LE(maxU, 2);
    EXPECT_LE(maxV, 2);
    // 45 dB means a mean squared error below about 2.06, which asks for more than the limit of 2
    // per sample: a plane wrong by 2 throughout would reach only 42.1.
    EXPECT_GT(psnrY, 45.0);
    EXPECT_GT(psnrU, 45.0);
    EXPECT_GT(psnrV, 45.0);
    EXPECT_EQ(converter_.width, W);
    EXPECT_EQ(converter_.height, c.h);
  }
}

TEST_F(ZelkaCameraEffectConverterTest, RefusesSmallBuffersAndZeroSizes) {
  std::vector<uint8_t> rgba = ConverterPicture(64, 48, 1);
  Upload(rgba, 64, 48);
  uint64_t size = ZelkaCameraEffectConverterBufferSize(64, 48);
  std::vector<uint8_t> data(size + 100);
  ZelkaCameraEffectBuffer b{};
  b.data = data.data();
  {
    JexTestLogCapture log({.filter = "error@ZelkaCameraEffect", .category = "ZelkaCameraEffect",
                           .description = "Camera background effect"});
    // One byte short of 64 * 48 * 3 / 2 + 32 = 4640.
    b.size = (JexSizeT)size - 1;
    EXPECT_FALSE(ZelkaCameraEffectConverterConvert(&converter_, texture_, 64, 48, &b));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Wrong buffer size, need: 4640, got: 4639"), 1)
        << log.Dump();
    EXPECT_FALSE(ZelkaCameraEffectConverterConvert(&converter_, texture_, 0, 48, &b));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Zero size is not allowed"), 1) << log.Dump();
  }
  b.size = (JexSizeT)size + 100;
  EXPECT_TRUE(ZelkaCameraEffectConverterConvert(&converter_, texture_, 64, 48, &b));
  // A change of only the height rebuilds the target; the same size keeps it.
  uint32_t first = converter_.texture;
  EXPECT_TRUE(ZelkaCameraEffectConverterConvert(&converter_, texture_, 64, 48, &b));
  EXPECT_EQ(converter_.texture, first);
  std::vector<uint8_t> taller = ConverterPicture(64, 60, 2);
  Upload(taller, 64, 60);
  // 64x60 needs 5792 bytes, more than the 4740 of the first buffer, so the taller picture gets a
  // buffer of its own.
  std::vector<uint8_t> more(ZelkaCameraEffectConverterBufferSize(64, 60));
  b.data = more.data();
  b.size = (JexSizeT)more.size();
  EXPECT_TRUE(ZelkaCameraEffectConverterConvert(&converter_, texture_, 64, 60, &b));
  EXPECT_EQ(converter_.height, 60u);
}

}  // namespace
