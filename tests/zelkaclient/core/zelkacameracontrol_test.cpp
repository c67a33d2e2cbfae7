/*
 * Checks the camera control records by building them on a given allocator, copying or converting
 * them and comparing what comes out. Two helpers make named presets and put them into vectors,
 * which then go through assignment, comparison and a round trip through the framework's types.
 * Presets come back from that trip equal, while some capability flags are lost. Two tests also
 * repeat their steps with an allocator that fails, so their clean-up has to work from wherever the
 * steps stopped.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/heap.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkacameracontrol.h"
#include "tests/common/failingallocator.h"

namespace {

// Hands the preset over by value without destructing it, so the caller owns its name and must
// destruct it, as Push does.
ZelkaCameraPreset Preset(int32_t index, const char* name) {
  ZelkaCameraPreset p;
  ZelkaCameraPresetConstructDefault(&p, Heap());
  p.index = index;
  JexStringAssignCStr(&p.name, name);
  return p;
}

// The vector has to keep its own copy, because p is destructed straight after. ASSERT_TRUE needs a
// void function, and on failure it leaves just this helper, so the calling test goes on.
void Push(JexVector<ZelkaCameraPreset>* v, int32_t index, const char* name) {
  ZelkaCameraPreset p = Preset(index, name);
  ASSERT_TRUE(ZelkaVectorCameraPresetPushBack(v, &p));
  ZelkaCameraPresetDestruct(&p);
}

// 0 and 5 have names of their own, while 6, a negative value and a far too large one share the
// Invalid text.
TEST(ZelkaCameraControl, DirectionTexts) {
  struct {
    int32_t direction;
    const char* text;
  } cases[] = {{0, "ZELKA_CAMERACONTROLDIRECTION_PanLeft"},
               {3, "ZELKA_CAMERACONTROLDIRECTION_TiltDown"},
               {5, "ZELKA_CAMERACONTROLDIRECTION_ZoomOut"},
               {6, "ZELKA_CAMERACONTROLDIRECTION_Invalid"},
               {-1, "ZELKA_CAMERACONTROLDIRECTION_Invalid"},
               {99, "ZELKA_CAMERACONTROLDIRECTION_Invalid"}};
  for (const auto& c : cases)
    EXPECT_STREQ(ZelkaCameraControlDirectionToString(c.direction), c.text) << c.direction;
  ZelkaCameraControlCommand command;
  ASSERT_NE(ZelkaCameraControlCommandConstructDefault(&command, Heap()), nullptr);
  EXPECT_EQ(command.action, 1);
  EXPECT_STREQ(ZelkaCameraControlDirectionToString(command.direction),
               "ZELKA_CAMERACONTROLDIRECTION_Invalid");
  ZelkaCameraControlCommandDestruct(&command);
}

TEST(ZelkaCameraControl, CommandsCopyTheirViscaText) {
  ZelkaCameraControlCommand command, copy;
  ASSERT_NE(ZelkaCameraControlCommandConstruct(&command, 2, 4, "8101040702FF", Heap()), nullptr);
  command.presetId = 3;
  ASSERT_NE(ZelkaCameraControlCommandConstructCopy(&copy, &command), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&copy.viscaCmd), "8101040702FF");
  EXPECT_EQ(copy.direction, 4);
  EXPECT_EQ(copy.presetId, 3);
  // Both are destructed, so the copy must hold text of its own; a shared buffer would be freed
  // twice.
  ZelkaCameraControlCommandDestruct(&copy);
  ZelkaCameraControlCommandDestruct(&command);
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    ZelkaCameraControlCommand c;
    // A failed construct leaves nothing to destruct, so returning here is enough. The lambda's
    // answer says whether the steps got all their memory.
    if (ZelkaCameraControlCommandConstruct(&c, 1, 0, "81", a) == nullptr) return false;
    JexVector<ZelkaCameraControlCommand> v;
    ZelkaVectorCameraControlCommandConstructDefault(&v, a);
    bool ok = ZelkaVectorCameraControlCommandPushBack(&v, &c) &&
              ZelkaVectorCameraControlCommandReserve(&v, 5);
    ZelkaVectorCameraControlCommandDestruct(&v);
    ZelkaCameraControlCommandDestruct(&c);
    return ok;
  });
}

TEST(ZelkaCameraControl, CapabilitiesToAndFromTheFramework) {
  ZelkaCameraControlCapabilities all;
  ZelkaCameraControlCapabilitiesConstruct(&all, true, true, true, true, true, true, true, true,
                                          true);
  JexCameraControlCapabilities jex;
  // All nine flags are set, yet photo capture comes out false. The pan and zoom limits are numbers
  // that the nine flags do not carry; the conversion fills them in.
  ASSERT_NE(ZelkaCameraControlCapabilitiesToJex(&all, &jex), nullptr);
  EXPECT_FALSE(jex.hasPhotoCapture);
  EXPECT_TRUE(jex.panTiltHasNudge && jex.zoomHasNudge && jex.panTiltHasContinuousMove &&
              jex.zoomHasContinuousMove && jex.hasViscaSupport && jex.hasPresetSupport);
  EXPECT_EQ(jex.panMin, -90.0);
  EXPECT_EQ(jex.zoomMax, 4.0);
  // Even with photo capture set in the framework's record, the first, fourth and seventh flags
  // come back false.
  jex.hasPhotoCapture = true;
  ZelkaCameraControlCapabilities back;
  ZelkaCameraControlCapabilitiesConstructFromJex(&back, &jex);
  ZelkaCameraControlCapabilities expected;
  ZelkaCameraControlCapabilitiesConstruct(&expected, false, true, true, false, true, true, false,
                                          true, true);
  EXPECT_TRUE(ZelkaCameraControlCapabilitiesEqual(&back, &expected));
  EXPECT_FALSE(ZelkaCameraControlCapabilitiesEqual(&back, &all));
  JexCameraControlCapabilitiesDestruct(&jex);
}

TEST(ZelkaCameraControl, PresetVectors) {
  JexVector<ZelkaCameraPreset> three, one;
  ZelkaVectorCameraPresetConstructDefault(&three, Heap());
  ZelkaVectorCameraPresetConstructDefault(&one, Heap());
  Push(&three, 1, "door");
  Push(&three, 2, "table");
  Push(&three, 3, "board");
  // With room for two and one preset in place, the assignment must replace x and hold three, more
  // than was reserved.
  ASSERT_TRUE(ZelkaVectorCameraPresetReserve(&one, 2));
  Push(&one, 9, "x");
  ASSERT_NE(ZelkaVectorCameraPresetAssign(&one, &three), nullptr);
  EXPECT_TRUE(ZelkaVectorCameraPresetEqual(&one, &three));
  EXPECT_EQ(ZelkaVectorCameraPresetAssign(&one, &one), &one);
  // The same presets in another order are not equal.
  JexVector<ZelkaCameraPreset> other;
  ZelkaVectorCameraPresetConstructDefault(&other, Heap());
  Push(&other, 2, "table");
  Push(&other, 1, "door");
  Push(&other, 3, "board");
  EXPECT_FALSE(ZelkaVectorCameraPresetEqual(&other, &three));
  // Through the framework's presets and back.
  JexVectorCameraPreset jex;
  JexVectorCameraPresetConstructDefault(&jex, Heap());
  ASSERT_TRUE(ZelkaVectorCameraPresetToJex(&three, &jex));
  ASSERT_EQ(jex.end - jex.begin, 3);
  EXPECT_STREQ(JexStringGetCStr(&jex.begin[1].name), "table");
  JexVector<ZelkaCameraPreset> back;
  ZelkaVectorCameraPresetConstructDefault(&back, Heap());
  ASSERT_TRUE(ZelkaVectorCameraPresetFromJex(&back, &jex));
  EXPECT_TRUE(ZelkaVectorCameraPresetEqual(&back, &three));
  ZelkaVectorCameraPresetClear(&back);
  EXPECT_EQ(back.end, back.begin);
  JexVectorCameraPresetDestruct(&jex);
  for (auto* v : {&three, &one, &other, &back}) ZelkaVectorCameraPresetDestruct(v);
}

TEST(ZelkaCameraControl, PresetConversionFailingAtEachAllocationLeavesNothing) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVectorCameraPreset jex;
    JexVectorCameraPresetConstructDefault(&jex, a);
    JexCameraPreset p;
    JexString name;
    // Made on the ordinary heap, so the name is not among the allocations made to fail. The preset
    // needs its own copy, as name is destructed right after.
    JexStringConstructCStr(&name, "front", Heap());
    bool ok = JexCameraPresetConstruct(&p, 4, &name, a) != nullptr;
    JexStringDestruct(&name);
    if (ok) {
      ok = JexVectorCameraPresetPushBack(&jex, &p);
      JexCameraPresetDestruct(&p);
    }
    JexVector<ZelkaCameraPreset> v;
    ZelkaVectorCameraPresetConstructDefault(&v, a);
    ok = ok && ZelkaVectorCameraPresetFromJex(&v, &jex);
    // Reached when an earlier step failed and the conversion was skipped, and also when the
    // conversion itself ran out of memory; in that case it must leave no preset behind in v.
    if (!ok) {
      EXPECT_EQ(v.end, v.begin);
    }
    ZelkaVectorCameraPresetDestruct(&v);
    JexVectorCameraPresetDestruct(&jex);
    return ok;
  });
}

}  // namespace
