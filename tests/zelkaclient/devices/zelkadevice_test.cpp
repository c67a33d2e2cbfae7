// Device handles over typed objects of fake kinds.
#include "jex/zelkaclient/devices/zelkadevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "tests/common/lentblocks.h"
#include "tests/common/devicekinds.h"

namespace {

// A typed object of a fake kind: its id, its name and the calls it saw.
struct FakeObject {
  // getId returns the address of this member, so the text a caller reads stays valid only while
  // the object itself lives.
  JexString id;
  JexString name;
  // Each op appends one line here in the order it was reached, so comparing the whole vector
  // checks which ops ran, their arguments and their order at once.
  std::vector<std::string> calls;
};

// Runs when the last reference to the object goes. The two strings are built by explicit construct
// calls, so they are destructed by hand before the delete. The allocator argument is ignored
// because the object itself came from new.
void FakeDeleter(void* object, JexAllocator*) {
  auto* x = static_cast<FakeObject*>(object);
  JexStringDestruct(&x->id);
  JexStringDestruct(&x->name);
  delete x;
}

// The handle owns the new object and the returned pointer is only borrowed: it may be read for as
// long as some handle, this one or a device built over it, still holds a reference.
FakeObject* MakeFake(JexSharedVoidPtr* handle, const char* id, const char* name) {
  auto* x = new FakeObject;
  JexStringConstructCStr(&x->id, id, JexMemoryGetAllocator());
  JexStringConstructCStr(&x->name, name, JexMemoryGetAllocator());
  JexSharedVoidPtrConstruct(handle, x, JexMemoryGetAllocator(), &FakeDeleter);
  return x;
}

FakeObject* Fake(void* object) { return static_cast<FakeObject*>(object); }

// One row of ops that stands in for a real device kind. The recording ops note their call, and
// those with a result answer true, so a false or a missing line in a test comes from the
// dispatcher in front of the row and not from the row.
const ZelkaDeviceKindOps kFakeRow = {
    .getId = [](void* o) -> const JexString* { return &Fake(o)->id; },
    .getName = [](void* o) -> const JexString* { return &Fake(o)->name; },
    .addToLocalRenderer =
        [](void* o, const JexSharedVoidPtr*, int32_t placement) {
          // The placement becomes part of the text, so placement 0 is recorded as "add to renderer
          // 0" and a wrongly forwarded argument shows up in the comparison.
          Fake(o)->calls.push_back("add to renderer " + std::to_string(placement));
          return true;
        },
    .removeFromLocalRenderer =
        [](void* o, const JexSharedVoidPtr*) {
          Fake(o)->calls.push_back("remove from renderer");
          return true;
        },
    .addToLocalSpeaker =
        [](void* o, const JexSharedVoidPtr*) {
          Fake(o)->calls.push_back("add to speaker");
          return true;
        },
    .removeFromLocalSpeaker =
        [](void* o, const JexSharedVoidPtr*) {
          Fake(o)->calls.push_back("remove from speaker");
          return true;
        },
    .setPositionInLocalRenderer =
        [](void* o, const JexSharedVoidPtr*, int32_t x, int32_t y, uint32_t w, uint32_t h,
           JexTime interval) {
          // Position 1, 2 with size 320 by 180 and interval 33333333 is recorded as "position 1 2
          // 320x180 33333333", so swapped coordinates or sizes would change the text.
          Fake(o)->calls.push_back("position " + std::to_string(x) + " " + std::to_string(y) + " " +
                                   std::to_string(w) + "x" + std::to_string(h) + " " +
                                   std::to_string(interval));
          return true;
        },
    .getPreviewLabel = [](void* o) -> const JexString* { return &Fake(o)->name; },
    .addFrame = [](void* o, const JexSharedPtr*) { Fake(o)->calls.push_back("frame"); },
    .disable = [](void* o) { Fake(o)->calls.push_back("disable"); },
    .onDecoderCreated = [](void* o, const char*) { Fake(o)->calls.push_back("decoder"); },
    .updateShowParams =
        [](void* o, uint32_t w, uint32_t h, uint32_t rate, uint64_t flags) {
          // For 640, 360, 30 and 5 the line reads "show 640x360@30 5".
          Fake(o)->calls.push_back("show " + std::to_string(w) + "x" + std::to_string(h) + "@" +
                                   std::to_string(rate) + " " + std::to_string(flags));
        },
};

class ZelkaDeviceTest : public ::testing::Test {
 protected:
  // The fake row is installed for each type from 0 up to the count, so no dispatcher in these
  // tests can reach the ops of a real device, whose object layout the fake does not have.
  void SetUp() override {
    for (int32_t t = 0; t < ZELKA_DEVICETYPE_COUNT; ++t) JexTestReplaceDeviceKind(t, &kFakeRow);
  }
  // Restoring goes over the whole range again, which also puts back a type whose row a test
  // replaced with null.
  void TearDown() override {
    for (int32_t t = 0; t < ZELKA_DEVICETYPE_COUNT; ++t) JexTestRestoreDeviceKind(t);
  }
};

TEST_F(ZelkaDeviceTest, TextsOfTypesAndStates) {
  EXPECT_STREQ(ZelkaDeviceTypeToString(ZELKA_DEVICETYPE_LocalCamera), "LocalCamera");
  EXPECT_STREQ(ZelkaDeviceTypeToString(ZELKA_DEVICETYPE_RemoteSpeaker), "RemoteSpeaker");
  EXPECT_STREQ(ZelkaDeviceTypeToString(ZELKA_DEVICETYPE_VirtualAudioSource), "VirtualAudioSource");
  // 13 and -1 lie just outside the named types on either side; both must give a printable text,
  // since callers pass the result straight on as a string.
  EXPECT_STREQ(ZelkaDeviceTypeToString(13), "Unknown");
  EXPECT_STREQ(ZelkaDeviceTypeToString(-1), "Unknown");
  EXPECT_STREQ(ZelkaDeviceStateToString(ZELKA_DEVICESTATE_Added), "Added");
  EXPECT_STREQ(ZelkaDeviceStateToString(ZELKA_DEVICESTATE_DefaultChanged), "DefaultChanged");
  EXPECT_STREQ(ZelkaDeviceStateToString(ZELKA_DEVICESTATE_UnexpectedEvent), "UnexpectedEvent");
  EXPECT_STREQ(ZelkaDeviceStateToString(21), "Unknown");
  EXPECT_STREQ(ZelkaDeviceTypeToStringNative(7), "RemoteMicrophone");
}

TEST_F(ZelkaDeviceTest, HandleForwardsIdNameAndKeepsTheObject) {
  JexSharedVoidPtr camera;
  JexTestLent lentCamera_{&camera};  // handed to exports as a callback would
  MakeFake(&camera, "cam-1", "Front Camera");
  JexSharedVoidPtr a, b;
  JexTestLent lentA_{&a};  // handed to exports as a callback would
  JexTestLent lentB_{&b};  // handed to exports as a callback would
  ASSERT_NE(ZelkaDeviceConstructFromLocalCamera(&a, &camera, JexMemoryGetAllocator()), nullptr);
  // The second handle is built from another reference to the same camera, so the equality below
  // has to look at the wrapped object and not at the address of the pointer it was built from.
  JexSharedVoidPtr cameraCopy;
  JexTestLent lentCameraCopy_{&cameraCopy};  // handed to exports as a callback would
  JexSharedVoidPtrConstructCopy(&cameraCopy, &camera);
  ASSERT_NE(ZelkaDeviceConstructFromLocalCamera(&b, &cameraCopy, JexMemoryGetAllocator()),
            nullptr);
  JexSharedVoidPtrDestruct(&camera);  // the handles keep the camera alive
  JexSharedVoidPtrDestruct(&cameraCopy);
  EXPECT_STREQ(ZelkaDeviceGetIdNative(&a), "cam-1");
  EXPECT_STREQ(ZelkaDeviceGetNameNative(&a), "Front Camera");
  EXPECT_EQ(ZelkaDeviceGetTypeNative(&a), ZELKA_DEVICETYPE_LocalCamera);
  EXPECT_TRUE(ZelkaDeviceDerivedEqualNative(&a, &b));
  EXPECT_EQ(ZelkaDeviceGetUserDataNative(&a), nullptr);
  // Only the address of this variable is used, as a recognisable user data value; its content is
  // not read.
  int word;
  ZelkaDeviceSetUserDataNative(&a, &word);
  EXPECT_EQ(ZelkaDeviceGetUserDataNative(&a), &word);
  // The copy is a handle of its own that needs the matching native destruct. It shows the user
  // data set through the first handle.
  JexSharedVoidPtr* copy = ZelkaDeviceConstructCopyNative(&a);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ZelkaDeviceGetUserDataNative(copy), &word);
  ZelkaDeviceDestructNative(copy);

  JexSharedVoidPtr other, c;
  JexTestLent lentOther_{&other};  // handed to exports as a callback would
  JexTestLent lentC_{&c};  // handed to exports as a callback would
  // Same kind but a different object, so equality must fail on the object and cannot pass on the
  // type alone.
  MakeFake(&other, "cam-2", "Back Camera");
  ZelkaDeviceConstructFromLocalCamera(&c, &other, JexMemoryGetAllocator());
  JexSharedVoidPtrDestruct(&other);
  EXPECT_FALSE(ZelkaDeviceDerivedEqualNative(&a, &c));
  JexSharedVoidPtrDestruct(&a);
  JexSharedVoidPtrDestruct(&b);
  JexSharedVoidPtrDestruct(&c);
}

TEST_F(ZelkaDeviceTest, KindWithoutRowOrUnknownTypeGivesEmptyTexts) {
  JexSharedVoidPtr object, device;
  JexTestLent lentObject_{&object};  // handed to exports as a callback would
  JexTestLent lentDevice_{&device};  // handed to exports as a callback would
  MakeFake(&object, "x", "y");
  // 42 has no row in the table, yet the construct succeeds. The getters must then answer with an
  // empty text instead of null or a jump through a missing row.
  ASSERT_NE(ZelkaDeviceConstruct_(&device, &object, 42, JexMemoryGetAllocator()), nullptr);
  EXPECT_STREQ(ZelkaDeviceGetIdNative(&device), "");
  EXPECT_STREQ(ZelkaDeviceGetNameNative(&device), "");
  // The same storage is constructed again below, so the first device has to be destructed before
  // that. The fake survives because object still holds its own reference.
  JexSharedVoidPtrDestruct(&device);
  JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_LocalMonitor, nullptr);  // not built yet
  ZelkaDeviceConstructFromLocalMonitor(&device, &object, JexMemoryGetAllocator());
  EXPECT_STREQ(ZelkaDeviceGetNameNative(&device), "");
  // With a null row for the type, a call that returns a result answers false; the fake is not
  // reached.
  EXPECT_FALSE(ZelkaDeviceAddToLocalRenderer((ZelkaDevice*)device.object, nullptr, 0));
  JexSharedVoidPtrDestruct(&device);
  JexSharedVoidPtrDestruct(&object);
  // A null handle is accepted by both getters: the id is empty and the type is -1, which is no
  // valid type.
  EXPECT_STREQ(ZelkaDeviceGetIdNative(nullptr), "");
  EXPECT_EQ(ZelkaDeviceGetTypeNative(nullptr), -1);
}

// Which dispatcher serves which type: one row per type, the calls the fake
// object saw in order.
TEST_F(ZelkaDeviceTest, DispatchersServeTheirTypes) {
  // The expected calls stand in the order in which the loop below makes them. An empty list means
  // that none of the nine dispatchers may reach an object of that type.
  struct Case {
    int32_t type;
    std::vector<std::string> calls;
  };
  const std::string position = "position 1 2 320x180 33333333";
  const std::vector<Case> cases = {
      {ZELKA_DEVICETYPE_LocalCamera, {"add to renderer 0", "remove from renderer", position}},
      {ZELKA_DEVICETYPE_LocalMicrophone, {"add to speaker", "remove from speaker"}},
      {ZELKA_DEVICETYPE_LocalMonitor, {"add to renderer 0", "remove from renderer", position}},
      {ZELKA_DEVICETYPE_LocalWindowShare, {"add to renderer 0", "remove from renderer", position}},
      {ZELKA_DEVICETYPE_LocalSpeaker, {}},
      {ZELKA_DEVICETYPE_LocalRenderer, {}},
      {ZELKA_DEVICETYPE_RemoteCamera,
       {"add to renderer 0", "remove from renderer", position, "frame", "disable",
        "show 640x360@30 5"}},
      {ZELKA_DEVICETYPE_RemoteMicrophone,
       {"add to speaker", "remove from speaker", "frame", "disable", "decoder"}},
      {ZELKA_DEVICETYPE_RemoteWindowShare,
       {"add to renderer 0", "remove from renderer", position, "frame", "disable",
        "show 640x360@30 5"}},
      {ZELKA_DEVICETYPE_RemoteSpeaker, {}},
      {ZELKA_DEVICETYPE_RemoteRenderer, {}},
      {ZELKA_DEVICETYPE_VirtualVideoSource,
       {"add to renderer 0", "remove from renderer", position}},
      {ZELKA_DEVICETYPE_VirtualAudioSource, {"add to speaker", "remove from speaker"}},
  };
  for (const Case& c : cases) {
    JexSharedVoidPtr object, handle;
    JexTestLent lentObject_{&object};  // handed to exports as a callback would
    JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
    FakeObject* fake = MakeFake(&object, "id", "name");
    ASSERT_NE(ZelkaDeviceConstruct_(&handle, &object, c.type, JexMemoryGetAllocator()), nullptr);
    // The device keeps the fake alive from here on, so fake may still be read until handle is
    // destructed at the end of the round.
    JexSharedVoidPtrDestruct(&object);
    const auto* device = static_cast<const ZelkaDevice*>(handle.object);
    // The capture begins after the device is built, so the messages counted below come from the
    // dispatcher calls alone.
    JexTestLogCapture log({.filter = "warning@ZelkaDevice", .category = "ZelkaDevice"});
    ZelkaDeviceAddToLocalRenderer(device, nullptr, 0);
    ZelkaDeviceRemoveFromLocalRenderer(device, nullptr);
    ZelkaDeviceAddToLocalSpeaker(device, nullptr);
    ZelkaDeviceRemoveFromLocalSpeaker(device, nullptr);
    ZelkaDeviceSetPositionInLocalRenderer(device, nullptr, 1, 2, 320, 180, 33333333);
    ZelkaDeviceAddFrame_(device, nullptr);
    ZelkaDeviceDisable_(device);
    ZelkaDeviceOnDecoderCreated_(device, nullptr);
    ZelkaDeviceUpdateShowParams_(device, 640, 360, 30, 5);
    // The dispatchers' results are not looked at; what counts is the record in the fake. For a
    // LocalMicrophone, for example, only the two speaker calls may have arrived although nine were
    // made.
    EXPECT_EQ(fake->calls, c.calls) << ZelkaDeviceTypeToString(c.type);
    // Each relay not served says so once, naming the type.
    const std::string type = ZelkaDeviceTypeToString(c.type);
    // Counts the relays that the type does not serve. A LocalCamera serves none of the four,
    // giving 4 warnings; a RemoteCamera serves frame, disable and show, giving 1 for the decoder;
    // a RemoteMicrophone lacks only show and also gives 1.
    int expected = 0;
    for (const char* relay : {"frame", "disable", "decoder", "show"}) {
      bool served = false;
      // Searching backwards from position 0 is a prefix test, so "show" matches "show 640x360@30
      // 5".
      for (const std::string& call : c.calls) served = served || call.rfind(relay, 0) == 0;
      expected += served ? 0 : 1;
    }
    std::vector<std::string> messages = log.Messages();
    // The renderer and speaker dispatchers are not part of the expected count, so a type that does
    // not serve them must refuse without a warning in this category.
    EXPECT_EQ((int)messages.size(), expected) << type;
    for (const std::string& m : messages) {
      EXPECT_NE(m.find("is not supported for " + type), std::string::npos) << m;
    }
    JexSharedVoidPtrDestruct(&handle);
  }
}

TEST_F(ZelkaDeviceTest, AddFrameToACameraLogsAndLeavesItAlone) {
  JexSharedVoidPtr object, handle;
  JexTestLent lentObject_{&object};  // handed to exports as a callback would
  JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
  FakeObject* fake = MakeFake(&object, "id", "name");
  ZelkaDeviceConstructFromLocalCamera(&handle, &object, JexMemoryGetAllocator());
  JexSharedVoidPtrDestruct(&object);
  JexTestLogCapture log({.filter = "warning@ZelkaDevice", .category = "ZelkaDevice"});
  ZelkaDeviceAddFrame_(static_cast<ZelkaDevice*>(handle.object), nullptr);
  // The whole list is compared, so a second message or another wording fails as well.
  EXPECT_EQ(log.Messages(), std::vector<std::string>{"Add frame is not supported for LocalCamera"});
  EXPECT_TRUE(fake->calls.empty());
  EXPECT_FALSE(ZelkaDeviceAddToLocalSpeaker(static_cast<ZelkaDevice*>(handle.object), nullptr));
  JexSharedVoidPtr camera;
  JexTestLent lentCamera_{&camera};  // handed to exports as a callback would
  // The answer is null for this handle, and camera is destructed right after it all the same, so a
  // null answer has to leave it in a state that can be destructed.
  EXPECT_EQ(ZelkaDeviceGetLocalCamera(&camera, static_cast<ZelkaDevice*>(handle.object)), nullptr);
  JexSharedVoidPtrDestruct(&camera);
  JexSharedVoidPtrDestruct(&handle);
}

// The fake is built with the ordinary allocator and only the handle with the failing one. The
// callback reports false when the construct gave null and true once a handle was built and
// released, so a failed construct must leave nothing for the caller to clean up.
TEST_F(ZelkaDeviceTest, UnderFailingAllocations) {
  JexSharedVoidPtr object;
  JexTestLent lentObject_{&object};  // handed to exports as a callback would
  MakeFake(&object, "id", "name");
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexSharedVoidPtr handle;
    JexTestLent lentHandle_{&handle};  // handed to exports as a callback would
    if (ZelkaDeviceConstructFromRemoteCamera(&handle, &object, a) == nullptr) return false;
    JexSharedVoidPtrDestruct(&handle);
    return true;
  });
  JexSharedVoidPtrDestruct(&object);
}

}  // namespace
