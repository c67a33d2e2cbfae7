// The local microphone on the virtual microphone of the device layer, with
// fake speaker streams and a real endpoint for its jobs.
#include "jex/zelkaclient/devices/zelkalocalmicrophone.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "common/logcapture.h"
#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/ui/jexdialogview.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"
#include "tests/common/tempfolder.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkalocalmicrophone_test {

namespace {

// A speaker that counts what it is given instead of playing it. The microphone's send thread calls
// into it while the test body polls, so the fields both sides read without the mutex are atomic.
// Sinks keep a bare pointer to it, so it must outlive each stream made for it.
struct FakeSpeaker {
  std::string name;
  std::atomic<int> frames{0};
  std::atomic<bool> streamAlive{false};
  // While hold is set a delivery waits until it is cleared.
  std::mutex mutex;
  // Whoever clears hold must signal this, or a waiting delivery stays asleep.
  std::condition_variable changed;
  bool hold = false;
  // True only while a delivery is blocked, which tells a test that the send thread has already
  // taken a frame and cannot take another.
  std::atomic<bool> holding{false};
  // Copied from the parameters of the last remote stream made; local streams leave it alone.
  bool unprocessed = false;
};

// The cast is unchecked: the handle must wrap a FakeSpeaker, as those from SpeakerHandle do.
FakeSpeaker* SpeakerOf(const JexSharedVoidPtr* h) { return static_cast<FakeSpeaker*>(h->object); }

// Points the sink at the speaker and marks its stream alive. The callbacks capture nothing, so the
// speaker reaches them only through the stream pointer.
void MakeSink(FakeSpeaker* s, ZelkaVirtualAudioSink* sink) {
  s->streamAlive = true;
  sink->stream = s;
  sink->deliver = [](void* stream, JexAudioFrame*) {
    auto* sp = static_cast<FakeSpeaker*>(stream);
    // The wait below gives the mutex up while it sleeps, so a test can lock it to clear hold.
    std::unique_lock<std::mutex> lock(sp->mutex);
    if (sp->hold) {
      sp->holding = true;
      // The predicate covers spurious wakeups and a hold that was cleared before the wait began.
      sp->changed.wait(lock, [sp] { return !sp->hold; });
      sp->holding = false;
    }
    // Counted after the wait, so a held frame does not show in frames until it is let go.
    ++sp->frames;
    return true;
  };
  // Only the flag changes, because the speaker itself belongs to the test.
  sink->release = [](void* stream) { static_cast<FakeSpeaker*>(stream)->streamAlive = false; };
}

// The microphone makes its streams through this table, so adding a speaker in a test ends in
// MakeSink. Handles are told apart by the address of the speaker they wrap, names by the speaker's
// own string.
const ZelkaVirtualAudioSinkOps kSinkOps = {
    .speakerObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .speakerName = [](const JexSharedVoidPtr* h) { return SpeakerOf(h)->name.c_str(); },
    .makeLocalStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* speaker, const ZelkaVirtualAudioFormat*,
           ZelkaVirtualAudioSink* sink) {
          MakeSink(SpeakerOf(speaker), sink);
          return true;
        },
    .makeRemoteStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* speaker,
           const ZelkaVirtualAudioRemoteStreamParameters* p, ZelkaVirtualAudioSink* sink) {
          SpeakerOf(speaker)->unprocessed = p->unprocessed;
          MakeSink(SpeakerOf(speaker), sink);
          return true;
        },
};

class ZelkaLocalMicrophoneTest;
// The job that Drain posts is a lambda without captures, so it finds the running fixture here. Set
// in SetUp and cleared in TearDown only after the last drain.
ZelkaLocalMicrophoneTest* gTest = nullptr;

// Gives each test one microphone over a virtual capturer. Tests act through handle_ and look at
// the internal state through mic_; because starts and stops run as jobs on the endpoint, they call
// Drain before they read the outcome.
class ZelkaLocalMicrophoneTest : public ZelkaEndpointFixture {
 public:
  ZelkaLocalMicrophoneTest() : ZelkaEndpointFixture("zelkalocalmicrophone") {}
  // A failed assertion here skips the test body, but TearDown still runs, so it can meet a fixture
  // that is only partly built.
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    ASSERT_TRUE(JexDeviceManagerInitialize());
    JexDeviceVirtualReset();
    gTest = this;
    ZelkaLocalMicrophoneSetSinkOps(&kSinkOps);
    // The same id and names go into the device info below, so that the capturer describes this
    // endpoint.
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Capturer, "mic", "Virtual mic",
                                                 "Microphone", nullptr));
    JexAudioDeviceInfo info;
    JexAllocator* a = JexAllocatorGetDefault();
    JexAudioDeviceInfoConstruct(&info, "Microphone", "Virtual mic", "v", "mic", nullptr, nullptr,
                                a);
    // The capturer is constructed in place in zeroed memory. The fixture keeps the pointer, both
    // to push audio into it and to delete it in TearDown.
    capturer_ = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
    memset((void*)capturer_, 0, sizeof(JexAudioCapturer));
    ASSERT_NE(JexAudioCapturerConstruct(capturer_, &info, a), nullptr);
    JexAudioDeviceInfoDestruct(&info);
    ASSERT_NE(ZelkaLocalMicrophoneConstruct(&handle_, &endpoint_, capturer_,
                                            JexMemoryGetAllocator()),
              nullptr);
    // A borrowed pointer into the object behind handle_; do not use it once TearDown has destroyed
    // that handle.
    mic_ = ZelkaLocalMicrophoneGet(&handle_, "test");
  }
  // The order matters: the handle goes first, then the drain and the join let outstanding work
  // end, and only then are the capturer, the sink table and the device manager that such work may
  // use taken away.
  void TearDown() override {
    JexSharedVoidPtrDestruct(&handle_);
    Drain();
    ZelkaExecutorJoinCleanUps(true);
    // Still null when SetUp failed before the allocation.
    if (capturer_ != nullptr) JexAudioCapturerManagerDeleteCapturer(nullptr, capturer_);
    ZelkaLocalMicrophoneSetSinkOps(nullptr);
    JexDeviceVirtualReset();
    JexDeviceManagerUninitialize();
    gTest = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  // Wraps a speaker that lives on the test's stack; the empty deleter keeps the handle from
  // freeing it.
  static JexSharedVoidPtr SpeakerHandle(FakeSpeaker* s) {
    JexSharedVoidPtr h;
    JexSharedVoidPtrConstruct(&h, s, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    return h;
  }
  // Posts a marker job to the microphone's endpoint and waits until it has run, so that jobs
  // queued earlier are done as well. An assertion that fails in here leaves only this helper, not
  // the calling test.
  void Drain() {
    // Static because the lambdas capture nothing, and therefore reset on each call. It is a plain
    // bool, so it is set inside Notify and read through WaitFor rather than directly.
    static bool done;
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        ZelkaEndpointGet(&endpoint_, "test"),
        [](JexProperties*) { gTest->Notify([] { done = true; }); }, &set));
    JexPropertiesDestruct(&set);
    ASSERT_TRUE(WaitFor([] { return done; }));
  }
  // Bounded poll for a condition that threads of the library make true.
  template <typename F>
  static bool Poll(F done) {
    // Up to 10000 sleeps of at least 1 ms give a limit of ten seconds or more; a condition that
    // holds at once costs no sleep.
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One last look, for a condition that came true during the final sleep.
    return done();
  }

  JexAudioCapturer* capturer_ = nullptr;
  JexSharedVoidPtr handle_;
  ZelkaLocalMicrophone* mic_ = nullptr;
};

// Two speakers share one capture: the first one added starts it, removing one of them leaves it
// running, and removing the second stops it.
TEST_F(ZelkaLocalMicrophoneTest, StartsWithTheFirstSinkDeliversAndStopsWithTheLast) {
  FakeSpeaker local{"Headset"}, remote{"Conference"};
  JexSharedVoidPtr lh = SpeakerHandle(&local), rh = SpeakerHandle(&remote);
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToLocalSpeaker(&handle_, &lh));
  EXPECT_FALSE(ZelkaLocalMicrophoneAddToLocalSpeaker(&handle_, &lh));  // no second stream
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToRemoteSpeaker(&handle_, &rh));
  Drain();
  ASSERT_TRUE(mic_->started.load());
  EXPECT_EQ(mic_->lastState.load(), ZELKA_DEVICESTATE_Started);
  EXPECT_FALSE(remote.unprocessed);
  ASSERT_TRUE(JexDeviceVirtualPushMicrophone(capturer_, 200));
  // A lower bound for each speaker, not an exact count, because delivery runs on another thread.
  EXPECT_TRUE(Poll([&] { return local.frames.load() >= 10 && remote.frames.load() >= 10; }))
      << local.frames.load() << " " << remote.frames.load();
  ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromLocalSpeaker(&handle_, &lh));
  // Checked without a drain: the stream is already released when the removal returns.
  EXPECT_FALSE(local.streamAlive.load());
  EXPECT_FALSE(ZelkaLocalMicrophoneRemoveFromLocalSpeaker(&handle_, &lh));
  Drain();
  EXPECT_TRUE(mic_->started.load());
  ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&handle_, &rh));
  Drain();
  EXPECT_FALSE(mic_->started.load());
  EXPECT_EQ(mic_->lastState.load(), ZELKA_DEVICESTATE_Stopped);
  JexSharedVoidPtrDestruct(&lh);
  JexSharedVoidPtrDestruct(&rh);
}

// No speaker is added here, so selection together with the energy demand is all that keeps the
// capture running.
TEST_F(ZelkaLocalMicrophoneTest, ASelectedMicrophoneRunsForItsEnergyUntilTheDemandGoes) {
  ZelkaLocalMicrophoneSetSelected(&handle_, true);
  ASSERT_TRUE(ZelkaLocalMicrophoneRequestReconfigure(mic_));
  Drain();
  EXPECT_TRUE(mic_->started.load());
  ZelkaLocalMicrophoneSetEnergyDemand(&handle_, false);  // 1 -> 0
  Drain();
  EXPECT_FALSE(mic_->started.load());
  // The demand must not fall below 0. At -1, the single request that follows would only bring it
  // back to 0 and the microphone would stay stopped; from 0 it reaches 1 and starts.
  ZelkaLocalMicrophoneSetEnergyDemand(&handle_, false);  // stays 0
  EXPECT_EQ(mic_->energyDemand.load(), 0);
  ZelkaLocalMicrophoneSetEnergyDemand(&handle_, true);
  Drain();
  EXPECT_TRUE(mic_->started.load());
}

// One microphone passes through all the steps, so each row relies on the state the row before it
// left. Rows cannot be reordered or run alone.
TEST_F(ZelkaLocalMicrophoneTest, PauseResumeInterruptionAndRestart) {
  // Compare the restart step further down, which answers true because the capture is running by
  // then.
  EXPECT_FALSE(ZelkaLocalMicrophoneRestart(&handle_));  // stopped: nothing starts
  EXPECT_FALSE(mic_->started.load());
  FakeSpeaker remote{"Conference"};
  JexSharedVoidPtr rh = SpeakerHandle(&remote);
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToRemoteSpeaker(&handle_, &rh));
  Drain();
  ASSERT_TRUE(mic_->started.load());

  const struct {
    const char* step;
    int32_t state;
    bool started;
  } steps[] = {
      {"pause", ZELKA_DEVICESTATE_Paused, true},  // sinks present: the device stays open
      {"resume", ZELKA_DEVICESTATE_Resumed, true},
      {"interrupt", ZELKA_DEVICESTATE_Paused, true},
      {"resume after interruption", ZELKA_DEVICESTATE_Resumed, true},
      {"restart", ZELKA_DEVICESTATE_ConfigureSuccess, true},
      {"pause without sinks", ZELKA_DEVICESTATE_Stopped, false},
  };
  // The name of the step selects the action. The last branch takes whatever the others do not
  // match, so a new row needs a branch of its own before it.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    std::string step = s.step;
    if (step == "pause") {
      EXPECT_TRUE(ZelkaLocalMicrophonePause(&handle_));
      EXPECT_FALSE(ZelkaLocalMicrophonePause(&handle_));  // already paused
    } else if (step == "resume") {
      EXPECT_TRUE(ZelkaLocalMicrophoneResume(&handle_));
    } else if (step == "interrupt") {
      // The handler is called directly in place of a system event. The resulting state is the same
      // as for a pause; only IsInterrupted tells the two apart.
      ZelkaLocalMicrophoneOnInterrupt_(mic_, false);
    } else if (step == "resume after interruption") {
      // Resuming an interrupted microphone restarts its capturer.
      Drain();
      EXPECT_TRUE(ZelkaLocalMicrophoneIsInterrupted(&handle_));
      EXPECT_TRUE(ZelkaLocalMicrophoneResume(&handle_));
    } else if (step == "restart") {
      EXPECT_TRUE(ZelkaLocalMicrophoneRestart(&handle_));
    } else {
      // With its last speaker gone the microphone has nothing to stay open for, so this pause ends
      // in Stopped, while the first step, with a speaker attached, ended in Paused.
      ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&handle_, &rh));
      Drain();
      EXPECT_TRUE(ZelkaLocalMicrophonePause(&handle_));
    }
    Drain();
    EXPECT_EQ(mic_->lastState.load(), s.state);
    EXPECT_EQ(mic_->started.load(), s.started);
  }
  // The resume cleared the interruption, and neither the restart nor the last pause brought it
  // back.
  EXPECT_FALSE(ZelkaLocalMicrophoneIsInterrupted(&handle_));
  JexSharedVoidPtrDestruct(&rh);
}

// A full queue (the send thread held) gives up its oldest frame for each
// new one, so that what is sent stays within the queue's 200 ms of the
// microphone, and says so once a second, not once a frame.
TEST_F(ZelkaLocalMicrophoneTest, AFullQueueDropsTheOldestFrame) {
  FakeSpeaker remote{"Conference"};
  JexSharedVoidPtr rh = SpeakerHandle(&remote);
  // Set before the speaker is added, so that the very first delivery blocks.
  remote.hold = true;
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToRemoteSpeaker(&handle_, &rh));
  Drain();
  ASSERT_TRUE(mic_->started.load());
  JexTestLogCapture log("warning@ZelkaLocalMicrophone");
  // The send thread holds the first frame; 20 more fill the queue.
  ASSERT_TRUE(JexDeviceVirtualPushMicrophone(capturer_, 20));
  // Once this holds, one frame is out of the queue and stuck in delivery, and nothing takes frames
  // out while the next 600 are pushed.
  ASSERT_TRUE(Poll([&] { return remote.holding.load(); }));
  const auto pushStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(JexDeviceVirtualPushMicrophone(capturer_, 600));
  // The cast cuts to whole seconds: a push that took 2.7 s counts as 2 and allows 1 + 2 = 3
  // warnings, one each at about 0, 1 and 2 s.
  const auto pushSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - pushStart)
                               .count();
  ASSERT_TRUE(Poll([&] { return mic_->framesDropped.load() >= 1; }));
  EXPECT_EQ(JexQueueGetSize(&mic_->frameQueue), (JexSizeT)ZELKA_LOCALMICROPHONE_QUEUE_CAPACITY);
  // The line follows the count of the drop it reports; one a second at
  // most, however long a starved machine took to push the frames.
  const char* dropped = "Dropped the oldest captured frame because the queue is full";
  EXPECT_TRUE(Poll([&] { return log.Count(JEX_LOGLEVEL_WARNING, dropped) >= 1; }));
  EXPECT_LE((int64_t)log.Count(JEX_LOGLEVEL_WARNING, dropped), (int64_t)(1 + pushSeconds));
  {
    // Changing hold under the mutex keeps the wakeup from slipping in between the waiter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(remote.mutex);
    remote.hold = false;
    remote.changed.notify_all();
  }
  // The held frame plus the 20 in the queue make 21; the dropped ones never arrive.
  EXPECT_TRUE(Poll([&] { return remote.frames.load() >= 21; })) << remote.frames.load();
  // Only after the hold is lifted, since until then the send thread is stuck inside this speaker's
  // delivery.
  ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&handle_, &rh));
  Drain();
  JexSharedVoidPtrDestruct(&rh);
}

TEST_F(ZelkaLocalMicrophoneTest, VolumeDefaultsOfTheApplicationAndTheSystem) {
  ZelkaLocalMicrophoneSetMinMicrophoneVolume(&handle_, 50);
  const struct {
    uint32_t deviceVolume;
    bool app;
    bool result;
    uint32_t after;
  } cases[] = {
      {80, true, true, 80},   // above the minimum: unchanged
      {30, true, true, 50},   // below: raised to the minimum, 30 saved
      {50, false, true, 30},  // withdrawn: back to the saved volume
      {50, true, true, 50},   // exactly the minimum still counts (and saves 50)
  };
  // The rows build on each other: the third gets back to 30 only because the second saved it.
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.deviceVolume) + (k.app ? " app" : " system"));
    // Set on the capturer itself, not through the microphone, so it does not count as a volume
    // chosen by the application.
    ASSERT_TRUE(JexAudioCapturerSetVolume(capturer_, k.deviceVolume));
    EXPECT_EQ(ZelkaLocalMicrophoneResetVolume(&handle_, k.app), k.result);
    EXPECT_EQ(ZelkaLocalMicrophoneGetVolume(&handle_), (int32_t)k.after);
  }
  // The last row replaced the saved 30 with 50.
  EXPECT_EQ(mic_->systemVolume, 50);
  // Once the application chose a volume, the defaults leave it alone.
  ZelkaLocalMicrophoneSetVolume(&handle_, 70);
  EXPECT_FALSE(ZelkaLocalMicrophoneResetVolume(&handle_, true));
  EXPECT_FALSE(ZelkaLocalMicrophoneResetVolume(&handle_, false));
  EXPECT_EQ(ZelkaLocalMicrophoneGetVolume(&handle_), 70);
  // Signal type 5 keeps the capturer's type: a no-op that succeeds.
  EXPECT_TRUE(ZelkaLocalMicrophoneSetSignalType(&handle_, 5));
  EXPECT_EQ(ZelkaLocalMicrophoneGetSignalType(&handle_), 0);
  // A disabled microphone answers false and 0.
  EXPECT_TRUE(ZelkaLocalMicrophoneDisable(&handle_));
  EXPECT_FALSE(ZelkaLocalMicrophoneDisable(&handle_));
  // 0 although 70 was set before, so 0 from this call does not have to mean a muted device.
  EXPECT_EQ(ZelkaLocalMicrophoneGetVolume(&handle_), 0);
  EXPECT_FALSE(ZelkaLocalMicrophoneSetBoost(&handle_, 3.0f));
}

}  // namespace

// Statistics exist only while the microphone captures; the stop op ends
// delivery (the send thread joined outside the lock) and reports whether it
// stopped anything; pausing the remote streams answers true for the whole
// list and refuses no handle.
TEST_F(ZelkaLocalMicrophoneTest, StatisticsStopAndRemoteStreamPauses) {
  ZelkaLocalMicrophoneStats stats;
  ZelkaLocalMicrophoneStatsConstructDefault(&stats, JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaLocalMicrophoneGetStats(&handle_, &stats));
  FakeSpeaker remote{"Conference"};
  JexSharedVoidPtr rh = SpeakerHandle(&remote);
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToRemoteSpeaker(&handle_, &rh));
  Drain();
  ASSERT_TRUE(mic_->started.load());
  ASSERT_TRUE(ZelkaLocalMicrophoneGetStats(&handle_, &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.name), ZelkaLocalMicrophoneGetName(&handle_));
  EXPECT_STREQ(JexStringGetCStr(&stats.id), ZelkaLocalMicrophoneGetId(&handle_));
  EXPECT_EQ(stats.sampleRateSet, mic_->format.sampleRate);
  EXPECT_EQ(stats.numberOfChannels, mic_->format.numChannels);
  EXPECT_EQ(stats.bitsPerSample, mic_->format.bitsPerSample);
  // The two sides use different format types, so the media format is turned into its FourCC before
  // the comparison.
  EXPECT_EQ((uint32_t)ZelkaMediaFormatToFourCC(stats.format), (uint32_t)mic_->format.format);
  // The test's speakers keep no statistics of their own.
  EXPECT_EQ(JexVectorGetSize(&stats.remoteSpeakerStreams), 0u);

  EXPECT_TRUE(ZelkaLocalMicrophoneSetRemoteStreamsPaused(&handle_, nullptr, true));
  EXPECT_TRUE(ZelkaLocalMicrophoneSetRemoteStreamsPaused(&handle_, &rh, false));
  EXPECT_FALSE(ZelkaLocalMicrophoneSetRemoteStreamsPaused(nullptr, nullptr, true));

  // Called directly while the remote speaker is still attached, so it stops the capture whatever
  // sinks there are. It finishes before it returns, which is why no drain follows.
  ASSERT_TRUE(ZelkaLocalMicrophoneStop(mic_));
  EXPECT_FALSE(mic_->started.load());
  EXPECT_FALSE(mic_->threadMade);
  EXPECT_FALSE(ZelkaLocalMicrophoneStop(mic_));  // nothing left to stop
  EXPECT_FALSE(ZelkaLocalMicrophoneGetStats(&handle_, &stats));
  const uint64_t delivered = remote.frames.load();
  // The result is ignored: whether the device takes the audio does not matter here, only that none
  // of it reaches the speaker.
  JexDeviceVirtualPushMicrophone(capturer_, 100);
  // Can be read at once, because the send thread has been joined and no late delivery can follow.
  EXPECT_EQ(remote.frames.load(), delivered);
  ZelkaLocalMicrophoneStatsDestruct(&stats);
  // Stopping did not detach the speaker. It has to go before the test returns, because its stream
  // points at a local variable.
  ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&handle_, &rh));
  Drain();
  JexSharedVoidPtrDestruct(&rh);
}

// Handles, flags and diagnostics: user data, loopback, audio content share
// (unprocessed audio; a running capture restarts), exclusive mode (the
// virtual device offers it), debug recordings into a folder and the debug
// window.
TEST_F(ZelkaLocalMicrophoneTest, FlagsExclusiveModeAndDiagnostics) {
  JexSharedVoidPtr copy;
  ASSERT_NE(ZelkaLocalMicrophoneConstructCopy(&copy, &handle_), nullptr);
  // A copy is another handle to the same microphone, not a second microphone.
  EXPECT_EQ(copy.object, handle_.object);
  ZelkaLocalMicrophoneDestruct(&copy);
  JexSharedVoidPtr device, back;
  // A round trip from microphone to device and back has to end at the same object.
  ASSERT_NE(ZelkaDeviceConstructFromLocalMicrophone(&device, &handle_, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaLocalMicrophoneFromDevice(&back, static_cast<ZelkaDevice*>(device.object)),
            nullptr);
  EXPECT_EQ(back.object, handle_.object);
  JexSharedVoidPtrDestruct(&back);
  JexSharedVoidPtrDestruct(&device);

  int word = 0;
  ASSERT_TRUE(ZelkaLocalMicrophoneSetUserData(&handle_, &word));
  EXPECT_EQ(ZelkaLocalMicrophoneGetUserData(&handle_), &word);
  ZelkaLocalMicrophoneSetSpeakerLoopback(&handle_, true);
  EXPECT_TRUE(ZelkaLocalMicrophoneIsSpeakerLoopback(&handle_));
  EXPECT_FALSE(ZelkaLocalMicrophoneMatchesWhitelistEntry(&handle_, ""));  // not paired

  // While stopped the type changes at once, with no reconfiguration.
  ASSERT_TRUE(ZelkaLocalMicrophoneSetAudioContentShare(&handle_, true));
  EXPECT_TRUE(ZelkaLocalMicrophoneIsAudioContentShare(&handle_));
  EXPECT_EQ(capturer_->signalType, 1u);
  EXPECT_FALSE(mic_->forceReconfigure.load());
  ASSERT_TRUE(ZelkaLocalMicrophoneSetAudioContentShare(&handle_, false));
  EXPECT_EQ(capturer_->signalType, 0u);
  EXPECT_FALSE(ZelkaLocalMicrophoneIsAudioContentShare(&handle_));
  FakeSpeaker remote{"Conference"};
  JexSharedVoidPtr rh = SpeakerHandle(&remote);
  ASSERT_TRUE(ZelkaLocalMicrophoneAddToRemoteSpeaker(&handle_, &rh));
  Drain();
  // Not an assertion, because that would return with the speaker on this stack still attached;
  // this branch detaches it first.
  if (!mic_->started.load()) {
    ADD_FAILURE() << "the microphone did not start";
    ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&handle_, &rh);
    Drain();
    JexSharedVoidPtrDestruct(&rh);
    return;
  }

  // Exclusive mode restarts the running capture; asking again changes
  // nothing.
  ASSERT_TRUE(ZelkaLocalMicrophoneSetExclusiveMode(&handle_, true));
  // Already set when the call returns, so no drain is needed.
  EXPECT_TRUE(mic_->exclusive);
  EXPECT_FALSE(ZelkaLocalMicrophoneSetExclusiveMode(&handle_, true));
  // Frames may have been counted before, so only growth from here shows that audio flows again
  // after the restart.
  const int before = remote.frames.load();
  ASSERT_TRUE(JexDeviceVirtualPushMicrophone(capturer_, 100));
  EXPECT_TRUE(Poll([&] { return remote.frames.load() > before; }));
  ASSERT_TRUE(ZelkaLocalMicrophoneSetExclusiveMode(&handle_, false));

  const std::string folder = JexTestTempPath("micdebug");
  EXPECT_FALSE(ZelkaLocalMicrophoneIsDebugRecordingEnabled(&handle_));
  ASSERT_TRUE(ZelkaLocalMicrophoneEnableDebugRecording(&handle_, folder.c_str()));
  EXPECT_TRUE(ZelkaLocalMicrophoneIsDebugRecordingEnabled(&handle_));
  ASSERT_TRUE(ZelkaLocalMicrophoneDisableDebugRecording(&handle_));
  EXPECT_FALSE(ZelkaLocalMicrophoneIsDebugRecordingEnabled(&handle_));

  ASSERT_TRUE(ZelkaLocalMicrophoneShowDebugDialog(&handle_));
  // Its window of its own, where a window can be drawn.
  ASSERT_NE(mic_->debugDialog, nullptr);
  // The window may be missing where none can be drawn. The title and visibility are then skipped,
  // and opening it again must give the same outcome as the first time.
  const bool drawn = mic_->debugDialog->window != nullptr;
  if (drawn) {
    EXPECT_STREQ(JexStringGetCStr(&mic_->debugDialog->window->title), "Audio Debug");
    EXPECT_TRUE(JexWindowVirtualIsShown(&mic_->debugDialog->window->window));
  }
  ZelkaLocalMicrophoneHideDebugDialog(&handle_);
  // Hiding drops the window but keeps the dialog object, which is why it can still be dereferenced
  // here.
  EXPECT_EQ(mic_->debugDialog->window, nullptr);
  ASSERT_TRUE(ZelkaLocalMicrophoneShowDebugDialog(&handle_));  // opens again
  EXPECT_EQ(mic_->debugDialog->window != nullptr, drawn);

  ASSERT_TRUE(ZelkaLocalMicrophoneRemoveFromRemoteSpeaker(&handle_, &rh));
  Drain();
  JexSharedVoidPtrDestruct(&rh);
  // Disabled: nothing is usable any more.
  ASSERT_TRUE(ZelkaLocalMicrophoneDisable(&handle_));
  // The same folder was accepted earlier, so the refusal comes from the microphone being disabled.
  EXPECT_FALSE(ZelkaLocalMicrophoneEnableDebugRecording(&handle_, folder.c_str()));
  EXPECT_FALSE(ZelkaLocalMicrophoneSetExclusiveMode(&handle_, false));
}

}  // namespace zelkalocalmicrophone_test
