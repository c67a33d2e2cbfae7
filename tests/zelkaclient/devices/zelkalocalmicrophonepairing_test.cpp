// Echo pairing of a local microphone with a local speaker: both sides hold
// the pairing, the capturer takes the speaker's device as its echo
// reference, and either side going away unpairs the other. The microphone
// and the speaker run on the virtual devices of the device layer, with a
// real endpoint for the lock and the whitelist.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlocal.h"
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkalocalmicrophonepairing_test {

namespace {

class ZelkaLocalMicrophonePairingTest : public ZelkaEndpointFixture {
 public:
  ZelkaLocalMicrophonePairingTest() : ZelkaEndpointFixture("zelkamicpairing") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
    JexAllocator* a = JexMemoryGetAllocator();
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "Desk mic",
                                                 "Microphone", nullptr));
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk",
                                                 "Desk speaker", "Speakers", nullptr));
    JexAudioDeviceInfo info;
    JexAudioDeviceInfoConstruct(&info, "Microphone", "Desk mic", "v", "mic", nullptr, nullptr, a);
    capturer_ = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
    memset((void*)capturer_, 0, sizeof(JexAudioCapturer));
    ASSERT_NE(JexAudioCapturerConstruct(capturer_, &info, a), nullptr);
    JexAudioDeviceInfoDestruct(&info);
    JexAudioDeviceInfoConstruct(&info, "Speakers", "Desk speaker", "v", "spk", nullptr, nullptr,
                                a);
    device_ = (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
    memset((void*)device_, 0, sizeof(JexAudioPlaybackDevice));
    ASSERT_NE(JexAudioPlaybackDeviceConstruct(device_, &info, a), nullptr);
    JexAudioDeviceInfoDestruct(&info);

    ASSERT_NE(ZelkaLocalMicrophoneConstruct(&mic_, &endpoint_, capturer_, a), nullptr);
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint_, "test");
    JexSharedPtrConstructCopy(&owner_.executor, &e->executor);
    owner_.reportState = [](void*, const JexSharedVoidPtr*, int32_t) {};
    owner_.context = nullptr;
    ASSERT_NE(ZelkaLocalSpeakerConstruct(&speaker_, &owner_, device_, a), nullptr);
  }
  void TearDown() override {
    JexSharedVoidPtrDestruct(&speaker_);
    JexSharedVoidPtrDestruct(&mic_);
    JexSharedPtrDestruct(&owner_.executor);
    ZelkaExecutorJoinCleanUps(true);
    if (device_ != nullptr) JexAudioPlaybackManagerDeletePlaybackDevice(nullptr, device_);
    if (capturer_ != nullptr) JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
    ZelkaEndpointFixture::TearDown();
  }

  ZelkaLocalSpeaker* Speaker() { return static_cast<ZelkaLocalSpeaker*>(speaker_.object); }
  ZelkaEndpoint* Endpoint() { return ZelkaEndpointGet(&endpoint_, "test"); }
  // The microphone the speaker names as paired, or null.
  const void* SpeakersMicrophone() {
    JexSharedVoidPtr m;
    const bool paired = ZelkaLocalSpeakerGetPairedMicrophone_(Speaker(), &m);
    const void* object = m.object;
    JexSharedVoidPtrDestruct(&m);
    return paired ? object : nullptr;
  }
  JexAudioPlaybackDevice* EchoReference() {
    JexCriticalSectionEnter(&capturer_->lock);
    JexAudioPlaybackDevice* d = capturer_->playbackDevice;
    JexCriticalSectionLeave(&capturer_->lock);
    return d;
  }
  void ExpectPaired(bool paired) {
    EXPECT_EQ(ZelkaLocalMicrophoneGetEchoCancellation(&mic_), paired);
    EXPECT_EQ(SpeakersMicrophone(), paired ? mic_.object : nullptr);
    EXPECT_EQ(EchoReference(), paired ? device_ : nullptr);
  }

  JexAudioCapturer* capturer_ = nullptr;
  JexAudioPlaybackDevice* device_ = nullptr;
  ZelkaLocalSpeakerEndpoint owner_;
  JexSharedVoidPtr mic_, speaker_;
};

// Pairing and unpairing from the microphone, the cases that keep a pair
// apart (a whitelisted pair, unprocessed audio, no speaker, off), and the
// whitelist entry the pair then matches.
TEST_F(ZelkaLocalMicrophonePairingTest, EchoCancellationPairsBothSidesUnlessTheWhitelistOrTheSignalSaysNo) {
  ExpectPaired(false);
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
  ExpectPaired(true);
  EXPECT_TRUE(ZelkaLocalMicrophoneMatchesWhitelistEntry(&mic_, "Desk"));
  EXPECT_FALSE(ZelkaLocalMicrophoneMatchesWhitelistEntry(&mic_, "speaker"));
  // Again: the old pairing goes first, the new one is made.
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
  ExpectPaired(true);

  struct Case {
    const char* what;
    bool withSpeaker, on;
    int32_t signalType;
    const char* whitelist;
  };
  const Case cases[] = {
      {"off", true, false, 0, nullptr},
      {"no speaker", false, true, 0, nullptr},
      {"unprocessed audio", true, true, 1, nullptr},
      {"a whitelisted pair", true, true, 0, "Desk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
    if (c.whitelist != nullptr) {
      ASSERT_TRUE(ZelkaEndpointAddAudioDeviceToWhitelist(Endpoint(), c.whitelist));
    }
    // Unprocessed audio turns the pairing off by itself.
    if (c.signalType != 0) {
      ASSERT_TRUE(ZelkaLocalMicrophoneSetSignalType(&mic_, c.signalType));
    }
    EXPECT_FALSE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, c.withSpeaker ? &speaker_ : nullptr,
                                                         c.on));
    ExpectPaired(false);
    if (c.whitelist != nullptr) {
      ASSERT_TRUE(ZelkaEndpointRemoveAudioDeviceFromWhitelist(Endpoint(), c.whitelist));
    }
    if (c.signalType != 0) {
      ASSERT_TRUE(ZelkaLocalMicrophoneSetSignalType(&mic_, 0));
    }
  }
}

// Either side going away unpairs the other: the speaker's device removed,
// the speaker released, the microphone disabled, the microphone released.
TEST_F(ZelkaLocalMicrophonePairingTest, EitherSideGoingUnpairsTheOther) {
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
  ASSERT_TRUE(ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(Speaker(), device_));
  EXPECT_FALSE(ZelkaLocalMicrophoneGetEchoCancellation(&mic_));
  EXPECT_EQ(SpeakersMicrophone(), nullptr);
  EXPECT_EQ(EchoReference(), nullptr);
  // A disabled speaker pairs with nothing.
  EXPECT_FALSE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
  EXPECT_FALSE(ZelkaLocalSpeakerPairLocalMicrophone(Speaker(), &mic_));

  // A second speaker on the same device, released while paired.
  JexSharedVoidPtr second;
  ASSERT_NE(ZelkaLocalSpeakerConstruct(&second, &owner_, device_, JexMemoryGetAllocator()), nullptr);
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &second, true));
  EXPECT_EQ(EchoReference(), device_);
  JexSharedVoidPtrDestruct(&second);
  EXPECT_FALSE(ZelkaLocalMicrophoneGetEchoCancellation(&mic_));
  EXPECT_EQ(EchoReference(), nullptr);

  // A microphone released, then one disabled, while paired with a third.
  JexSharedVoidPtr third, paired, other;
  ASSERT_NE(ZelkaLocalSpeakerConstruct(&third, &owner_, device_, JexMemoryGetAllocator()), nullptr);
  auto* t = static_cast<ZelkaLocalSpeaker*>(third.object);
  ASSERT_NE(ZelkaLocalMicrophoneConstruct(&other, &endpoint_, capturer_, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&other, &third, true));
  ASSERT_TRUE(ZelkaLocalSpeakerGetPairedMicrophone_(t, &paired));
  EXPECT_EQ(paired.object, other.object);
  JexSharedVoidPtrDestruct(&paired);
  JexSharedVoidPtrDestruct(&other);
  EXPECT_FALSE(ZelkaLocalSpeakerGetPairedMicrophone_(t, &paired));
  JexSharedVoidPtrDestruct(&paired);
  EXPECT_EQ(EchoReference(), nullptr);

  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &third, true));
  EXPECT_EQ(EchoReference(), device_);
  ASSERT_TRUE(ZelkaLocalMicrophoneDisable(&mic_));
  EXPECT_FALSE(ZelkaLocalSpeakerGetPairedMicrophone_(t, &paired));
  JexSharedVoidPtrDestruct(&paired);
  EXPECT_EQ(EchoReference(), nullptr);
  JexSharedVoidPtrDestruct(&third);
}

// The speaker side records and drops the pairing; a speaker-side drop does
// not leave a stale record once the microphone pairs again.
TEST_F(ZelkaLocalMicrophonePairingTest, TheSpeakerSideRecordsAndDropsThePairing) {
  ASSERT_TRUE(ZelkaLocalSpeakerPairLocalMicrophone(Speaker(), &mic_));
  EXPECT_EQ(SpeakersMicrophone(), mic_.object);
  EXPECT_TRUE(ZelkaLocalSpeakerPairLocalMicrophone(Speaker(), nullptr));
  EXPECT_EQ(SpeakersMicrophone(), nullptr);
  // A virtual speaker never records one.
  JexSharedVoidPtr virtualSpeaker;
  ZelkaLocalSpeakerVirtualCallbacks callbacks = {};
  ASSERT_NE(ZelkaLocalSpeakerConstructVirtual(&virtualSpeaker, &owner_, "vs", "Virtual", &callbacks,
                                              JexMemoryGetAllocator()),
            nullptr);
  EXPECT_FALSE(ZelkaLocalSpeakerPairLocalMicrophone(
      static_cast<ZelkaLocalSpeaker*>(virtualSpeaker.object), &mic_));
  JexSharedVoidPtrDestruct(&virtualSpeaker);
}

// Pairing and unpairing from both sides at once, with readers and a
// setting that restarts the pairing. Run under ThreadSanitizer, which
// reports any lock taken in two orders; here every run must end with both
// sides agreeing.
TEST_F(ZelkaLocalMicrophonePairingTest, PairingAndUnpairingFromBothSidesAtOnce) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true);
      ZelkaLocalMicrophoneSetEchoCancellation(&mic_, nullptr, false);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      ZelkaLocalSpeakerPairLocalMicrophone(Speaker(), &mic_);
      ZelkaLocalSpeakerPairLocalMicrophone(Speaker(), nullptr);
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      ZelkaLocalMicrophoneGetEchoCancellation(&mic_);
      ZelkaLocalMicrophoneMatchesWhitelistEntry(&mic_, "Desk");
      JexSharedVoidPtr m;
      ZelkaLocalSpeakerGetPairedMicrophone_(Speaker(), &m);
      JexSharedVoidPtrDestruct(&m);
    }
  });
  threads.emplace_back([&] {
    while (!stop.load()) {
      ZelkaEndpointAddAudioDeviceToWhitelist(Endpoint(), "Lectern");
      ZelkaEndpointRemoveAudioDeviceFromWhitelist(Endpoint(), "Lectern");
    }
  });
  threads[0].join();
  threads[1].join();
  stop.store(true);
  threads[2].join();
  threads[3].join();
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
  ExpectPaired(true);
  // The device going while the microphone pairs again and again.
  std::thread pairing([&] {
    for (int i = 0; i < 200; ++i) ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true);
  });
  ASSERT_TRUE(ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(Speaker(), device_));
  pairing.join();
  ExpectPaired(false);
}

// A speaker whose device went after the microphone paired (a pairing that
// slipped in while the device was being removed): unpairing from the
// microphone still lets its capturer go of the device recorded at pairing,
// which it used to keep as its echo reference.
TEST_F(ZelkaLocalMicrophonePairingTest, UnpairingAfterTheSpeakerLostItsDeviceReleasesTheReference) {
  ASSERT_TRUE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &speaker_, true));
  ExpectPaired(true);
  // What the speaker's disable leaves, without its own unpairing.
  ZelkaLocalSpeakerLock(Speaker());
  Speaker()->enabled = false;
  Speaker()->device = nullptr;
  ZelkaLocalSpeakerUnlock(Speaker());
  EXPECT_FALSE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, nullptr, false));
  ExpectPaired(false);
}

// The running counts start again from 0; a disabled microphone keeps them.
TEST_F(ZelkaLocalMicrophonePairingTest, ResetStatsStartsTheRunningCountsAgain) {
  auto* m = ZelkaLocalMicrophoneGet(&mic_, "test");
  m->framesDelivered.store(50);
  m->framesDropped.store(3);
  ZelkaLocalMicrophoneResetStats(&mic_);
  EXPECT_EQ(m->framesDelivered.load(), 0u);
  EXPECT_EQ(m->framesDropped.load(), 0u);
  EXPECT_TRUE(capturer_->resetStatistics.load());
  m->framesDropped.store(4);
  ASSERT_TRUE(ZelkaLocalMicrophoneDisable(&mic_));
  ZelkaLocalMicrophoneResetStats(&mic_);
  EXPECT_EQ(m->framesDropped.load(), 4u);
}

// Whether another thread can take the lock now (the calling thread may hold
// it: it is recursive).
bool LockFreeElsewhere(JexCriticalSection* lock) {
  bool got = false;
  std::thread([&] {
    got = JexCriticalSectionTryEnter(lock);
    if (got) JexCriticalSectionLeave(lock);
  }).join();
  return got;
}

std::atomic<ZelkaEndpoint*> gPairingEndpoint{nullptr};
std::atomic<int> gConfigureErrors{0}, gErrorsUnderTheLock{0};

// A pairing the speaker refuses (a virtual speaker has no device to lend)
// is reported as ConfigureError once, with the endpoint's lock free: the
// application's listener may call into the endpoint from any thread.
TEST_F(ZelkaLocalMicrophonePairingTest, ARefusedPairingIsReportedWithoutTheEndpointsLock) {
  gPairingEndpoint = Endpoint();
  gConfigureErrors = 0;
  gErrorsUnderTheLock = 0;
  ZelkaEndpointLocalCallbacks callbacks = {
      .onStateUpdated = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, int32_t state) {
        if (state != ZELKA_DEVICESTATE_ConfigureError) return;
        gConfigureErrors.fetch_add(1);
        if (!LockFreeElsewhere(&gPairingEndpoint.load()->lock)) gErrorsUnderTheLock.fetch_add(1);
      }};
  auto* family = &Endpoint()->localDevices.families[ZELKA_ENDPOINTLOCAL_Microphone];
  ZelkaListenerFamilyStore(family, &callbacks);
  JexSharedVoidPtr virtualSpeaker;
  ZelkaLocalSpeakerVirtualCallbacks none = {};
  ASSERT_NE(ZelkaLocalSpeakerConstructVirtual(&virtualSpeaker, &owner_, "vs", "Virtual", &none,
                                              JexMemoryGetAllocator()),
            nullptr);
  EXPECT_FALSE(ZelkaLocalMicrophoneSetEchoCancellation(&mic_, &virtualSpeaker, true));
  ExpectPaired(false);
  EXPECT_EQ(gConfigureErrors.load(), 1);
  EXPECT_EQ(gErrorsUnderTheLock.load(), 0);
  ZelkaListenerFamilyStore<ZelkaEndpointLocalCallbacks>(family, nullptr);
  JexSharedVoidPtrDestruct(&virtualSpeaker);
  gPairingEndpoint = nullptr;
}

}  // namespace

}  // namespace zelkalocalmicrophonepairing_test
