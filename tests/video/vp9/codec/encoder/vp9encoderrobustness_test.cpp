// The encoder's public entry points given what they cannot use: sizes,
// layer counts, rates, periods, planes and nulls. Each is refused with its
// status (or, where a call has none, with a neutral result) and nothing is
// read or written outside what the caller gave; the rate models' budgets
// hold at the longest period and the highest rate.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/codeccommon/jexratecontrol.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace {

// Both dimensions are even, so the chroma planes are exactly 32 by 24, and kWidth / 2 in the rows
// below agrees with the rounded-up (width + 1) / 2 used when a frame is built.
constexpr uint32_t kWidth = 64, kHeight = 48;

// An I420 frame over the caller's bytes whose plane records say exactly
// what the row gives (verbatim, unchecked by the frame).
struct ExternalFrame {
  // The frame's plane records point into these vectors, so they must not be resized or freed while
  // the frame exists.
  std::vector<uint8_t> bytes[3];
  JexVideoFrame frame;
  // Takes pitch, size and offset per plane in the order Y, U, V. Width and height come from the
  // picture itself, so a row can contradict the true size only through the other three values or
  // through null chroma pointers.
  ExternalFrame(const Picture& p, const JexSizeT pitch[3], const JexSizeT size[3],
                const JexSizeT offset[3], bool nullChroma) {
    JexVideoPlane planes[3] = {};
    const std::vector<uint8_t>* data[3] = {&p.y, &p.u, &p.v};
    for (int i = 0; i < 3; ++i) {
      // Chroma dimensions round up, as I420 needs for odd sizes; 64x48 luma gives 32x24 here.
      const JexSizeT w = i == 0 ? p.width : (p.width + 1) / 2;
      const JexSizeT h = i == 0 ? p.height : (p.height + 1) / 2;
      // The block holds what the record says, and the samples (where they
      // fit) at the record's pitch.
      bytes[i].assign(size[i], 0);
      // Copies the picture's tightly packed samples to the row's layout. A pitch below the width
      // makes rows overlap: at pitch 63, column 63 of row 0 and column 0 of row 1 both land at 63,
      // and the later write stays.
      for (JexSizeT r = 0; r < h; ++r)
        for (JexSizeT c = 0; c < w; ++c) {
          const JexSizeT at = offset[i] + r * pitch[i] + c;
          // Drops samples that the declared block cannot hold, so an impossible layout never
          // writes outside the vector. With a 64x48 luma block one byte short, the last sample
          // falls at 47 * 64 + 63 = 3071, which is not below the size of 3071. A pitch of 2^32
          // keeps only row 0, so that row needs no huge allocation.
          if (at < size[i]) bytes[i][at] = (*data[i])[r * w + c];
        }
      // The size, pitch and offset stay valid when the chroma pointers are withheld, so the null
      // pointer is the one thing wrong with that frame.
      planes[i].buffer = nullChroma && i > 0 ? nullptr : bytes[i].data();
      planes[i].size = size[i];
      planes[i].width = w;
      planes[i].height = h;
      planes[i].pitch = pitch[i];
      planes[i].step = 1;
      planes[i].offset = offset[i];
    }
    // A non-fatal check, because GoogleTest's fatal assertions return from the function and cannot
    // be used in a constructor.
    EXPECT_NE(JexVideoFrameConstructWithExternalBuffer(&frame, JexVideoFourcc("I420"), nullptr, 0,
                                                       nullptr, nullptr, p.width, p.height, planes,
                                                       3, nullptr, JexMemoryGetAllocator()),
              nullptr);
  }
  // The destructor body runs before the members are destroyed, so the frame is gone before the
  // bytes it points to.
  ~ExternalFrame() { JexVideoFrameDestruct(&frame); }
};

// Owns the output buffers that one encode call asks for and counts those handed back. It is passed
// as the callbacks' user data, so it has to outlive the call.
struct Sink {
  std::vector<JexDataBuffer> buffers;
  size_t delivered = 0;
  // GetBuffer hands out pointers to elements of this vector. The reserve keeps them valid for up
  // to 8 buffers; growth past that would move the elements and leave the earlier pointers
  // dangling.
  Sink() { buffers.reserve(8); }
  ~Sink() {
    // Covers buffers that were requested but never delivered, since an element enters the vector
    // at the request and not at delivery.
    for (JexDataBuffer& b : buffers) JexDataBufferDestruct(&b);
  }
};

// Output buffer callback: adds a buffer to the sink, gives it room and returns a pointer that the
// sink still owns.
JexDataBuffer* GetBuffer(void*, int32_t* capacity, void* userData) {
  Sink* s = (Sink*)userData;
  s->buffers.emplace_back();
  JexDataBuffer* b = &s->buffers.back();
  // Constructed before the reservation can fail, so the sink's destructor finds a valid buffer in
  // either case.
  JexDataBufferConstructDefault(b);
  // Asks for 65536 bytes. The capacity then reported is the room the buffer itself states, not the
  // number requested here.
  if (!JexDataBufferReserveDiscard(b, 1 << 16, JexMemoryGetAllocator())) return nullptr;
  *capacity = (int32_t)JexDataBufferGetRoom(b);
  return b;
}

// Only counts. The buffer stays in the sink, so nothing is released here.
void Deliver(void*, JexDataBuffer*, void* userData) { ++((Sink*)userData)->delivered; }

// Holds two encoders because the rows use two input paths: encoder_ has two spatial layers and
// takes raw planes, while framed_ is built from a configuration with one layer and takes video
// frames. GoogleTest makes a new fixture for each test, so changes to either encoder do not reach
// the other test.
class Vp9EncoderRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module is initialised before the first encoder is constructed and uninitialised after
    // the last one is destructed.
    ASSERT_TRUE(JexVp9EncoderModuleInitialize());
    JexVp9EncoderCodingParamsConstructDefault(&params_, kWidth, kHeight);
    // With two layers, the valid indices are 0 and 1, so the rows that ask for layer 2 probe the
    // first index out of range.
    params_.numSpatialLayers = 2;
    params_.targetBitRate = 500;
    ASSERT_NE(JexVp9EncoderConstruct(&encoder_, &params_, nullptr), nullptr);
    ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&config_, 1, JexMemoryGetAllocator()),
              nullptr);
    JexVp9EncoderConfigSetResolution(&config_, kWidth, kHeight);
    ASSERT_NE(JexVp9EncoderConstructWithConfig(&framed_, &config_, nullptr, nullptr), nullptr);
  }
  void TearDown() override {
    // Tears down in the reverse order of SetUp, with the module last.
    JexVp9EncoderDestruct(&framed_);
    JexVp9EncoderConfigDestruct(&config_);
    JexVp9EncoderDestruct(&encoder_);
    JexVp9EncoderModuleUninitialize();
  }

  // Codes a frame whose planes have these pitches, block sizes and offsets.
  JexVp9Sts EncodeFrame(JexSizeT yPitch, JexSizeT uvPitch, JexSizeT ySize, JexSizeT uvSize,
                        JexSizeT vPitch = 0, JexSizeT yOffset = 0, bool nullChroma = false) {
    // A vPitch of 0 means that V shares U's pitch. The row for differing pitches passes 32 + 8 =
    // 40, giving U a pitch of 32 and V one of 40.
    const JexSizeT pitch[3] = {yPitch, uvPitch, vPitch != 0 ? vPitch : uvPitch};
    const JexSizeT size[3] = {ySize, uvSize, uvSize};
    // Only luma can be offset. In a 3072-byte block an offset of 1 puts the last sample at 3072,
    // one past the end; an offset of 64 in a block of 3136 puts it at 3135, the last byte, and is
    // accepted.
    const JexSizeT offset[3] = {yOffset, 0, 0};
    ExternalFrame f(picture_, pitch, size, offset, nullChroma);
    const int32_t key[3] = {3, 3, 3};
    Sink sink;
    const JexVp9Sts sts = JexVp9EncoderEncodeFromVideoFrame(&framed_, key, &f.frame, GetBuffer,
                                                            Deliver, &sink, nullptr);
    // A refusal must come before any output is handed over, so the caller never receives part of a
    // picture along with an error.
    if (sts != JEX_VP9STS_Ok) {
      EXPECT_EQ(sink.delivered, 0u);
    }
    return sts;
  }

  // Codes the raw planes of the picture at these pitches (the planes laid
  // out at them, so that a refusal is the pitch's alone).
  JexVp9Sts EncodeRaw(uint32_t yStride, uint32_t uvStride) {
    // Each plane is allocated at no less than its true width: a stride of 63 still gets 64 * 48 =
    // 3072 bytes. The raw call takes no plane sizes, so the stride is all it can judge. The
    // samples are zeros, as only the status matters. The initialiser of v reads u, which is
    // declared before it.
    std::vector<uint8_t> y((size_t)std::max(yStride, kWidth) * kHeight),
        u((size_t)std::max(uvStride, kWidth / 2) * kHeight / 2), v(u.size());
    std::vector<uint8_t> out(1 << 16);
    uint64_t size = 0;
    return JexVp9EncoderEncode(&encoder_, y.data(), yStride, u.data(), v.data(), uvStride, true,
                               out.data(), out.size(), &size, nullptr);
  }

  // Applies an operating mode of this many layers to the encoder built from
  // a configuration: the layer count it codes after, 0 when refused.
  int64_t SetMode(uint32_t layers) {
    // A mode that cannot be constructed gives -1, which none of the rows calling this expects, so
    // a failed set-up is not mistaken for a refusal.
    JexVideoOperatingMode mode;
    if (JexVideoOperatingModeConstruct(&mode, JEX_VIDEOOPERATINGMODELEVEL_Med, layers,
                                       JEX_VIDEOOPERATINGMODELEVEL_Med,
                                       JexMemoryGetAllocator()) == nullptr)
      return -1;
    const bool set = JexVp9EncoderSetOperatingMode(&framed_, &mode);
    JexVideoOperatingModeDestruct(&mode);
    // A refused mode must leave the layer count as SetUp made it. This expects 1, so calls meant
    // to be refused have to run before one that is accepted; after the two-layer row the count is
    // 2.
    if (!set) {
      EXPECT_EQ(framed_.numLayers, 1u);
    }
    return set ? framed_.numLayers : 0;
  }

  // Kept after SetUp because rows reuse it as a valid parameter set, so that the encoder argument
  // is the only thing wrong in those calls.
  JexVp9EncoderCodingParams params_;
  JexVp9Encoder encoder_, framed_;
  JexVp9EncoderConfig config_;
  // Built once per fixture from a fixed seed, so each row lays out the same samples.
  const Picture picture_ = MakePicture(kWidth, kHeight, 7);
};

// A row: what is given, the call, and the status (or value) it gives.
struct Row {
  // Printed when the row fails, since the rows share one expectation line and could not be told
  // apart without it.
  const char* what;
  // Statuses, counts, sizes and booleans are all widened to int64_t so that a single table can
  // hold them.
  std::function<int64_t()> call;
  int64_t expected;
};

// Runs the rows in table order and goes on after a mismatch, so one run reports all wrong rows.
// The rows share encoders, so an earlier row's effect is visible to later ones.
void RunRows(const std::vector<Row>& rows) {
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.expected) << r.what;
}

// The rows are closures over the locals declared first; nothing is called until RunRows at the
// end, when those locals are still alive.
TEST_F(Vp9EncoderRobustness, EveryEntryPointRefusesWhatItCannotUse) {
  // Exact block sizes for tightly packed planes: 64 * 48 = 3072 bytes of luma and 32 * 24 = 768
  // bytes for each chroma plane.
  constexpr JexSizeT kY = (JexSizeT)kWidth * kHeight, kUv = (JexSizeT)kWidth / 2 * kHeight / 2;
  constexpr int64_t kOk = JEX_VP9_STS_OK, kInvalid = JEX_VP9_STS_INVALID_VALUE;
  // Two kinds of unusable encoder: one zero-filled and never constructed, the other constructed
  // and then destructed. The zero fill gives the calls defined bytes to inspect instead of stack
  // contents.
  JexVp9Encoder unbuilt, destructed;
  memset(&unbuilt, 0, sizeof unbuilt);
  ASSERT_NE(JexVp9EncoderConstruct(&destructed, &params_, nullptr), nullptr);
  JexVp9EncoderDestruct(&destructed);
  // Gives 1 when an encoder of this shape can be built and 0 when it is refused. Each call starts
  // from default parameters, so only the four values given differ, and only an encoder that was
  // built is destructed.
  auto construct = [&](uint32_t w, uint32_t h, uint32_t spatial, uint32_t temporal) -> int64_t {
    JexVp9EncoderCodingParams c;
    JexVp9EncoderCodingParamsConstructDefault(&c, w, h);
    c.numSpatialLayers = spatial;
    c.numTemporalLayers = temporal;
    JexVp9Encoder e;
    if (JexVp9EncoderConstruct(&e, &c, nullptr) == nullptr) return 0;
    JexVp9EncoderDestruct(&e);
    return 1;
  };
  JexVp9EncoderCodingParams out;
  JexVp9EncoderConfig handle;
  // Passed for several outputs of the same call, as no row looks at the value written.
  uint32_t cols = 0;
  int32_t range = 0;
  // Order matters in places. The two-layer mode follows the modes that are refused. The row
  // reading framePeriod follows the accepted period of 1000000000 / 240 = 4166666 ns, where
  // 4166665 has just been refused, and the raw plane rows then run at that period.
  const std::vector<Row> rows = {
      // Sizes and layer counts.
      {"width 1", [&] { return construct(1, 48, 1, 1); }, 0},
      {"width 8193", [&] { return construct(8193, 48, 1, 1); }, 0},
      {"height 65537", [&] { return construct(64, 65537, 1, 1); }, 0},
      {"4 spatial layers", [&] { return construct(64, 48, 4, 1); }, 0},
      {"4 temporal layers", [&] { return construct(64, 48, 1, 4); }, 0},
      {"2x2 and 3 layers", [&] { return construct(2, 2, 3, 3); }, 1},
      {"layer rate of spatial layer 3",
       [&] { return (int64_t)JexVp9EncoderSetLayerBitRate(&encoder_, 3, 0, 100, 0); },
       JEX_VP9_STS_INVALID_LAYER},
      {"overhead of spatial layer 3",
       [&] { return (int64_t)JexVp9EncoderSetPacketOverhead(&encoder_, 3, 0, 400); },
       JEX_VP9_STS_INVALID_LAYER},
      {"overhead of temporal layer 3",
       [&] { return (int64_t)JexVp9EncoderSetPacketOverhead(&encoder_, 0, 3, 400); },
       JEX_VP9_STS_INVALID_TEMPORAL_LAYER},
      {"width of layer 2 of 2", [&] { return (int64_t)JexVp9EncoderGetLayerWidth(&encoder_, 2); },
       0},
      {"stats of layer 2 of 2",
       [&] { return (int64_t)(JexVp9EncoderGetBlockStats(&encoder_, 2, &cols, &cols) != nullptr); },
       0},
      // Operating modes of layer counts the encoder cannot code leave it
      // as it was; the configuration refuses one its count cannot hold.
      {"operating mode of 0 layers", [&] { return (int64_t)SetMode(0); }, 0},
      {"operating mode of 4 layers", [&] { return (int64_t)SetMode(4); }, 0},
      {"operating mode of 2^32 - 1 layers", [&] { return (int64_t)SetMode(UINT32_MAX); }, 0},
      {"operating mode of 2 layers", [&] { return (int64_t)SetMode(2); }, 2},
      {"configuration for 65536 layers",
       [&] {
         // 65536 needs 17 bits and its low 16 bits are zero, so a count cut to 16 bits would turn
         // into 0. The row expects the old count of 1 to remain, and gives -1 if the mode is
         // accepted.
         JexVideoOperatingMode mode;
         JexVideoOperatingModeConstruct(&mode, JEX_VIDEOOPERATINGMODELEVEL_Med, 65536,
                                        JEX_VIDEOOPERATINGMODELEVEL_Med, JexMemoryGetAllocator());
         JexVp9EncoderConfig copy;
         // Works on a copy so that config_ stays unchanged for the later rows that pass it.
         JexVp9EncoderConfigConstructCopy(&copy, &config_);
         const bool set = JexVp9EncoderConfigSetOperatingMode(&copy, &mode);
         const int64_t layers = JexVp9EncoderConfigGet(&copy)->numDependencyLayers;
         JexVp9EncoderConfigDestruct(&copy);
         JexVideoOperatingModeDestruct(&mode);
         return set ? -1 : layers;
       },
       1},
      // Rates.
      {"rate 0", [&] { return (int64_t)JexVp9EncoderSetBitRate(&encoder_, 0); }, kInvalid},
      {"rate 10^6 + 1 kb/s", [&] { return (int64_t)JexVp9EncoderSetBitRate(&encoder_, 1000001); },
       kInvalid},
      {"layer rate 10^6 + 1 kb/s",
       [&] { return (int64_t)JexVp9EncoderSetLayerBitRate(&encoder_, 0, 0, 1000001, 0); },
       kInvalid},
      {"frame rate 0", [&] { return (int64_t)JexVp9EncoderSetFrameRate(&encoder_, 0); }, kInvalid},
      // Periods: those of 240 down to 1 pictures per second.
      {"period 0", [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, 0); }, kInvalid},
      {"period -1", [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, -1); }, kInvalid},
      {"period INT64_MAX",
       [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, INT64_MAX); }, kInvalid},
      {"period 10^12 ns",
       [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, 1000000000000); }, kInvalid},
      {"period 10^9 + 1 ns",
       [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, 1000000001); }, kInvalid},
      {"period of 241 fps",
       [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, 1000000000 / 240 - 1); },
       kInvalid},
      {"period of 240 fps",
       [&] { return (int64_t)JexVp9EncoderSetFramePeriod(&encoder_, 1000000000 / 240); }, kOk},
      {"the period kept", [&] { return encoder_.framePeriod; }, 1000000000 / 240},
      // Planes of a video frame: blocks, pitches and offsets against the
      // frame's size.
      {"planes as declared", [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY, kUv); },
       kOk},
      {"luma one row short",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY - kWidth, kUv); }, kInvalid},
      {"luma one sample short",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY - 1, kUv); }, kInvalid},
      {"chroma one row short",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY, kUv - kWidth / 2); }, kInvalid},
      {"luma pitch below the width",
       [&] { return (int64_t)EncodeFrame(kWidth - 1, kWidth / 2, kY, kUv); }, kInvalid},
      {"chroma pitch below the width",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2 - 1, kY, kUv); }, kInvalid},
      {"chroma pitches differing",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY, kUv, kWidth / 2 + 8); }, kInvalid},
      {"luma offset past the block",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY, kUv, 0, 1); }, kInvalid},
      {"luma offset within a larger block",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY + kWidth, kUv, 0, kWidth); }, kOk},
      {"no chroma buffers",
       [&] { return (int64_t)EncodeFrame(kWidth, kWidth / 2, kY, kUv, 0, 0, true); }, kInvalid},
      {"a pitch beyond 32 bits",
       [&] { return (int64_t)EncodeFrame((JexSizeT)1 << 32, kWidth / 2, kY, kUv); }, kInvalid},
      {"raw planes as declared", [&] { return (int64_t)EncodeRaw(kWidth, kWidth / 2); }, kOk},
      {"raw luma pitch below the width", [&] { return (int64_t)EncodeRaw(kWidth - 1, kWidth / 2); },
       kInvalid},
      {"raw chroma pitch below the width",
       [&] { return (int64_t)EncodeRaw(kWidth, kWidth / 2 - 1); }, kInvalid},
      // Nulls, unbuilt and destructed encoders.
      {"null storage",
       [&] { return (int64_t)(JexVp9EncoderConstruct(nullptr, &params_, nullptr) != nullptr); }, 0},
      {"null storage with a configuration",
       [&] {
         // Starts as Ok, so the expected InvalidValue can only have been written by the call.
         JexVp9Sts sts = JEX_VP9STS_Ok;
         JexVp9EncoderConstructWithConfig(nullptr, &config_, nullptr, &sts);
         return (int64_t)sts;
       },
       JEX_VP9STS_InvalidValue},
      {"null parameters",
       [&] {
         // Needs no destruct, because the row expects construction to be refused.
         JexVp9Encoder e;
         return (int64_t)(JexVp9EncoderConstruct(&e, nullptr, nullptr) != nullptr);
       },
       0},
      {"null frame",
       [&] {
         Sink sink;
         return (int64_t)JexVp9EncoderEncodeFromVideoFrame(&framed_, nullptr, nullptr, GetBuffer,
                                                           Deliver, &sink, nullptr);
       },
       JEX_VP9STS_UnsupportedInputFrame},
      {"an audio frame labelled I420",
       [&] {
         // The format code matches a supported picture but the media type is audio, so the frame
         // has to be refused on its type and not accepted on its label. A result of -1 marks a
         // failed set-up.
         JexSharedPtr audio;
         if (JexMediaFrameHandleConstruct(&audio, nullptr, 16, JexVideoFourcc("I420"),
                                          JEX_MEDIA_TYPE_AUDIO, nullptr,
                                          JexMemoryGetAllocator()) == nullptr)
           return (int64_t)-1;
         Sink sink;
         const int32_t key[3] = {3, 3, 3};
         const JexVp9Sts sts = JexVp9EncoderEncodeFromVideoFrame(&framed_, key, &audio, GetBuffer,
                                                                 Deliver, &sink, nullptr);
         // Releases the frame on the refused path as well; the row keeps its own reference
         // throughout the call.
         JexSharedPtrDestruct(&audio);
         return (int64_t)sts;
       },
       JEX_VP9STS_UnsupportedInputFrame},
      {"null luma",
       [&] {
         // One 768-byte vector serves as both chroma planes, leaving the null luma pointer as the
         // only fault in the call.
         std::vector<uint8_t> c(kUv), o(1 << 16);
         uint64_t size = 0;
         return (int64_t)JexVp9EncoderEncode(&encoder_, nullptr, kWidth, c.data(), c.data(),
                                             kWidth / 2, true, o.data(), o.size(), &size, nullptr);
       },
       kInvalid},
      {"null encoder's streams", [&] { return (int64_t)JexVp9EncoderGetNumStreams(nullptr); }, 0},
      {"destructed encoder's streams",
       [&] { return (int64_t)JexVp9EncoderGetNumStreams(&destructed); }, 0},
      {"null encoder's lock",
       [&] {
         // These calls return nothing, so the row passes by coming back: a crash or a blocked lock
         // would stop the test here.
         JexVp9EncoderLock(nullptr);
         JexVp9EncoderUnlock(nullptr);
         JexVp9EncoderLock(&destructed);
         JexVp9EncoderUnlock(&destructed);
         return (int64_t)0;
       },
       0},
      {"null encoder's parameters and lock",
       [&] { return (int64_t)(JexVp9EncoderGetParamsAndLock(nullptr, &out) != nullptr); }, 0},
      {"null parameters out",
       [&] { return (int64_t)(JexVp9EncoderGetParamsAndLock(&encoder_, nullptr) != nullptr); }, 0},
      {"unbuilt encoder's parameters and unlock",
       [&] { return (int64_t)JexVp9EncoderSetParamsAndUnlock(&unbuilt, &params_); }, kInvalid},
      {"null encoder's configuration",
       [&] {
         // Again there is no status to compare; the row shows that a null on either side, or a
         // destructed encoder, is tolerated.
         JexVp9EncoderGetConfig(nullptr, &out);
         JexVp9EncoderGetConfig(&encoder_, nullptr);
         JexVp9EncoderSetOverheadCallback(nullptr, nullptr);
         JexVp9EncoderSetOverheadCallback(&destructed, nullptr);
         return (int64_t)0;
       },
       0},
      {"null encoder's configuration handle",
       [&] {
         // A null encoder still yields the handle passed in, holding no object. The && evaluates
         // the call first, so handle.object is read only after the call has set it.
         const bool empty = JexVp9EncoderGetConfiguration(nullptr, &handle) == &handle &&
                            handle.object == nullptr;
         return (int64_t)empty;
       },
       1},
      {"null encoder's configuration and lock",
       [&] {
         // This one passes the destructed encoder. Null is the expected answer, and the row makes
         // no matching unlock.
         return (int64_t)(JexVp9EncoderGetConfigurationAndLock(&destructed, &handle) != nullptr);
       },
       0},
      {"null encoder's configuration and unlock",
       [&] { return (int64_t)JexVp9EncoderSetConfigurationAndUnlock(nullptr, &config_); },
       JEX_VP9STS_InvalidCodec},
      {"null encoder's getters",
       [&] {
         // Adds the neutral results so that one row covers the getters; any single nonzero value
         // shows up in the sum. The leading cast makes the additions 64-bit.
         return (int64_t)JexVp9EncoderGetLayerWidth(nullptr, 0) +
                JexVp9EncoderGetLayerHeight(nullptr, 0) +
                JexVp9EncoderGetAnalysisLayerWidth(nullptr) +
                JexVp9EncoderGetAnalysisLayerHeight(nullptr) + JexVp9EncoderGetFrameKind(nullptr) +
                JexVp9EncoderGetLastTemporalLayer(nullptr) + JexVp9EncoderLastWasKeyFrame(nullptr) +
                (JexVp9EncoderGetBlockStats(nullptr, 0, &cols, &cols) != nullptr) +
                (JexVp9EncoderGetReconstruction(nullptr, 0) != nullptr) +
                JexVp9EncoderGetLayerMotionSearch(nullptr, 0, &range, &range, &cols);
       },
       0},
      {"null outs of the getters",
       [&] {
         // Here the encoder and layer are valid and only the output pointers are null, so the
         // refusal depends on them alone.
         return (int64_t)(JexVp9EncoderGetBlockStats(&encoder_, 0, nullptr, nullptr) != nullptr) +
                JexVp9EncoderGetLayerMotionSearch(&encoder_, 0, nullptr, nullptr, nullptr);
       },
       0},
      {"null encoder's setters",
       [&] {
         // Gives 1 only if every setter refuses. The chain stops at the first one that does not,
         // so a failure leaves the setters after it untried.
         return (int64_t)(JexVp9EncoderSetBitRate(nullptr, 100) == kInvalid &&
                          JexVp9EncoderSetFrameRate(nullptr, 30) == kInvalid &&
                          JexVp9EncoderSetFramePeriod(nullptr, 33333333) == kInvalid &&
                          JexVp9EncoderSetPacketOverhead(nullptr, 0, 0, 400) == kInvalid &&
                          JexVp9EncoderSetConfig(nullptr, &params_) == kInvalid &&
                          !JexVp9EncoderSetOperatingMode(nullptr, nullptr));
       },
       1},
  };
  RunRows(rows);
}

// At the longest period a setter takes and the highest rate, a picture is
// coded; the rate model's budgets, formed in the widest arithmetic, keep
// their 32-bit bound for any period a record holds.
TEST_F(Vp9EncoderRobustness, TheBudgetsHoldAtTheLongestPeriodAndTheHighestRate) {
  // Both values are the largest accepted: the table above has 1000001 kb/s and 1000000001 ns
  // refused.
  ASSERT_EQ(JexVp9EncoderSetBitRate(&encoder_, 1000000), JEX_VP9_STS_OK);
  ASSERT_EQ(JexVp9EncoderSetFramePeriod(&encoder_, 1000000000), JEX_VP9_STS_OK);
  // One rate model per spatial layer: the period must have reached both, and neither budget may
  // have wrapped to zero or below.
  for (uint32_t i = 0; i < 2; ++i) {
    const JexRC& rc = encoder_.rateControl[i];
    EXPECT_GT(rc.groupBudget, 0) << i;
    EXPECT_EQ(rc.framePeriod, 1000000000);
  }
  EXPECT_EQ(EncodeRaw(kWidth, kWidth / 2), JEX_VP9_STS_OK);
  // The second picture is coded from the state that the first left in the encoder, so an extreme
  // first result is carried into a further call.
  EXPECT_EQ(EncodeRaw(kWidth, kWidth / 2), JEX_VP9_STS_OK);
  struct Case {
    uint32_t bitRate;
    int64_t period;
    uint32_t temporal;
    // The expected budget is rate times period over 10^9, for four frames with 3 temporal layers
    // and one frame with 1, limited to INT32_MAX. For 500000 b/s and 33333333 ns, four frames give
    // 66666.67, cut to 66666; dividing per frame first would give 4 * 16666 = 66664.
    int32_t budget;
  };
  const Case kCases[] = {
      {1000000000, INT64_MAX, 3, INT32_MAX},   {1000000000, 1000000000000, 1, INT32_MAX},
      {1000000000, 1000000000, 3, INT32_MAX},  // 4 x 10^9 bits
      {1000000000, 1000000000, 1, 1000000000}, {500000, 33333333, 3, 66666},
  };
  for (const Case& k : kCases) {
    JexRC rc;
    JexRCConstruct(&rc, 1, k.temporal, 130, 130, 0, 255, 1, 255, 0, 0);
    // Written straight into the record, because the encoder's setter refuses periods above 10^9
    // ns. A rate of 10^9 times a period of 10^12 is 10^21, beyond 64 bits, so these rows need
    // wider products.
    rc.bitRate = k.bitRate;
    rc.framePeriod = k.period;
    JexRCSetFrameBudget(&rc, k.temporal, 0, false);
    EXPECT_EQ(rc.groupBudget, k.budget) << k.period;
    JexRCSetFrameBudget(&rc, 5, 0, false);  // a one-frame budget
    EXPECT_GT(rc.groupBudget, 0) << k.period;
  }
  // A last frame of 2^30 bits, far over its budget: its ratio to the
  // target, formed without wrapping, raises the quantiser.
  JexRC rc;
  JexRCConstruct(&rc, 1, 1, 130, 130, 0, 255, 1, 255, 0, 0);
  rc.bitRate = 1000000;
  rc.framePeriod = 33333333;
  // The budget is derived from the rate and period, so both are set first: 1000000 * 33333333 /
  // 10^9 gives 33333 bits for one frame.
  JexRCSetFrameBudget(&rc, 1, 0, false);
  rc.frameCount = 5;
  rc.layer = 0;
  rc.layerQp[0] = 130;
  // About 32000 times the 33333-bit budget, so scaling this count in 32 bits before dividing would
  // wrap.
  rc.layerBits[0] = 1 << 30;
  // Made equal to the layer's own complexity, so that a difference between the two plays no part
  // and the overshoot alone moves the quantiser.
  rc.complexity = rc.layerComplexity[0];
  JexRCGetFrameQp(&rc, 1, nullptr, 0, 2, 5, false, false);
  // The result is read from the record. It must rise strictly above the 130 given as the layer's
  // last quantiser; a wrapped ratio could lower it instead.
  EXPECT_GT(rc.frameQp, 130);
  // Relaxed, the complexity ratio has no ceiling: at its largest the
  // quantiser reaches the top of its bounds instead of wrapping.
  rc.layerComplexity[0] = 10;
  // Against a layer complexity of 10 this is a ratio of more than 200 million, which must end at
  // the upper bound of 255 given at construction.
  rc.complexity = INT32_MAX;
  JexRCGetFrameQp(&rc, 1, nullptr, 0, 2, 5, true, false);
  EXPECT_EQ(rc.frameQp, 255);
}

}  // namespace
