// Camera-control values: capability defaults and comparison, presets, the
// command union with its copies, the VISCA buffer and the vectors' unwinding.
#include "jex/video/common/jexcameracontrol.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/failingallocator.h"

namespace {

// Every object here is built by a Construct call and must be matched by one Destruct, including
// copies and the members of containers' elements through their owner. The tests pass one tracking
// allocator to everything that owns memory and ask it for problems only after the last Destruct. A
// constructor that fails returns null and leaves nothing to destroy, so the same variable can be
// constructed again.
TEST(CameraControl, CapabilitiesDefaultsAndComparison) {
  JexTestFailingAllocator fa;
  JexCameraControlCapabilities a, b;
  JexCameraControlCapabilitiesConstructDefault(&a, fa);
  JexCameraControlCapabilitiesConstructDefault(&b, fa);
  EXPECT_EQ(a.panMin, -90.0);
  EXPECT_EQ(a.zoomMax, 4.0);
  EXPECT_EQ(a.tiltRelativeMax, 10);
  EXPECT_FALSE(JexCameraControlCapabilitiesHasAny(&a));
  // Neither VISCA nor legacy support counts as a capability by itself, so HasAny stays false until
  // a nudge flag is set.
  a.hasViscaSupport = b.hasViscaSupport = true;
  a.hasLegacyControl = b.hasLegacyControl = true;
  EXPECT_FALSE(JexCameraControlCapabilitiesHasAny(&a));
  // The pan limit differs, but the two compare equal as long as no pan or tilt feature is on;
  // setting the nudge flag on both makes the limit count.
  b.panMin = -10;
  EXPECT_TRUE(JexCameraControlCapabilitiesEqual(&a, &b));
  a.panTiltHasNudge = b.panTiltHasNudge = true;
  EXPECT_FALSE(JexCameraControlCapabilitiesEqual(&a, &b));
  EXPECT_TRUE(JexCameraControlCapabilitiesHasAny(&a));
  // Restoring the limit leaves the preset name as the only difference for the checks that follow.
  b.panMin = -90;
  // Presets count only with preset support.
  JexString name;
  JexStringConstructCStr(&name, "door", fa);
  JexCameraPreset p;
  JexCameraPresetConstruct(&p, 3, &name, fa);
  ASSERT_TRUE(JexVectorCameraPresetPushBack(&a.presets, &p));
  // The preset in a must keep its own "door" when p is renamed; a shared name would make the two
  // lists equal at the later check.
  JexStringAssignCStr(&p.name, "desk");
  ASSERT_TRUE(JexVectorCameraPresetPushBack(&b.presets, &p));
  EXPECT_TRUE(JexCameraControlCapabilitiesEqual(&a, &b));
  a.hasPresetSupport = b.hasPresetSupport = true;
  EXPECT_FALSE(JexCameraControlCapabilitiesEqual(&a, &b));
  JexCameraControlCapabilities c;
  ASSERT_TRUE(JexCameraControlCapabilitiesConstructCopy(&c, &a));
  EXPECT_TRUE(JexCameraControlCapabilitiesEqual(&a, &c));
  // After the swap c holds the former contents of b, with "desk", so the assignment below has to
  // replace an existing preset list.
  ASSERT_TRUE(JexCameraControlCapabilitiesSwap(&b, &c));
  EXPECT_TRUE(JexCameraControlCapabilitiesEqual(&a, &b));
  ASSERT_TRUE(JexCameraControlCapabilitiesAssign(&c, &a));
  EXPECT_TRUE(JexCameraControlCapabilitiesEqual(&a, &c));
  JexCameraControlCapabilitiesClear(&c);
  EXPECT_FALSE(JexCameraControlCapabilitiesHasAny(&c));
  EXPECT_EQ(JexVectorGetSize(&c.presets), 0u);
  for (auto* x : {&a, &b, &c}) JexCameraControlCapabilitiesDestruct(x);
  JexCameraPresetDestruct(&p);
  JexStringDestruct(&name);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(CameraControl, ViscaBufferAndSharing) {
  JexTestFailingAllocator fa;
  JexString command, empty, longest, tooLong;
  JexStringConstructCStr(&command, "\x81\x01\xFF", fa);
  JexStringConstructCStr(&empty, "", fa);
  JexStringConstructCStr(&longest, std::string(128, 'x').c_str(), fa);
  JexStringConstructCStr(&tooLong, std::string(129, 'x').c_str(), fa);
  JexCameraViscaControl v;
  EXPECT_EQ(JexCameraViscaControlConstruct(&v, &empty, nullptr, fa), nullptr);
  EXPECT_EQ(JexCameraViscaControlConstruct(&v, &tooLong, nullptr, fa), nullptr);
  EXPECT_EQ(JexCameraViscaControlConstruct(&v, nullptr, nullptr, fa), nullptr);
  // The second string has a length limit too, although it may be null.
  EXPECT_EQ(JexCameraViscaControlConstruct(&v, &command, &tooLong, fa), nullptr);
  ASSERT_TRUE(JexCameraViscaControlConstruct(&v, &longest, nullptr, fa));
  // Constructing over a live object would lose its buffer, so v is destroyed before it is used
  // again.
  JexCameraViscaControlDestruct(&v);
  ASSERT_TRUE(JexCameraViscaControlConstruct(&v, &command, nullptr, fa));
  EXPECT_EQ(v.buffer.length, 256u);
  // The command starts at byte 128, and the position stands behind its three bytes: 128 * 8 + 3 *
  // 8 = 1048 bits.
  EXPECT_EQ(v.bitPosition, 1024u + 24);
  for (int i = 0; i < 256; ++i) {
    uint8_t want = i == 128 ? 0x81 : i == 129 ? 0x01 : i == 130 ? 0xFF : 0;
    ASSERT_EQ(v.buffer.data[i], want) << i;
  }
  JexCameraCommand a, b;
  ASSERT_TRUE(JexCameraCommandConstructViscaControl(&a, &v, fa));
  // The command shares the buffer block but starts with its own position at 0, so only the
  // reference count grows: 2 here, 3 after the copy.
  EXPECT_EQ(a.viscaControl.bitPosition, 0u);
  EXPECT_EQ(v.buffer.block->refCount, 2);
  ASSERT_TRUE(JexCameraCommandConstructCopy(&b, &a));
  EXPECT_EQ(v.buffer.block->refCount, 3);
  JexCameraCommandDestruct(&a);
  JexCameraCommandDestruct(&b);
  JexCameraViscaControlDestruct(&v);
  for (auto* s : {&command, &empty, &longest, &tooLong}) JexStringDestruct(s);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(CameraControl, CommandsAndVectors) {
  JexTestFailingAllocator fa;
  JexCameraNudge nudge;
  JexCameraNudgeConstruct(&nudge, "pan", -2, fa);
  JexCameraMove move;
  JexCameraMoveConstruct(&move, 10.5, -3, 500);
  JexCameraCommand commands[2];
  ASSERT_TRUE(JexCameraCommandConstructMove(&commands[0], &move, fa));
  ASSERT_TRUE(JexCameraCommandConstructNudge(&commands[1], &nudge, fa));
  JexCameraCommand bad;
  // Only the type is set, so the copy must refuse by looking at it before touching the union, and
  // bad must not be destroyed.
  bad.type = 9;
  JexCameraCommand out;
  EXPECT_EQ(JexCameraCommandConstructCopy(&out, &bad), nullptr);
  ASSERT_TRUE(JexCameraCommandConstructCopy(&out, &commands[1]));
  EXPECT_STREQ(JexStringGetCStr(&out.nudge.axis), "pan");
  // The active member changes from a nudge to a move, so the old axis string must be released on
  // the way.
  ASSERT_TRUE(JexCameraCommandAssign(&out, &commands[0]));
  EXPECT_EQ(out.type, JEX_CAMERACOMMANDTYPE_Move);
  EXPECT_EQ(out.move.timeout, 500);
  JexCameraCommandDestruct(&out);
  // A vector copy that fails on the second element's string leaves nothing alive.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexVectorCameraCommand v, w;
    if (!JexVectorCameraCommandConstructRange(&v, commands, commands + 2, a)) return false;
    bool ok = JexVectorCameraCommandConstructCopy(&w, &v) != nullptr;
    if (ok) {
      EXPECT_EQ(JexVectorGetSize(&w), 2u);
      JexVectorCameraCommandDestruct(&w);
    }
    JexVectorCameraCommandDestruct(&v);
    return ok;
  });
  for (auto& c : commands) JexCameraCommandDestruct(&c);
  JexCameraNudgeDestruct(&nudge);
  EXPECT_EQ(fa.Problems(), "");
}

}  // namespace
