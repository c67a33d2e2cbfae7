#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkaendpointvirtual_test {

namespace {

class ZelkaEndpointVirtualTest;
ZelkaEndpointVirtualTest* g_test = nullptr;

class ZelkaEndpointVirtualTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointVirtualTest() : ZelkaEndpointFixture("zelkaendpointvirtual") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    g_test = this;
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    ZelkaEndpointSetRoomDeviceHandler(&OnRoomDevice);
    JexSharedVoidPtrConstruct(&room_, new int(0), JexMemoryGetAllocator(),
                              [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
    JexWeakVoidPtrConstructFromShared(&roomWeak_, &room_);
    ZelkaEndpointOnRoomAdded(e_, &roomWeak_);
  }
  void TearDown() override {
    ZelkaEndpointSetRoomDeviceHandler(nullptr);
    for (JexSharedVoidPtr& s : sources_) JexSharedVoidPtrDestruct(&s);
    JexWeakVoidPtrDestruct(&roomWeak_);
    JexSharedVoidPtrDestruct(&room_);
    g_test = nullptr;
    ZelkaEndpointFixture::TearDown();
  }

  // Both source records open with the same head: the test tells them apart
  // by the family that reported them.
  static std::string IdOf(const JexSharedVoidPtr* source) {
    if (source == nullptr) return "none";
    for (const auto& known : g_test->ids_)
      if (known.first == source->object) return known.second;
    return "?";
  }
  template <bool video>
  static void Learn(const JexSharedVoidPtr* source) {
    for (const auto& known : g_test->ids_)
      if (known.first == source->object) return;
    std::string id =
        video ? ZelkaVirtualVideoSourceGetId(ZelkaVirtualVideoSourceGet(source, "test"))
              : ZelkaVirtualAudioSourceGetId(ZelkaVirtualAudioSourceGet(source, "test"))->text;
    g_test->ids_.emplace_back(source->object, id);
    g_test->sources_.emplace_back();
    JexSharedVoidPtrConstructCopy(&g_test->sources_.back(), source);
  }
  void Record(const std::string& line) {
    Notify([&] { events_.push_back(line); });
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }
  // The handle the Added event gave for an id.
  const JexSharedVoidPtr* Source(const std::string& id) {
    for (const JexSharedVoidPtr& s : sources_)
      if (IdOf(&s) == id) return &s;
    return nullptr;
  }

  static void OnRoomDevice(const JexSharedVoidPtr*, const JexSharedVoidPtr* device, bool remove) {
    auto* d = static_cast<ZelkaDevice*>(device->object);
    g_test->Record(std::string(remove ? "room unselect " : "room select ") +
                   std::to_string(ZelkaDeviceGetType(d)) + " " + ZelkaDeviceGetId(d)->text);
  }
  template <bool video>
  static void Added(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
    Learn<video>(source);
    g_test->Record("added " + IdOf(source));
  }
  static void Removed(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
    g_test->Record("removed " + IdOf(source));
  }
  static void Selected(const JexSharedVoidPtr*, const JexSharedVoidPtr* source) {
    g_test->Record("selected " + IdOf(source));
  }
  static void State(const JexSharedVoidPtr*, const JexSharedVoidPtr* source, int32_t state) {
    g_test->Record("state " + IdOf(source) + " " + ZelkaDeviceStateToString(state));
  }
  static void Buffer(const JexSharedVoidPtr*, const JexSharedVoidPtr* source, void*, JexSizeT) {
    g_test->Record("buffer " + IdOf(source));
  }
  void RegisterBoth() {
    const ZelkaEndpointVirtualAudioCallbacks audio = {.onAdded = &Added<false>,
                                                      .onRemoved = &Removed,
                                                      .onStateUpdated = &State,
                                                      .onSelected = &Selected,
                                                      .onExternalMediaBufferReleased = &Buffer};
    const ZelkaEndpointVirtualVideoCallbacks video = {.onAdded = &Added<true>,
                                                      .onRemoved = &Removed,
                                                      .onStateUpdated = &State,
                                                      .onExternalMediaBufferReleased = &Buffer};
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualAudioSourceEventListener(e_, &audio));
    ASSERT_TRUE(ZelkaEndpointRegisterVirtualVideoSourceEventListener(e_, &video));
  }

  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr room_;
  JexWeakVoidPtr roomWeak_;
  std::vector<std::string> events_;
  std::vector<JexSharedVoidPtr> sources_;
  std::vector<std::pair<const void*, std::string>> ids_;
};

TEST_F(ZelkaEndpointVirtualTest, AudioSourcesAreCountedReplayedAndTheEleventhRefused) {
  RegisterBoth();
  JexTestLogCapture log("error@ZelkaEndpoint");
  EXPECT_FALSE(ZelkaEndpointCreateVirtualAudioSource(e_, "mic", nullptr, "{}"));
  std::vector<std::string> expected;
  for (int i = 0; i < ZELKA_ENDPOINT_MAX_VIRTUAL_SOURCES; ++i) {
    std::string id = "a" + std::to_string(i);
    ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "mic", id.c_str(), "{}"));
    expected.push_back("added " + id);
  }
  EXPECT_FALSE(ZelkaEndpointCreateVirtualAudioSource(e_, "mic", "a10", "{}"));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Maximum virtual audio sources created"), 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR,
                      "Unable to create virtual audio source with incorrect arguments"),
            1);
  EXPECT_EQ(Take(), expected);

  // A second registration replays every source, the virtual microphone as
  // selected right after its Added.
  ASSERT_TRUE(ZelkaEndpointSelectVirtualMicrophone(e_, Source("a1")));
  Take();
  RegisterBoth();
  std::vector<std::string> replay = Take();
  ASSERT_EQ(replay.size(), expected.size() + 1);
  EXPECT_EQ(replay[1], "added a1");
  EXPECT_EQ(replay[2], "selected a1");

  // After unregistration nothing of the family arrives, Selected included.
  ASSERT_TRUE(ZelkaEndpointUnregisterVirtualAudioSourceEventListener(e_));
  ASSERT_TRUE(ZelkaEndpointSelectVirtualMicrophone(e_, Source("a2")));
  EXPECT_EQ(Take(), (std::vector<std::string>{"room unselect 12 a1", "room select 12 a2"}));
}

// A sink that takes every frame, so that a source starts.
struct CountingSink {
  int frames = 0;
  static bool Deliver(void* stream, JexAudioFrame*) {
    static_cast<CountingSink*>(stream)->frames++;
    return true;
  }
  static void Release(void*) {}
};

TEST_F(ZelkaEndpointVirtualTest, FramesPassOnlyForTheSourcesInUse) {
  RegisterBoth();
  ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Mic A", "A", "{\"format\":\"in16\"}"));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Mic B", "B", "{\"format\":\"in16\"}"));
  Take();
  int16_t samples[320] = {};
  // Created but not selected: refused before the source sees it.
  EXPECT_FALSE(
      ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, Source("A"), samples, 320, 0));

  ASSERT_TRUE(ZelkaEndpointSelectVirtualMicrophone(e_, Source("A")));
  EXPECT_EQ(Take(), (std::vector<std::string>{"room select 12 A", "selected A"}));
  CountingSink sink;
  auto* a = ZelkaVirtualAudioSourceGet(Source("A"), "test");
  ZelkaVirtualAudioSink s = {
      .speaker = &sink,
      .stream = &sink,
      .deliver = &CountingSink::Deliver,
      .release = &CountingSink::Release,
  };
  ASSERT_TRUE(ZelkaVirtualAudioSourceAttachSink_(a, false, &s));
  ASSERT_TRUE(ZelkaVirtualAudioSourcePostReconfigure_(a));
  ASSERT_TRUE(WaitFor([&] { return !events_.empty(); }));
  EXPECT_EQ(Take(), (std::vector<std::string>{"state A Started"}));
  EXPECT_TRUE(
      ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, Source("A"), samples, 320, 0));
  EXPECT_EQ(sink.frames, 1);
  ASSERT_TRUE(WaitFor([&] { return !events_.empty(); }));
  EXPECT_EQ(Take(), (std::vector<std::string>{"buffer A"}));
  EXPECT_FALSE(
      ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, Source("B"), samples, 320, 0));

  // Destroying any audio source leaves no virtual microphone selected.
  ASSERT_TRUE(ZelkaEndpointDestroyVirtualAudioSource(e_, Source("B")));
  EXPECT_EQ(Take(), (std::vector<std::string>{"room unselect 12 A", "selected none", "removed B"}));
  EXPECT_FALSE(
      ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, Source("A"), samples, 320, 0));
  EXPECT_EQ(ZelkaEndpointGetVirtualMicrophone_(e_), nullptr);
  EXPECT_FALSE(ZelkaVirtualAudioSourceIsSelected(a));
}

TEST_F(ZelkaEndpointVirtualTest, TheContentShareSwitchesAndEndsWithItsSource) {
  RegisterBoth();
  ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Share A", "A", "{}"));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Share B", "B", "{}"));
  Take();
  ASSERT_TRUE(ZelkaEndpointSelectVirtualAudioContentShare(e_, Source("A")));
  ASSERT_TRUE(ZelkaEndpointSelectVirtualAudioContentShare(e_, Source("A")));  // no change
  ASSERT_TRUE(ZelkaEndpointSelectVirtualAudioContentShare(e_, Source("B")));
  EXPECT_EQ(Take(), (std::vector<std::string>{"room select 12 A", "room unselect 12 A",
                                              "room select 12 B"}));
  // The share ends with its source rather than going on sending (no
  // microphone was selected: none to unselect).
  ASSERT_TRUE(ZelkaEndpointDestroyVirtualAudioSource(e_, Source("B")));
  EXPECT_EQ(Take(), (std::vector<std::string>{"room unselect 12 B", "removed B"}));
  int16_t samples[16] = {};
  EXPECT_FALSE(
      ZelkaEndpointSendVirtualAudioSourceFrameWithExternalData(e_, Source("B"), samples, 16, 0));
}

TEST_F(ZelkaEndpointVirtualTest, CameraAndWindowShareSelectionFollowTheType) {
  RegisterBoth();
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera, "cam1",
                                                    "Front"));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera, "cam2",
                                                    "Back"));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, ZELKA_VIRTUALVIDEOSOURCETYPE_WindowShare,
                                                    "win", "Slides"));
  EXPECT_FALSE(ZelkaEndpointCreateVirtualVideoSource(e_, 1, nullptr, "x"));
  EXPECT_EQ(Take(), (std::vector<std::string>{"added cam1", "added cam2", "added win"}));

  struct Case {
    const char* id;
    bool camera;
    bool result;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"win", true, false, {}},  // a window-share source is no camera
      {"cam1", true, true, {"room select 11 cam1"}},
      {"cam1", true, false, {}},  // already selected
      {"cam2", true, true, {"room unselect 11 cam1", "room select 11 cam2"}},
      {"cam2", false, false, {}},  // a camera source is no window share
      {"win", false, true, {"room select 11 win"}},
      {nullptr, false, true, {"room unselect 11 win"}},
  };
  for (const Case& c : cases) {
    const JexSharedVoidPtr* source = c.id != nullptr ? Source(c.id) : nullptr;
    bool result = c.camera ? ZelkaEndpointSelectVirtualCamera(e_, source)
                           : ZelkaEndpointSelectVirtualSourceWindowShare(e_, source);
    EXPECT_EQ(result, c.result) << (c.id ? c.id : "none") << " camera " << c.camera;
    EXPECT_EQ(Take(), c.events) << (c.id ? c.id : "none") << " camera " << c.camera;
  }
  // A room arriving later is told the selected camera; destroying it ends
  // the selection.
  JexSharedVoidPtr late;
  JexSharedVoidPtrConstruct(&late, new int(1), JexMemoryGetAllocator(),
                            [](void* o, JexAllocator*) { delete static_cast<int*>(o); });
  JexWeakVoidPtr lateWeak;
  JexWeakVoidPtrConstructFromShared(&lateWeak, &late);
  ZelkaEndpointOnRoomAdded(e_, &lateWeak);
  EXPECT_EQ(Take(), (std::vector<std::string>{"room select 11 cam2"}));
  EXPECT_EQ(ZelkaEndpointGetRoomCount_(e_), 2u);
  ZelkaEndpointOnRoomRemoved(e_, &lateWeak);
  EXPECT_EQ(Take(), (std::vector<std::string>{"room unselect 11 cam2"}));
  EXPECT_EQ(ZelkaEndpointGetRoomCount_(e_), 1u);
  JexWeakVoidPtrDestruct(&lateWeak);
  JexSharedVoidPtrDestruct(&late);

  ASSERT_TRUE(ZelkaEndpointDestroyVirtualVideoSource(e_, Source("cam2")));
  EXPECT_EQ(Take(), (std::vector<std::string>{"room unselect 11 cam2", "removed cam2"}));
  EXPECT_EQ(ZelkaEndpointGetVirtualCamera_(e_), nullptr);

  // Unregistered, the family is silent; registered again, it replays.
  ASSERT_TRUE(ZelkaEndpointUnregisterVirtualVideoSourceEventListener(e_));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, 1, "cam3", "Third"));
  EXPECT_EQ(Take(), std::vector<std::string>{});
  RegisterBoth();
  EXPECT_EQ(Take(), (std::vector<std::string>{"added cam1", "added win", "added cam3"}));
}

TEST_F(ZelkaEndpointVirtualTest, StatisticsListTheVirtualSources) {
  ASSERT_TRUE(ZelkaEndpointCreateVirtualAudioSource(e_, "Mic", "mic-1", "{\"sampleRate\":48000}"));
  ASSERT_TRUE(ZelkaEndpointCreateVirtualVideoSource(e_, 1, "cam-1", "Camera"));
  const ZelkaEndpointStats* stats = ZelkaEndpointGetStats(e_);
  ASSERT_NE(stats, nullptr);
  ASSERT_EQ(JexVectorGetSize(&stats->virtualAudioSourceStats), 1u);
  EXPECT_STREQ(stats->virtualAudioSourceStats.begin->id.text, "mic-1");
  EXPECT_EQ(stats->virtualAudioSourceStats.begin->sampleRateSet, 48000u);
  ASSERT_EQ(JexVectorGetSize(&stats->virtualVideoSourceStats), 1u);
  EXPECT_STREQ(stats->virtualVideoSourceStats.begin->id.text, "cam-1");
  const char* json = ZelkaEndpointGetStatsJson(e_);
  ASSERT_NE(json, nullptr);
  EXPECT_NE(std::string(json).find("\"mic-1\""), std::string::npos);
}

}  // namespace

}  // namespace zelkaendpointvirtual_test
