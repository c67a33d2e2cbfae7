/*
 * Feeds remote device events to an endpoint and checks what a registered listener hears, and in
 * which order. Small shared integers play the users, rooms, participants and devices, and the
 * callbacks turn them into text lines in a list that the tests empty between steps. Cameras arrive
 * wrapped in a device handle with a state, while renderers and speakers have calls of their own.
 * Events that come before a listener is registered are remembered and replayed when it registers,
 * so the point of registration decides what is heard.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointremote_test {

namespace {

// The callbacks have no context argument, so they write to the running fixture's list through this
// pointer. It is valid between SetUp and TearDown.
std::vector<std::string>* g_events = nullptr;

// The caller owns the reference in the returned handle and has to destruct it by hand. The integer
// comes from new, so the deleter ignores the allocator.
JexSharedVoidPtr Thing(int id) {
  JexSharedVoidPtr p;
  JexSharedVoidPtrConstruct(&p, new int(id), JexMemoryGetAllocator(),
                            [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
  return p;
}
// A missing object has to come as a null handle pointer, which reads "-". A handle that is present
// but empty would be dereferenced here.
std::string Name(const JexSharedVoidPtr* p) {
  return p == nullptr ? "-" : std::to_string(*static_cast<int*>(p->object));
}

void SourceAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr* u,
                 const JexSharedVoidPtr* c, const JexSharedVoidPtr* r, const JexSharedVoidPtr* p) {
  g_events->push_back("added " + Name(d) + " " + Name(u) + " " + Name(c) + " " + Name(r) + " " +
                      Name(p));
}
void SourceRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr*,
                   const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  g_events->push_back("removed " + Name(d));
}
void SourceState(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr*,
                 const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                 int32_t state) {
  g_events->push_back("state " + Name(d) + " " + ZelkaDeviceStateToString(state));
}
void SinkAdded(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr* u,
               const JexSharedVoidPtr*, const JexSharedVoidPtr* r) {
  g_events->push_back("sink added " + Name(d) + " " + Name(u) + " " + Name(r));
}
void SinkRemoved(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr*,
                 const JexSharedVoidPtr*, const JexSharedVoidPtr*) {
  g_events->push_back("sink removed " + Name(d));
}
void SinkState(const JexSharedVoidPtr*, const JexSharedVoidPtr* d, const JexSharedVoidPtr*,
               const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t state) {
  g_events->push_back("sink state " + Name(d) + " " + ZelkaDeviceStateToString(state));
}

// Each table fills just the callbacks of its own kind and leaves the others null: a camera reports
// through the source callbacks, a renderer or speaker through the sink ones.
const ZelkaEndpointRemoteCallbacks kSource = {
    .onAdded = &SourceAdded,
    .onRemoved = &SourceRemoved,
    .onStateUpdated = &SourceState,
};
const ZelkaEndpointRemoteCallbacks kSink = {
    .onSinkAdded = &SinkAdded, .onSinkRemoved = &SinkRemoved, .onSinkStateUpdated = &SinkState};

class ZelkaEndpointRemoteTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointRemoteTest() : ZelkaEndpointFixture("zelkaendpointremote") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_events = &events_;
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    user_ = Thing(100);
    room_ = Thing(200);
    participant_ = Thing(300);
  }
  void TearDown() override {
    for (JexSharedVoidPtr* p : {&user_, &room_, &participant_}) JexSharedVoidPtrDestruct(p);
    ZelkaEndpointFixture::TearDown();
    // Cleared after the base class is done, so a callback made during its teardown would still
    // find a list to write to.
    g_events = nullptr;
  }
  // Hands over the lines recorded so far and leaves the list empty, so each comparison covers what
  // happened since the previous one.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }
  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr user_, room_, participant_;
  std::vector<std::string> events_;
};

TEST_F(ZelkaEndpointRemoteTest, SourcesAreListedRelayedAndReplayedWithTheirLastState) {
  JexSharedVoidPtr camera = Thing(1), device;
  // The device wraps the camera handle. The lines below read "added 1", so listeners are given the
  // camera itself and not the wrapping device; Name depends on that, since it reads an integer.
  ASSERT_NE(ZelkaDeviceConstruct_(&device, &camera, ZELKA_DEVICETYPE_RemoteCamera,
                                  JexMemoryGetAllocator()),
            nullptr);
  ZelkaEndpointOnRemoteDeviceEvent_(e_, &device, &user_, nullptr, &room_, &participant_,
                                    ZELKA_DEVICESTATE_Added);
  ZelkaEndpointOnRemoteDeviceEvent_(e_, &device, &user_, nullptr, &room_, &participant_,
                                    ZELKA_DEVICESTATE_Controllable);
  EXPECT_EQ(Take(), std::vector<std::string>{});  // nobody registered yet
  EXPECT_EQ(ZelkaEndpointGetRemoteDeviceCount_(e_, ZELKA_ENDPOINTREMOTE_Camera), 1u);

  ASSERT_TRUE(
      ZelkaEndpointRegisterRemoteDeviceListener_(e_, ZELKA_ENDPOINTREMOTE_Camera, &kSource));
  // The replay gives the addition first and then the last state, here Controllable. The "-" is the
  // null handle passed between the user and the room.
  EXPECT_EQ(Take(), (std::vector<std::string>{"added 1 100 - 200 300", "state 1 Controllable"}));
  ZelkaEndpointOnRemoteDeviceEvent_(e_, &device, &user_, nullptr, &room_, &participant_,
                                    ZELKA_DEVICESTATE_Paused);
  ZelkaEndpointOnRemoteDeviceEvent_(e_, &device, &user_, nullptr, &room_, &participant_,
                                    ZELKA_DEVICESTATE_Removed);
  EXPECT_EQ(Take(), (std::vector<std::string>{"state 1 Paused", "removed 1"}));
  EXPECT_EQ(ZelkaEndpointGetRemoteDeviceCount_(e_, ZELKA_ENDPOINTREMOTE_Camera), 0u);

  // A device handle of another type is refused; an unregistered family is
  // silent.
  JexSharedVoidPtr local;
  ASSERT_NE(
      ZelkaDeviceConstruct_(&local, &camera, ZELKA_DEVICETYPE_LocalCamera, JexMemoryGetAllocator()),
      nullptr);
  // A listener is still registered here, yet the local camera is neither listed nor reported; the
  // empty list at the end of the test covers this event as well.
  ZelkaEndpointOnRemoteDeviceEvent_(e_, &local, &user_, nullptr, &room_, &participant_,
                                    ZELKA_DEVICESTATE_Added);
  EXPECT_EQ(ZelkaEndpointGetRemoteDeviceCount_(e_, ZELKA_ENDPOINTREMOTE_Camera), 0u);
  ASSERT_TRUE(ZelkaEndpointUnregisterRemoteDeviceListener_(e_, ZELKA_ENDPOINTREMOTE_Camera));
  ZelkaEndpointOnRemoteDeviceEvent_(e_, &device, &user_, nullptr, &room_, &participant_,
                                    ZELKA_DEVICESTATE_Added);
  EXPECT_EQ(Take(), std::vector<std::string>{});
  // Left listed at the end: the endpoint releases it.
  for (JexSharedVoidPtr* p : {&local, &device, &camera}) JexSharedVoidPtrDestruct(p);
}

TEST_F(ZelkaEndpointRemoteTest, SinksReportPausesAndAGoneRoomReadsAsNone) {
  JexSharedVoidPtr renderer = Thing(7), speaker = Thing(8);
  ASSERT_TRUE(
      ZelkaEndpointRegisterRemoteDeviceListener_(e_, ZELKA_ENDPOINTREMOTE_Renderer, &kSink));
  ZelkaEndpointOnRemoteRendererAdded_(e_, &renderer, &user_, nullptr, &room_);
  ZelkaEndpointOnRemoteRendererPaused_(e_, &renderer, &user_, nullptr, &room_);
  // Listed without a word, because only the renderer family has a listener so far. It is reported
  // further down, when the speaker family is registered.
  ZelkaEndpointOnRemoteSpeakerAdded_(e_, &speaker, &user_, nullptr, &room_);  // other family
  EXPECT_EQ(Take(), (std::vector<std::string>{"sink added 7 100 200", "sink state 7 Paused"}));

  // The endpoint's record of the speaker does not keep the room alive, so the replay below has "-"
  // in its place. The handle is made empty again because TearDown destructs it.
  JexSharedVoidPtrDestruct(&room_);
  JexSharedVoidPtrConstructDefault(&room_);
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteDeviceListener_(e_, ZELKA_ENDPOINTREMOTE_Speaker, &kSink));
  // The speaker had no state change after it was added, so its replay has no state line.
  EXPECT_EQ(Take(), (std::vector<std::string>{"sink added 8 100 -"}));
  // Passing no room does not matter for the match: the renderer added with room 200 is still
  // found, reported and then taken off the list.
  ZelkaEndpointOnRemoteRendererResumed_(e_, &renderer, &user_, nullptr, nullptr);
  ZelkaEndpointOnRemoteRendererRemoved_(e_, &renderer, &user_, nullptr, nullptr);
  EXPECT_EQ(Take(), (std::vector<std::string>{"sink state 7 Resumed", "sink removed 7"}));
  EXPECT_EQ(ZelkaEndpointGetRemoteDeviceCount_(e_, ZELKA_ENDPOINTREMOTE_Renderer), 0u);
  EXPECT_EQ(ZelkaEndpointGetRemoteDeviceCount_(e_, ZELKA_ENDPOINTREMOTE_Speaker), 1u);
  JexSharedVoidPtrDestruct(&speaker);
  JexSharedVoidPtrDestruct(&renderer);
}

}  // namespace

}  // namespace zelkaendpointremote_test
