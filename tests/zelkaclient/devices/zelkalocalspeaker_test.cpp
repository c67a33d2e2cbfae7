// The local speaker: its virtual form with recording callbacks, and the
// device form on the virtual playback layer.
#include "jex/zelkaclient/devices/zelkalocalspeaker.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "tests/common/devicekinds.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexdevicemanager.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "zelkaapi_audioframe.h"

namespace zelkalocalspeaker_test {

namespace {

// What the application's callbacks and the endpoint saw, in order.
struct Recorder {
  // Guards the events, since callbacks may arrive on the executor's thread while the test thread
  // reads them.
  std::mutex mutex;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  }
  // Swapping under the lock returns the events and empties the recorder in one step, so each
  // expectation covers only what happened since the previous Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
};

Recorder* R(void* userData) { return static_cast<Recorder*>(userData); }

// The lambdas capture nothing, so that they convert to plain function pointers; the recorder
// reaches them through the user data argument instead. The userData member is left out here and
// filled in on a copy by SetUp, because each test has its own recorder.
const ZelkaLocalSpeakerVirtualCallbacks kCallbacks = {
    .onStart =
        [](const JexSharedVoidPtr*, uint32_t rate, uint32_t channels, int32_t format,
           int64_t interval, void* u) {
          R(u)->Add("start " + std::to_string(rate) + " " + std::to_string(channels) + " " +
                    std::to_string(format) + " " + std::to_string(interval));
        },
    .onStop = [](const JexSharedVoidPtr*, void* u) { R(u)->Add("stop"); },
    .onAddStream = [](const JexSharedVoidPtr*, const JexSharedVoidPtr* participant,
                      const JexSharedVoidPtr* device, void* u) -> void* {
      // A null participant marks a stream of the local user, so one table serves both cases: "add
      // Mic remote" when a participant is given, "add Mic local" when it is null.
      R(u)->Add(std::string("add ") + ZelkaDeviceGetNameNative(device) +
                (JexSharedPtrIsNull(participant) ? " local" : " remote"));
      // An arbitrary marker that is never dereferenced. The frame and remove callbacks compare
      // their token with it, so an event ending in " ?" means the value returned here was not
      // handed back.
      return (void*)0x51;
    },
    .onRemoveStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* device,
           void* token, void* u) {
          R(u)->Add(std::string("remove ") + ZelkaDeviceGetNameNative(device) +
                    (token == (void*)0x51 ? " token" : " ?"));
        },
    .onFrame =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void* token,
           const JexSharedVoidPtr* frame, void* u) {
          R(u)->Add("frame " + std::to_string(ZelkaAudioFrameGetNumberOfSamplesNative(frame)) +
                    (token == (void*)0x51 ? " token" : " ?"));
        },
    .onPlayTone =
        [](const JexSharedVoidPtr*, char tone, uint32_t ms, void* u) {
          R(u)->Add(std::string("tone ") + tone + " " + std::to_string(ms));
        },
};

// A source device of a fake kind: a name only.
struct FakeSource {
  JexString name;
};
// Only the name operation is supplied, so a test that makes the speaker use another operation of
// the source device has to add it here. The returned pointer refers into the FakeSource, which
// must therefore outlive the device handle.
const ZelkaDeviceKindOps kSourceRow = {
    .getName = [](void* o) -> const JexString* { return &static_cast<FakeSource*>(o)->name; }};

// Gives each test a virtual speaker, a fake source device and an endpoint whose executor runs the
// posted work. Speaker callbacks and state reports go to the same recorder, which lets a test
// check their order relative to each other.
class ZelkaLocalSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Swaps the operations of a whole device kind, which affects more than this fixture; TearDown
    // has to restore them or later tests would see the fake row.
    JexTestReplaceDeviceKind(ZELKA_DEVICETYPE_RemoteMicrophone, &kSourceRow);
    ASSERT_NE(ZelkaExecutorConstruct(&endpoint_.executor, 1, 64, JexMemoryGetAllocator()),
              nullptr);
    // State reports arrive through the endpoint, not the callback table, and are given the
    // endpoint's context, hence the same recorder is set there too.
    endpoint_.reportState = [](void* context, const JexSharedVoidPtr*, int32_t state) {
      R(context)->Add(std::string("state ") + ZelkaDeviceStateToString(state));
    };
    endpoint_.context = &recorder_;
    ZelkaLocalSpeakerVirtualCallbacks callbacks = kCallbacks;
    callbacks.userData = &recorder_;
    ASSERT_NE(ZelkaLocalSpeakerConstructVirtual(&speaker_, &endpoint_, "vs", "Virtual Speaker",
                                                &callbacks, JexMemoryGetAllocator()),
              nullptr);
    JexStringConstructCStr(&source_.name, "Mic", JexMemoryGetAllocator());
    JexSharedVoidPtr object;
    // The deleter does nothing because source_ is a member of the fixture; freeing it through the
    // handle would release memory that was never allocated on its own.
    JexSharedVoidPtrConstruct(&object, &source_, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ZelkaDeviceConstructFromRemoteMicrophone(&device_, &object, JexMemoryGetAllocator());
    // The device has been built from this handle, so the local reference can go at once; device_
    // is what the tests use from here on.
    JexSharedVoidPtrDestruct(&object);
  }
  // The order matters: the handles go first, then Drain lets jobs that are still queued finish,
  // and only then is the executor released. The name string is freed after the device that reads
  // it, and the device kind is restored last.
  void TearDown() override {
    JexSharedVoidPtrDestruct(&device_);
    JexSharedVoidPtrDestruct(&speaker_);
    Drain();
    JexSharedPtrDestruct(&endpoint_.executor);
    JexStringDestruct(&source_.name);
    JexTestRestoreDeviceKind(ZELKA_DEVICETYPE_RemoteMicrophone);
  }
  // Waits until every job posted so far has run.
  void Drain() {
    // The job is a captureless function, so the promise is reached through a static pointer. That
    // allows one Drain at a time, and each call points it at its own promise before posting.
    static std::promise<void>* done;
    std::promise<void> p;
    done = &p;
    auto* executor = static_cast<ZelkaExecutor*>(JexSharedPtrGet(&endpoint_.executor));
    // The marker job shows that earlier work is done on the condition that the executor runs jobs
    // in posting order. It does not cover jobs posted after it.
    ASSERT_TRUE(ZelkaExecutorPost(executor, [](JexProperties*) { done->set_value(); }, nullptr));
    // The limit turns a stuck executor into a test failure instead of an endless wait.
    ASSERT_EQ(p.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  // Borrows the object from speaker_ without taking a reference, so the pointer is good only while
  // the fixture holds the handle.
  ZelkaLocalSpeaker* Speaker() { return static_cast<ZelkaLocalSpeaker*>(speaker_.object); }
  // Builds a mono float frame of 640 samples at 32000 Hz, which is 640 / 32000 = 20 ms, in 640 * 4
  // = 2560 bytes. The samples are not filled in, as the virtual tests look only at the count. The
  // caller must destruct the frame.
  JexAudioFrame Frame() {
    JexAudioFrame f;
    JexMediaFormat fl32 = 0;
    JexMediaFormatConstructFromCStr(&fl32, "fl32");
    JexAudioFrameImplConstruct(&f, fl32, nullptr, 640 * 4, 640, 32000, 1, nullptr,
                               JexMemoryGetAllocator());
    return f;
  }

  Recorder recorder_;
  // Passed to the speakers by address, so it has to stay in place until they are gone.
  ZelkaLocalSpeakerEndpoint endpoint_;
  JexSharedVoidPtr speaker_;
  FakeSource source_;
  JexSharedVoidPtr device_;
};

// Follows one stream through adding, playing, pausing, resuming and removal, and checks the exact
// order of events. Work posted to the executor is drained before each Take; otherwise a late start
// or stop would land in the next group.
TEST_F(ZelkaLocalSpeakerTest, VirtualCallbacksInOrder) {
  JexSharedVoidPtr participant, stream;
  // The participant only has to be a non-null handle here, so it wraps the recorder with a deleter
  // that leaves it alone.
  JexSharedVoidPtrConstruct(&participant, &recorder_, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  ASSERT_NE(ZelkaLocalSpeakerStreamConstruct(&stream, &speaker_, &participant, "Alice", &device_,
                                             2, JexMemoryGetAllocator()),
            nullptr);
  auto* st = static_cast<ZelkaLocalSpeakerStream*>(stream.object);
  // The stream name joins the given participant name and the source device's name: "Alice" and
  // "Mic" give "Alice - Mic".
  EXPECT_STREQ(JexStringGetCStr(ZelkaLocalSpeakerStreamGetName(st)), "Alice - Mic");
  EXPECT_TRUE(ZelkaLocalSpeakerStreamBelongsTo(st, Speaker()));
  Drain();
  JexAudioFrame f = Frame();
  ZelkaLocalSpeakerStreamPlayFrame(st, &f);
  // Adding the first stream is what starts the speaker; no explicit start call is made. The
  // interval 20000000 is 20 ms in nanoseconds, the same length as the 640-sample frame.
  EXPECT_EQ(recorder_.Take(),
            (std::vector<std::string>{"add Mic remote", "start 32000 1 1 20000000",
                                      "state Started", "frame 640 token"}));
  // Paused: frames are dropped, the virtual sink stops.
  EXPECT_TRUE(ZelkaLocalSpeakerPause(Speaker()));
  // A second pause changes nothing and reports that by returning false; the events below show a
  // single stop.
  EXPECT_FALSE(ZelkaLocalSpeakerPause(Speaker()));
  Drain();
  // Played while paused, so no "frame" event may follow in the next Take.
  ZelkaLocalSpeakerStreamPlayFrame(st, &f);
  EXPECT_EQ(recorder_.Take(), (std::vector<std::string>{"stop", "state Stopped"}));
  EXPECT_TRUE(ZelkaLocalSpeakerResume(Speaker()));
  Drain();
  // The caller passes no duration; the 600 in "tone 5 600" is what the speaker supplies to the
  // callback.
  ZelkaLocalSpeakerPlayTone(Speaker(), '5');
  JexSharedVoidPtrDestruct(&stream);
  Drain();
  // Resuming starts the sink again without a second "add", since the stream stayed attached during
  // the pause. Destroying the last stream removes it first, with its token, and then stops the
  // speaker.
  EXPECT_EQ(recorder_.Take(),
            (std::vector<std::string>{"start 32000 1 1 20000000", "state Started", "tone 5 600",
                                      "remove Mic token", "stop", "state Stopped"}));
  EXPECT_EQ(ZelkaLocalSpeakerGetStreamCount(Speaker()), 0);
  JexAudioFrameDestruct(&f);
  JexSharedVoidPtrDestruct(&participant);
}

// Whether another thread can take the lock now (the calling thread may hold
// it: it is recursive).
bool FreeElsewhere(JexCriticalSection* lock) {
  bool got = false;
  std::thread([&] {
    got = JexCriticalSectionTryEnter(lock);
    if (got) JexCriticalSectionLeave(lock);
  }).join();
  return got;
}

// Turns the lock's state into an event such as "start free" or "start held", so a callback that
// runs under the lock shows up as a mismatch in the recorded list.
std::string LockSeen(const JexSharedVoidPtr* speaker, const char* what) {
  auto* s = static_cast<ZelkaLocalSpeaker*>(speaker->object);
  return std::string(what) + (FreeElsewhere(&s->lock) ? " free" : " held");
}

// The virtual form's callbacks run with the speaker's lock free, so that
// the application may call into the speaker from another thread in them.
TEST_F(ZelkaLocalSpeakerTest, VirtualCallbacksRunWithoutTheSpeakersLock) {
  // A second table with its own token, 0x52, so a mix-up with the fixture's 0x51 would be recorded
  // as "remove ?". No tone callback is set, so no tone may be played on this speaker. The frame
  // callback records plain "frame" and does not check the lock.
  const ZelkaLocalSpeakerVirtualCallbacks checking = {
      .onStart = [](const JexSharedVoidPtr* sp, uint32_t, uint32_t, int32_t, int64_t,
                    void* u) { R(u)->Add(LockSeen(sp, "start")); },
      .onStop = [](const JexSharedVoidPtr* sp, void* u) { R(u)->Add(LockSeen(sp, "stop")); },
      .onAddStream = [](const JexSharedVoidPtr* sp, const JexSharedVoidPtr*,
                        const JexSharedVoidPtr*, void* u) -> void* {
        R(u)->Add(LockSeen(sp, "add"));
        return (void*)0x52;
      },
      .onRemoveStream =
          [](const JexSharedVoidPtr* sp, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
             void* token,
             void* u) { R(u)->Add(LockSeen(sp, token == (void*)0x52 ? "remove" : "remove ?")); },
      .onFrame = [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                    void*, const JexSharedVoidPtr*, void* u) { R(u)->Add("frame"); },
      .userData = &recorder_,
  };
  JexSharedVoidPtr speaker, stream;
  // This speaker shares the endpoint, and so the recorder, with the fixture's own one. The
  // fixture's speaker gets no stream in this test and adds no events to the list.
  ASSERT_NE(ZelkaLocalSpeakerConstructVirtual(&speaker, &endpoint_, "vc", "Checking Speaker",
                                              &checking, JexMemoryGetAllocator()),
            nullptr);
  ASSERT_NE(ZelkaLocalSpeakerStreamConstruct(&stream, &speaker, nullptr, "Local", &device_, 2,
                                             JexMemoryGetAllocator()),
            nullptr);
  Drain();
  JexAudioFrame f = Frame();
  ZelkaLocalSpeakerStreamPlayFrame(static_cast<ZelkaLocalSpeakerStream*>(stream.object), &f);
  JexSharedVoidPtrDestruct(&stream);
  Drain();
  EXPECT_EQ(recorder_.Take(),
            (std::vector<std::string>{"add free", "start free", "state Started", "frame",
                                      "remove free", "stop free", "state Stopped"}));
  JexAudioFrameDestruct(&f);
  JexSharedVoidPtrDestruct(&speaker);
}

// Operations that need a real playback device fail with a warning on the virtual form and leave
// harmless defaults: the stream type reads as Media and the volume as 0. The volume query logs
// nothing, which is why six calls give five messages.
TEST_F(ZelkaLocalSpeakerTest, VirtualFormRefusesDeviceOperations) {
  JexTestLogCapture log({.filter = "warning@ZelkaLocalSpeaker", .category = "ZelkaLocalSpeaker"});
  EXPECT_FALSE(ZelkaLocalSpeakerSetStreamType(Speaker(), ZELKA_LOCALSPEAKERSTREAMTYPE_Voice));
  EXPECT_EQ(ZelkaLocalSpeakerGetStreamType(Speaker()), ZELKA_LOCALSPEAKERSTREAMTYPE_Media);
  EXPECT_FALSE(ZelkaLocalSpeakerEnableDebugRecordings(Speaker(), "/tmp"));
  EXPECT_FALSE(ZelkaLocalSpeakerDisableDebugRecordings(Speaker()));
  EXPECT_FALSE(ZelkaLocalSpeakerSetExclusiveMode(Speaker(), true));
  EXPECT_EQ(ZelkaLocalSpeakerGetVolume(Speaker()), 0u);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{
                "Get stream type is not supported for virtual microphone",
                "Get stream type is not supported for virtual microphone",
                "Enable recording is not supported for virtual microphone",
                "Disable recording is not supported for virtual microphone",
                "Exclusive mode is not supportted for virtual device: Virtual Speaker"}));
  EXPECT_STREQ(ZelkaLocalSpeakerStreamTypeToString(5), "ZELKA_LOCALSPEAKERSTREAMTYPE_Notification");
  // 5 is the last named stream type, so 6 checks the first value past the end of the names.
  EXPECT_STREQ(ZelkaLocalSpeakerStreamTypeToString(6), "Unknown");
  // A disabled virtual speaker takes no stream.
  ZelkaLocalSpeakerDisable(Speaker());
  JexSharedVoidPtr stream;
  // A refused construction returns null and leaves no stream to destruct, so the test ends without
  // releasing it.
  EXPECT_EQ(ZelkaLocalSpeakerStreamConstruct(&stream, &speaker_, nullptr, nullptr, &device_, 1,
                                             JexMemoryGetAllocator()),
            nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// The device form on the virtual playback layer: a tone played through a
// speaker stream comes out of the device, written as a WAVE file and
// measured by sox against the source.

namespace {

// The RMS amplitude sox reports for a WAVE file; negative when sox fails.
double SoxRms(const std::string& path) {
  const std::string out = JexTestTempPath("soxstat.txt");
  // The stat effect prints its report on the error stream, hence the redirection of stream 2; -n
  // stands for no output file.
  const std::string command = "sox " + path + " -n stat 2> " + out;
  if (system(command.c_str()) != 0) return -1;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 tests whether the line starts with the label. The label is 18
    // characters long (3 + 5 spaces + 10), so the number is parsed from offset 18, and atof skips
    // the blanks before it.
    if (line.rfind("RMS     amplitude:", 0) == 0) return atof(line.c_str() + 18);
  }
  return -1;
}

TEST_F(ZelkaLocalSpeakerTest, DeviceSpeakerPlaysTheStreamsAudio) {
  // Skipping comes before any set-up in the test body, so there is nothing to undo.
  if (system("sox --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ASSERT_TRUE(JexDeviceManagerInitialize());
  JexDeviceVirtualReset();
  JexDeviceVirtualMicrophone endpoint = JexDeviceVirtualMicrophoneDefaults();
  // Rate and channel count equal those of the frames played below, so the levels can be compared
  // directly.
  endpoint.sampleRate = 48000;
  endpoint.channels = 1;
  ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk", "Speaker",
                                               "Speakers", &endpoint));
  JexAllocator* a = JexMemoryGetAllocator();
  JexAudioDeviceInfo info;
  JexAudioDeviceInfoConstruct(&info, "Speakers", "Speaker", "v", "spk", nullptr, nullptr, a);
  // The device is constructed in place in zeroed memory from the allocator. The test keeps the
  // pointer for pulling audio and hands it to the playback manager for deletion at the end, after
  // the speaker that uses it is gone.
  auto* device = (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
  memset((void*)device, 0, sizeof(JexAudioPlaybackDevice));
  ASSERT_NE(JexAudioPlaybackDeviceConstruct(device, &info, a), nullptr);
  JexAudioDeviceInfoDestruct(&info);

  JexSharedVoidPtr speaker, stream;
  ASSERT_NE(ZelkaLocalSpeakerConstruct(&speaker, &endpoint_, device, a), nullptr);
  auto* s = static_cast<ZelkaLocalSpeaker*>(speaker.object);
  EXPECT_STREQ(JexStringGetCStr(ZelkaLocalSpeakerGetName(s)), "Speaker");
  ASSERT_NE(ZelkaLocalSpeakerStreamConstruct(&stream, &speaker, nullptr, nullptr, &device_, 1, a),
            nullptr);
  Drain();
  EXPECT_TRUE(s->started.load());
  // One second of a 440 Hz tone at half scale, in 10 ms frames.
  std::vector<float> source;
  // 100 pieces of 480 samples at 48000 Hz make 48000 samples, one second. The sine's position is
  // piece * 480 + i, which keeps the phase continuous from one frame to the next; restarting at 0
  // would put jumps into the tone.
  for (int piece = 0; piece < 100; ++piece) {
    JexAudioFrame f;
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1, nullptr,
                               a);
    float* samples = (float*)JexAudioFrameGetData(&f);
    for (int i = 0; i < 480; ++i) {
      samples[i] = 0.5f * sinf(2.0f * (float)M_PI * 440.0f * (float)(piece * 480 + i) / 48000.0f);
      source.push_back(samples[i]);
    }
    // Times are in nanoseconds: the first frame gets 10000000 (10 ms) and the last 1000000000 (one
    // second).
    JexMediaFrameSetTimes(&f, (piece + 1) * 10000000LL, 0);
    ZelkaLocalSpeakerStreamPlayFrame(static_cast<ZelkaLocalSpeakerStream*>(stream.object), &f);
    JexAudioFrameDestruct(&f);
    // Pulls as much as was just queued, so playback advances in step with the source and does not
    // depend on the clock.
    JexDeviceVirtualPullSpeaker(device, 10);
  }
  const std::string played = JexTestTempPath("played.wav");
  ASSERT_TRUE(JexDeviceVirtualWritePlayed(device, played.c_str()));
  // The source as a WAVE file, written by sox from raw floats.
  const std::string raw = JexTestTempPath("source.f32"), sourceWav = JexTestTempPath("source.wav");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before sox opens it.
  std::ofstream(raw, std::ios::binary)
      .write((const char*)source.data(), (std::streamsize)(source.size() * sizeof(float)));
  ASSERT_EQ(system(("sox -t f32 -r 48000 -c 1 " + raw + " " + sourceWav).c_str()), 0);
  const double playedRms = SoxRms(played), sourceRms = SoxRms(sourceWav);
  // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. The check also catches the
  // -1 that SoxRms returns on failure, which would make the bounds below meaningless.
  ASSERT_GT(sourceRms, 0.3);
  // What reached the device carries the tone at its level (the mixer's
  // start-up delay leaves a few buffers of silence at most).
  EXPECT_GT(playedRms, sourceRms * 0.8) << playedRms << " vs " << sourceRms;
  EXPECT_LT(playedRms, sourceRms * 1.05) << playedRms << " vs " << sourceRms;

  // The statistics count from a reset on; the mixer keeps its own totals.
  auto* st = static_cast<ZelkaLocalSpeakerStream*>(stream.object);
  ZelkaLocalSpeakerStreamStats stats;
  ZelkaLocalSpeakerStreamStatsConstructDefault(&stats, a);
  ASSERT_TRUE(ZelkaLocalSpeakerStreamGetStats(st, &stats));
  EXPECT_GT(stats.played, 0u);
  // Kept as the yardstick for the count after the reset; the same stats structure is refilled by
  // each query and destructed once at the end.
  const uint64_t before = stats.played;
  ZelkaLocalSpeakerResetStats(s);
  ASSERT_TRUE(ZelkaLocalSpeakerStreamGetStats(st, &stats));
  EXPECT_EQ(stats.played, 0u);
  EXPECT_EQ(stats.underrun, 0u);
  JexDeviceVirtualPullSpeaker(device, 10);
  ASSERT_TRUE(ZelkaLocalSpeakerStreamGetStats(st, &stats));
  EXPECT_LT(stats.played, before / 10);  // one 10 ms pull, not the second before it
  ZelkaLocalSpeakerStreamStatsDestruct(&stats);

  // Paused with streams: muted but still running.
  ASSERT_TRUE(ZelkaLocalSpeakerPause(s));
  Drain();
  EXPECT_TRUE(s->started.load());
  JexSharedVoidPtrDestruct(&stream);
  Drain();
  EXPECT_FALSE(s->started.load());
  // Returns true because the given device is the one this speaker was built on; it has to be asked
  // while the speaker still exists.
  EXPECT_TRUE(ZelkaLocalSpeakerDisableIfAudioPlaybackDevice(s, device));
  // The speaker goes before its device, and the device before the virtual layer is reset and the
  // device manager shut down.
  JexSharedVoidPtrDestruct(&speaker);
  JexAudioPlaybackManagerDeletePlaybackDevice(nullptr, device);
  JexDeviceVirtualReset();
  JexDeviceManagerUninitialize();
}

}  // namespace

// Named values, the virtual loopback pairing, and the statistics of the
// speaker (only while started) and of a stream.
TEST_F(ZelkaLocalSpeakerTest, PropertiesLoopbackAndStatistics) {
  JexPropertyValue value, read;
  ASSERT_NE(JexPropertyValueConstructUint(&value, 3, true), nullptr);
  // A failed read leaves nothing to release, so read is destructed only after the successful call
  // further down.
  EXPECT_FALSE(ZelkaLocalSpeakerGetProperty(Speaker(), "volumeStep", &read));
  EXPECT_TRUE(ZelkaLocalSpeakerSetProperty(Speaker(), "volumeStep", &value));
  ASSERT_TRUE(ZelkaLocalSpeakerGetProperty(Speaker(), "volumeStep", &read));
  EXPECT_EQ(*JexPropertyValueGetUint(&read), 3u);
  // The value read back is released separately from the one that was set; each has its own
  // destruct call.
  JexPropertyValueDestruct(&read);
  EXPECT_TRUE(ZelkaLocalSpeakerRemoveProperty(Speaker(), "volumeStep"));
  EXPECT_FALSE(ZelkaLocalSpeakerRemoveProperty(Speaker(), "volumeStep"));
  JexPropertyValueDestruct(&value);

  JexSharedVoidPtr loopback;
  JexSharedVoidPtrConstruct(&loopback, &recorder_, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  EXPECT_TRUE(ZelkaLocalSpeakerPairVirtualLoopback(Speaker(), &loopback));
  EXPECT_TRUE(Speaker()->loopbackPaired);
  // Passing null ends the pairing and also counts as success, so the return value does not tell
  // pairing from unpairing; the flag does.
  EXPECT_TRUE(ZelkaLocalSpeakerPairVirtualLoopback(Speaker(), nullptr));
  EXPECT_FALSE(Speaker()->loopbackPaired);
  JexSharedVoidPtrDestruct(&loopback);

  ZelkaLocalSpeakerStats stats;
  ZelkaLocalSpeakerStatsConstructDefault(&stats, JexMemoryGetAllocator());
  EXPECT_FALSE(ZelkaLocalSpeakerGetStats(Speaker(), &stats));  // not started
  JexSharedVoidPtr participant, stream;
  JexSharedVoidPtrConstruct(&participant, &recorder_, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  ASSERT_NE(ZelkaLocalSpeakerStreamConstruct(&stream, &speaker_, &participant, "Alice", &device_,
                                             2, JexMemoryGetAllocator()),
            nullptr);
  Drain();  // the stream starts the speaker
  ASSERT_TRUE(ZelkaLocalSpeakerGetStats(Speaker(), &stats));
  EXPECT_STREQ(JexStringGetCStr(&stats.id), "vs");
  // The same format that the start callback reports for the virtual speaker: 32000 Hz, mono, and
  // 32 bits for a 4-byte float sample.
  EXPECT_EQ(stats.sampleRateSet, 32000u);
  EXPECT_EQ(stats.bitsPerSample, 32u);
  EXPECT_EQ(stats.numberOfChannels, 1u);
  ZelkaLocalSpeakerStatsDestruct(&stats);
  ZelkaLocalSpeakerStreamStats streamStats;
  ZelkaLocalSpeakerStreamStatsConstructDefault(&streamStats, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaLocalSpeakerStreamGetStats(
      static_cast<ZelkaLocalSpeakerStream*>(stream.object), &streamStats));
  EXPECT_STREQ(JexStringGetCStr(&streamStats.name), "Alice - Mic");
  ZelkaLocalSpeakerStreamStatsDestruct(&streamStats);
  JexSharedVoidPtrDestruct(&stream);
  Drain();
  recorder_.Take();
  JexSharedVoidPtrDestruct(&participant);
}

}  // namespace zelkalocalspeaker_test
