// The encoder configuration as a copy-on-write value: defaults, sharing
// until a setter, identity, deep clones, operating modes and CPU profiles,
// and allocation failure at every step leaving nothing behind.
#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoderconfig.h"

namespace {

// Builds encoder configurations and reads their records back through raw pointers, so that both
// the values and the sharing between handles can be checked. The three helpers below walk from a
// configuration through a layer to its nested content records, and the tests lean on them wherever
// a nested value matters. Sharing is judged by comparing object pointers, independence by changing
// one handle and reading another. Tests that end by expecting an empty Problems() text build their
// own allocator and destroy their configurations first; the others share this one and check values
// only.
JexTestFailingAllocator g_cfgAllocator;

// A nested value is two steps away: the handle's object is a holder that itself begins with a
// shared pointer, and that pointer's object is the content record. The cast to C is unchecked, so
// the caller must name the record type that belongs to the handle, and the handle must not be
// empty.
template <class C>
const C* CfgContent(const JexSharedPtr* h) {
  return (const C*)((const JexSharedPtr*)h->object)->object;
}

// The result is borrowed from the configuration, so it must not be used after the configuration is
// destroyed. The layer index is not checked against the vector; callers stay below its size.
const JexVideoEncoderDependencyLayerConfigContentRecord* CfgBasic(const JexVp9EncoderConfig* c,
                                                                  uint32_t layer) {
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(c);
  const JexVp9EncoderDependencyLayerConfigRecord* l =
      JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[layer]);
  return CfgContent<JexVideoEncoderDependencyLayerConfigContentRecord>(&l->basicDLyrCfg);
}

// Looks at quality layer 0 of the given dependency layer and at no other, so a test through this
// helper says nothing about further quality layers.
const JexVideoRateControllerContentRecord* CfgRateController(const JexVp9EncoderConfig* c,
                                                             uint32_t layer) {
  const auto* q = CfgContent<JexVideoEncoderQualityLayerConfigContentRecord>(
      &CfgBasic(c, layer)->qualityLayerConfigs.begin[0]);
  return CfgContent<JexVideoRateControllerContentRecord>(&q->rateController);
}

// Pins the values a caller gets without setting anything. Other tests here rely on several of
// them, such as width 352, one thread and two layers, so a changed default shows up in more than
// one place.
TEST(Vp9EncoderConfig, DefaultHasTwoLayersAndTheMediumMode) {
  JexTestFailingAllocator allocator;
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&c, allocator.Get()), nullptr);
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&c);
  EXPECT_EQ(r->numDependencyLayers, 2);
  EXPECT_EQ(JexVectorGetSize(&r->dependencyLayerConfigs), 2u);
  EXPECT_EQ(r->width, 352);
  EXPECT_EQ(r->height, 288);
  EXPECT_EQ(r->maxThreads, 1);
  EXPECT_EQ(r->temporalMode, JEX_VIDEOTEMPORALMODE_3);
  EXPECT_EQ(r->bkgConvergeThresh, 6);
  EXPECT_EQ(r->frameAgeLevelCount, 4);
  EXPECT_TRUE(r->syntheticAutoConfigure);
  EXPECT_TRUE(r->sceneChangeHandling);
  EXPECT_EQ(r->deblocking, JEX_VIDEODEBLOCKING_NormalWithMismatchOnNonTl0);
  EXPECT_EQ(r->spatialFilter, JEX_SPATIALFILTER_Adaptive);
  // The operating mode is a nested value with its own holder, so it is read through CfgContent and
  // not as a plain field of the record.
  const auto* mode = CfgContent<JexVideoOperatingModeContentRecord>(&r->currentOperatingMode);
  EXPECT_EQ(mode->complexity, JEX_VIDEOOPERATINGMODELEVEL_Med);
  EXPECT_EQ(mode->numberSpatialLayers, 2u);
  EXPECT_EQ(mode->framerate, JEX_VIDEOOPERATINGMODELEVEL_Med);
  EXPECT_EQ(CfgBasic(&c, 0)->spatialMode, JEX_VIDEOSPATIALMODE_OneToOne);
  EXPECT_EQ(CfgBasic(&c, 1)->spatialMode, JEX_VIDEOSPATIALMODE_OneToTwo);
  // Medium complexity at a medium frame rate is profile 2: full intra on
  // temporal layer 0 only, three temporal layers.
  for (uint32_t i = 0; i < 2; ++i) {
    const JexVp9EncoderDependencyLayerConfigRecord* l =
        JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[i]);
    EXPECT_FALSE(l->fastIntraMode);
    EXPECT_TRUE(l->adaptiveTuFlag);
    EXPECT_EQ(l->chromaCostMethod, JEX_VP9CHROMACOSTMETHOD_None);
    const auto* basic = CfgBasic(&c, i);
    // An assertion that stops the test, because entries 0 and 1 are read right after it and a
    // shorter vector would be read past its end.
    ASSERT_EQ(JexVectorGetSize(&basic->temporalLayerConfigs), 3u);
    const auto* t0 = CfgContent<JexVideoEncoderTemporalLayerConfigContentRecord>(
        &basic->temporalLayerConfigs.begin[0]);
    const auto* t1 = CfgContent<JexVideoEncoderTemporalLayerConfigContentRecord>(
        &basic->temporalLayerConfigs.begin[1]);
    EXPECT_EQ(t0->intraCodingMode, JEX_VIDEOINTRACODINGMODE_Full);
    EXPECT_EQ(t1->intraCodingMode, JEX_VIDEOINTRACODINGMODE_BaseOnly);
    const auto* me = CfgContent<JexVideoMeConfigContentRecord>(&t1->MeConfig);
    EXPECT_EQ(me->accuracyMode, JEX_VIDEOMEACCURACYMODE_QtrPel);
    EXPECT_EQ(me->searchRangeX, 16u);
    EXPECT_TRUE(me->refineHme);
    const auto* rc = CfgRateController(&c, i);
    EXPECT_EQ(rc->codecMaxQp, 255u);
    EXPECT_EQ(rc->qpMin, JEX_VP9_ENC_OPERATING_MODE_QP_MIN);
    EXPECT_EQ(rc->qpMax, JEX_VP9_ENC_OPERATING_MODE_QP_MAX);
  }
  // Start at zero so that the 1:1 expected below can only come from the getter having written both
  // values.
  uint16_t w = 0, h = 0;
  JexVp9EncoderConfigGetSar(&c, &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(JexVp9EncoderConfigGetAllocator(&c), allocator.Get());
  // Destruction has to come before the Problems() check, since until then the configuration still
  // holds memory from this allocator.
  JexVp9EncoderConfigDestruct(&c);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Vp9EncoderConfig, SpatialLayerCountsOutsideOneToThreeGiveTwo) {
  // An unsupported count is not clamped to the nearest end: 0 gives 2 and not 1, and 4 gives 2 and
  // not 3.
  const struct { uint32_t asked, built; } cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 3}, {4, 2}};
  for (const auto& k : cases) {
    JexVp9EncoderConfig c;
    ASSERT_NE(JexVp9EncoderConfigConstructWithSpatialLayers(&c, k.asked, g_cfgAllocator.Get()),
              nullptr);
    // The count field and the vector are stored separately, so both are compared; the asked count
    // is printed to tell the rows apart.
    EXPECT_EQ(JexVp9EncoderConfigGet(&c)->numDependencyLayers, k.built) << k.asked;
    EXPECT_EQ(JexVectorGetSize(&JexVp9EncoderConfigGet(&c)->dependencyLayerConfigs), k.built);
    JexVp9EncoderConfigDestruct(&c);
  }
}

// Empty here still means a constructed value with a readable record, unlike a default-constructed
// handle, which has no record at all. It therefore needs a destructor call like any other
// configuration.
TEST(Vp9EncoderConfig, EmptyHasNoLayersAndZeroEnumerations) {
  JexTestFailingAllocator allocator;
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructEmpty(&c, allocator.Get()), nullptr);
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&c);
  EXPECT_EQ(JexVectorGetSize(&r->dependencyLayerConfigs), 0u);
  EXPECT_EQ(r->numDependencyLayers, 0);
  EXPECT_EQ(r->deblocking, 0u);
  EXPECT_EQ(r->ageBasedEncodingMode, 0u);
  EXPECT_EQ(r->spatialFilter, 0u);
  EXPECT_EQ(r->temporalMode, 0u);
  EXPECT_EQ(r->width, 0);
  EXPECT_FALSE(r->syntheticAutoConfigure);
  EXPECT_FALSE(r->hasUnparsed);
  JexVp9EncoderConfigDestruct(&c);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Vp9EncoderConfig, CopySharesUntilASetter) {
  JexTestFailingAllocator allocator;
  JexVp9EncoderConfig a, b;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&a, allocator.Get()), nullptr);
  // The copy takes no allocator and ends up on the very record of the source, which the pointer
  // comparison below shows.
  JexVp9EncoderConfigConstructCopy(&b, &a);
  EXPECT_TRUE(JexVp9EncoderConfigEqual(&a, &b));
  EXPECT_EQ(JexVp9EncoderConfigGet(&a), JexVp9EncoderConfigGet(&b));
  // The first setter on a shared value gives b a record of its own before it writes, so a keeps 1
  // thread while b reads 4.
  ASSERT_NE(JexVp9EncoderConfigSetMaxThreads(&b, 4), nullptr);
  EXPECT_FALSE(JexVp9EncoderConfigEqual(&a, &b));
  EXPECT_EQ(JexVp9EncoderConfigGet(&a)->maxThreads, 1);
  EXPECT_EQ(JexVp9EncoderConfigGet(&b)->maxThreads, 4);
  // The new record shares the nested values and the layers.
  EXPECT_EQ(JexVp9EncoderConfigGet(&a)->temporalFilter.object,
            JexVp9EncoderConfigGet(&b)->temporalFilter.object);
  // Only the outer record was duplicated: layer 1 is still the same object in both. Code that
  // writes into a nested value must detach that value too, or the change reaches every holder of
  // it.
  EXPECT_EQ(JexVp9EncoderConfigGet(&a)->dependencyLayerConfigs.begin[1].object,
            JexVp9EncoderConfigGet(&b)->dependencyLayerConfigs.begin[1].object);
  // A second setter on the now private value copies nothing.
  const JexVp9EncoderConfigRecord* before = JexVp9EncoderConfigGet(&b);
  // b is now the only holder of its record, so the setter writes in place and the pointer saved
  // before stays valid.
  JexVp9EncoderConfigSetSimulcast(&b, true);
  EXPECT_EQ(JexVp9EncoderConfigGet(&b), before);
  // Assign shares again.
  JexVp9EncoderConfigAssign(&b, &a);
  // After the assignment b is back on a's record. The private record it held before must have been
  // released, which the final Problems() check covers.
  EXPECT_TRUE(JexVp9EncoderConfigEqual(&a, &b));
  JexVp9EncoderConfigDestruct(&b);
  JexVp9EncoderConfigDestruct(&a);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Vp9EncoderConfig, CloneIsIndependentOfInPlaceChangesWhereACopyIsNot) {
  JexTestFailingAllocator allocator;
  JexVp9EncoderConfig source, copy, clone;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&source, allocator.Get()), nullptr);
  JexVp9EncoderConfigConstructCopy(&copy, &source);
  // Unlike a copy, a clone allocates and can fail, so its result is checked. It duplicates the
  // nested values as well, as the differing temporalFilter objects show.
  ASSERT_NE(JexVp9EncoderConfigConstructClone(&clone, &source), nullptr);
  EXPECT_FALSE(JexVp9EncoderConfigEqual(&source, &clone));
  EXPECT_NE(JexVp9EncoderConfigGet(&clone)->temporalFilter.object,
            JexVp9EncoderConfigGet(&source)->temporalFilter.object);
  EXPECT_EQ(JexVp9EncoderConfigGet(&clone)->width, 352);
  EXPECT_EQ(JexVectorGetSize(&JexVp9EncoderConfigGet(&clone)->dependencyLayerConfigs), 2u);
  // In place through the record handle: the holder stays shared with the copy.
  JexVp9EncoderConfigRecordHandle* record = (JexVp9EncoderConfigRecordHandle*)source.object;
  // Makes the inner record handle unique, not the configuration around it. Calling the
  // configuration's own setter instead would detach source from copy, and the width of 640 would
  // no longer be seen through both.
  ASSERT_TRUE(JexVp9EncoderConfigRecordMakeUnique(record));
  ASSERT_NE(JexVp9EncoderConfigRecordSetWidth(record, 640), nullptr);
  // Fetched after the write, since making the handle unique or setting the width may replace the
  // record that an earlier pointer named.
  const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&source);
  // Writes into the nested value in place by casting away const, past the configuration's own
  // detaching. That is why copy sees the 7 as well.
  ASSERT_NE(JexVideoBackgroundRefreshSetMinQp((JexVideoBackgroundRefresh*)&r->backgroundRefresh, 7),
            nullptr);
  EXPECT_EQ(JexVp9EncoderConfigGet(&copy)->width, 640);
  EXPECT_EQ(JexVp9EncoderConfigGet(&clone)->width, 352);
  EXPECT_EQ(CfgContent<JexVideoBackgroundRefreshContentRecord>(
                &JexVp9EncoderConfigGet(&copy)->backgroundRefresh)
                ->minQp,
            7);
  // The clone still reads the original 25, which shows that its nested values are separate objects
  // and not just its outer record.
  EXPECT_EQ(CfgContent<JexVideoBackgroundRefreshContentRecord>(
                &JexVp9EncoderConfigGet(&clone)->backgroundRefresh)
                ->minQp,
            25);
  JexVp9EncoderConfigDestruct(&clone);
  JexVp9EncoderConfigDestruct(&copy);
  JexVp9EncoderConfigDestruct(&source);
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Vp9EncoderConfig, ResolutionAndAspectRatioRefuseZeros) {
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&c, g_cfgAllocator.Get()), nullptr);
  // The refusal is a status and not a rollback: a width of 0 is stored as 16, and the valid height
  // of 720 is stored as given. A caller that sees InvalidValue must not assume the old 352x288.
  EXPECT_EQ(JexVp9EncoderConfigSetResolution(&c, 0, 720), (JexVp9Sts)JEX_VP9STS_InvalidValue);
  EXPECT_EQ(JexVp9EncoderConfigGet(&c)->width, 16);
  EXPECT_EQ(JexVp9EncoderConfigGet(&c)->height, 720);
  EXPECT_EQ(JexVp9EncoderConfigSetResolution(&c, 1280, 720), (JexVp9Sts)JEX_VP9STS_Ok);
  // Here the refused call does leave the old value: the ratio read back below is still 1:1.
  EXPECT_EQ(JexVp9EncoderConfigSetSar(&c, 0, 1), (JexVp9Sts)JEX_VP9STS_InvalidValue);
  EXPECT_EQ(JexVp9EncoderConfigSetSar(nullptr, 4, 3), (JexVp9Sts)JEX_VP9STS_InvalidValue);
  uint16_t w = 0, h = 0;
  JexVp9EncoderConfigGetSar(&c, &w, &h);
  // Packs both numbers into one comparison: 1:1 gives 1 * 10 + 1 = 11, and 4:3 gives 4 * 10 + 3 =
  // 43.
  EXPECT_EQ(w * 10 + h, 11);
  EXPECT_EQ(JexVp9EncoderConfigSetSar(&c, 4, 3), (JexVp9Sts)JEX_VP9STS_Ok);
  JexVp9EncoderConfigGetSar(&c, &w, &h);
  EXPECT_EQ(w * 10 + h, 43);
  // A null configuration reads as 1:1. The variables hold 4 and 3 from the call before, so 11
  // proves that they were overwritten.
  JexVp9EncoderConfigGetSar(nullptr, &w, &h);
  EXPECT_EQ(w * 10 + h, 11);
  JexVp9EncoderConfigDestruct(&c);
  // An empty handle: every setter does nothing.
  JexVp9EncoderConfig empty;
  // This handle owns no record, so it needs no destructor call at the end.
  JexSharedPtrConstructDefault(&empty);
  EXPECT_EQ(JexVp9EncoderConfigSetWidth(&empty, 5), nullptr);
  EXPECT_FALSE(JexVp9EncoderConfigMakeUnique(&empty));
  EXPECT_FALSE(JexVp9EncoderConfigEqual(&empty, &empty));  // nothing is shared
  EXPECT_EQ(JexVp9EncoderConfigSetResolution(&empty, 5, 5), (JexVp9Sts)JEX_VP9STS_InvalidValue);
}

TEST(Vp9EncoderConfig, OperatingModesTable) {
  // The layer count plays no part in the profile: complexity 1 gives profile 2 and complexity 2
  // gives profile 3 in every row. Only at complexity 0 does the frame rate decide, with 0 and 1
  // giving profile 1 and 2 giving profile 0.
  const struct {
    uint32_t complexity, layers, framerate;
    int32_t profile;
    bool automaticBoundsOff;  // the lowest mode's
    bool fastIntra;
    uint32_t tl1Accuracy, tl1Range;
  } cases[] = {
      {0, 1, 0, 1, false, true, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
      {0, 2, 1, 1, false, true, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
      {0, 3, 2, 0, true, true, JEX_VIDEOMEACCURACYMODE_IntPel, 8},
      {1, 2, 0, 2, false, false, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
      {1, 3, 2, 2, false, false, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
      {2, 1, 0, 3, false, false, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
      {2, 3, 2, 3, false, false, JEX_VIDEOMEACCURACYMODE_QtrPel, 16},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.complexity << " " << k.layers << " " << k.framerate);
    EXPECT_EQ(JexVp9EncoderConfigCpuProfileOf(k.complexity, k.framerate), k.profile);
    JexVp9EncoderConfig c, before;
    ASSERT_NE(JexVp9EncoderConfigConstructDefault(&c, g_cfgAllocator.Get()), nullptr);
    // Taken before the mode is set, so that the end of the loop can tell whether the change leaked
    // into a sharing handle.
    JexVp9EncoderConfigConstructCopy(&before, &c);
    JexVideoOperatingMode mode;
    ASSERT_NE(JexVideoOperatingModeConstruct(&mode, k.complexity, k.layers, k.framerate,
                                             g_cfgAllocator.Get()),
              nullptr);
    ASSERT_TRUE(JexVp9EncoderConfigSetOperatingMode(&c, &mode));
    const JexVp9EncoderConfigRecord* r = JexVp9EncoderConfigGet(&c);
    EXPECT_EQ(r->numDependencyLayers, k.layers);
    ASSERT_EQ(JexVectorGetSize(&r->dependencyLayerConfigs), k.layers);
    // The configuration keeps the very mode object it was given, not a rebuilt equal one.
    EXPECT_EQ(r->currentOperatingMode.object, mode.object);
    for (uint32_t i = 0; i < k.layers; ++i) {
      const auto* l = JexVp9EncoderDependencyLayerConfigGet(&r->dependencyLayerConfigs.begin[i]);
      EXPECT_EQ(l->fastIntraMode, k.fastIntra);
      // Every mode's layers take the widest bounds: a camera's layers hold
      // their rates from 0.3 to 4 Mbit/s only beyond 75..185.
      EXPECT_EQ(CfgRateController(&c, i)->qpMin, JEX_VP9_ENC_OPERATING_MODE_QP_MIN);
      EXPECT_EQ(CfgRateController(&c, i)->qpMax, JEX_VP9_ENC_OPERATING_MODE_QP_MAX);
      // Checked one way only: a row with false here makes no claim about the automatic control.
      if (k.automaticBoundsOff) {
        EXPECT_FALSE(CfgRateController(&c, i)->automaticMinMaxQpControl);
      }
      const auto* basic = CfgBasic(&c, i);
      EXPECT_EQ(basic->spatialMode,
                i == 0 ? JEX_VIDEOSPATIALMODE_OneToOne : JEX_VIDEOSPATIALMODE_OneToTwo);
      // Three temporal layers in every row, because the mode leaves the default temporal mode in
      // place; the layers asked for in the table are spatial ones.
      ASSERT_EQ(JexVectorGetSize(&basic->temporalLayerConfigs), 3u);
      const auto* t1 = CfgContent<JexVideoEncoderTemporalLayerConfigContentRecord>(
          &basic->temporalLayerConfigs.begin[1]);
      const auto* me = CfgContent<JexVideoMeConfigContentRecord>(&t1->MeConfig);
      EXPECT_EQ(me->accuracyMode, k.tl1Accuracy);
      EXPECT_EQ(me->searchRangeY, k.tl1Range);
      const auto* hme =
          CfgContent<JexVideoHierarchicalMeConfigContentRecord>(&t1->hierarchicalMeConfig);
      EXPECT_EQ(hme->srX, 8u);
      EXPECT_EQ(hme->blkSize, 8u);
    }
    // The copy taken before keeps the default.
    EXPECT_EQ(JexVp9EncoderConfigGet(&before)->numDependencyLayers, 2);
    // The configuration holds its own share of the mode, so this gives up only the test's share
    // and may come before c is destroyed.
    JexSharedPtrDestruct(&mode);
    JexVp9EncoderConfigDestruct(&before);
    JexVp9EncoderConfigDestruct(&c);
  }
}

TEST(Vp9EncoderConfig, CpuProfileRefusals) {
  JexVp9EncoderConfig c;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&c, g_cfgAllocator.Get()), nullptr);
  EXPECT_EQ(JexVp9EncoderConfigSetCpuProfile(&c, 5), (JexVp9Sts)JEX_VP9STS_InvalidCpuProfile);
  // Sets the count alone without building layers, which is how a count of 4 gets in to be refused
  // by the next call.
  JexVp9EncoderConfigSetNumDependencyLayers(&c, 4);
  EXPECT_EQ(JexVp9EncoderConfigSetCpuProfile(&c, 1), (JexVp9Sts)JEX_VP9STS_InvalidDependencyLayer);
  JexVp9EncoderConfigSetNumDependencyLayers(&c, 2);
  // A temporal mode without layers is no error for a profile: the call returns Ok and the layers
  // end up with no temporal configurations, while the rest of profile 0, such as fast intra, still
  // applies.
  JexVp9EncoderConfigSetTemporalMode(&c, JEX_VIDEOTEMPORALMODE_Dummy);
  EXPECT_EQ(JexVp9EncoderConfigSetCpuProfile(&c, 0), (JexVp9Sts)JEX_VP9STS_Ok);
  EXPECT_EQ(JexVectorGetSize(&CfgBasic(&c, 0)->temporalLayerConfigs), 0u);
  EXPECT_TRUE(JexVp9EncoderDependencyLayerConfigGet(
                  &JexVp9EncoderConfigGet(&c)->dependencyLayerConfigs.begin[0])
                  ->fastIntraMode);
  JexVp9EncoderConfigDestruct(&c);
}

TEST(Vp9EncoderConfig, AllocationFailureAtEachStepLeavesNothing) {
  // The callback returns false when construction failed and true once it went through. A failed
  // construction is not followed by a destructor call, so the constructor must give back by itself
  // whatever it had already taken.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9EncoderConfig c;
    if (JexVp9EncoderConfigConstructDefault(&c, a) == nullptr) return false;
    JexVp9EncoderConfigDestruct(&c);
    return true;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9EncoderConfig c;
    if (JexVp9EncoderConfigConstructEmpty(&c, a) == nullptr) return false;
    JexVp9EncoderConfigDestruct(&c);
    return true;
  });
  JexTestFailingAllocator allocator;
  JexVp9EncoderConfig source;
  ASSERT_NE(JexVp9EncoderConfigConstructDefault(&source, allocator.Get()), nullptr);
  // Moves the failing allocation one step further each round until the clone succeeds. If a clone
  // needed 40 allocations, rounds 1 to 40 would fail and round 41 would end the loop.
  for (JexSizeT n = 1;; ++n) {
    JexVp9EncoderConfig c;
    allocator.FailAt(n);
    bool built = JexVp9EncoderConfigConstructClone(&c, &source) != nullptr;
    // Disarmed straight after the call, so that nothing outside the tested call can fail.
    allocator.FailAt(0);
    if (built) {
      JexVp9EncoderConfigDestruct(&c);
      break;
    }
  }
  // A setter whose detach fails leaves the value and its sharing alone.
  for (JexSizeT n = 1; n < 4; ++n) {
    JexVp9EncoderConfig copy;
    JexVp9EncoderConfigConstructCopy(&copy, &source);
    allocator.FailAt(n);
    // Whether this fails depends on how many allocations the detach makes, so the check below
    // accepts both outcomes: null goes with the old value 1, non-null with 3.
    int32_t* stored = JexVp9EncoderConfigSetMaxThreads(&copy, 3);
    allocator.FailAt(0);
    EXPECT_EQ(JexVp9EncoderConfigGet(&copy)->maxThreads, stored == nullptr ? 1 : 3);
    EXPECT_EQ(JexVp9EncoderConfigGet(&source)->maxThreads, 1);
    // The copy is a live handle in either case, still sharing after a failed detach, and has to be
    // released.
    JexVp9EncoderConfigDestruct(&copy);
  }
  JexVp9EncoderConfigDestruct(&source);
  EXPECT_EQ(allocator.Problems(), "");
}

}  // namespace
