// The decoder's public entry points given what they cannot use: null
// decoders, buffers and outs, and layers above what the decoder was built
// for. Each is refused with its status (or a neutral result) and touches
// nothing.
#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9decoder.h"

namespace {

// One refusal: a label for the failure message, the call, and the value it must return. Statuses,
// sizes and counts are all widened to int64_t so that a single table can hold them.
struct Row {
  const char* what;
  std::function<int64_t()> call;
  int64_t expected;
};

// Builds one two-layer decoder and a table of calls, then runs the rows in order against that
// shared decoder.
TEST(Vp9DecoderRobustness, EveryEntryPointRefusesWhatItCannotUse) {
  ASSERT_TRUE(JexVp9DecoderInitialize());
  JexVp9DecCfg cfg;
  JexVp9DecCfgConstruct(&cfg);
  // With two layers, index 2 is the first invalid layer and 3 the first invalid layer count.
  cfg.maxSLyrs = 2;
  JexAllocator* al = JexMemoryGetAllocator();
  JexVp9Decoder dec;
  ASSERT_NE(JexVp9DecoderConstruct(&dec, &cfg, nullptr, al, al), nullptr);
  JexDataBuffer empty, overlong;
  JexDataBufferConstructDefault(&empty);
  JexDataBufferConstructDefault(&overlong);
  ASSERT_TRUE(JexDataBufferReserveDiscard(&overlong, 64, al));
  // The length is one more than the room the buffer reports, so reading it in full would run past
  // the block. The room is asked for instead of assuming the 64 reserved above.
  overlong.length = JexDataBufferGetRoom(&overlong) + 1;
  JexMovementAlertConfig alert;
  uint16_t crop = 0;
  uint32_t decoded = 0;
  constexpr int64_t kInvalid = JEX_VP9_STS_INVALID_VALUE, kLayer = JEX_VP9_STS_INVALID_LAYER;
  // The lambdas capture by reference and run only in the loop below, so the decoder and the
  // buffers must stay alive until it has finished.
  const std::vector<Row> rows = {
      {"decode with a null decoder",
       [&] { return (int64_t)JexVp9DecoderDecode(nullptr, &empty, 0, 0, 0, false, &decoded); },
       kInvalid},
      {"decode a null buffer",
       [&] { return (int64_t)JexVp9DecoderDecode(&dec, nullptr, 0, 0, 0, false, &decoded); },
       kInvalid},
      {"decode a view longer than its block",
       [&] { return (int64_t)JexVp9DecoderDecode(&dec, &overlong, 0, 0, 0, false, &decoded); },
       kInvalid},
      {"decode layer 2 of 2",
       [&] { return (int64_t)JexVp9DecoderDecode(&dec, &empty, 0, 0, 2, false, &decoded); },
       kLayer},
      {"decode layer 8",
       [&] { return (int64_t)JexVp9DecoderDecode(&dec, &empty, 0, 0, 8, false, nullptr); }, kLayer},
      {"layers to decode on a null decoder",
       [&] { return (int64_t)JexVp9DecoderSetNumSLyrsToDecode(nullptr, 1); }, kInvalid},
      {"3 layers to decode of 2",
       [&] { return (int64_t)JexVp9DecoderSetNumSLyrsToDecode(&dec, 3); }, kLayer},
      {"interpolation of a null decoder",
       [&] {
         // The setter's result is not used, so the row checks that the call returns at all and
         // that the getter still answers 0 after a 1 was set.
         JexVp9DecoderSetInterpolationType(nullptr, 1);
         return (int64_t)JexVp9DecoderGetInterpolationType(nullptr);
       },
       0},
      {"movement alert of a null decoder",
       [&] { return (int64_t)JexVp9DecoderGetMovementAlertConfig(nullptr, &alert); }, kInvalid},
      {"movement alert into null",
       [&] { return (int64_t)JexVp9DecoderGetMovementAlertConfig(&dec, nullptr); }, kInvalid},
      {"movement alert from null",
       [&] { return (int64_t)JexVp9DecoderSetMovementAlertConfig(&dec, nullptr); }, kInvalid},
      {"frame reset of a null decoder", [&] { return (int64_t)JexVp9DecoderFrameReset(nullptr); },
       kInvalid},
      {"sizes of a null decoder",
       [&] {
         // Five getters share a row: their neutral answer is 0, so the sum must be 0 too.
         return (int64_t)JexVp9DecoderGetSLyrWidth(nullptr, 0) +
                JexVp9DecoderGetSLyrHeight(nullptr, 0) +
                JexVp9DecoderGetSLyrDisplayWidth(nullptr, 0) +
                JexVp9DecoderGetSLyrDisplayHeight(nullptr, 0) + JexVp9DecoderGetMaxSLyrs(nullptr);
       },
       0},
      {"size of layer 2 of 2", [&] { return (int64_t)JexVp9DecoderGetSLyrWidth(&dec, 2); }, 0},
      {"crop of a null decoder",
       [&] {
         // A null decoder gives the layer status here, whereas the other status calls in the table
         // answer it with the invalid-value status.
         return (int64_t)JexVp9DecoderGetSLyrCropOffsets(nullptr, 0, &crop, &crop, &crop, &crop);
       },
       kLayer},
      {"crop of layer 2 of 2",
       [&] {
         // One variable can take all four offsets because their values are never read.
         return (int64_t)JexVp9DecoderGetSLyrCropOffsets(&dec, 2, &crop, &crop, &crop, &crop);
       },
       kLayer},
      {"crop into null",
       [&] {
         // Decoder and layer are valid here, which leaves the null outs as the reason for the
         // refusal.
         return (int64_t)JexVp9DecoderGetSLyrCropOffsets(&dec, 0, nullptr, nullptr, nullptr,
                                                         nullptr);
       },
       kInvalid},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the label tells which one failed.
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.expected) << r.what;
  JexDataBufferDestruct(&overlong);
  JexVp9DecoderDestruct(&dec);
  JexVp9DecoderUninitialize();
}

}  // namespace
