/*
 * Drives the VP9 decoder through its C interface with streams that the tests encode, and checks
 * the pictures and their details against libvpx, vpxdec or the decoder's own layer state. The
 * usual path is to fill a configuration, construct a decoder, wrap a packet in a data buffer,
 * decode it, fetch the frame and reset before the next picture. Some checks read the decoder's
 * fields directly, so they depend on its layout as well as its functions. The frames, buffers and
 * decoders are C structs without destructors, so the tests release them by hand.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/heapinuse.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"
#include "video/vp9/codec/decoder/vp9streams.h"

namespace {

// Brackets each test with library initialisation and uninitialisation; a decoder made in a test
// body therefore has to be destructed before that body ends.
class Vp9DecoderObject : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no decoder is constructed without the
  // initialised library.
  void SetUp() override { ASSERT_TRUE(JexVp9DecoderInitialize()); }
  void TearDown() override { JexVp9DecoderUninitialize(); }
  // Copies a packet into a newly reserved block. The struct is returned by value and the block
  // goes with it, so the caller must release it with JexDataBufferDestruct.
  static JexDataBuffer Buffer(const Vp9Bytes& bytes) {
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    // EXPECT is used because gtest's ASSERT macros contain a bare return and do not compile in a
    // function that returns a value.
    EXPECT_TRUE(JexDataBufferReserve(&b, bytes.size(), JexMemoryGetAllocator()));
    memcpy(b.data, bytes.data(), bytes.size());
    // The bytes were written straight into the block, so the length has to be set by hand.
    b.length = bytes.size();
    return b;
  }
};

TEST_F(Vp9DecoderObject, ConstructionRefusesBadConfigurations) {
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  // 0 and 17 lie just outside the accepted range; 16, the highest accepted count, is used further
  // down.
  for (uint32_t threads : {0u, 17u}) {
    cfg.maxThreads = threads;
    EXPECT_EQ(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  }
  // Back to an accepted thread count, so that the layer count alone can cause the refusals that
  // follow.
  cfg.maxThreads = 16;
  for (uint32_t layers : {0u, 9u}) {
    cfg.maxSLyrs = layers;
    EXPECT_EQ(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  }
  EXPECT_EQ(JexVp9DecoderConstruct(nullptr, &cfg, nullptr, al, al), nullptr);
  cfg.maxSLyrs = 6;
  // The callback answers false when construction failed with the allocator it was given and true
  // when it went through. Only in the second case is there a decoder to destruct. The same
  // allocator serves both parameters, so a failure is seen whichever of the two is asked.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9Decoder d;
    if (JexVp9DecoderConstruct(&d, &cfg, nullptr, a, a) == nullptr) return false;
    JexVp9DecoderDestruct(&d);
    return true;
  });
}

TEST_F(Vp9DecoderObject, LayersOutputAndCrop) {
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 6;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  EXPECT_EQ(JexVp9DecoderGetMaxSLyrs(&dec), 6u);
  // With six layers the count may be 1 to 6, so 0 and 7 are the nearest wrong values. A refused
  // call must leave the earlier setting of 6 in place.
  EXPECT_EQ(JexVp9DecoderSetNumSLyrsToDecode(&dec, 0), JEX_VP9_STS_INVALID_LAYER);
  EXPECT_EQ(JexVp9DecoderSetNumSLyrsToDecode(&dec, 7), JEX_VP9_STS_INVALID_LAYER);
  EXPECT_EQ(dec.layersToDecode, 6u);
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  // Starts as true so that the check below proves the call writes false even when it has no
  // output.
  bool interpolated = true;
  EXPECT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated), JEX_VP9_STS_NO_OUTPUT);
  EXPECT_FALSE(interpolated);

  // Neither 100 nor 60 is a multiple of 8, so the coded blocks reach past the visible picture.
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc("object", 100, 60, 10, "");
  ASSERT_GE(packets.size(), 10u);
  JexDataBuffer first = Buffer(packets[0]);
  uint32_t decoded = 0;
  // Layers count from 0, so 6 is the first index beyond a six-layer decoder.
  EXPECT_EQ(JexVp9DecoderDecode(&dec, &first, 9000, 0, 6, false, &decoded), JEX_VP9_STS_INVALID_LAYER);
  EXPECT_EQ(JexVp9DecoderDecode(&dec, &first, 9000, 0, 8, false, &decoded), JEX_VP9_STS_INVALID_LAYER);
  // libvpx decodes the same packets in step and serves as the reference for every picture.
  vpx_codec_ctx_t ref;
  ASSERT_EQ(vpx_codec_dec_init(&ref, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
  std::vector<JexVideoFrame> kept;  // the application keeps every frame
  for (size_t i = 0; i < packets.size(); ++i) {
    JexDataBuffer b = Buffer(packets[i]);
    ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, (uint32_t)(9000 + 3000 * i), 0, 0, false, &decoded), 0u);
    JexDataBufferDestruct(&b);
    EXPECT_EQ(decoded, 1u);
    ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated), 0u);
    EXPECT_EQ(JexDecodedImageInfoGetTimestamp(&info), 9000 + 3000 * i);
    // Layer 1 was never decoded: its size is unknown and it cannot be made.
    EXPECT_EQ(JexVp9DecoderGetVideoFrame(&dec, 1, &frame, &info, &interpolated),
              JEX_VP9_STS_CANNOT_CONCEAL);
    // The copy is pushed as a plain struct, so the vector's element takes over its reference.
    // Destructing the local one too would release that reference twice; the loop near the end of
    // the test does it once per frame.
    JexVideoFrame copy;
    JexVideoFrameConstructCopy(&copy, &frame);
    kept.push_back(copy);
    ASSERT_EQ(vpx_codec_decode(&ref, packets[i].data(), (unsigned)packets[i].size(), nullptr, 0),
              VPX_CODEC_OK);
    vpx_codec_iter_t it = nullptr;
    vpx_image_t* img = vpx_codec_get_frame(&ref, &it);
    ASSERT_NE(img, nullptr);
    // The picture is read from the layer itself, after the frame was fetched and before the reset
    // ends the picture.
    const JexVp9FrameBuffer* pic = dec.layers[0].current;
    ASSERT_NE(pic, nullptr);
    // Luma is compared row by row because the two decoders may use different pitches, and over the
    // visible width only, so padding does not count.
    for (uint32_t y = 0; y < img->d_h; ++y)
      ASSERT_EQ(memcmp(pic->y + y * pic->lumaPitch, img->planes[0] + y * img->stride[0], img->d_w), 0)
          << "frame " << i << " row " << y;
    // The reset ends the picture: asking again without a new decode must report no output, though
    // the application still holds the frame.
    EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
    EXPECT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated),
              JEX_VP9_STS_NO_OUTPUT);
  }
  EXPECT_EQ(JexVp9DecoderGetSLyrWidth(&dec, 0), 100u);
  EXPECT_EQ(JexVp9DecoderGetSLyrHeight(&dec, 0), 60u);
  EXPECT_EQ(JexVp9DecoderGetSLyrDisplayWidth(&dec, 0), 100u);
  // Index 6 is out of range, and the size getters answer that with 0 instead of a status.
  EXPECT_EQ(JexVp9DecoderGetSLyrWidth(&dec, 6), 0u);
  uint16_t l, r, t, b;
  EXPECT_EQ(JexVp9DecoderGetSLyrCropOffsets(&dec, 0, &l, &r, &t, &b), 0u);
  EXPECT_EQ(l + r + t + b, 0);
  // The render width is overwritten to force a crop without a special stream: 100 - 97 leaves 3
  // columns, split as 1 on the left and 2 on the right, the odd one going right.
  dec.layers[0].renderWidth = 97;
  EXPECT_EQ(JexVp9DecoderGetSLyrCropOffsets(&dec, 0, &l, &r, &t, &b), 0u);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(r, 2);
  // A render width of 101 exceeds the decoded 100, which would need a negative crop, so it is
  // refused.
  dec.layers[0].renderWidth = 101;
  EXPECT_EQ(JexVp9DecoderGetSLyrCropOffsets(&dec, 0, &l, &r, &t, &b), JEX_VP9_STS_INVALID_RENDER_SIZE);
  EXPECT_EQ(JexVp9DecoderGetSLyrCropOffsets(&dec, 6, &l, &r, &t, &b), JEX_VP9_STS_INVALID_LAYER);
  // An ordinary inter frame first is refused by a fresh decoder.
  JexVp9Decoder fresh;
  ASSERT_NE(JexVp9DecoderConstruct(&fresh, &cfg, nullptr, al, al), nullptr);
  // The second packet predicts from the first, which this decoder has not seen.
  JexDataBuffer inter = Buffer(packets[1]);
  EXPECT_NE(JexVp9DecoderDecode(&fresh, &inter, 0, 0, 0, false, &decoded), 0u);
  JexDataBufferDestruct(&inter);
  JexVp9DecoderDestruct(&fresh);
  for (JexVideoFrame& f : kept) JexVideoFrameDestruct(&f);
  JexVideoFrameDestruct(&frame);
  JexDataBufferDestruct(&first);
  vpx_codec_destroy(&ref);
  JexVp9DecoderDestruct(&dec);
}

// Layer 1 of 640x360 over layer 0 of 320x180: with only layer 0 decoded for
// a picture, layer 1 is made by upsampling layer 0 and flagged concealed.
TEST_F(Vp9DecoderObject, UpperLayerIsConcealedFromTheLowerOne) {
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 3;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  std::vector<Vp9Bytes> big = Vp9EncodeWithVpxenc("conceal_big", 640, 360, 10, "--kf-max-dist=0");
  std::vector<Vp9Bytes> small = Vp9EncodeWithVpxenc("conceal_small", 320, 180, 10, "--kf-max-dist=0");
  ASSERT_GE(big.size(), 1u);
  ASSERT_GE(small.size(), 1u);
  uint32_t decoded = 0;
  JexDataBuffer b1 = Buffer(big[0]);
  // Decoding the large picture as layer 1 is what tells the decoder that layer's size. The reset
  // then closes the picture, so layer 1 has no data of its own in the next one.
  ASSERT_EQ(JexVp9DecoderDecode(&dec, &b1, 0, 0, 1, false, &decoded), 0u);
  EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
  JexDataBuffer b0 = Buffer(small[0]);
  ASSERT_EQ(JexVp9DecoderDecode(&dec, &b0, 3000, 0, 0, false, &decoded), 0u);
  EXPECT_EQ(decoded, 1u);
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  bool interpolated = false;
  ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, 1, &frame, &info, &interpolated), 0u);
  EXPECT_EQ(JexDecodedImageInfoGetConcealed(&info), 1);
  // After the call above, the layer's current picture is the one made by upsampling. Its size must
  // be the remembered 640x360 and not that of layer 0.
  const JexVp9FrameBuffer* P = dec.layers[1].current;
  const JexVp9FrameBuffer* Q = dec.layers[0].current;
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->width, 640u);
  EXPECT_EQ(P->height, 360u);
  // Counts the samples that differ by more than 2. Layer 1 is twice as large each way, so sample
  // (x, y) of layer 0 is compared with (2x, 2y) of layer 1; the last pair is (319, 179) with (638,
  // 358).
  uint32_t far = 0;
  for (uint32_t y = 0; y < 180; ++y)
    for (uint32_t x = 0; x < 320; ++x)
      far += abs((int)P->y[2 * y * P->lumaPitch + 2 * x] - (int)Q->y[y * Q->lumaPitch + x]) > 2;
  EXPECT_EQ(far, 0u);
  // Layer 2 has never been decoded: its size is unknown and it cannot be made.
  EXPECT_EQ(JexVp9DecoderGetVideoFrame(&dec, 2, &frame, &info, &interpolated), JEX_VP9_STS_CANNOT_CONCEAL);
  JexVideoFrameDestruct(&frame);
  JexDataBufferDestruct(&b0);
  JexDataBufferDestruct(&b1);
  JexVp9DecoderDestruct(&dec);
}

// Movement analysis: disabled, it leaves level and counts at 0; over the
// whole picture of a moving stream it finds moving blocks and raises the
// alert.
TEST_F(Vp9DecoderObject, MovementAnalysisCountsMovingBlocks) {
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc("movement", 176, 144, 10, "");
  ASSERT_GE(packets.size(), 10u);
  JexAllocator* al = JexMemoryGetAllocator();
  // The same stream runs twice through a new decoder, so the setting of the analysis is the only
  // difference between the passes.
  for (bool enabled : {false, true}) {
    JexVp9DecCfg cfg;
    JexVp9DecCfgConstruct(&cfg);
    cfg.maxSLyrs = 1;
    JexVp9Decoder dec;
    ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
    JexMovementAlertConfig alert;
    ASSERT_EQ(JexVp9DecoderGetMovementAlertConfig(&dec, &alert), 0u);
    // The region fills the 352x288 area it is stated against, and so stands for the whole picture
    // although the stream is 176x144.
    JexMovementAlertRegion region = {0, 0, 352, 288};
    JexMovementAlertConfigSetRegion(&alert, &region, 352, 288);
    JexMovementAlertConfigSetThresholds(&alert, enabled ? 1 : 0, 1, 1, 1, 0);
    ASSERT_EQ(JexVp9DecoderSetMovementAlertConfig(&dec, &alert), 0u);
    uint32_t moving = 0, alerts = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
      JexDataBuffer b = Buffer(packets[i]);
      uint32_t decoded = 0;
      ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, (uint32_t)(3000 * i), 0, 0, true, &decoded), 0u);
      JexDataBufferDestruct(&b);
      // The result is read from the decoder's own info right after the decode; no frame has to be
      // fetched for it.
      const JexMovementAlertData* d = JexDecodedImageInfoGetMovementAlertData(&dec.info);
      if (!enabled) {
        EXPECT_EQ(d->level, 0u);
        EXPECT_EQ(d->newContentPercent + d->movingPercent + d->fastPercent, 0u);
      }
      // Summed over the stream, because a single picture, such as the opening key frame, need not
      // show movement.
      moving += d->movingPercent;
      // The comparison is evaluated first, so this adds 1 for each picture at alert level and 0
      // otherwise.
      alerts += d->level == JEX_MOVEMENTALERT_ALERT;
    }
    if (enabled) {
      EXPECT_GT(moving, 0u);
      EXPECT_GT(alerts, 0u);
    }
    JexVp9DecoderDestruct(&dec);
  }
}

// With interpolation on, every picture after the first is preceded by one
// half-way between it and the previous picture; asking again gives the
// decoded picture itself.
TEST_F(Vp9DecoderObject, InterpolatedPicturesComeBetweenDecodedOnes) {
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc("interpolation", 176, 144, 10, "");
  ASSERT_GE(packets.size(), 10u);
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 1;
  cfg.interpolationType = 1;
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  JexVideoFrame frame;
  JexVideoFrameConstructDefault(&frame, al);
  JexDecodedImageInfo info;
  JexDecodedImageInfoConstructDefault(&info);
  uint32_t interpolatedCount = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const uint32_t ts = (uint32_t)(9000 + 3000 * i);
    JexDataBuffer b = Buffer(packets[i]);
    uint32_t decoded = 0;
    ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, ts, 0, 0, false, &decoded), 0u);
    JexDataBufferDestruct(&b);
    bool interpolated = false;
    ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated), 0u);
    // The first picture has no predecessor to interpolate from, so its first fetch already gives
    // the decoded picture.
    if (i > 0) {
      EXPECT_TRUE(interpolated) << i;
      // Pictures are 3000 ticks apart, so half-way is 1500 before the new one: for i = 1, ts is
      // 12000, the previous picture is at 9000 and the interpolated one at 10500.
      EXPECT_EQ(JexDecodedImageInfoGetTimestamp(&info), ts - 1500) << i;
      interpolatedCount += interpolated;
      // The second fetch overwrites frame, info and the flag, so the checks below see the decoded
      // picture for every i.
      ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated), 0u);
    }
    EXPECT_FALSE(interpolated) << i;
    EXPECT_EQ(JexDecodedImageInfoGetTimestamp(&info), ts) << i;
    EXPECT_EQ(JexDecodedImageInfoGetDisplay(&info), 1);
    EXPECT_EQ(JexVp9DecoderFrameReset(&dec), 0u);
  }
  EXPECT_EQ(interpolatedCount, packets.size() - 1);
  JexVp9DecoderSetInterpolationType(&dec, 0);
  EXPECT_EQ(JexVp9DecoderGetInterpolationType(&dec), 0u);
  JexDecodedImageInfoDestruct(&info);
  JexVideoFrameDestruct(&frame);
  JexVp9DecoderDestruct(&dec);
  // Construction with interpolation on is covered for every failing allocation.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVp9Decoder d;
    if (JexVp9DecoderConstruct(&d, &cfg, nullptr, a, a) == nullptr) return false;
    JexVp9DecoderDestruct(&d);
    return true;
  });
}

// The visible I420 planes of a frame, packed.
Vp9Bytes VisiblePlanes(const JexVideoFrame* frame) {
  // Each row starts at offset + y * pitch in the plane's buffer and contributes only its width,
  // which drops the padding. The result has the layout of a raw I420 frame: 96x64 gives 6144 +
  // 1536 + 1536 = 9216 bytes.
  Vp9Bytes out;
  for (JexSizeT p = 0; p < 3; ++p) {
    const JexVideoPlane* plane = JexVideoFrameGetPlane(frame, p);
    for (JexSizeT y = 0; y < plane->height; ++y) {
      const uint8_t* row = plane->buffer + plane->offset + y * plane->pitch;
      out.insert(out.end(), row, row + plane->width);
    }
  }
  return out;
}

// The packets as an IVF file of VP9 frames.
void WriteIvf(const std::string& path, const std::vector<Vp9Bytes>& packets, uint16_t width,
              uint16_t height) {
  // Appends the lowest bytes of a value, least significant first, as IVF stores its numbers: 32 in
  // two bytes becomes 0x20, 0x00.
  auto le = [](Vp9Bytes& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back((uint8_t)(v >> (8 * i)));
  };
  // The fields up to the loop make up the IVF file header and must total 32 bytes, the header
  // length written as its third field.
  Vp9Bytes out = {'D', 'K', 'I', 'F'};
  le(out, 0, 2);
  le(out, 32, 2);
  out.insert(out.end(), {'V', 'P', '9', '0'});
  le(out, width, 2);
  le(out, height, 2);
  le(out, 30, 4);
  le(out, 1, 4);
  le(out, packets.size(), 4);
  le(out, 0, 4);
  for (size_t i = 0; i < packets.size(); ++i) {
    // Each frame has a 12-byte header, its size in 4 bytes and its timestamp in 8; the frame index
    // serves as the timestamp.
    le(out, packets[i].size(), 4);
    le(out, i, 8);
    out.insert(out.end(), packets[i].begin(), packets[i].end());
  }
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before another program opens it.
  std::ofstream(path, std::ios::binary).write((const char*)out.data(), (std::streamsize)out.size());
}

// Runs md5sum and keeps the first 32 characters of its line, the hex digest. The file name after
// it is dropped, so files with different names can be compared. Gives an empty string if the
// command cannot be started or prints nothing.
std::string Md5Of(const std::string& path) {
  std::string command = "md5sum " + path;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  char line[128] = {0};
  std::string out = fgets(line, sizeof line, pipe) != nullptr ? std::string(line, 32) : "";
  pclose(pipe);
  return out;
}

// A key frame followed by the one-byte frame 0x88 (show_existing_frame of
// slot 0) shows the key picture twice, as vpxdec does, while the
// application still holds the first output: the repeat is a frame of its
// own, so that the times the receiver gives it leave the held one alone.
TEST_F(Vp9DecoderObject, ARepeatOfTheShownFrameIsShownAgainWhileTheFirstIsHeld) {
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc("repeat", 96, 64, 1, "");
  ASSERT_EQ(packets.size(), 1u) << "vpxenc failed";
  // In bits 0x88 is 10 00 1 000: frame marker, profile 0, show_existing_frame set, slot 0. A key
  // frame refreshes every reference slot, so slot 0 holds the picture just decoded.
  packets.push_back({0x88});
  const std::string ivf = JexTestTempPath("repeat_shown.ivf");
  const std::string theirs = JexTestTempPath("repeat_vpxdec.yuv");
  WriteIvf(ivf, packets, 96, 64);
  ASSERT_EQ(
      system(("vpxdec --i420 --rawvideo -o " + theirs + " " + ivf + " > /dev/null 2>&1").c_str()),
      0);
  const Vp9Bytes reference = JexTestReadBytes(theirs);
  // I420 has a full luma plane and two quarter-size chroma planes: 96 * 64 * 3 / 2 = 9216 bytes,
  // so two shown frames make 18432.
  const size_t frameBytes = 96 * 64 * 3 / 2;
  ASSERT_EQ(reference.size(), 2 * frameBytes) << "vpxdec shows both frames";

  JexAllocator* al = JexMemoryGetAllocator();
  // Both settings must show the same two pictures, since an interpolated one is skipped below.
  for (uint32_t interpolation : {0u, 1u}) {
    SCOPED_TRACE(interpolation);
    JexVp9DecCfg cfg;
    JexVp9DecCfgConstruct(&cfg);
    cfg.maxSLyrs = 1;
    cfg.interpolationType = interpolation;
    JexVp9Decoder dec;
    ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
    JexVideoFrame frame, held;
    JexVideoFrameConstructDefault(&frame, al);
    JexVideoFrameConstructDefault(&held, al);
    JexDecodedImageInfo info;
    JexDecodedImageInfoConstructDefault(&info);
    std::vector<Vp9Bytes> shown;
    for (size_t i = 0; i < packets.size(); ++i) {
      const uint32_t ts = (uint32_t)(9000 + 3000 * i);
      JexDataBuffer b = Buffer(packets[i]);
      uint32_t decoded = 0;
      ASSERT_EQ(JexVp9DecoderDecode(&dec, &b, ts, 0, 0, false, &decoded), 0u) << i;
      JexDataBufferDestruct(&b);
      bool interpolated = false;
      ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated), 0u) << i;
      // This may be the half-way picture; the next call then gives the decoded one, which is what
      // vpxdec writes.
      if (interpolated) {
        ASSERT_EQ(JexVp9DecoderGetVideoFrame(&dec, 0, &frame, &info, &interpolated), 0u) << i;
      }
      ASSERT_EQ(JexDecodedImageInfoGetDisplay(&info), 1) << "frame " << i << " is shown";
      // The samples are packed now because the next turn reuses frame.
      shown.push_back(VisiblePlanes(&frame));
      // What a receiver does with a shown frame.
      JexMediaFrameSetTimes(&frame, 1000 + (JexTime)i, 2000 + (JexTime)i);
      if (i == 0) {
        // Makes held refer to the same frame object, which is what the next turn compares against.
        JexVideoFrameAssign(&held, &frame);
      } else {
        // By now the repeat has been given the times 1001 and 2001. If both outputs shared one
        // object, held would show those and not its own 1000 and 2000.
        EXPECT_NE(frame.object, held.object) << "the repeat is a frame of its own";
        EXPECT_EQ(JexMediaFrameGetElapsedTime(&held), 1000);
        EXPECT_EQ(JexMediaFrameGetTimestamp(&held), 2000);
      }
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], shown[1]);
    const std::string ours =
        JexTestTempPath("repeat_ours_" + std::to_string(interpolation) + ".yuv");
    {
      // The enclosing block closes the file, so that md5sum reads all of it.
      std::ofstream out(ours, std::ios::binary);
      for (const Vp9Bytes& f : shown) out.write((const char*)f.data(), (std::streamsize)f.size());
    }
    EXPECT_EQ(Md5Of(ours), Md5Of(theirs));
    JexDecodedImageInfoDestruct(&info);
    JexVideoFrameDestruct(&held);
    JexVideoFrameDestruct(&frame);
    JexVp9DecoderDestruct(&dec);
  }
}

// A key frame whose uncompressed header claims more than the largest
// picture decoded is refused before a picture is allocated for it; the
// decoder then takes the stream's good key frame.
TEST_F(Vp9DecoderObject, AKeyFrameClaimingAHugePictureIsRefusedBeforeAllocation) {
  std::vector<Vp9Bytes> packets = Vp9EncodeWithVpxenc("huge", 64, 64, 1, "");
  ASSERT_EQ(packets.size(), 1u) << "vpxenc failed";
  // Profile 0 key frame: 8 bits of frame marker to error resilience, the
  // sync code, 4 bits of colour, then width - 1 and height - 1.
  auto withSize = [&](uint32_t width, uint32_t height) {
    // The header is patched in a copy, which leaves the good packet intact for the last decode.
    Vp9Bytes out = packets[0];
    // Writes a 16-bit value, highest bit first, at any bit position, clearing bits as well as
    // setting them. For at = 36 the first bit is in byte 4 under mask 0x08, since 36 % 8 is 4.
    auto put = [&](uint32_t at, uint32_t value) {
      for (uint32_t i = 0; i < 16; ++i) {
        uint32_t bit = at + i, mask = 0x80u >> (bit % 8);
        if ((value >> (15 - i)) & 1)
          out[bit / 8] |= (uint8_t)mask;
        else
          out[bit / 8] &= (uint8_t)~mask;
      }
    };
    // The width starts at bit 8 + 24 + 4 = 36 and the height 16 bits later at 52. Storing the size
    // minus 1 lets 65536 fit as 65535.
    put(36, width - 1);
    put(52, height - 1);
    return out;
  };
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  cfg.maxSLyrs = 1;
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  // 65536 x 65536 is 2^32 samples, which wraps to 0 in 32 bits. 4097 x 64 is a small area, so a
  // check of the product alone would not refuse it.
  const std::pair<uint32_t, uint32_t> sizes[] = {{65536, 65536}, {16384, 16384}, {4097, 64},
                                                 {4096, 2305}};
  uint32_t decoded = 0;
  for (auto [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    JexDataBuffer b = Buffer(withSize(width, height));
    // Measured after the packet buffer was filled, so only what the decode call allocates counts
    // as growth.
    size_t before = JexTestHeapInUse();
    EXPECT_EQ(JexVp9DecoderDecode(&dec, &b, 9000, 0, 0, false, &decoded), JEX_VP9_STS_INVALID_HEADER);
    // The bound is 4 MiB; a 16384 x 16384 picture in I420 would take 384 MiB.
    EXPECT_LT(JexTestHeapGrowthSince(before), (size_t)4 << 20);
    JexDataBufferDestruct(&b);
  }
  // The same decoder is used again, to show that the refusals left it able to decode; the width of
  // 64 shows that no claimed size stuck.
  JexDataBuffer good = Buffer(packets[0]);
  EXPECT_EQ(JexVp9DecoderDecode(&dec, &good, 12000, 0, 0, false, &decoded), 0u);
  EXPECT_EQ(JexVp9DecoderGetSLyrWidth(&dec, 0), 64u);
  JexDataBufferDestruct(&good);
  JexVp9DecoderDestruct(&dec);
}

}  // namespace
