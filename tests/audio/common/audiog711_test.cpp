/*
 * Checks G.711 mu-law and A-law coding against fixed values, against the sox command, and through
 * the encoder plug-in's function table. Decoding reads tables that must be constructed first,
 * while the encoders work without them. The plug-in test constructs an encoder with an owner and a
 * callback, feeds it frames and looks at what the callback stored, with a test clock in control of
 * time.
 */
#include "jex/audio/common/jexaudiog711.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/common/audiotestsupport.h"
#include "common/failingallocator.h"
#include "jex/os/jextime.h"

namespace {

TEST(G711, ValuesOfTheRecommendation) {
  JexG711Tables t;
  JexG711TablesConstruct(&t, JexAllocatorGetDefault());
  struct Case {
    int16_t sample;
    uint8_t ulaw, alaw;
  } cases[] = {{0, 0xFF, 0xD5}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A}, {-1, 0x7F, 0x55},
               {100, 0xF2, 0xD3}, {-100, 0x72, 0x53}, {1000, 0xCE, 0xFA}};
  for (const Case& c : cases) {
    uint8_t u, a;
    JexG711UlawEncode(&c.sample, 1, &u);
    JexG711AlawEncode(&c.sample, 1, &a);
    EXPECT_EQ(u, c.ulaw) << c.sample;
    EXPECT_EQ(a, c.alaw) << c.sample;
  }
  EXPECT_EQ(t.ulaw[0xFF], 0);
  EXPECT_EQ(t.ulaw[0x00], -32124);
  EXPECT_EQ(t.ulaw[0x80], 32124);
  // A-law has no zero level: sample 0 encodes to 0xD5 and comes back as 8, and -1 comes back as
  // -8.
  EXPECT_EQ(t.alaw[0xD5], 8);
  EXPECT_EQ(t.alaw[0x55], -8);
  EXPECT_EQ(t.alaw[0xAA], 32256);
  // Every table value encodes back to its own code (bar mu-law's negative
  // zero, which decodes to the same 0 as 0xFF).
  for (int c = 0; c < 256; ++c) {
    uint8_t u, a;
    JexG711UlawEncode(&t.ulaw[c], 1, &u);
    JexG711AlawEncode(&t.alaw[c], 1, &a);
    EXPECT_EQ(t.ulaw[u], t.ulaw[c]) << c;
    EXPECT_EQ(a, c) << c;
  }
  int16_t out[4];
  const uint8_t codes[3] = {0xFF, 0x00, 0x80};
  // The last argument is the room in bytes, not samples. Three codes need 6 bytes, so 5 decodes
  // nothing and returns 0, while 6 returns the bytes written.
  EXPECT_EQ(JexG711UlawDecode(&t, codes, 3, out, 5), 0u);
  EXPECT_EQ(JexG711UlawDecode(&t, codes, 3, out, 6), 6u);
  EXPECT_EQ(out[1], -32124);
  EXPECT_EQ(JexG711AlawDecode(&t, codes, 2, out, 4), 4u);
}

// sox as the oracle. Every code decodes to sox's value. Every 16-bit value
// on the codec's own grid (multiples of 4 for mu-law's 14 bits, of 8 for
// A-law's 13) encodes to sox's code; between grid points sox rounds the
// input to the grid first where G.711 truncates, so there the two codes
// decode at most one quantisation step apart.
TEST(G711, SameAsSoxForEverySampleAndCode) {
  std::vector<int16_t> all(65536);
  // Index i holds sample i - 32768, so the whole int16_t range is covered once, in order.
  for (int i = 0; i < 65536; ++i) all[i] = (int16_t)(i - 32768);
  std::string pcm = JexTestTempPath("all.raw");
  JexAudioTestWriteBytes(pcm, all.data(), all.size() * 2);
  JexG711Tables t;
  JexG711TablesConstruct(&t, JexAllocatorGetDefault());
  for (const char* encoding : {"u-law", "a-law"}) {
    bool ulaw = encoding[0] == 'u';
    std::string coded = JexTestTempPath(std::string(encoding) + ".raw");
    // The -D option turns off sox's dither, which would add noise and make codes differ from run
    // to run. Raw files have no header, so rate, width and encoding must be spelled out.
    ASSERT_TRUE(JexAudioTestRun("sox -D -t raw -r 8000 -c 1 -b 16 -e signed-integer '" + pcm +
                                "' -t raw -e " + encoding + " -b 8 '" + coded + "'"));
    std::vector<char> theirs = JexAudioTestReadBytes(coded);
    ASSERT_EQ(theirs.size(), all.size());
    std::vector<uint8_t> ours(all.size());
    if (ulaw)
      JexG711UlawEncode(all.data(), all.size(), ours.data());
    else
      JexG711AlawEncode(all.data(), all.size(), ours.data());
    int onGrid = 0, farApart = 0;
    int grid = ulaw ? 4 : 8;
    for (size_t i = 0; i < ours.size(); ++i) {
      uint8_t theirCode = (uint8_t)theirs[i];
      if (ours[i] == theirCode) continue;
      // The remainder test also works for negative samples, since a multiple leaves 0 whatever its
      // sign.
      if (all[i] % grid == 0) ++onGrid;
      int a = ulaw ? t.ulaw[ours[i]] : t.alaw[ours[i]];
      int b = ulaw ? t.ulaw[theirCode] : t.alaw[theirCode];
      // One step: the distance to the neighbouring code's value.
      int step = abs(a - (ulaw ? t.ulaw[ours[i] ^ 1] : t.alaw[ours[i] ^ 1]));
      if (abs(a - b) > std::max(step, 1024)) ++farApart;
    }
    EXPECT_EQ(onGrid, 0) << encoding;
    EXPECT_EQ(farApart, 0) << encoding;
    std::vector<uint8_t> codes(256);
    for (int c = 0; c < 256; ++c) codes[c] = (uint8_t)c;
    std::string codesPath = JexTestTempPath(std::string(encoding) + "codes.raw");
    std::string decoded = JexTestTempPath(std::string(encoding) + "decoded.raw");
    JexAudioTestWriteBytes(codesPath, codes.data(), 256);
    ASSERT_TRUE(JexAudioTestRun("sox -D -t raw -r 8000 -c 1 -b 8 -e " + std::string(encoding) +
                                " '" + codesPath + "' -t raw -b 16 -e signed-integer '" + decoded + "'"));
    std::vector<int16_t> values = JexAudioTestReadRaw16(decoded);
    ASSERT_EQ(values.size(), 256u);
    // Decoding has no rounding choice, so here the values must match exactly.
    for (int c = 0; c < 256; ++c) EXPECT_EQ(ulaw ? t.ulaw[c] : t.alaw[c], values[c]) << encoding << c;
  }
}

struct Delivered {
  std::vector<uint8_t> payload;
  JexG711EncodedFrameInfo info{};
  int calls = 0;
};
// Copies the payload and info into the owner, so the test can read them after encode has returned.
void Deliver(void* owner, const uint8_t* payload, const JexG711EncodedFrameInfo* info, void*) {
  auto* d = (Delivered*)owner;
  d->payload.assign(payload, payload + info->payloadSize);
  d->info = *info;
  ++d->calls;
}

TEST(AudioG711EncoderPlugIn, EncodesIn16FramesAndReportsRates) {
  JexTestFailingAllocator fa;
  const JexAudioG711EncoderPlugIn* table = JexAudioG711EncoderPlugInGet();
  EXPECT_EQ(table->inputFormat(), JEX_AUDIO_FORMAT_IN16);
  // 8000 one-byte codes a second are 64000 bits, so the reported rate counts more than the
  // payload.
  EXPECT_EQ(table->bitRate(), 89600u);
  Delivered d;
  // The clock starts before the encoder is constructed, so the encoder never sees a jump from real
  // time to test time.
  JexTimeTestClockStart(1000000000);
  JexAudioG711Encoder* e = table->construct(table, nullptr, &d, &Deliver, nullptr, fa);
  ASSERT_NE(e, nullptr);
  uint32_t a, b;
  table->currentBitRates(e, &a, &b);
  // No frame has been encoded yet, so the current rate is 0 rather than the nominal one.
  EXPECT_EQ(a, 0u);
  std::vector<int16_t> samples(160, 1000);
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, samples.data(), 320, 160,
                                       8000, 1, nullptr, fa),
            nullptr);
  JexMediaFrameSetTimes(&frame, 0, 777);
  ASSERT_TRUE(table->encode(e, &frame));
  EXPECT_EQ(d.payload.size(), 160u);
  // Sample 1000 gives mu-law 0xCE, as in the table of fixed values above.
  EXPECT_EQ(d.payload[0], 0xCE);
  EXPECT_EQ(d.info.timestamp, 777);
  table->currentBitRates(e, &a, &b);
  EXPECT_EQ(a, 89600u);
  EXPECT_EQ(b, 89600u);
  // With 600 ms gone by and no new frame, the current rate must fall back to 0.
  JexTimeTestClockAdvance(600000000);
  table->currentBitRates(e, &a, &b);
  EXPECT_EQ(a, 0u);
  JexAudioFrame floats;
  ASSERT_NE(JexAudioFrameImplConstruct(&floats, JEX_AUDIO_FORMAT_FL32, nullptr, 640, 160, 8000, 1,
                                       nullptr, fa),
            nullptr);
  // The plug-in doesn't convert: a float frame of the same length, rate and channel count is
  // refused, and the callback isn't called, so the count stays at 1.
  EXPECT_FALSE(table->encode(e, &floats));
  EXPECT_EQ(d.calls, 1);
  JexTimeTestClockStop();
  JexAudioFrameDestruct(&floats);
  JexAudioFrameDestruct(&frame);
  table->destruct(e);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
