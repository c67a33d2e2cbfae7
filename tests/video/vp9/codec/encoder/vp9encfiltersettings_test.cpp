// The temporal filter settings of the pre-analysis: the active
// configuration's thresholds steer the still test and the filter, its
// background threshold follows the histogram in the active configuration
// only, a new configuration's settings apply at once, no previous source
// is kept without the filter and without a SAD limit, and a background
// block that drifts leaves the background.
#include <gtest/gtest.h>

#include <string.h>

#include <cmath>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideocommonconfig.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"
#include "jex/video/vp9/codec/encoder/jexvp9encpreanalysis.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9encfiltersettings_test {

const JexTemporalFilterContentRecord* SettingsOf(const JexTemporalFilter* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return (const JexTemporalFilterContentRecord*)((const JexTemporalFilterRecord*)h->object)
      ->content.object;
}

uint16_t ThresholdOf(const JexVp9EncoderConfig* c) {
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(c);
  const JexTemporalFilterContentRecord* s = r == nullptr ? nullptr : SettingsOf(&r->temporalFilter);
  return s == nullptr ? 0 : s->backgroundDetectionLumaBlockThreshold;
}

// The standard settings with one change.
struct Settings {
  JexTemporalFilter filter;
  explicit Settings(const std::function<void(JexTemporalFilter*)>& change = {}) {
    EXPECT_NE(JexTemporalFilterConstructStandard(&filter, JexMemoryGetAllocator()), nullptr);
    if (change) change(&filter);
  }
  ~Settings() { JexTemporalFilterDestruct(&filter); }
};

// A one-layer configuration (every picture on temporal layer 0 unless
// temporalMode says otherwise) whose filter settings are changed.
void MakeConfig(JexVp9EncoderConfig* c, uint32_t w, uint32_t h, bool on, uint16_t sad,
                uint32_t temporalMode = JEX_VIDEOTEMPORALMODE_IPPP) {
  ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(c, 1, JexMemoryGetAllocator()), nullptr);
  ASSERT_EQ(JexVp9EncoderConfigSetResolution(c, w, h), (JexVp9Sts)JEX_VP9STS_Ok);
  ASSERT_NE(JexVp9EncoderConfigSetTemporalMode(c, (JexVideoTemporalMode)temporalMode), nullptr);
  Settings s([&](JexTemporalFilter* f) {
    JexTemporalFilterSetOn(f, on);
    JexTemporalFilterSetSadAllowedForBackgroundY(f, sad);
  });
  ASSERT_NE(JexVp9EncoderConfigSetTemporalFilter(c, &s.filter), nullptr);
}

uint64_t Encode(JexVp9Encoder* e, const Picture& p) {
  std::vector<uint8_t> out((size_t)p.width * p.height * 4 + 4096);
  uint64_t size = 0;
  EXPECT_EQ(JexVp9EncoderEncode(e, p.y.data(), p.width, p.u.data(), p.v.data(), (p.width + 1) / 2,
                                false, out.data(), out.size(), &size, nullptr),
            JEX_VP9_STS_OK);
  return size;
}

uint32_t StillBlocks(const JexVp9Encoder* e) {
  uint32_t cols = 0, rows = 0, still = 0;
  const JexVp9EncBlockStat* s = JexVp9EncoderGetBlockStats(e, e->numLayers - 1, &cols, &rows);
  for (uint32_t k = 0; s != nullptr && k < cols * rows; ++k)
    still += (s[k].flags & JEX_VP9_ENC_ANALYSIS_STILL) == JEX_VP9_ENC_ANALYSIS_STILL ? 1 : 0;
  return still;
}

// The record's still bits of a picture against the one before under the
// settings (the previous picture analysed and committed first; no
// tracking), and the picture it filtered into.
struct Compared {
  std::vector<uint8_t> bits;
  std::vector<uint8_t> filtered;
};

// strength: the filter's strength in 256ths for the picture after (-1:
// the settings unscaled).
Compared Compare(const Picture& before, const Picture& after, const JexTemporalFilter* settings,
                 bool filter, int strength = -1) {
  JexVp9EncPreAnalysis a;
  Compared result;
  EXPECT_NE(JexVp9EncPreAnalysisConstruct(&a, before.width, before.height, JexMemoryGetAllocator()),
            nullptr);
  bool failed = false;
  JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(1, JexMemoryGetAllocator(), &failed);
  const JexVp9EncBandLayer layer = {a.height, (a.height + 7) & ~7u, a.blockCols * a.blockRows,
                                    a.blockCols * a.blockRows};
  JexVp9EncAnalysisThreads* t =
      JexVp9EncAnalysisThreadsConstruct(1, &layer, 1, workers, JexMemoryGetAllocator());
  EXPECT_NE(t, nullptr);
  if (t != nullptr) {
    for (const Picture* p : {&before, &after}) {
      JexVp9EncPreAnalysisFrame f = {};
      f.analysis = &a;
      f.luma = p->y.data();
      f.pitch = p->width;
      f.chroma[0] = p->u.data();
      f.chroma[1] = p->v.data();
      f.chromaPitch = (p->width + 1) / 2;
      f.keyFrame = true;  // the kernels' bits, untracked
      f.filter = filter;
      f.settings = settings;
      f.scaleFilter = strength >= 0 && p == &after;
      f.filterStrength = (uint32_t)std::max(strength, 0);
      JexVp9EncoderPreAnalysis_(t, &f);
      if (p == &before) JexVp9EncPreAnalysisCommit_(&a, 0);
    }
    for (uint32_t k = 0; k < a.blockCols * a.blockRows; ++k)
      result.bits.push_back(a.blocks[k].flags & JEX_VP9_ENC_ANALYSIS_STILL);
    result.filtered.assign(a.pictures[a.spare][0],
                           a.pictures[a.spare][0] + (size_t)a.pitch * a.blockRows * 16);
  }
  JexVp9EncAnalysisThreadsDestruct(t);
  JexVp9EncWorkersDestruct(workers);
  JexVp9EncPreAnalysisDestruct(&a);
  return result;
}

Picture Changed(const Picture& p, const std::function<void(Picture*, uint32_t, uint32_t)>& each) {
  Picture q = p;
  for (uint32_t r = 0; r < p.height / 16; ++r)
    for (uint32_t c = 0; c < p.width / 16; ++c) each(&q, r, c);
  return q;
}

// Every luma sample raised by d (at most 55 on a Flat picture).
Picture Raised(const Picture& p, int d) {
  Picture q = p;
  for (uint8_t& v : q.y) v = (uint8_t)std::clamp((int)v + d, 0, 255);
  return q;
}

// Luma at most 200.
Picture Flat(const Picture& p) {
  Picture q = p;
  for (uint8_t& v : q.y) v = (uint8_t)std::min<uint8_t>(v, 200);
  return q;
}

struct StillCase {
  const char* name;
  // The picture after from the one before.
  std::function<Picture(const Picture&)> change;
  // Settings under which the change is still, and under which it is not.
  std::function<void(JexTemporalFilter*)> still, changed;
  uint8_t plane;  // the still bit the case steers
};

TEST(Vp9EncFilterSettings, EachThresholdSteersTheStillBitsOfItsPlane) {
  const Picture base = Flat(MakePicture(64, 48, 3));
  const std::vector<StillCase> cases = {
      // +1 on every sample: a SAD of 256 per block.
      {"sadAllowedForBackgroundY", [](const Picture& p) { return Raised(p, 1); },
       [](JexTemporalFilter* f) { JexTemporalFilterSetSadAllowedForBackgroundY(f, 256); },
       [](JexTemporalFilter* f) { JexTemporalFilterSetSadAllowedForBackgroundY(f, 255); }, 1},
      // Three samples of each block 20 higher.
      {"maxNonBackgroundPixelsAllowedForBackgroundY",
       [](const Picture& p) {
         return Changed(p, [](Picture* q, uint32_t r, uint32_t c) {
           for (uint32_t i = 0; i < 3; ++i)
             q->y[(size_t)(16 * r + 5 * i) * q->width + 16 * c + i] += 20;
         });
       },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(f, 3);
       },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundY(f, 2);
       },
       1},
      // +5 on every sample (SAD 1280, allowed): counted above the count
      // threshold of a block that does not move, or of one that does.
      {"backgroundDetectionThresholdBackground", [](const Picture& p) { return Raised(p, 5); },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetSadAllowedForBackgroundY(f, 2000);
         JexTemporalFilterSetLumaBlockThreshold(f, 2000);
         JexTemporalFilterSetBackgroundDetectionThresholdBackground(f, 5);
       },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetSadAllowedForBackgroundY(f, 2000);
         JexTemporalFilterSetLumaBlockThreshold(f, 2000);
         JexTemporalFilterSetBackgroundDetectionThresholdBackground(f, 4);
       },
       1},
      {"lumaBlockThreshold", [](const Picture& p) { return Raised(p, 5); },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetSadAllowedForBackgroundY(f, 2000);
         JexTemporalFilterSetLumaBlockThreshold(f, 1280);
       },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetSadAllowedForBackgroundY(f, 2000);
         JexTemporalFilterSetLumaBlockThreshold(f, 1279);
       },
       1},
      // Three U samples of each 8x8 block 20 higher.
      {"maxNonBackgroundPixelsAllowedForBackgroundCb",
       [](const Picture& p) {
         return Changed(p, [](Picture* q, uint32_t r, uint32_t c) {
           const uint32_t cw = (q->width + 1) / 2;
           for (uint32_t i = 0; i < 3; ++i) {
             uint8_t& u = q->u[(size_t)(8 * r + 2 * i) * cw + 8 * c + i];
             u = (uint8_t)std::min(u + 20, 255);
           }
         });
       },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(f, 3);
       },
       [](JexTemporalFilter* f) {
         JexTemporalFilterSetMaxNonBackgroundPixelsAllowedForBackgroundCb(f, 2);
       },
       2},
  };
  for (const StillCase& c : cases) {
    const Picture after = c.change(base);
    Settings still(c.still), changed(c.changed);
    const Compared a = Compare(base, after, &still.filter, false);
    const Compared b = Compare(base, after, &changed.filter, false);
    ASSERT_EQ(a.bits.size(), 12u) << c.name;
    ASSERT_EQ(b.bits.size(), 12u) << c.name;
    for (size_t k = 0; k < a.bits.size(); ++k) {
      EXPECT_NE(a.bits[k] & c.plane, 0) << c.name << " block " << k;
      EXPECT_EQ(b.bits[k] & c.plane, 0) << c.name << " block " << k;
    }
  }
}

// Settings under which a block whose sum changes by less than 1000 is
// still, its luma blended where a sample moved by at most luma.
std::function<void(JexTemporalFilter*)> StillBlend(uint8_t luma) {
  return [luma](JexTemporalFilter* f) {
    JexTemporalFilterSetLumaBlockThreshold(f, 1000);
    JexTemporalFilterSetBackgroundThresholds(f, luma, 10);
  };
}

TEST(Vp9EncFilterSettings, TheBlendThresholdSteersTheFilteredPicture) {
  // +3 on every sample of a block that does not move: blended toward the
  // picture before where the background blend threshold reaches 3.
  const Picture base = Flat(MakePicture(64, 48, 4));
  const Picture after = Raised(base, 3);
  // (The blocks' sums differ by 768: below the block threshold given.)
  Settings blend(StillBlend(3));
  Settings keep(StillBlend(2));
  const Compared a = Compare(base, after, &blend.filter, true);
  const Compared b = Compare(base, after, &keep.filter, true);
  ASSERT_EQ(a.filtered.size(), (size_t)64 * 48);
  ASSERT_EQ(b.filtered.size(), (size_t)64 * 48);
  for (size_t i = 0; i < a.filtered.size(); ++i) {
    ASSERT_EQ(b.filtered[i], after.y[i]) << i;
    ASSERT_EQ(a.filtered[i], (9 * base.y[i] + 7 * after.y[i] + 8) >> 4) << i;
  }
}

// The strength scales the thresholds under which samples are blended
// (rounded to the nearest), not those of the still test, and leaves the
// settings given as they were; a strength of 0 filters nothing.
TEST(Vp9EncFilterSettings, TheStrengthScalesTheBlendThresholdsOnly) {
  const Picture base = Flat(MakePicture(64, 48, 4));
  const Picture after = Raised(base, 3);
  Settings given(StillBlend(6));
  const Compared full = Compare(base, after, &given.filter, true);
  ASSERT_EQ(full.filtered.size(), (size_t)64 * 48);
  struct Case {
    int strength;
    bool blended;  // the +3 within the scaled threshold
  } const cases[] = {{-1, true}, {256, true}, {1000, true}, {128, true},
                     {107, true}, {106, false}, {64, false}, {0, false}};
  for (const Case& c : cases) {
    const Compared got = Compare(base, after, &given.filter, true, c.strength);
    ASSERT_EQ(got.filtered.size(), full.filtered.size()) << c.strength;
    EXPECT_EQ(got.bits, full.bits) << c.strength;
    size_t wrong = 0;
    for (size_t i = 0; i < got.filtered.size(); ++i) {
      const int want = c.blended ? (9 * base.y[i] + 7 * after.y[i] + 8) >> 4 : after.y[i];
      wrong += got.filtered[i] != want ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u) << "strength " << c.strength;
  }
  const JexTemporalFilterContentRecord* r = SettingsOf(&given.filter);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lumaThresholdBackground, 6);
  EXPECT_EQ(r->strongBackgroundTemporalFilterThreshold, 20);
}

// No smoothing up to index 220, all of it at 255, rising between.
TEST(Vp9EncFilterSettings, TheStrengthRisesOnlyAtTheTopOfTheQuantiserRange) {
  struct Case {
    uint32_t q, strength;
  } const cases[] = {{0, 0}, {1, 0}, {70, 0}, {160, 0}, {220, 0}, {221, 7},
                     {237, 124}, {254, 248}, {255, 256}, {400, 256}};
  for (const Case& c : cases) EXPECT_EQ(JexVp9EncFilterStrength_(c.q), c.strength) << c.q;
  for (uint32_t q = 1; q < 256; ++q)
    EXPECT_GE(JexVp9EncFilterStrength_(q), JexVp9EncFilterStrength_(q - 1)) << q;
}

// A pan over a larger picture: every block's metric changes.
Picture PanOf(const Picture& big, uint32_t w, uint32_t h, uint32_t i) {
  Picture p{w, h, {}, {}, {}};
  const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2, bw = (big.width + 1) / 2;
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) p.y.push_back(big.y[(size_t)r * big.width + c + i]);
  for (uint32_t r = 0; r < ch; ++r)
    for (uint32_t c = 0; c < cw; ++c) {
      p.u.push_back(big.u[(size_t)r * bw + c + i / 2]);
      p.v.push_back(big.v[(size_t)r * bw + c + i / 2]);
    }
  return p;
}

TEST(Vp9EncFilterSettings, TheHistogramThresholdReachesTheActiveConfigurationOnly) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderConfig c;
  MakeConfig(&c, 96, 64, true, 1024, JEX_VIDEOTEMPORALMODE_3);
  ASSERT_EQ(ThresholdOf(&c), 128u);
  JexVp9Encoder e;
  JexVp9Sts sts = 1;
  ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &c, nullptr, &sts), nullptr);
  JexVp9EncoderConfig before;
  JexVp9EncoderGetConfiguration(&e, &before);  // shares the active one
  const Picture big = MakePicture(160, 64, 5);
  const JexVp9EncPreAnalysis& a = *JexVp9EncGetPreAnalysis_(&e);
  uint32_t changes = 0, previous = ThresholdOf(&before);
  for (uint32_t i = 0; i < 9; ++i) {
    Encode(&e, PanOf(big, 96, 64, 3 * i));
    JexVp9EncoderConfig now;
    JexVp9EncoderGetConfiguration(&e, &now);
    // The active configuration holds the analysis's threshold after every
    // picture; it changes on temporal-layer-0 pictures only.
    EXPECT_EQ(ThresholdOf(&now), a.threshold) << i;
    if (ThresholdOf(&now) != previous) {
      ++changes;
      EXPECT_EQ(JexVp9EncoderGetLastTemporalLayer(&e), 0u) << i;
    }
    previous = ThresholdOf(&now);
    JexVp9EncoderConfigDestruct(&now);
  }
  EXPECT_GT(changes, 0u);
  EXPECT_NE(a.threshold, 128u);
  // Neither the caller's configuration nor the handle it was given before
  // sees the write.
  EXPECT_EQ(ThresholdOf(&c), 128u);
  EXPECT_EQ(ThresholdOf(&before), 128u);
  JexVp9EncoderConfigDestruct(&before);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&c);
  JexVp9EncoderModuleUninitialize();
}

TEST(Vp9EncFilterSettings, AThresholdTheCallerChangesIsTakenUp) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  JexVp9EncoderConfig c;
  MakeConfig(&c, 64, 48, true, 1024);
  JexVp9Encoder e;
  JexVp9Sts sts = 1;
  ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &c, nullptr, &sts), nullptr);
  JexVp9EncPreAnalysis a;
  ASSERT_NE(JexVp9EncPreAnalysisConstruct(&a, 64, 48, JexMemoryGetAllocator()), nullptr);
  JexVp9EncAdoptFilterThreshold_(&e, &a);
  EXPECT_EQ(a.threshold, 128u);
  // The analysis's own threshold stays while the settings hold what it
  // last saw or wrote.
  a.threshold = 77;
  ASSERT_TRUE(JexVp9EncStoreFilterThreshold_(&e, &a));
  a.threshold = 90;
  JexVp9EncAdoptFilterThreshold_(&e, &a);
  EXPECT_EQ(a.threshold, 90u);
  // A new configuration's threshold is the caller's: taken up.
  JexVp9EncoderConfig next;
  JexVp9EncoderGetConfiguration(&e, &next);
  EXPECT_EQ(ThresholdOf(&next), 77u);
  Settings s([](JexTemporalFilter* f) {
    JexTemporalFilterSetBackgroundDetectionLumaBlockThreshold(f, 41);
  });
  ASSERT_NE(JexVp9EncoderConfigSetTemporalFilter(&next, &s.filter), nullptr);
  ASSERT_EQ(JexVp9EncoderSetConfiguration(&e, &next), (JexVp9Sts)JEX_VP9STS_Ok);
  JexVp9EncAdoptFilterThreshold_(&e, &a);
  EXPECT_EQ(a.threshold, 41u);
  JexVp9EncoderConfigDestruct(&next);
  JexVp9EncPreAnalysisDestruct(&a);
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&c);
  JexVp9EncoderModuleUninitialize();
}

// The clear rule: with the filter off and no SAD limit nothing of a
// picture is kept to compare the next with, so nothing is ever still; a
// limit of 1, or the filter in use, keeps the previous source. A new
// configuration's settings apply from its next picture.
TEST(Vp9EncFilterSettings, NoFilterAndNoSadLimitKeepNoPreviousSource) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  struct Case {
    bool on;
    uint16_t sad;
    bool kept;
  };
  const Picture p = MakePicture(64, 48, 6);
  for (const Case& k : {Case{false, 0, false}, Case{false, 1, true}, Case{true, 0, true}}) {
    JexVp9EncoderConfig c;
    MakeConfig(&c, 64, 48, k.on, k.sad);
    JexVp9Encoder e;
    JexVp9Sts sts = 1;
    ASSERT_NE(JexVp9EncoderConstructWithConfig(&e, &c, nullptr, &sts), nullptr);
    const JexVp9EncPreAnalysis& a = *JexVp9EncGetPreAnalysis_(&e);
    for (uint32_t i = 0; i < 10; ++i) {
      Encode(&e, p);
      EXPECT_EQ(a.chainValid[0], k.kept) << k.on << k.sad << " picture " << i;
      EXPECT_FALSE(a.chainValid[1]);
    }
    EXPECT_EQ(StillBlocks(&e), k.kept ? 12u : 0u) << k.on << k.sad;
    // The other setting by reconfiguration, from the next picture on.
    JexVp9EncoderConfig next;
    MakeConfig(&next, 64, 48, k.on, k.kept ? 0 : 1);
    ASSERT_EQ(JexVp9EncoderSetConfiguration(&e, &next), (JexVp9Sts)JEX_VP9STS_Ok);
    Encode(&e, p);
    const bool keptNow = k.on || !k.kept;
    EXPECT_EQ(JexVp9EncGetPreAnalysis_(&e)->chainValid[0], keptNow) << k.on << k.sad;
    for (uint32_t i = 0; i < 9; ++i) Encode(&e, p);
    EXPECT_EQ(StillBlocks(&e), keptNow ? 12u : 0u) << k.on << k.sad;
    JexVp9EncoderConfigDestruct(&next);
    JexVp9EncoderDestruct(&e);
    JexVp9EncoderConfigDestruct(&c);
  }
  JexVp9EncoderModuleUninitialize();
}

// The luma PSNR of each picture's reconstruction, coded by a configured
// encoder with the given filter settings at a fixed quantiser.
std::vector<double> PsnrsOf(const std::vector<Picture>& pictures, bool on, uint16_t sad,
                            uint8_t quantiser = 70, uint64_t* bytes = nullptr) {
  JexVp9EncoderConfig c;
  MakeConfig(&c, pictures[0].width, pictures[0].height, on, sad);
  JexVp9EncoderCodingParams params;
  EXPECT_EQ(JexVp9EncoderCodingParamsFromConfig(&params, &c), (JexVp9Sts)JEX_VP9STS_Ok);
  JexVp9Encoder e;
  JexVp9Sts sts = 1;
  std::vector<double> psnrs;
  if (JexVp9EncoderConstructWithConfig(&e, &c, nullptr, &sts) == nullptr) return psnrs;
  // A fixed quantiser, the same for every picture.
  params.initialQuantiser = quantiser;
  params.minQuantiser = params.maxQuantiser = quantiser;
  EXPECT_EQ(JexVp9EncoderSetConfig(&e, &params), JEX_VP9_STS_OK);
  if (bytes != nullptr) *bytes = 0;
  for (const Picture& p : pictures) {
    const uint64_t size = Encode(&e, p);
    if (bytes != nullptr) *bytes += size;
    const JexVp9FrameBuffer* rec = JexVp9EncoderGetReconstruction(&e, 0);
    double sse = 0;
    for (uint32_t r = 0; r < p.height; ++r)
      for (uint32_t x = 0; x < p.width; ++x) {
        const double d = (double)rec->y[(size_t)r * rec->lumaPitch + x] -
                         p.y[(size_t)r * p.width + x];
        sse += d * d;
      }
    psnrs.push_back(10 * std::log10(255.0 * 255 * p.width * p.height / std::max(sse, 1.0)));
  }
  JexVp9EncoderDestruct(&e);
  JexVp9EncoderConfigDestruct(&c);
  return psnrs;
}

// The slowly changing colours of a fractal stay within the background
// limits from picture to picture: with the filter off the background is
// compared with what it was when it converged, so its reconstruction
// keeps up with the picture (as well as an encoder that keeps no previous
// source and so never skips a block), instead of freezing while the
// picture drifts away.
TEST(Vp9EncFilterSettings, ABackgroundThatDriftsIsCodedAgain) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  std::vector<Picture> pictures;
  if (!AppendLavfiPictures(&pictures, "mandelbrot=size=176x144:rate=30", 176, 144, 40, "drift.yuv"))
    GTEST_SKIP() << "ffmpeg cannot make the pictures";
  ASSERT_EQ(pictures.size(), 40u);
  const std::vector<double> tracked = PsnrsOf(pictures, false, 1024);
  const std::vector<double> untracked = PsnrsOf(pictures, false, 0);
  ASSERT_EQ(tracked.size(), 40u);
  ASSERT_EQ(untracked.size(), 40u);
  for (size_t i = 0; i < 40; ++i) EXPECT_GT(tracked[i], untracked[i] - 1.0) << "picture " << i;
  JexVp9EncoderModuleUninitialize();
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / (double)v.size();
}

// A still scene under a camera's grain (fresh noise of up to 3 levels on
// every sample of every picture): at a fine quantiser the bits keep the
// grain, so the filter (which would blend it away or freeze the still
// background) leaves the pictures alone and the reconstruction is as
// close to them as without it; at the coarsest quantiser it still
// smooths, and the pictures cost less than without it.
TEST(Vp9EncFilterSettings, AFineQuantiserKeepsTheGrainTheFilterWouldRemove) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const Picture scene = Flat(MakePicture(176, 144, 9));
  std::vector<Picture> pictures;
  std::mt19937 rng(5);
  for (uint32_t i = 0; i < 24; ++i) {
    Picture p = scene;
    for (uint8_t& v : p.y) v = (uint8_t)std::clamp((int)v + (int)(rng() % 7) - 3, 0, 255);
    pictures.push_back(p);
  }
  const std::vector<double> fineOn = PsnrsOf(pictures, true, 1024, 20);
  const std::vector<double> fineOff = PsnrsOf(pictures, false, 1024, 20);
  uint64_t coarseOnBytes = 0, coarseOffBytes = 0;
  const std::vector<double> coarseOn = PsnrsOf(pictures, true, 1024, 255, &coarseOnBytes);
  const std::vector<double> coarseOff = PsnrsOf(pictures, false, 1024, 255, &coarseOffBytes);
  ASSERT_EQ(fineOn.size(), 24u);
  ASSERT_EQ(fineOff.size(), 24u);
  ASSERT_EQ(coarseOn.size(), 24u);
  ASSERT_EQ(coarseOff.size(), 24u);
  EXPECT_GT(Mean(fineOn), Mean(fineOff) - 0.1);
  EXPECT_LT(coarseOnBytes, coarseOffBytes);
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9encfiltersettings_test
