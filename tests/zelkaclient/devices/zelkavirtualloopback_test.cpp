/*
 * Starts a virtual loopback on a virtual playback endpoint and checks the audio source it exposes,
 * its pairing with a local speaker and its echo cancellation. The fixture builds the capturer
 * manager, a fake speaker and the loopback handle, and the tests drive the loopback through the
 * raw pointer taken from that handle. What the loopback asks of the speaker goes through an ops
 * table that counts pairings and unpairings, to be compared with the loopback's own paired flag. A
 * loopback endpoint has to be set before the start, or the start fails.
 */
#include "jex/zelkaclient/devices/zelkavirtualloopback.h"

#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <thread>

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkavirtualloopback_test {

namespace {

// A local speaker: its own lock, a playback device, the loopback it was
// told about.
struct FakeSpeaker {
  JexCriticalSection lock;
  JexAudioPlaybackDevice* device = nullptr;
  // Atomic because the racing test switches echo cancellation from two threads, and both can end
  // up in the pairing callback.
  std::atomic<int> pairings{0};
  std::atomic<int> unpairings{0};
};
FakeSpeaker* SpeakerOf(const JexSharedVoidPtr* h) { return static_cast<FakeSpeaker*>(h->object); }

// One callback feeds both counters: a loopback handle counts as a pairing, a null one as the
// pairing being taken away.
const ZelkaVirtualLoopbackSpeakerOps kSpeakerOps = {
    .lock = [](const JexSharedVoidPtr* s) { return &SpeakerOf(s)->lock; },
    .device = [](const JexSharedVoidPtr* s) { return SpeakerOf(s)->device; },
    .name = [](const JexSharedVoidPtr*) { return "Speakers"; },
    .pairVirtualLoopback =
        [](const JexSharedVoidPtr* s, const JexSharedVoidPtr* loopback) {
          (loopback != nullptr ? SpeakerOf(s)->pairings : SpeakerOf(s)->unpairings)++;
        },
};

class ZelkaVirtualLoopbackTest : public ZelkaEndpointFixture {
 public:
  ZelkaVirtualLoopbackTest() : ZelkaEndpointFixture("zelkavirtualloopback") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    // The virtual devices are not owned by the fixture, so they are reset here and again in
    // TearDown to keep one test's endpoints out of the next.
    JexDeviceVirtualReset();
    JexDeviceVirtualMicrophone output = JexDeviceVirtualMicrophoneDefaults();
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk", "Speaker",
                                                 "Speakers", &output));
    ASSERT_NE(JexAudioCapturerManagerConstruct(&manager_, nullptr), nullptr);
    ZelkaVirtualLoopbackSetSpeakerOps(&kSpeakerOps);
    JexCriticalSectionConstruct(&speaker_.lock);
    JexAllocator* a = JexAllocatorGetDefault();
    JexAudioDeviceInfo info;
    JexAudioDeviceInfoConstruct(&info, "Speakers", "spk", "v", "spk", nullptr, nullptr, a);
    speaker_.device =
        (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
    memset((void*)speaker_.device, 0, sizeof(JexAudioPlaybackDevice));
    ASSERT_NE(JexAudioPlaybackDeviceConstruct(speaker_.device, &info, a), nullptr);
    // The info goes away while the device lives on, so the device must not lean on it after its
    // construct.
    JexAudioDeviceInfoDestruct(&info);
    // The deleter does nothing because the speaker is a member of the fixture and not an
    // allocation of the handle.
    JexSharedVoidPtrConstruct(&speakerHandle_, &speaker_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ASSERT_NE(ZelkaVirtualLoopbackConstruct(&handle_, &endpoint_, JexMemoryGetAllocator()),
              nullptr);
    l_ = ZelkaVirtualLoopbackGet(&handle_, "test");
  }
  void TearDown() override {
    // Runs also for a loopback that never started or was stopped by the test, and comes first
    // because it needs both the loopback behind handle_ and the manager.
    ZelkaVirtualLoopbackStop(l_, &manager_);
    JexSharedVoidPtrDestruct(&handle_);
    JexSharedVoidPtrDestruct(&speakerHandle_);
    JexAudioPlaybackManagerDeletePlaybackDevice(nullptr, speaker_.device);
    JexCriticalSectionDestruct(&speaker_.lock);
    ZelkaVirtualLoopbackSetSpeakerOps(nullptr);
    JexAudioCapturerManagerDestruct(&manager_);
    JexDeviceVirtualReset();
    ZelkaEndpointFixture::TearDown();
  }
  JexAudioCapturerManager manager_;
  FakeSpeaker speaker_;
  JexSharedVoidPtr speakerHandle_, handle_;
  ZelkaVirtualLoopback* l_ = nullptr;
};

TEST_F(ZelkaVirtualLoopbackTest, StartWithoutALoopbackCapturerLeavesNothing) {
  // SetUp adds a playback endpoint but names none as the loopback endpoint, so there is nothing to
  // capture from.
  EXPECT_FALSE(ZelkaVirtualLoopbackStart(l_, &manager_));
  EXPECT_FALSE(ZelkaVirtualLoopbackIsStarted(l_));
  EXPECT_EQ(ZelkaVirtualLoopbackGetAudioSource(l_), nullptr);
  // Not started: turning echo cancellation on pairs nothing.
  EXPECT_FALSE(ZelkaVirtualLoopbackSetEchoCancellation(l_, &speakerHandle_, true));
  EXPECT_EQ(speaker_.pairings, 0);
}

TEST_F(ZelkaVirtualLoopbackTest, SourceMirrorsTheCapturerAndPairingToggles) {
  JexDeviceVirtualSetLoopbackEndpoint("spk");
  ASSERT_TRUE(ZelkaVirtualLoopbackStart(l_, &manager_));
  const JexSharedVoidPtr* source = ZelkaVirtualLoopbackGetAudioSource(l_);
  ASSERT_NE(source, nullptr);
  auto* s = static_cast<ZelkaVirtualAudioSource*>(source->object);
  ZelkaVirtualAudioFormat f = ZelkaVirtualAudioSourceGetFormat(s);
  EXPECT_EQ(f.sampleRate, JexAudioCapturerGetSampleRate(l_->capturer));
  EXPECT_EQ(f.numChannels, JexAudioCapturerGetNumChannels(l_->capturer));
  EXPECT_STREQ(s->id.text, "spk");

  EXPECT_TRUE(ZelkaVirtualLoopbackPairLocalSpeaker(l_, &speakerHandle_));
  EXPECT_TRUE(l_->paired);
  // The same call toggles: the first pairs, the second with the same speaker unpairs, and both
  // return true.
  EXPECT_TRUE(ZelkaVirtualLoopbackPairLocalSpeaker(l_, &speakerHandle_));
  EXPECT_FALSE(l_->paired);

  // Echo cancellation pairs the speaker when the capture allows it and
  // tells the speaker; off removes it again.
  bool on = ZelkaVirtualLoopbackSetEchoCancellation(l_, &speakerHandle_, true);
  EXPECT_EQ(on, l_->paired);
  // The two toggles above did not go through the speaker's callback, so the count starts from 0
  // here. If the capture refuses echo cancellation, both counters stay 0.
  EXPECT_EQ(speaker_.pairings, on ? 1 : 0);
  EXPECT_FALSE(ZelkaVirtualLoopbackSetEchoCancellation(l_, nullptr, false));
  EXPECT_FALSE(l_->paired);
  EXPECT_EQ(speaker_.unpairings, on ? 1 : 0);

  // Paired, then stopped: echo cancellation on only removes the pairing.
  ASSERT_TRUE(ZelkaVirtualLoopbackPairLocalSpeaker(l_, &speakerHandle_));
  EXPECT_TRUE(ZelkaVirtualLoopbackStop(l_, &manager_));
  EXPECT_EQ(ZelkaVirtualLoopbackGetAudioSource(l_), nullptr);
  // Stopping left the pairing in place; this call drops it and still returns false, as nothing is
  // being captured.
  EXPECT_FALSE(ZelkaVirtualLoopbackSetEchoCancellation(l_, &speakerHandle_, true));
  EXPECT_FALSE(l_->paired);
}

// Echo changes on one thread and a speaker going away on another take the
// locks in one order (endpoint, speaker, loopback): no deadlock, and
// ThreadSanitizer sees no inversion.
TEST_F(ZelkaVirtualLoopbackTest, PairingRacesASpeakerDestruct) {
  JexDeviceVirtualSetLoopbackEndpoint("spk");
  ASSERT_TRUE(ZelkaVirtualLoopbackStart(l_, &manager_));
  std::atomic<bool> done{false};
  std::thread speakerSide([&] {
    while (!done.load()) {
      // What a speaker's destruct does: its own work under its lock, then
      // the loopback told outside it.
      JexCriticalSectionEnter(&speaker_.lock);
      // The lock is left before the next call, which takes the endpoint lock first; holding it
      // across that call would invert the order.
      JexCriticalSectionLeave(&speaker_.lock);
      ZelkaVirtualLoopbackSetEchoCancellation(l_, nullptr, false);
    }
  });
  for (int i = 0; i < 25; i++) {
    ZelkaVirtualLoopbackSetEchoCancellation(l_, &speakerHandle_, true);
    ZelkaVirtualLoopbackPairLocalSpeaker(l_, &speakerHandle_);
  }
  done.store(true);
  speakerSide.join();
  ZelkaVirtualLoopbackSetEchoCancellation(l_, nullptr, false);
  // The toggle would pair an unpaired loopback, so it is called only if a pairing is left over
  // from the race.
  if (l_->paired) ZelkaVirtualLoopbackPairLocalSpeaker(l_, &speakerHandle_);
  EXPECT_FALSE(l_->paired);
}

}  // namespace

}  // namespace zelkavirtualloopback_test
