/*
 * Drives a virtual audio source against fake speakers that stand in for the real playback side.
 * The fixture installs a table of sink operations; adding a speaker makes the source ask that
 * table for a stream, and frames sent to the source arrive in that stream until it is released.
 * Start, stop and buffer listeners report back through a global pointer to the running test.
 * Starting and stopping happen on the endpoint's executor, so a test has to wait for a listener or
 * drain the executor before it checks the state.
 */
#include "jex/zelkaclient/devices/zelkavirtualaudiosource.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"
#include "tests/common/logcapture.h"
#include "tests/common/zelkaendpointfixture.h"

namespace zelkavirtualaudiosource_test {

namespace {

// A speaker's stream as the speaker side would make it: keeps what it is
// given.
struct FakeStream {
  // File playback delivers from another thread, so the test takes this lock to read samples while
  // a file is playing.
  std::mutex mutex;
  std::vector<int16_t> samples;
  // A held copy keeps the frame's memory in use, which delays the return of an external buffer
  // until ReleaseFake destructs it.
  std::vector<JexAudioFrame> held;  // frames kept past delivery
  bool hold = false;
  int frames = 0;
  // Points at the speaker's counter, so the FakeSpeaker must outlive its streams. The count
  // remains readable after the stream has been deleted.
  std::atomic<int>* released;
};

// The stream pointer is the one made last and is not cleared when that stream is released, so
// tests must not use it after removing the speaker.
struct FakeSpeaker {
  std::string name;
  std::atomic<int> streamsMade{0};
  std::atomic<int> streamsReleased{0};
  bool refuse = false;
  ZelkaVirtualAudioRemoteStreamParameters lastRemote{};
  FakeStream* stream = nullptr;
};

FakeSpeaker* SpeakerOf(const JexSharedVoidPtr* h) { return static_cast<FakeSpeaker*>(h->object); }

// Every frame is counted, but only 16-bit samples are collected; a frame in another format raises
// frames and leaves samples as it was.
bool DeliverToFake(void* stream, JexAudioFrame* frame) {
  auto* s = static_cast<FakeStream*>(stream);
  std::lock_guard<std::mutex> lock(s->mutex);
  s->frames++;
  if (JexAudioFrameGetFormat(frame) == JEX_AUDIO_FORMAT_IN16) {
    auto* p = static_cast<int16_t*>(JexAudioFrameGetData(frame));
    s->samples.insert(s->samples.end(), p, p + JexAudioFrameGetNumSamples(frame));
  }
  // The slot is added first and then constructed in place. The copy shares the frame, so it keeps
  // the caller's buffer busy without copying samples.
  if (s->hold) {
    s->held.emplace_back();
    JexAudioFrameConstructCopy(&s->held.back(), frame);
  }
  return true;
}

// The held frames are let go before the stream is deleted, and the counter is reached through the
// stream, so delete has to come last.
void ReleaseFake(void* stream) {
  auto* s = static_cast<FakeStream*>(stream);
  for (JexAudioFrame& f : s->held) JexAudioFrameDestruct(&f);
  (*s->released)++;
  delete s;
}

// On success the sink takes over the stream and frees it through its release function. A refusing
// speaker returns before anything is made, which leaves the sink and the counters as they were.
bool MakeSink(FakeSpeaker* speaker, ZelkaVirtualAudioSink* sink) {
  if (speaker->refuse) return false;
  auto* stream = new FakeStream();
  stream->released = &speaker->streamsReleased;
  speaker->stream = stream;
  speaker->streamsMade++;
  sink->stream = stream;
  sink->deliver = &DeliverToFake;
  sink->release = &ReleaseFake;
  return true;
}

// The entries have no state of their own; each finds its FakeSpeaker through the handle. The table
// is static because the source side is given a pointer to it.
const ZelkaVirtualAudioSinkOps kFakeOps = {
    .speakerObject = [](const JexSharedVoidPtr* h) -> const void* { return h->object; },
    .speakerName = [](const JexSharedVoidPtr* h) { return SpeakerOf(h)->name.c_str(); },
    .makeLocalStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* speaker, const ZelkaVirtualAudioFormat*,
           ZelkaVirtualAudioSink* sink) { return MakeSink(SpeakerOf(speaker), sink); },
    .makeRemoteStream =
        [](const JexSharedVoidPtr*, const JexSharedVoidPtr* speaker,
           const ZelkaVirtualAudioRemoteStreamParameters* p, ZelkaVirtualAudioSink* sink) {
          // The parameters are stored before the speaker may refuse, so a test can see what was
          // asked for in either case.
          SpeakerOf(speaker)->lastRemote = *p;
          return MakeSink(SpeakerOf(speaker), sink);
        },
};

class ZelkaVirtualAudioSourceTest;
// The listeners take no user pointer and capture nothing, so this is how they find the running
// test. It is null between tests.
ZelkaVirtualAudioSourceTest* gTest = nullptr;

// Each test gets a fresh endpoint with the fake operations installed. TearDown undoes the steps in
// reverse, so the table and the pointer are gone before the endpoint is.
class ZelkaVirtualAudioSourceTest : public ZelkaEndpointFixture {
 public:
  ZelkaVirtualAudioSourceTest() : ZelkaEndpointFixture("zelkavirtualaudio") {}
  void SetUp() override {
    ZelkaEndpointFixture::SetUp();
    gTest = this;
    ZelkaVirtualAudioSourceSetSinkOps(&kFakeOps);
  }
  void TearDown() override {
    ZelkaVirtualAudioSourceSetSinkOps(nullptr);
    gTest = nullptr;
    ZelkaEndpointFixture::TearDown();
  }
  // Constructs a source and registers its listeners, or returns null if the configuration is
  // refused. The caller owns the handle and has to destruct it; the returned pointer is valid only
  // as long as the source lives.
  ZelkaVirtualAudioSource* Make(JexSharedVoidPtr* handle, const char* configuration = nullptr) {
    if (ZelkaVirtualAudioSourceConstruct(handle, &endpoint_, "Mix", "mix-1", configuration,
                                         JexMemoryGetAllocator()) == nullptr)
      return nullptr;
    ZelkaVirtualAudioSource* s = ZelkaVirtualAudioSourceGet(handle, "test");
    ZelkaVirtualAudioSourceRegisterEventListener(
        s, [](const JexSharedVoidPtr*) { gTest->Notify([] { gTest->started_++; }); },
        [](const JexSharedVoidPtr*) { gTest->Notify([] { gTest->stopped_++; }); }, nullptr,
        [](const JexSharedVoidPtr*, void* buffer, JexSizeT size) {
          // Stores the pointer and the size in bytes, in the order the buffers come back.
          gTest->Notify([&] { gTest->releases_.push_back({buffer, size}); });
        });
    return s;
  }
  // A speaker handle over a test record (not owned).
  static JexSharedVoidPtr SpeakerHandle(FakeSpeaker* speaker) {
    JexSharedVoidPtr h;
    // The release function does nothing because the speaker is a local variable of the test and
    // must not be freed with its handle.
    JexSharedVoidPtrConstruct(&h, speaker, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
    return h;
  }
  // Returns once every job posted before on the endpoint's executor ran
  // (it has one worker).
  void Drain() {
    // Static because the posted job captures nothing and could not reach a local variable. It is
    // reset on each call, so an earlier drain does not satisfy a later one.
    static bool done;
    done = false;
    JexProperties set;
    JexPropertiesConstruct(&set, JexMemoryGetAllocator());
    ASSERT_TRUE(ZelkaEndpointExecuteAsync(
        ZelkaEndpointGet(&endpoint_, "test"),
        [](JexProperties*) { gTest->Notify([] { done = true; }); }, &set));
    // The job reads nothing from the set, which is released as soon as the job is posted.
    JexPropertiesDestruct(&set);
    ASSERT_TRUE(WaitFor([] { return done; }));
  }
  int started_ = 0, stopped_ = 0;
  std::vector<std::pair<void*, JexSizeT>> releases_;
};

TEST_F(ZelkaVirtualAudioSourceTest, ConfigurationTableReadBackByPythonJson) {
  JexSharedVoidPtr h;
  ZelkaVirtualAudioSource* s = Make(&h);
  ASSERT_NE(s, nullptr);
  // The rows build on each other: each call changes only the members it names, and a refused call
  // changes none. The row with zero channels and a rate of 16000 leaves the rate at 48000,
  // although the rate by itself would be valid.
  struct Case {
    const char* text;
    bool accepted;
    const char* expected;  // format rate channels interval after the call
  } const kCases[] = {
      {nullptr, true, "fl32 32000 1 20"},  // the defaults, read only
      {"{\"format\":\"in16\",\"sampleRate\":48000}", true, "in16 48000 1 20"},
      {"{\"numberOfChannels\":2,\"frameInterval\":10.5}", true, "in16 48000 2 10.5"},
      {"{\"format\":\"FL32\"}", true, "in16 48000 2 10.5"},  // not "fl32": in16
      {"{\"format\":\"fl32\"}", true, "fl32 48000 2 10.5"},
      {"{}", true, "fl32 48000 2 10.5"},
      {"{\"sampleRate\":0}", false, "fl32 48000 2 10.5"},
      {"{\"numberOfChannels\":0,\"sampleRate\":16000}", false, "fl32 48000 2 10.5"},
      {"{\"sampleRate\":\"44100\"}", false, "fl32 48000 2 10.5"},
      {"{\"sampleRate\":-8000}", false, "fl32 48000 2 10.5"},
      {"{\"sampleRate\":44100.5}", false, "fl32 48000 2 10.5"},
      {"{\"numberOfChannels\":33}", false, "fl32 48000 2 10.5"},
      {"{\"format\":5}", false, "fl32 48000 2 10.5"},
      {"{\"frameInterval\":-1}", false, "fl32 48000 2 10.5"},
      {"not json", false, "fl32 48000 2 10.5"},
      {"[1,2]", false, "fl32 48000 2 10.5"},
      {"{\"sampleRate\":8000,\"numberOfChannels\":1,\"frameInterval\":40}", true,
       "fl32 8000 1 40"},
  };
  std::string lines = temp_ / "configurations.jsonl";
  {
    // The inner block closes the file, so Python reads all the lines and not just those already
    // flushed.
    std::ofstream out(lines);
    for (const Case& c : kCases) {
      if (c.text != nullptr) {
        EXPECT_EQ(ZelkaVirtualAudioSourceSetConfiguration(s, c.text), c.accepted) << c.text;
      }
      const char* text = ZelkaVirtualAudioSourceGetConfiguration(s);
      ASSERT_NE(text, nullptr);
      out << text << "\n";
    }
  }
  // Reading with a real JSON parser checks the syntax as well as the values. The length check
  // insists on exactly four members, and an interval of 20 prints without a decimal point only if
  // it was written as a whole number.
  std::string command = "/usr/bin/python3 -c 'import json,sys\n"
                        "for l in open(sys.argv[1]):\n"
                        "  d=json.loads(l); assert len(d)==4\n"
                        "  print(d[\"format\"],d[\"sampleRate\"],d[\"numberOfChannels\"],"
                        "d[\"frameInterval\"])' " +
                        lines;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[256];
  for (const Case& c : kCases) {
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    line[strcspn(line, "\n")] = 0;
    EXPECT_STREQ(line, c.expected) << (c.text ? c.text : "(defaults)");
  }
  // A failed assertion in the script gives a nonzero exit status, which would show up here.
  EXPECT_EQ(pclose(p), 0);
  ZelkaVirtualAudioFormat f = ZelkaVirtualAudioSourceGetFormat(s);
  EXPECT_EQ(f.bitsPerSample, 32u);
  ZelkaLocalMicrophoneStats stats;
  ZelkaLocalMicrophoneStatsConstructDefault(&stats, JexMemoryGetAllocator());
  ASSERT_TRUE(ZelkaVirtualAudioSourceGetStats(s, &stats));
  EXPECT_STREQ(stats.id.text, "mix-1");
  // Both values come from the last accepted row, not from the refused ones before it.
  EXPECT_EQ(stats.sampleRateSet, 8000u);
  EXPECT_EQ(stats.format, ZELKA_MEDIAFORMAT_FL32);
  ZelkaLocalMicrophoneStatsDestruct(&stats);
  JexSharedVoidPtrDestruct(&h);

  // A refused configuration fails the construction.
  EXPECT_EQ(Make(&h, "{\"sampleRate\":0}"), nullptr);
  // The handle is null after a failed construction, so there is nothing to destruct.
  EXPECT_TRUE(JexSharedPtrIsNull(&h));
}

TEST_F(ZelkaVirtualAudioSourceTest, SinksStartAndStopTheSourceOnTheExecutor) {
  JexSharedVoidPtr h;
  ZelkaVirtualAudioSource* s = Make(&h, "{\"format\":\"in16\"}");
  ASSERT_NE(s, nullptr);
  FakeSpeaker local{"Speakers"}, remote{"Conference"};
  JexSharedVoidPtr lh = SpeakerHandle(&local), rh = SpeakerHandle(&remote);
  // 320 samples at 16000 per second are 20 ms of silence.
  int16_t samples[320] = {};
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_IN16, samples, sizeof samples, 320,
                                       16000, 1, nullptr, JexMemoryGetAllocator()),
            nullptr);
  EXPECT_FALSE(ZelkaVirtualAudioSourceSendFrame(s, &frame));  // stopped: refused

  EXPECT_TRUE(ZelkaVirtualAudioSourceAddToLocalSpeaker(&h, &lh));
  EXPECT_TRUE(ZelkaVirtualAudioSourceAddToLocalSpeaker(&h, &lh));  // once only
  // Adding the same speaker twice succeeds both times but makes one stream.
  EXPECT_EQ(local.streamsMade, 1);
  // The start runs on the executor, so sending a frame before this wait could still be refused.
  ASSERT_TRUE(WaitFor([&] { return started_ == 1; }));
  EXPECT_EQ(ZelkaVirtualAudioSourceGetState(s), ZELKA_VIRTUALAUDIOSOURCESTATE_Started);
  EXPECT_TRUE(ZelkaVirtualAudioSourceSendFrame(s, &frame));
  EXPECT_EQ(local.stream->frames, 1);

  // Set before the remote speaker is added, because the stream parameters are handed over at that
  // moment.
  ZelkaVirtualAudioSourceSetAudioContentShare(s, true);
  EXPECT_TRUE(ZelkaVirtualAudioSourceAddToRemoteSpeaker(&h, &rh));
  EXPECT_TRUE(ZelkaVirtualAudioSourceIsSelected(s));
  EXPECT_TRUE(remote.lastRemote.unprocessed);
  EXPECT_TRUE(remote.lastRemote.contentShare);
  EXPECT_EQ(remote.lastRemote.format.format, JEX_AUDIO_FORMAT_IN16);
  EXPECT_TRUE(ZelkaVirtualAudioSourceSendFrame(s, &frame));
  // The remote stream has one frame because the earlier one was sent before this speaker was
  // added.
  EXPECT_EQ(remote.stream->frames, 1);

  // The last local speaker goes while the remote one stays: still started.
  EXPECT_TRUE(ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(&h, &lh));
  // The stream is released during the removal itself, so the count is right without waiting.
  EXPECT_EQ(local.streamsReleased, 1);
  EXPECT_TRUE(ZelkaVirtualAudioSourceRemoveFromRemoteSpeaker(&h, &rh));
  EXPECT_FALSE(ZelkaVirtualAudioSourceIsSelected(s));
  // Only now are both lists empty. The start count is still 1, so adding the second speaker did
  // not start the source again.
  ASSERT_TRUE(WaitFor([&] { return stopped_ == 1; }));
  EXPECT_EQ(started_, 1);
  EXPECT_FALSE(ZelkaVirtualAudioSourceSendFrame(s, &frame));

  // Without a stop listener the source stays started (kept as the service
  // defines it).
  ZelkaVirtualAudioSourceRegisterEventListener(
      s, [](const JexSharedVoidPtr*) { gTest->Notify([] { gTest->started_++; }); }, nullptr,
      nullptr, nullptr);
  EXPECT_TRUE(ZelkaVirtualAudioSourceAddToLocalSpeaker(&h, &lh));
  ASSERT_TRUE(WaitFor([&] { return started_ == 2; }));
  EXPECT_TRUE(ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(&h, &lh));
  // With no stop listener there is nothing to wait for. Without the drain the state could be read
  // before a pending stop had run, and the check would pass for the wrong reason.
  Drain();
  EXPECT_EQ(ZelkaVirtualAudioSourceGetState(s), ZELKA_VIRTUALAUDIOSOURCESTATE_Started);

  // A refused stream makes nothing.
  local.refuse = true;
  EXPECT_FALSE(ZelkaVirtualAudioSourceAddToLocalSpeaker(&h, &lh));
  // The false argument selects the local speakers; the refused one was not left in their list.
  EXPECT_EQ(ZelkaVirtualAudioSourceGetSinkCount_(s, false), 0u);
  JexAudioFrameDestruct(&frame);
  JexSharedVoidPtrDestruct(&h);
  JexSharedVoidPtrDestruct(&lh);
  JexSharedVoidPtrDestruct(&rh);
}

TEST_F(ZelkaVirtualAudioSourceTest, ExternalBuffersComeBackOnceWithTheirSize) {
  JexSharedVoidPtr h;
  ZelkaVirtualAudioSource* s = Make(&h, "{\"format\":\"in16\",\"sampleRate\":48000}");
  ASSERT_NE(s, nullptr);
  FakeSpeaker local{"Speakers"};
  JexSharedVoidPtr lh = SpeakerHandle(&local);
  ASSERT_TRUE(ZelkaVirtualAudioSourceAddToLocalSpeaker(&h, &lh));
  ASSERT_TRUE(WaitFor([&] { return started_ == 1; }));

  // 960 mono samples at 48000 per second last 20 ms and take 960 * 2 = 1920 bytes, the size
  // reported below.
  std::vector<int16_t> buffer(960, 7);
  EXPECT_TRUE(ZelkaVirtualAudioSourceSendFrameWithExternalData(s, buffer.data(), 960, 20));
  // The stream keeps nothing here, so the buffer is back before the call returns.
  ASSERT_EQ(releases_.size(), 1u);
  EXPECT_EQ(releases_[0].first, buffer.data());
  EXPECT_EQ(releases_[0].second, 1920u);
  EXPECT_EQ(local.stream->samples.size(), 960u);

  // A stream that keeps the frame returns the buffer when it lets go.
  local.stream->hold = true;
  // The frame was delivered and the call succeeded, but the held copy still uses the buffer, so
  // the number of releases stays at 1.
  EXPECT_TRUE(ZelkaVirtualAudioSourceSendFrameWithExternalData(s, buffer.data(), 960, 40));
  EXPECT_EQ(releases_.size(), 1u);
  local.stream->hold = false;
  // Removing the speaker releases its stream, which destructs the held frame and so returns the
  // buffer.
  EXPECT_TRUE(ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(&h, &lh));
  EXPECT_EQ(releases_.size(), 2u);

  // Refusals: nothing is built, nothing comes back.
  ZelkaVirtualAudioSourceSetConfiguration(s, "{\"numberOfChannels\":2}");
  // With two channels the sample count must be even, which 961 is not. UINT64_MAX - 1 is even and
  // so passes that rule, but at two bytes a sample its size no longer fits in 64 bits.
  struct Case {
    void* buffer;
    uint64_t samples;
  } const kRefused[] = {
      {nullptr, 960},
      {buffer.data(), 0},
      {buffer.data(), 961},                  // not whole stereo frames
      {buffer.data(), UINT64_MAX - 1},       // size overflows
      {buffer.data(), (UINT64_MAX / 2) + 2}, // even, still overflows
  };
  for (const Case& c : kRefused)
    EXPECT_FALSE(ZelkaVirtualAudioSourceSendFrameWithExternalData(s, c.buffer, c.samples, 0))
        << c.samples;
  // The application still owns a refused buffer, so no release may be reported for it.
  EXPECT_EQ(releases_.size(), 2u);

  // Stopped: the frame is built and refused; the buffer still comes back.
  ASSERT_TRUE(WaitFor([&] { return stopped_ == 1; }));
  // The wait above makes sure the source has stopped. This buffer has a valid size, so a frame
  // takes it over and returns it when the frame is destroyed.
  EXPECT_FALSE(ZelkaVirtualAudioSourceSendFrameWithExternalData(s, buffer.data(), 960, 60));
  EXPECT_EQ(releases_.size(), 3u);
  JexSharedVoidPtrDestruct(&h);
  JexSharedVoidPtrDestruct(&lh);
}

TEST_F(ZelkaVirtualAudioSourceTest, FilePlaybackSettingAndRefusals) {
  JexSharedVoidPtr h;
  ZelkaVirtualAudioSource* s = Make(&h);
  ASSERT_NE(s, nullptr);
  std::string wav = temp_ / "tone.wav", upper = temp_ / "tone.WAV";
  // One byte is enough, because setting the name needs an existing file but does not require valid
  // audio in it.
  std::ofstream(wav) << "x";
  std::ofstream(upper) << "x";
  JexTestLogCapture log("all@all");
  EXPECT_FALSE(ZelkaVirtualAudioSourceSetFilePlayback(s, ""));  // off: refused
  EXPECT_FALSE(ZelkaVirtualAudioSourceSetFilePlayback(s, upper.c_str()));
  // The empty name and the upper-case extension give the same message, so the extension is
  // compared with its case.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Mix failed to enable file playback, invalid file name."),
            2)
      << log.Dump();
  EXPECT_FALSE(ZelkaVirtualAudioSourceSetFilePlayback(s, (temp_ / "missing.wav").c_str()));
  // A directory is refused like a missing file.
  EXPECT_FALSE(ZelkaVirtualAudioSourceSetFilePlayback(s, temp_.Path().c_str()));
  EXPECT_TRUE(ZelkaVirtualAudioSourceSetFilePlayback(s, wav.c_str()));
  // A refused name changes nothing: the accepted one stays.
  EXPECT_FALSE(ZelkaVirtualAudioSourceSetFilePlayback(s, upper.c_str()));
  // Reads the stored fields directly to show that the refused call touched neither the name nor
  // the switch.
  EXPECT_STREQ(s->filePath.text, wav.c_str());
  EXPECT_TRUE(s->filePlayback);
  // A null name turns playback off.
  EXPECT_TRUE(ZelkaVirtualAudioSourceSetFilePlayback(s, nullptr));
  EXPECT_FALSE(s->filePlayback);
  JexSharedVoidPtrDestruct(&h);
}

// A WAVE file made by sox plays into a speaker stream: the samples that
// arrive are the file's (the best cross-correlation lag gives a
// correlation near 1).
TEST_F(ZelkaVirtualAudioSourceTest, WaveFilePlaysIntoTheSpeaker) {
  std::string wav = temp_ / "sweep.wav";
  // One second of mono 16-bit sound at 16000 per second, rising from 300 to 3000 Hz. With a
  // changing pitch only the right position in the file matches well; a steady tone would match at
  // many.
  std::string command = "sox -n -r 16000 -c 1 -b 16 " + wav +
                        " synth 1 sine 300-3000 vol 0.5 >/dev/null 2>&1";
  if (system(command.c_str()) != 0) GTEST_SKIP() << "sox could not make the file";
  std::vector<int16_t> file;
  {
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The samples begin after a 44-byte header, so a shorter file would make the subtraction below
    // wrap around.
    ASSERT_GT(bytes.size(), 44u);
    file.resize((bytes.size() - 44) / 2);
    memcpy(file.data(), bytes.data() + 44, file.size() * 2);
  }
  JexSharedVoidPtr h;
  // The source keeps its default of fl32 at 32000. The fake stream collects 16-bit samples only,
  // so the samples it gets show that playback does not deliver in that configured format.
  ZelkaVirtualAudioSource* s = Make(&h);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(ZelkaVirtualAudioSourceSetFilePlayback(s, wav.c_str()));
  FakeSpeaker local{"Speakers"};
  JexSharedVoidPtr lh = SpeakerHandle(&local);
  ASSERT_TRUE(ZelkaVirtualAudioSourceAddToLocalSpeaker(&h, &lh));
  FakeStream* stream = local.stream;
  // Reads the size under the lock, because playback appends to the vector meanwhile.
  auto got = [&] {
    std::lock_guard<std::mutex> lock(stream->mutex);
    return stream->samples.size();
  };
  // Waits at most 400 * 10 ms = 4 seconds for 8000 samples, half a second of sound.
  for (int i = 0; i < 400 && got() < 8000; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(got(), 8000u);
  EXPECT_TRUE(ZelkaVirtualAudioSourceIsFilePlaying_(s));
  EXPECT_EQ(started_, 0);  // playback replaces onStarted
  int16_t one[160] = {};
  // While a file is playing, frames from the application are refused.
  EXPECT_FALSE(ZelkaVirtualAudioSourceSendFrameWithExternalData(s, one, 160, 0));

  std::vector<int16_t> played;
  {
    std::lock_guard<std::mutex> lock(stream->mutex);
    // Copies the first 4000 samples so the long search below runs without holding up playback.
    played.assign(stream->samples.begin(), stream->samples.begin() + 4000);
  }
  double best = 0;
  // Slides the piece over the file one sample at a time, at every position where it still fits
  // completely.
  for (size_t lag = 0; lag + played.size() <= file.size(); lag += 1) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < played.size(); i++) {
      xy += (double)played[i] * file[lag + i];
      xx += (double)played[i] * played[i];
      yy += (double)file[lag + i] * file[lag + i];
    }
    // Dividing by the energy of both pieces makes the result independent of volume, with 1 for an
    // identical shape. Silent stretches are skipped to avoid a division by zero.
    if (xx > 0 && yy > 0) best = fmax(best, xy / sqrt(xx * yy));
  }
  EXPECT_GT(best, 0.99);
  EXPECT_TRUE(ZelkaVirtualAudioSourceRemoveFromLocalSpeaker(&h, &lh));
  // The playback is stopped on the executor and no listener reports it, so the drain makes sure it
  // is over before the state is read.
  Drain();
  EXPECT_FALSE(ZelkaVirtualAudioSourceIsFilePlaying_(s));
  EXPECT_EQ(stopped_, 0);  // the playback stopped instead
  JexSharedVoidPtrDestruct(&h);
  JexSharedVoidPtrDestruct(&lh);
}

}  // namespace

}  // namespace zelkavirtualaudiosource_test
