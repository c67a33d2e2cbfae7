/*
 * Plays known sample values through a playback device bound to a virtual speaker and checks what
 * comes out, sample by sample. Time is a test clock and the speaker is pulled by hand, so one 10
 * ms turn is one 480-sample buffer. Sound gets in by two paths: Run adds frames to the streams
 * from the test's own thread, while RunQueued waits for a stream's thread to feed from its queue.
 * Both need a started device. Played samples pile up over the device's life, so later checks count
 * by value or from a remembered index.
 */
#include <math.h>

#include <chrono>
#include <map>
#include <thread>

#include "common/tempfolder.h"
#include "devicetestfixture.h"
#include "jex/os/jextime.h"
#include "peerrun.h"

namespace {

// One millisecond in test clock units, which are nanoseconds.
constexpr int64_t kMs = 1000000;

class PlaybackTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    JexTimeTestClockStart(1000000000);
    JexDeviceVirtualMicrophone speaker = JexDeviceVirtualMicrophoneDefaults();
    speaker.sampleRate = 48000;
    speaker.channels = 1;
    // The id "spk" is repeated in the device info below, which ties the device to this endpoint.
    ASSERT_TRUE(JexDeviceVirtualAddAudioEndpoint(JEX_AUDIOMANAGER_Playback, "spk", "Speaker",
                                                 "Speakers", &speaker));
    JexAllocator* a = JexAllocatorGetDefault();
    JexAudioDeviceInfo info;
    JexAudioDeviceInfoConstruct(&info, "Speakers", "Speaker", "v", "spk", nullptr, nullptr, a);
    device_ = (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
    memset((void*)device_, 0, sizeof(JexAudioPlaybackDevice));
    ASSERT_NE(JexAudioPlaybackDeviceConstruct(device_, &info, a), nullptr);
    // The info goes while the device lives on, so the device cannot lean on the caller's copy.
    JexAudioDeviceInfoDestruct(&info);
  }
  void TearDown() override {
    // Streams belong to the device and go before it. A test that deletes its own must also empty
    // streams_, or they would be deleted twice here.
    for (JexAudioPlaybackStream* s : streams_) JexAudioPlaybackDeviceDeleteStream(device_, s);
    JexAudioPlaybackManagerDeletePlaybackDevice(nullptr, device_);
    JexTimeTestClockStop();
    DeviceTest::TearDown();
  }

  // One 10 ms frame of a constant value at 48 kHz mono.
  static JexAudioFrame Frame(float value, int64_t elapsed) {
    JexAudioFrame f;
    JexSharedPtrConstructDefault(&f);
    // 48000 samples a second for 10 ms is 480 samples, at 4 bytes per float 1920 bytes.
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4, 480, 48000, 1, nullptr,
                               JexAllocatorGetDefault());
    for (int i = 0; i < 480; ++i) ((float*)JexAudioFrameGetData(&f))[i] = value;
    JexMediaFrameSetTimes(&f, elapsed, 0);
    // The caller holds the returned reference and must destruct it.
    return f;
  }

  // Runs ms of conference: every 10 ms each stream gets a frame of its
  // value and the speaker takes 10 ms. Returns the last played sample.
  float Run(const std::vector<float>& values, int ms) {
    // Needs a value for each entry of streams_. A length that is no multiple of 10 rounds up to
    // the next whole turn.
    for (int t = 0; t < ms; t += 10) {
      // Kept across calls, so frame times go on rising from one Run to the next.
      elapsed_ += 10 * kMs;
      for (size_t i = 0; i < streams_.size(); ++i) {
        JexAudioFrame f = Frame(values[i], elapsed_);
        EXPECT_TRUE(JexAudioPlaybackStreamAddFrame(streams_[i], &f));
        JexAudioFrameDestruct(&f);
      }
      JexTimeTestClockAdvance(10 * kMs);
      EXPECT_TRUE(JexDeviceVirtualPullSpeaker(device_, 10));
    }
    uint64_t n = 0;
    const float* played = JexDeviceVirtualGetPlayed(device_, &n);
    return n != 0 ? played[n - 1] : 0;
  }

  // Runs ms of a stream fed from its queue: the stream's thread hands one
  // piece per 10 ms of the clock; the speaker takes 10 ms once it has.
  void RunQueued(JexAudioPlaybackStream* s, int ms) {
    for (int t = 0; t < ms; t += 10) {
      // The clock stands still here, so the stream's thread goes idle once its piece is handed
      // over. Pulling sooner could play a gap. The wait gives up after 10000 sleeps of 1 ms, about
      // ten real seconds.
      for (int i = 0; i < 10000 && !JexAudioPlaybackStreamIsIdle(s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(JexAudioPlaybackStreamIsIdle(s));
      EXPECT_TRUE(JexDeviceVirtualPullSpeaker(device_, 10));
      // Advancing comes last: it makes the next piece due, which the next turn waits for.
      JexTimeTestClockAdvance(10 * kMs);
    }
  }

  // Samples played so far, by hundredths of full scale.
  std::map<int, uint64_t> PlayedCounts(uint64_t from = 0) {
    uint64_t n = 0;
    const float* played = JexDeviceVirtualGetPlayed(device_, &n);
    std::map<int, uint64_t> counts;
    // Rounding rather than truncating absorbs float error, so 0.15f counts under 15 and not 14.
    // Silence counts under 0.
    for (uint64_t i = from; i < n; ++i) ++counts[(int)lrintf(played[i] * 100)];
    return counts;
  }

  JexAudioPlaybackDevice* device_ = nullptr;
  // What Run feeds and TearDown deletes.
  std::vector<JexAudioPlaybackStream*> streams_;
  int64_t elapsed_ = 0;
};

}  // namespace

TEST_F(PlaybackTest, RequestsOutsideARunGetSilence) {
  // One sample more than the largest request the device takes.
  float buffer[8193];
  // Filled with ones so that written silence can be told from an untouched buffer.
  for (float& v : buffer) v = 1;
  // Before the start the request fails, yet the buffer is still zeroed.
  EXPECT_FALSE(JexAudioPlaybackDeviceGetSamples(device_, buffer, 480));
  EXPECT_EQ(buffer[0], 0.0f);
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
  EXPECT_TRUE(JexAudioPlaybackDeviceIsStarted(device_));
  EXPECT_EQ(JexAudioPlaybackDeviceGetSampleRate(device_), 48000u);
  for (float& v : buffer) v = 1;
  // Too large a request fails without touching the buffer, so the 1 stays.
  EXPECT_FALSE(JexAudioPlaybackDeviceGetSamples(device_, buffer, 8193));
  EXPECT_EQ(buffer[0], 1.0f);
  EXPECT_TRUE(JexAudioPlaybackDeviceGetSamples(device_, buffer, 8192));
  EXPECT_EQ(buffer[0], 0.0f);
  JexAudioPlaybackDeviceStop(device_);
  EXPECT_FALSE(JexAudioPlaybackDeviceIsStarted(device_));
}

// Eight streams sum; volume scales and saturates, mute silences, and every
// buffer played reaches the listeners.
TEST_F(PlaybackTest, MixesEightStreamsWithVolumeAndMute) {
  struct Listener {
    uint64_t frames = 0;
    float last = 0;
    // Indexed by the state passed to the callback: 0 arrives on start, 1 on stop.
    uint32_t states[2] = {0, 0};
  } listener;
  auto onFrame = [](JexAudioPlaybackDevice*, JexAudioFrame* frame, void* data) {
    Listener* l = (Listener*)data;
    ++l->frames;
    l->last = ((const float*)JexAudioFrameGetData(frame))[JexAudioFrameGetNumSamples(frame) - 1];
  };
  auto onState = [](JexAudioPlaybackDevice*, uint32_t state, void* data) {
    ++((Listener*)data)->states[state];
  };
  ASSERT_TRUE(JexAudioPlaybackDeviceRegisterCallbacks(device_, onFrame, onState, &listener));
  EXPECT_FALSE(JexAudioPlaybackDeviceRegisterCallbacks(device_, onFrame, onState, nullptr));
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
  EXPECT_EQ(listener.states[0], 1u);
  std::vector<float> values;
  for (int i = 0; i < 8; ++i) {
    JexAudioPlaybackStream* s = JexAudioPlaybackDeviceCreateStream(device_, ("remote" + std::to_string(i)).c_str());
    ASSERT_NE(s, nullptr);
    streams_.push_back(s);
    values.push_back(0.01f * (float)(i + 1));
  }
  // 0.01 + 0.02 + ... + 0.08 = 0.36.
  float sum = 0.36f;
  EXPECT_NEAR(Run(values, 500), sum, 1e-4f);
  EXPECT_NEAR(listener.last, sum, 1e-4f);
  // 500 ms in 10 ms pulls gives 50 buffers, one listener call for each.
  EXPECT_EQ(listener.frames, 50u);

  struct Case {
    uint32_t set, stored;
    // At 200 the 0.36 doubles to 0.72. 600 is stored as 500, where 5 * 0.36 = 1.8 is held at 1.0.
    // The last case puts the volume back to 100 for the mute checks.
    float expected;
  } cases[] = {{200, 200, 2 * sum}, {50, 50, sum / 2}, {600, 500, 1.0f}, {100, 100, sum}};
  for (const Case& k : cases) {
    JexAudioPlaybackDeviceSetVolume(device_, k.set);
    EXPECT_EQ(JexAudioPlaybackDeviceGetVolume(device_), k.stored);
    EXPECT_NEAR(Run(values, 50), k.expected, 1e-4f) << k.set;
  }
  JexAudioPlaybackDeviceMute(device_);
  // Muting twice needs just one unmute: mute is a switch, not a count.
  JexAudioPlaybackDeviceMute(device_);
  EXPECT_EQ(Run(values, 50), 0.0f);
  JexAudioPlaybackDeviceUnmute(device_);
  EXPECT_NEAR(Run(values, 50), sum, 1e-4f);

  // A louder stream set saturates at full scale instead of wrapping.
  JexAudioPlaybackDeviceSetVolume(device_, 500);
  // 8 * -0.2 = -1.6, times 5 is -8, held at -1. This covers the negative end.
  std::vector<float> loud(8, -0.2f);
  EXPECT_EQ(Run(loud, 50), -1.0f);

  JexTestTempFolder temp("speaker");
  std::string wave = temp / "played.wav";
  ASSERT_TRUE(JexDeviceVirtualWritePlayed(device_, wave.c_str()));
  for (JexAudioPlaybackStream* s : streams_) JexAudioPlaybackDeviceDeleteStream(device_, s);
  streams_.clear();
  JexAudioPlaybackDeviceStop(device_);
  EXPECT_EQ(listener.states[1], 1u);
  EXPECT_TRUE(JexAudioPlaybackDeviceUnregisterCallbacks(device_, onFrame, onState, &listener));
  EXPECT_FALSE(JexAudioPlaybackDeviceUnregisterCallbacks(device_, onFrame, onState, &listener));

  // soxi reads back what the speaker wrote.
  std::string out = temp / "soxi.txt";
  ASSERT_EQ(JexTestRunPeer({"soxi", "-r", wave}, out), 0) << temp.ReadFile(out);
  EXPECT_EQ(temp.ReadFile(out), "48000\n");
  // Muted time is written as silence and counts too: 500 + 4 * 50 + 3 * 50 = 850 ms, at 48 samples
  // per ms 40800.
  ASSERT_EQ(JexTestRunPeer({"soxi", "-s", wave}, out), 0);
  // 500 ms, five steps of 50 ms, then 50 ms muted, unmuted and loud.
  EXPECT_EQ(temp.ReadFile(out), "40800\n");
}

TEST_F(PlaybackTest, TonesAndSounds) {
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
  EXPECT_FALSE(JexAudioPlaybackDevicePlayTone(device_, 'x', 100));
  ASSERT_TRUE(JexAudioPlaybackDevicePlayTone(device_, '5', 100));
  ASSERT_TRUE(JexDeviceVirtualPullSpeaker(device_, 100));
  uint64_t n = 0;
  const float* played = JexDeviceVirtualGetPlayed(device_, &n);
  float peak = 0;
  // A tone swings through zero, so the peak over the whole pull is taken instead of one sample.
  for (uint64_t i = 0; i < n; ++i) peak = fmaxf(peak, fabsf(played[i]));
  EXPECT_GT(peak, 0.05f);

  JexAudioFrame sound = Frame(0.1f, 0);
  EXPECT_TRUE(JexAudioPlaybackDevicePlaySound(device_, &sound, true));
  // One looping sound at a time.
  EXPECT_FALSE(JexAudioPlaybackDevicePlaySound(device_, &sound, false));
  JexAudioPlaybackDeviceStopSound(device_);
  // Stopping the sound frees the place for a new loop.
  EXPECT_TRUE(JexAudioPlaybackDevicePlaySound(device_, &sound, true));
  // Stop ends the loop before the sound stream goes.
  JexAudioPlaybackDeviceStop(device_);
  EXPECT_FALSE(JexAudioPlaybackDevicePlaySound(device_, &sound, false));
  JexAudioFrameDestruct(&sound);
}

// Queued sounds are fed in real time: "stream-repeat" 3 plays three times, 0
// until skipped, and a sound without the property once.
TEST_F(PlaybackTest, QueuedSoundsRepeatAndSkip) {
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
  JexAudioPlaybackStream* s = JexAudioPlaybackDeviceCreateStream(device_, "sounds");
  ASSERT_NE(s, nullptr);
  streams_.push_back(s);
  // Builds a sound of 10 ms pieces. A negative repeat leaves the property unset.
  auto sound = [](float value, int pieces, int repeat) {
    JexAudioFrame f;
    JexSharedPtrConstructDefault(&f);
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, 480 * 4 * pieces, 480 * pieces,
                               48000, 1, nullptr, JexAllocatorGetDefault());
    for (int i = 0; i < 480 * pieces; ++i) ((float*)JexAudioFrameGetData(&f))[i] = value;
    JexAudioFrameImpl* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&f);
    if (repeat >= 0) JexPropertiesSetInt(&impl->media.properties, "stream-repeat", repeat, true);
    return f;
  };
  // Different values let the counts tell the three sounds apart in one recording.
  JexAudioFrame thrice = sound(0.2f, 3, 3), endless = sound(0.1f, 2, 0), once = sound(0.05f, 1, -1);
  ASSERT_TRUE(JexAudioPlaybackStreamQueueFrame(s, &thrice));
  ASSERT_TRUE(JexAudioPlaybackStreamQueueFrame(s, &endless));
  ASSERT_TRUE(JexAudioPlaybackStreamQueueFrame(s, &once));
  // 30 pieces: the first sound takes 3 * 3 = 9, and the endless one holds the rest, keeping the
  // last sound waiting.
  RunQueued(s, 300);
  // Ends the endless sound, so the one behind it gets its turn.
  JexAudioPlaybackStreamSkip(s);
  RunQueued(s, 300);
  std::map<int, uint64_t> counts = PlayedCounts();
  EXPECT_EQ(counts[20], 3u * 1440u);
  EXPECT_EQ(counts[5], 480u);
  // The exact number of passes is left open; three is a floor.
  EXPECT_GE(counts[10], 960u * 3);
  // A skip falls between pieces and never cuts one short.
  EXPECT_EQ(counts[10] % 480, 0u);
  JexAudioFrameDestruct(&thrice);
  JexAudioFrameDestruct(&endless);
  JexAudioFrameDestruct(&once);
}

// A sound far longer than the mixer stream's buffer plays whole, once or in
// a loop, and the caller's frame is left unmarked.
TEST_F(PlaybackTest, LongSoundsPlayWhole) {
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(device_));
  auto sound = [](float value, int ms) {
    JexAudioFrame f;
    JexSharedPtrConstructDefault(&f);
    int samples = 48 * ms;
    JexAudioFrameImplConstruct(&f, JEX_AUDIO_FORMAT_FL32, nullptr, samples * 4, samples, 48000, 1,
                               nullptr, JexAllocatorGetDefault());
    for (int i = 0; i < samples; ++i) ((float*)JexAudioFrameGetData(&f))[i] = value;
    return f;
  };
  JexAudioFrame chime = sound(0.3f, 1500), ring = sound(0.15f, 400);
  ASSERT_TRUE(JexAudioPlaybackDevicePlaySound(device_, &chime, false));
  JexAudioFrameImpl* impl = (JexAudioFrameImpl*)JexSharedPtrGet(&chime);
  // Null means the property is absent, so playing a sound does not write its repeat setting into
  // the caller's frame.
  EXPECT_EQ(JexPropertiesGetInt(&impl->media.properties, "stream-repeat"), nullptr);
  // 200 ms more than the chime lasts, so its tail is played before counting.
  RunQueued(device_->soundStream, 1700);
  EXPECT_EQ(PlayedCounts()[30], 1500u * 48u);

  uint64_t before = 0;
  // Marks where the ring's part of the recording begins.
  JexDeviceVirtualGetPlayed(device_, &before);
  ASSERT_TRUE(JexAudioPlaybackDevicePlaySound(device_, &ring, true));
  // 1000 ms holds two and a half passes of the 400 ms ring.
  RunQueued(device_->soundStream, 1000);
  JexAudioPlaybackDeviceStopSound(device_);
  // What the mixer holds drains; after that the loop is silent.
  RunQueued(device_->soundStream, 200);
  uint64_t drained = 0;
  JexDeviceVirtualGetPlayed(device_, &drained);
  RunQueued(device_->soundStream, 300);
  EXPECT_EQ(PlayedCounts(drained)[15], 0u);
  // The passes follow one another without a gap: more than two whole
  // passes in one unbroken run.
  uint64_t n = 0;
  const float* played = JexDeviceVirtualGetPlayed(device_, &n);
  uint64_t first = before;
  while (first < n && lrintf(played[first] * 100) != 15) ++first;
  uint64_t run = 0;
  while (first + run < n && lrintf(played[first + run] * 100) == 15) ++run;
  // Two passes are 2 * 400 * 48 = 38400 samples.
  EXPECT_GT(run, 2u * 400u * 48u);
  // If the first run holds every ring sample ever played, no gap split the loop and no stray piece
  // came later.
  EXPECT_EQ(run, PlayedCounts()[15]);
  JexAudioFrameDestruct(&chime);
  JexAudioFrameDestruct(&ring);
}
