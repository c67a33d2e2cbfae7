// Raw audio frames of a remote microphone through the endpoint: a hidden
// speaker per microphone hands every frame to the application's callback;
// a second registration reuses it, an unregistration or the microphone's
// removal ends the delivery, and a view model other than raw frames
// refuses the listener.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "jex/zelkaclient/zelkaendpointviews.h"
#include "jex/zelkaclient/zelkaremotemicrophone.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"
#include "zelkaapi_audioframe.h"

namespace {

struct AudioFramesSeen {
  std::mutex mutex;
  std::vector<std::string> frames;
  void* endpoint = nullptr;
  void* microphone = nullptr;
};
AudioFramesSeen* g_audioFrames = nullptr;

const ZelkaRemoteSourceOperations kAudioFramesSource = {
    [](void*) { return "Mic"; },
    [](void*) { return "remote-mic-1"; },
    [](void*) { return ""; },
    [](void*, const char*, JexString*) { return false; },
    [](void*, bool) { return true; },
    [](void*, uint32_t* rate, uint32_t* channels) {
      *rate = 48000;
      *channels = 1;
      return true;
    },
};

const ZelkaRemoteParticipantOperations kAudioFramesParticipant = {
    [](void*) { return "Alice"; },
    [](void*, const JexSharedVoidPtr*, int32_t) {},
    [](void*, bool) {},
};

class ZelkaEndpointAudioFramesTest : public ZelkaEndpointFixture {
 protected:
  ZelkaEndpointAudioFramesTest() : ZelkaEndpointFixture("zelkaendpointaudioframes") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    e_ = ZelkaEndpointGet(&endpoint_, "test");
    g_audioFrames = &seen_;
    ZelkaRemoteParticipantLink participant;
    ZelkaRemoteSourceLink source;
    JexSharedVoidPtrConstruct(&participant.participant, &seen_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    participant.operations = &kAudioFramesParticipant;
    JexSharedVoidPtrConstruct(&source.source, &seen_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    source.operations = &kAudioFramesSource;
    ASSERT_NE(ZelkaRemoteMicrophoneConstruct(&mic_, &participant, &source, JexMemoryGetAllocator()),
              nullptr);
    JexSharedVoidPtrDestruct(&participant.participant);
    JexSharedVoidPtrDestruct(&source.source);
  }
  void TearDown() override {
    ZelkaRemoteMicrophoneDisable(Mic());
    JexSharedVoidPtrDestruct(&mic_);
    ZelkaEndpointFixture::TearDown();
    g_audioFrames = nullptr;
  }
  ZelkaRemoteMicrophone* Mic() { return static_cast<ZelkaRemoteMicrophone*>(mic_.object); }
  // The speaker starts on the endpoint's executor: a job queued behind its
  // reconfiguration has seen it run.
  void Drain() {
    static std::promise<void>* done;
    std::promise<void> p;
    done = &p;
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        e_, [](JexProperties*) { done->set_value(); }, nullptr));
    ASSERT_EQ(p.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  void Frame(uint32_t samples) {
    JexAudioFrame f;
    JexMediaFormat fl32 = 0;
    JexMediaFormatConstructFromCStr(&fl32, "fl32");
    JexAudioFrameImplConstruct(&f, fl32, nullptr, samples * 4, samples, 48000, 1, nullptr,
                               JexMemoryGetAllocator());
    ZelkaRemoteMicrophoneAddFrame(Mic(), &f);
    JexAudioFrameDestruct(&f);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(seen_.mutex);
    std::vector<std::string> out;
    out.swap(seen_.frames);
    return out;
  }
  static void OnFrame(const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* microphone,
                      const JexSharedVoidPtr* participant, const JexSharedVoidPtr* frame) {
    std::lock_guard<std::mutex> lock(g_audioFrames->mutex);
    g_audioFrames->endpoint = endpoint->object;
    g_audioFrames->microphone = microphone->object;
    g_audioFrames->frames.push_back(
        std::to_string(ZelkaAudioFrameGetNumberOfSamplesNative(frame)) +
        (participant != nullptr && !JexSharedPtrIsNull(participant) ? " from participant" : ""));
  }
  size_t Sinks() {
    JexCriticalSectionEnter(&e_->views.frameListenerLock);
    size_t n = JexVectorGetSize(&e_->views.audioSinks);
    JexCriticalSectionLeave(&e_->views.frameListenerLock);
    return n;
  }

  ZelkaEndpoint* e_ = nullptr;
  AudioFramesSeen seen_;
  JexSharedVoidPtr mic_ = {};
};

using AudioFrameTexts = std::vector<std::string>;

TEST_F(ZelkaEndpointAudioFramesTest, RemoteMicrophoneFramesReachTheApplicationUntilUnregistered) {
  JexTestLogCapture log("info@ZelkaEndpoint");
  // Twice: the second registration reuses the hidden speaker.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(ZelkaEndpointRegisterRemoteMicrophoneFrameListener(e_, &mic_, &OnFrame));
  EXPECT_EQ(Sinks(), 1u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Registering remote microphone frame listener Mic"), 2)
      << log.Dump();
  // The renderer model is left alone.
  EXPECT_EQ(ZelkaEndpointGetRendererType_(e_), ZELKA_ENDPOINTRENDERERTYPE_None);
  Drain();
  Frame(960);
  Frame(480);
  EXPECT_EQ(Take(), (AudioFrameTexts{"960 from participant", "480 from participant"}));
  EXPECT_EQ(seen_.endpoint, endpoint_.object);
  EXPECT_EQ(seen_.microphone, mic_.object);

  EXPECT_TRUE(ZelkaEndpointUnregisterRemoteMicrophoneFrameListener(e_, &mic_));
  EXPECT_EQ(Sinks(), 0u);
  Frame(960);
  EXPECT_TRUE(Take().empty());
  EXPECT_TRUE(ZelkaEndpointUnregisterRemoteMicrophoneFrameListener(e_, &mic_));  // none left

  // A microphone that goes leaves its hidden speaker.
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteMicrophoneFrameListener(e_, &mic_, &OnFrame));
  Drain();
  Frame(960);
  EXPECT_EQ(Take(), AudioFrameTexts{"960 from participant"});
  ZelkaEndpointDetachMicrophoneSinks(e_, &mic_);
  Frame(960);
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(JexVectorGetSize(&Mic()->localSpeakerStreams), 0u);
}

TEST_F(ZelkaEndpointAudioFramesTest, AViewModelRefusesTheListenerAndBadArgumentsAreRefused) {
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_Composite);
  JexTestLogCapture log("warning@ZelkaEndpoint");
  EXPECT_FALSE(ZelkaEndpointRegisterRemoteMicrophoneFrameListener(e_, &mic_, &OnFrame));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING,
                      "Mic Composite renderer is already set by ZelkaEndpointConstruct, can not "
                      "render individual streams"),
            1)
      << log.Dump();
  EXPECT_EQ(Sinks(), 0u);
  ZelkaEndpointSetRendererType_(e_, ZELKA_ENDPOINTRENDERERTYPE_RawFrames);
  EXPECT_FALSE(ZelkaEndpointRegisterRemoteMicrophoneFrameListener(e_, nullptr, &OnFrame));
  EXPECT_FALSE(ZelkaEndpointRegisterRemoteMicrophoneFrameListener(e_, &mic_, nullptr));
  // The endpoint goes with a listener registered: the hidden speaker lets
  // the microphone go (nothing is left for the leak check).
  ASSERT_TRUE(ZelkaEndpointRegisterRemoteMicrophoneFrameListener(e_, &mic_, &OnFrame));
  JexSharedVoidPtrDestruct(&endpoint_);
  JexSharedVoidPtrConstructDefault(&endpoint_);
  e_ = nullptr;
  EXPECT_EQ(JexVectorGetSize(&Mic()->localSpeakerStreams), 0u);
}

}  // namespace
