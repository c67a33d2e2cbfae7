// Microphone frame listeners of the endpoint (through its exports) over a
// virtual capturer and a remote microphone of a fake participant: a hidden
// speaker per microphone, reused on a second registration, refused under
// another view model, left by a microphone that goes and by the endpoint's
// destruction. And local microphones sending to a remote speaker of a fake
// room, paused toward it.
#include "jex/zelkaclient/endpoint/zelkaendpointaudioframes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/endpoint/zelkaendpointremote.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"
#include "jex/zelkaclient/devices/zelkaremotespeaker.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_audioframe.h"
#include "tests/common/lentblocks.h"

namespace zelkaendpointaudioframes_test {

namespace {

// What the listeners saw.
struct AfHeard {
  std::mutex lock;
  std::vector<std::string> calls;  // "<which> <samples> <first sample>"
  const void* endpoint = nullptr;
  const void* microphone = nullptr;
  const void* participant = nullptr;
  std::atomic<int> count{0};
  void Add(const char* which, const JexSharedVoidPtr* e, const JexSharedVoidPtr* m,
           const JexSharedVoidPtr* p, const JexSharedVoidPtr* frame) {
    const auto* samples = static_cast<const int16_t*>(ZelkaAudioFrameGetDataNative(frame));
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(std::string(which) + " " +
                    std::to_string(ZelkaAudioFrameGetNumberOfSamplesNative(frame)) + " " +
                    std::to_string(samples != nullptr ? samples[0] : -1));
    endpoint = e->object;
    microphone = m->object;
    participant = p != nullptr ? p->object : nullptr;
    ++count;
  }
};
AfHeard g_afHeard;

void AfOnRemoteA(const JexSharedVoidPtr* e, const JexSharedVoidPtr* m, const JexSharedVoidPtr* p,
                 const JexSharedVoidPtr* frame) {
  g_afHeard.Add("A", e, m, p, frame);
}
void AfOnRemoteB(const JexSharedVoidPtr* e, const JexSharedVoidPtr* m, const JexSharedVoidPtr* p,
                 const JexSharedVoidPtr* frame) {
  g_afHeard.Add("B", e, m, p, frame);
}
void AfOnLocal(const JexSharedVoidPtr* e, const JexSharedVoidPtr* m,
               const JexSharedVoidPtr* frame) {
  g_afHeard.Add("local", e, m, nullptr, frame);
}

// The remote participant and its audio source.
int g_afParty, g_afSource;
const ZelkaRemoteSourceOps kAfSource = {
    .getName = [](void*) { return "Mic"; },
    .getId = [](void*) { return "alice-mic"; },
    .getSignalType = [](void*) { return ""; },
    .getProperty = [](void*, const char*, JexString*) { return false; },
    .requestShow = [](void*, bool) { return true; },
    .getAudioFormat =
        [](void*, uint32_t* rate, uint32_t* channels) {
          *rate = 48000;
          *channels = 1;
          return true;
        },
};
const ZelkaRemoteParticipantOps kAfParticipant = {
    .getName = [](void*) { return "Alice"; },
    .postMicrophoneEnergy = [](void*, const JexSharedVoidPtr*, int32_t) {},
    .setUnprocessedOpus = [](void*, bool) {},
};

// The room a remote speaker sends to: counts frames and records pauses.
struct AfRoom {
  std::atomic<int> sent{0};
  std::mutex lock;
  std::vector<std::string> properties;
};
AfRoom* AfRoomOf(void* o) { return static_cast<AfRoom*>(o); }
const ZelkaLocalSourceOps kAfRoomSource = {
    .sendFrame =
        [](void* o, JexAudioFrame*) {
          ++AfRoomOf(o)->sent;
          return true;
        },
    .setProperty =
        [](void* o, const char* name, const char* value) {
          std::lock_guard<std::mutex> hold(AfRoomOf(o)->lock);
          AfRoomOf(o)->properties.push_back(std::string(name) + "=" + value);
          return true;
        },
    .setVoiceProcessing = [](void*, bool) {},
    .setSignalType = [](void*, const char*) {},
    .getSignalType = [](void*) { return ""; },
    .start = [](void*) { return true; },
    .stop = [](void*) {},
};
const ZelkaRemoteSpeakerPartyOps kAfRoom = {
    .hasEndpoint = [](void*) { return true; },
    .createLocalSource =
        [](void* o, const char*, int32_t, JexSharedVoidPtr* source,
           const ZelkaLocalSourceOps** ops) {
          JexSharedVoidPtrConstruct(source, o, JexMemoryGetAllocator(),
                                    [](void*, JexAllocator*) {});
          *ops = &kAfRoomSource;
          return true;
        },
};

template <typename F>
bool AfPoll(F done) {
  for (int i = 0; i < 10000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class ZelkaEndpointAudioFramesTest : public ZelkaEndpointFixture {
 public:
  ZelkaEndpointAudioFramesTest() : ZelkaEndpointFixture("zelkaendpointaudioframes") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    std::lock_guard<std::mutex> hold(g_afHeard.lock);
    g_afHeard.calls.clear();
    g_afHeard.count = 0;
  }
  void TearDown() override {
    if (!JexSharedPtrIsNull(&remote_)) {
      ZelkaRemoteMicrophoneDisable(static_cast<ZelkaRemoteMicrophone*>(remote_.object));
      JexSharedVoidPtrDestruct(&remote_);
    }
    ZelkaEndpointFixture::TearDown();
  }
  void BuildRemote() {
    ZelkaRemoteParticipantLink participant;
    ZelkaRemoteSourceLink source;
    JexSharedVoidPtrConstruct(&participant.participant, &g_afParty, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kAfParticipant;
    JexSharedVoidPtrConstruct(&source.source, &g_afSource, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kAfSource;
    ASSERT_NE(
        ZelkaRemoteMicrophoneConstruct(&remote_, &participant, &source, JexMemoryGetAllocator()),
        nullptr);
    JexSharedVoidPtrDestruct(&participant.participant);
    JexSharedVoidPtrDestruct(&source.source);
  }
  // A decoded frame of 480 mono samples starting at first.
  void Receive(int16_t first) {
    std::vector<int16_t> samples(480);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)(first + i);
    JexMediaFormat in16 = 0;
    JexMediaFormatConstructFromCStr(&in16, "in16");
    JexAudioFrame frame;
    ASSERT_NE(JexAudioFrameImplConstruct(&frame, in16, samples.data(), 960, 480, 48000, 1, nullptr,
                                         JexMemoryGetAllocator()),
              nullptr);
    ZelkaRemoteMicrophoneAddFrame(static_cast<ZelkaRemoteMicrophone*>(remote_.object), &frame);
    JexAudioFrameDestruct(&frame);
  }
  // Frames until the listener has heard one more (the sink starts on the
  // endpoint's worker a moment after the registration).
  bool ReceiveUntilHeard(int16_t first) {
    const int before = g_afHeard.count.load();
    return AfPoll([&] {
      Receive(first);
      return g_afHeard.count.load() > before;
    });
  }
  // Every job posted to the endpoint's worker before has run: the virtual
  // capturer is pushed to only while no start or stop of it is under way.
  void Drain() {
    static bool done;
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    static ZelkaEndpointAudioFramesTest* self;
    self = this;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        e_, [](JexProperties*) { self->Notify([] { done = true; }); }, &set));
    JexPropertiesDestruct(&set);
    ASSERT_TRUE(WaitFor([] { return done; }));
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> hold(g_afHeard.lock);
    std::vector<std::string> out;
    out.swap(g_afHeard.calls);
    return out;
  }
  size_t Sinks() {
    JexCriticalSectionEnter(&e_->views.audioFrames.lock);
    const size_t n = JexVectorGetSize(&e_->views.audioFrames.sinks);
    JexCriticalSectionLeave(&e_->views.audioFrames.lock);
    return n;
  }
  // Whether the first hidden speaker still hears a microphone.
  bool SinkHearsADevice() {
    JexCriticalSectionEnter(&e_->views.audioFrames.lock);
    bool hears = false;
    if (JexVectorGetSize(&e_->views.audioFrames.sinks) > 0) {
      JexPropertyValue value;
      hears = ZelkaLocalSpeakerGetProperty(
          static_cast<ZelkaLocalSpeaker*>(e_->views.audioFrames.sinks.begin[0].object),
          "customLayoutDevice", &value);
      if (hears) JexPropertyValueDestruct(&value);
    }
    JexCriticalSectionLeave(&e_->views.audioFrames.lock);
    return hears;
  }

  ZelkaEndpoint* e_ = nullptr;
  JexSharedVoidPtr remote_{};
  // The blocks the test hands to exports as a callback would.
  JexTestLent lentMembers_{&remote_};
};

TEST_F(ZelkaEndpointAudioFramesTest, ARemoteMicrophonesDecodedFramesReachTheListener) {
  BuildRemote();
  JexTestLogCapture log("info@ZelkaEndpoint");
  ASSERT_TRUE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, &AfOnRemoteA));
  // The renderer model is left alone.
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  ASSERT_TRUE(ReceiveUntilHeard(100));
  std::vector<std::string> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "A 480 100");
  EXPECT_EQ(g_afHeard.endpoint, endpoint_.object);
  EXPECT_EQ(g_afHeard.microphone, remote_.object);
  EXPECT_EQ(g_afHeard.participant, &g_afParty);
  // Registering again replaces the function and keeps the one sink.
  ASSERT_TRUE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, &AfOnRemoteB));
  EXPECT_EQ(Sinks(), 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Registering remote microphone frame listener Mic"), 2)
      << log.Dump();
  ASSERT_TRUE(ReceiveUntilHeard(7));
  calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "B 480 7");
  for (const std::string& c : calls) EXPECT_NE(c.substr(0, 1), "A") << c;
  // Unregistered: nothing more, and a second unregistration is still true.
  EXPECT_TRUE(ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_));
  EXPECT_EQ(Sinks(), 0u);
  Receive(1);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_));
  // The microphone's stream on the sink went with it.
  auto* m = static_cast<ZelkaRemoteMicrophone*>(remote_.object);
  EXPECT_EQ(m->localSpeakerStreams.begin, m->localSpeakerStreams.end);
}

// A remote microphone that its room removes leaves its hidden speaker: no
// frame reaches the listener after, and the microphone keeps no stream.
TEST_F(ZelkaEndpointAudioFramesTest, ARemovedRemoteMicrophoneLeavesItsSink) {
  BuildRemote();
  ASSERT_TRUE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, &AfOnRemoteA));
  ASSERT_TRUE(ReceiveUntilHeard(5));
  EXPECT_TRUE(SinkHearsADevice());
  JexSharedVoidPtr device, party;
  JexTestLent lentDevice_{&device};  // handed to exports as a callback would
  JexTestLent lentParty_{&party};  // handed to exports as a callback would
  ASSERT_NE(ZelkaDeviceConstructFromRemoteMicrophone(&device, &remote_, JexMemoryGetAllocator()),
            nullptr);
  JexSharedVoidPtrConstruct(&party, &g_afParty, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  for (int32_t state : {ZELKA_DEVICESTATE_Added, ZELKA_DEVICESTATE_Removed})
    ZelkaEndpointOnRemoteDeviceEvent_(e_, &device, nullptr, nullptr, nullptr, &party, state);
  JexSharedVoidPtrDestruct(&party);
  JexSharedVoidPtrDestruct(&device);
  EXPECT_FALSE(SinkHearsADevice());
  auto* m = static_cast<ZelkaRemoteMicrophone*>(remote_.object);
  EXPECT_EQ(m->localSpeakerStreams.begin, m->localSpeakerStreams.end);
  Calls();
  Receive(9);
  EXPECT_TRUE(Calls().empty());
  // The sink stays listed until the application unregisters.
  EXPECT_EQ(Sinks(), 1u);
  EXPECT_TRUE(ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_));
  EXPECT_EQ(Sinks(), 0u);
}

TEST_F(ZelkaEndpointAudioFramesTest, RefusalsAndTheEndpointGoingWithAListener) {
  BuildRemote();
  // Bad arguments.
  EXPECT_FALSE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(nullptr, &remote_, &AfOnRemoteA));
  EXPECT_FALSE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, nullptr, &AfOnRemoteA));
  EXPECT_FALSE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, nullptr));
  // The view models that render audio themselves (composite, custom)
  // refuse the listener, and the model stays; the raw frames of a video
  // listener do not, nor does a virtual renderer, which draws video only.
  for (ZelkaEndpointRendererType type :
       {ZELKA_ENDPOINTRENDERERTYPE_Composite, ZELKA_ENDPOINTRENDERERTYPE_Custom}) {
    SCOPED_TRACE(type);
    ZelkaEndpointSetRendererType_(e_, type);
    JexTestLogCapture log("warning@ZelkaEndpoint");
    EXPECT_FALSE(ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_,
                                                                          &AfOnRemoteA));
    int refusals = 0;
    for (const auto& line : log.Lines())
      refusals += line.level == JEX_LOGLEVEL_WARNING &&
                  line.message ==
                      "Mic Composite renderer is already set by ZelkaEndpointConstruct, can not "
                      "render individual streams";
    EXPECT_EQ(refusals, 1) << log.Dump();
    EXPECT_EQ(Sinks(), 0u);
    EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), type);
  }
  // An application drawing through a virtual renderer takes the audio
  // frames beside it, and its model stays.
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  EXPECT_TRUE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, &AfOnRemoteA));
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_Virtual);
  EXPECT_EQ(Sinks(), 1u);
  ASSERT_TRUE(ReceiveUntilHeard(3));
  EXPECT_TRUE(ZelkaEndpointUnregisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_));
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_RawFrames);
  EXPECT_TRUE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, &AfOnRemoteA));
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_None);
  ASSERT_TRUE(ReceiveUntilHeard(3));
  // A disabled microphone (its source went away) cannot be listened to.
  JexSharedVoidPtr gone;
  JexTestLent lentGone_{&gone};  // handed to exports as a callback would
  ZelkaRemoteMicrophoneConstructCopy(&gone, &remote_);
  ZelkaRemoteMicrophoneDisable(static_cast<ZelkaRemoteMicrophone*>(remote_.object));
  EXPECT_FALSE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &gone, &AfOnRemoteB));
  JexSharedVoidPtrDestruct(&gone);
  // The failed attach left the reused sink without a device, and the
  // sink's parts refuse what is missing.
  {
    JexCriticalSectionEnter(&e_->views.audioFrames.lock);
    ASSERT_EQ(JexVectorGetSize(&e_->views.audioFrames.sinks), 1u);
    JexSharedVoidPtr sink;
    JexTestLent lentSink_{&sink};  // handed to exports as a callback would
    JexSharedVoidPtrConstructCopy(&sink, &e_->views.audioFrames.sinks.begin[0]);
    JexCriticalSectionLeave(&e_->views.audioFrames.lock);
    auto* speaker = static_cast<ZelkaLocalSpeaker*>(sink.object);
    JexPropertyValue value;
    EXPECT_FALSE(ZelkaLocalSpeakerGetProperty(speaker, "customLayoutDevice", &value));
    ASSERT_TRUE(ZelkaLocalSpeakerGetProperty(speaker, "customLayoutEndpoint", &value));
    JexPropertyValueDestruct(&value);
    JexSharedVoidPtr empty;
    JexTestLent lentEmpty_{&empty};  // handed to exports as a callback would
    JexSharedVoidPtrConstructDefault(&empty);
    EXPECT_FALSE(ZelkaEndpointAttachDeviceToSpeaker(&sink, &empty));
    EXPECT_FALSE(ZelkaEndpointAttachDeviceToSpeaker(&empty, &sink));
    EXPECT_FALSE(ZelkaEndpointSetSpeakerEndpointProperty(speaker, &empty));
    EXPECT_FALSE(ZelkaEndpointSetSpeakerEndpointProperty(nullptr, &sink));
    // A frame without a device or a record is dropped.
    ZelkaEndpointOnRawAudioFrame(&sink, nullptr, &empty, nullptr, nullptr, nullptr);
    JexSharedVoidPtrDestruct(&sink);
  }
  // The endpoint goes with a listener registered: its destruct lets the
  // microphone go (no cycle is left for the leak check).
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  e_ = nullptr;
}

// The endpoint goes while a live microphone plays on its hidden speaker:
// the microphone keeps no stream on it.
TEST_F(ZelkaEndpointAudioFramesTest, TheEndpointGoingLetsAListenedMicrophoneGo) {
  BuildRemote();
  ASSERT_TRUE(
      ZelkaEndpointRegisterRemoteMicrophoneFrameListenerNative(&endpoint_, &remote_, &AfOnRemoteA));
  ASSERT_TRUE(ReceiveUntilHeard(2));
  auto* m = static_cast<ZelkaRemoteMicrophone*>(remote_.object);
  EXPECT_NE(m->localSpeakerStreams.begin, m->localSpeakerStreams.end);
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  e_ = nullptr;
  EXPECT_EQ(m->localSpeakerStreams.begin, m->localSpeakerStreams.end);
  Calls();
  Receive(4);
  EXPECT_TRUE(Calls().empty());
}

class ZelkaEndpointLocalMicrophoneFramesTest : public ZelkaEndpointAudioFramesTest {
 public:
  void SetUp() override {
    ZelkaEndpointAudioFramesTest::SetUp();
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "Virtual mic",
                                                 "Microphone", nullptr));
    JexAudioDeviceInfo info;
    JexAllocator* a = JexAllocatorGetDefault();
    JexAudioDeviceInfoConstruct(&info, "Microphone", "Virtual mic", "v", "mic", nullptr, nullptr,
                                a);
    capturer_ = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
    memset((void*)capturer_, 0, sizeof(JexAudioCapturer));
    ASSERT_NE(JexAudioCapturerConstruct(capturer_, &info, a), nullptr);
    JexAudioDeviceInfoDestruct(&info);
    ASSERT_NE(ZelkaLocalMicrophoneConstruct(&mic_, &endpoint_, capturer_, JexMemoryGetAllocator()),
              nullptr);
  }
  void TearDown() override {
    if (!JexSharedPtrIsNull(&mic_)) ZelkaLocalMicrophoneDisable(&mic_);
    JexSharedVoidPtrDestruct(&mic_);
    ZelkaExecutorJoinCleanUps(true);
    ZelkaEndpointAudioFramesTest::TearDown();
    if (capturer_ != nullptr) JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
  }
  JexAudioCapturer* capturer_ = nullptr;
  JexSharedVoidPtr mic_{};
  // The blocks the test hands to exports as a callback would.
  JexTestLent lentMembers_{&mic_};
};

TEST_F(ZelkaEndpointLocalMicrophoneFramesTest, CapturedFramesReachTheListener) {
  {
    // The local refusal names the call.
    ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Custom);
    JexTestLogCapture log("warning@ZelkaEndpoint");
    EXPECT_FALSE(
        ZelkaEndpointRegisterLocalMicrophoneFrameListenerNative(&endpoint_, &mic_, &AfOnLocal));
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                        "ZelkaEndpointRegisterLocalMicrophoneFrameListener Virtual mic Composite "
                        "renderer is already set by ZelkaEndpointConstruct, can not render "
                        "individual streams"),
              1)
        << log.Dump();
    ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_None);
  }
  ASSERT_TRUE(
      ZelkaEndpointRegisterLocalMicrophoneFrameListenerNative(&endpoint_, &mic_, &AfOnLocal));
  auto* m = static_cast<ZelkaLocalMicrophone*>(mic_.object);
  Drain();  // the sink is its first speaker: the capture started
  ASSERT_TRUE(m->started.load());
  ASSERT_TRUE(AfPoll([&] {
    JexDeviceVirtualPushMicrophone(capturer_, 20);
    return g_afHeard.count.load() >= 3;
  }));
  {
    // Frames keep arriving while the listener stays registered.
    std::lock_guard<std::mutex> hold(g_afHeard.lock);
    EXPECT_EQ(g_afHeard.endpoint, endpoint_.object);
    EXPECT_EQ(g_afHeard.microphone, mic_.object);
    EXPECT_EQ(g_afHeard.participant, nullptr);
  }
  EXPECT_EQ(Calls().back().substr(0, 6), "local ");
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneFrameListenerNative(&endpoint_, &mic_));
  EXPECT_EQ(Sinks(), 0u);
  EXPECT_EQ(m->localSpeakerStreams, nullptr);
  Drain();  // the capture stopped with its last speaker
  Calls();
  JexDeviceVirtualPushMicrophone(capturer_, 60);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ZelkaEndpointLocalMicrophoneFramesTest, SendsToARemoteSpeakerAndPausesTowardIt) {
  AfRoom room;
  JexSharedVoidPtr party, speaker;
  JexTestLent lentParty_{&party};  // handed to exports as a callback would
  JexTestLent lentSpeaker_{&speaker};  // handed to exports as a callback would
  JexSharedVoidPtrConstruct(&party, &room, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
  ASSERT_NE(ZelkaRemoteSpeakerConstructForRoom(&speaker, &party, &kAfRoom, "room-1",
                                               JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToRemoteSpeaker(&mic_, &speaker));
  auto* m = static_cast<ZelkaLocalMicrophone*>(mic_.object);
  Drain();
  ASSERT_TRUE(m->started.load());
  ASSERT_TRUE(AfPoll([&] {
    JexDeviceVirtualPushMicrophone(capturer_, 20);
    return room.sent.load() >= 3;
  }));
  // The endpoint pauses the detected microphones toward that speaker.
  ASSERT_TRUE(zelkadevices::Append(&e_->devices.microphones, &mic_));
  EXPECT_TRUE(ZelkaEndpointPauseLocalMicrophonesForRemoteSpeaker(e_, &speaker));
  const int sent = room.sent.load();
  JexDeviceVirtualPushMicrophone(capturer_, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(room.sent.load(), sent);
  // A microphone the application paused stays paused on resume.
  ASSERT_TRUE(ZelkaLocalMicrophonePause(&mic_));
  EXPECT_TRUE(ZelkaEndpointResumeLocalMicrophonesForRemoteSpeaker(e_, &speaker));
  ASSERT_TRUE(ZelkaLocalMicrophoneResume(&mic_));
  EXPECT_TRUE(ZelkaEndpointResumeLocalMicrophonesForRemoteSpeaker(e_, &speaker));
  Drain();  // the capture stopped and started again
  ASSERT_TRUE(m->started.load());
  {
    std::lock_guard<std::mutex> hold(room.lock);
    EXPECT_EQ(room.properties, (std::vector<std::string>{"paused=true", "paused=false"}));
  }
  ASSERT_TRUE(AfPoll([&] {
    JexDeviceVirtualPushMicrophone(capturer_, 20);
    return room.sent.load() > sent;
  }));
  // Null and unknown speakers change nothing.
  EXPECT_TRUE(ZelkaEndpointPauseLocalMicrophonesForRemoteSpeaker(e_, nullptr));
  EXPECT_FALSE(ZelkaLocalMicrophoneSetPausedTowardRemoteSpeaker_(&mic_, &party, true));
  ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&mic_, &speaker));
  JexSharedVoidPtrDestruct(&speaker);
  JexSharedVoidPtrDestruct(&party);
}

// A detected microphone that the system removes leaves its hidden speaker.
TEST_F(ZelkaEndpointLocalMicrophoneFramesTest, ARemovedLocalMicrophoneLeavesItsSink) {
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-2", "Second mic",
                                               "Microphone", nullptr));
  const ZelkaEndpointLocalCallbacks quiet = {
      .onAdded = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) {},
      .onRemoved = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) {},
      .onSelected = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*) {},
      .onStateUpdated = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t) {}};
  ASSERT_TRUE(ZelkaEndpointRegisterLocalMicrophoneEventListener(e_, &quiet));
  // The detected microphone of that id.
  JexSharedVoidPtr detected{};
  JexTestLent lentDetected{&detected};  // handed to exports as a callback would
  auto find = [&] {
    JexCriticalSectionEnter(&e_->lock);
    for (JexSharedPtr* p = e_->devices.microphones.begin; p != e_->devices.microphones.end; ++p)
      if (strcmp(ZelkaLocalMicrophoneGetId(p), "mic-2") == 0)
        JexSharedVoidPtrConstructCopy(&detected, p);
    JexCriticalSectionLeave(&e_->lock);
    return !JexSharedPtrIsNull(&detected);
  };
  ASSERT_TRUE(AfPoll(find));
  ASSERT_TRUE(
      ZelkaEndpointRegisterLocalMicrophoneFrameListenerNative(&endpoint_, &detected, &AfOnLocal));
  auto* m = static_cast<ZelkaLocalMicrophone*>(detected.object);
  EXPECT_TRUE(SinkHearsADevice());
  EXPECT_NE(m->localSpeakerStreams, nullptr);
  ASSERT_TRUE(JexDeviceVirtualRemoveAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic-2"));
  EXPECT_TRUE(AfPoll([&] { return !SinkHearsADevice(); }));
  EXPECT_EQ(m->localSpeakerStreams, nullptr);
  EXPECT_EQ(Sinks(), 1u);  // until the application unregisters
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneFrameListenerNative(&endpoint_, &detected));
  EXPECT_EQ(Sinks(), 0u);
  JexSharedVoidPtrDestruct(&detected);
  EXPECT_TRUE(ZelkaEndpointUnregisterLocalMicrophoneEventListener(e_));
  Drain();
}

}  // namespace

}  // namespace zelkaendpointaudioframes_test
