/*
 * Plays generated sound and picture files through the audio and video file capturers and checks
 * what arrives, when, and how a file ends. Time is a test clock that moves only when a test or a
 * slow callback advances it, so frame times can be compared exactly. The capturer's thread calls
 * the callbacks, which copy each frame into a Collector; the test thread advances the clock, waits
 * on the Collector and compares. The frame list is read without its lock only once the capturer
 * has stopped or can deliver nothing more. The last tests of each kind of input cover the name and
 * header parsers and files that fail while being read.
 */
#include <stdint.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/tempfolder.h"
#include "devicetestfixture.h"
#include "jex/devicemanager/jexaudiofilecapturer.h"
#include "jex/devicemanager/jexvideofilecapturer.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexmediaformat.h"
#include "jex/video/common/jexvideoformat.h"
#include "peerrun.h"

namespace filecapturer_test {

namespace {

// Clock values are in nanoseconds, so this is one millisecond: a 20 ms packet is 20 * kMs =
// 20000000.
constexpr int64_t kMs = 1000000;
// The clock starts at one second, not at zero, while the first frame is expected at elapsed 0.
// This shows that elapsed time counts from the capturer's start and is not the clock's reading.
constexpr int64_t kStart = 1000000000;

// What a capturer delivered, as seen on its thread.
struct Delivered {
  int64_t elapsed = 0;
  bool speechKnown = false, speech = false;
  std::vector<uint8_t> bytes;
};

// Meeting point of the capturer's thread, which adds, and the test's thread, which waits. A
// Collector has to stay alive until the capturer is stopped, since the capturer is given its
// address.
struct Collector {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Delivered> frames;
  std::vector<size_t> ends;  // frames delivered before each end of file
  // SIZE_MAX matches no frame index, so by default no callback is slow.
  size_t slowFrame = SIZE_MAX;  // the callback of this frame moves the clock by slowBy
  int64_t slowBy = 0;
  void Add(Delivered d) {
    std::lock_guard<std::mutex> lock(mutex);
    // Before the push, the list's size is the index of the frame being added. The clock moves
    // first, and under the lock, so a test that sees this frame also sees the time its callback
    // took.
    if (frames.size() == slowFrame) JexTimeTestClockAdvance(slowBy);
    frames.push_back(std::move(d));
    changed.notify_all();
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex);
    // Stores a position in the frame list: an end after ten packets is recorded as 10, which is
    // also the index of whatever frame comes next.
    ends.push_back(frames.size());
    changed.notify_all();
  }
  // Waits (bounded) until count frames came; false on the bound.
  bool WaitFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // The bound is 20 s of real time, independent of the test clock. Frames that came before the
    // call count too, because the condition is checked before sleeping.
    return changed.wait_for(lock, std::chrono::seconds(20),
                            [&] { return frames.size() >= count; });
  }
  size_t Ends() {
    std::lock_guard<std::mutex> lock(mutex);
    return ends.size();
  }
  bool WaitEnds(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return ends.size() >= count; });
  }
};

void OnAudioFrame(JexAudioFileCapturer*, JexAudioFrame* frame, void* data) {
  Delivered d;
  d.elapsed = JexMediaFrameGetElapsedTime(frame);
  // The return value tells whether the frame carries a speech verdict at all; the verdict itself
  // goes into the second argument.
  d.speechKnown = JexAudioFrameGetSpeechDetected(frame, &d.speech);
  const uint8_t* bytes = (const uint8_t*)JexAudioFrameGetData(frame);
  d.bytes.assign(bytes, bytes + JexAudioFrameGetSize(frame));
  ((Collector*)data)->Add(std::move(d));
}
void OnAudioEnd(JexAudioFileCapturer*, void* data) { ((Collector*)data)->End(); }

void OnVideoFrame(JexVideoFileCapturer*, JexVideoFrame* frame, void* data) {
  Delivered d;
  d.elapsed = JexMediaFrameGetElapsedTime(frame);
  // The picture's bytes are reached through the implementation struct behind the shared pointer.
  // The whole buffer is copied, which may be larger than the picture, so tests compare only its
  // leading bytes.
  JexVideoFrameImpl* impl = (JexVideoFrameImpl*)JexSharedPtrGet(frame);
  d.bytes.assign(impl->base.data, impl->base.data + impl->base.size);
  ((Collector*)data)->Add(std::move(d));
}

class FileCapturerTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    JexTimeTestClockStart(kStart);
    // Both objects are zeroed before the first assertion that can leave this method. GoogleTest
    // runs TearDown even after a failed SetUp, so Destruct can meet an object that was never
    // constructed.
    memset((void*)&audio_, 0, sizeof(audio_));
    memset((void*)&video_, 0, sizeof(video_));
    ASSERT_NE(JexAudioFileCapturerConstruct(&audio_, JexAllocatorGetDefault()), nullptr);
    ASSERT_NE(JexVideoFileCapturerConstruct(&video_, JexAllocatorGetDefault()), nullptr);
  }
  // The capturers are destroyed while the test clock and the device module are still up; both may
  // be in use until then.
  void TearDown() override {
    JexAudioFileCapturerDestruct(&audio_);
    JexVideoFileCapturerDestruct(&video_);
    JexTimeTestClockStop();
    DeviceTest::TearDown();
  }

  // A WAVE file made by sox; the test stops when sox cannot make it.
  std::string Sox(const std::string& name, const std::vector<std::string>& format,
                  const std::vector<std::string>& effect) {
    std::string path = temp_ / name;
    // With -n sox reads no input and the effects create the sound. The order matters: format
    // options must precede the output path they describe, and effects must follow it.
    std::vector<std::string> argv = {"sox", "-n"};
    argv.insert(argv.end(), format.begin(), format.end());
    argv.push_back(path);
    argv.insert(argv.end(), effect.begin(), effect.end());
    EXPECT_EQ(JexTestRunPeer(argv, temp_ / (name + ".log")), 0) << temp_.ReadFile(temp_ / (name + ".log"));
    return path;
  }

  // Moves the clock one step at a time until the collector holds count
  // frames; the capturer's thread follows each step.
  void RunUntil(Collector* collector, size_t count, int64_t step) {
    for (int i = 0; i < 100000; ++i) {
      {
        std::lock_guard<std::mutex> lock(collector->mutex);
        if (collector->frames.size() >= count) return;
      }
      // The count is read before the clock moves. Read afterwards, it could already include the
      // new frame, and the wait would then ask for one frame too many.
      size_t before = Count(collector);
      JexTimeTestClockAdvance(step);
      // One frame per step at most; wait for it unless the thread ended.
      if (!collector->WaitFrames(before + 1)) return;
    }
  }
  // Locked read for use while the capturer's thread may still be adding frames.
  static size_t Count(Collector* collector) {
    std::lock_guard<std::mutex> lock(collector->mutex);
    return collector->frames.size();
  }

  JexTestTempFolder temp_{"filecapturer"};
  JexAudioFileCapturer audio_;
  JexVideoFileCapturer video_;
};

TEST_F(FileCapturerTest, AudioStartRefusesBadArguments) {
  std::string wav = Sox("a.wav", {"-r", "16000", "-c", "1", "-b", "16"}, {"synth", "0.1", "sine", "440"});
  // Each refused row has one bad argument: an interval of 15 or 0, a video format for audio, or a
  // path that does not exist. The last row shows that 30 ms and 16-bit samples are accepted.
  struct Case {
    const char* path;
    uint32_t interval;
    JexMediaFormat format;
    bool ok;
  } cases[] = {
      {wav.c_str(), 15, JEX_AUDIO_FORMAT_FL32, false},
      {wav.c_str(), 0, JEX_AUDIO_FORMAT_FL32, false},
      {wav.c_str(), 20, JexVideoFourcc("I420"), false},
      {"/nonexistent/file.wav", 20, JEX_AUDIO_FORMAT_FL32, false},
      {wav.c_str(), 30, JEX_AUDIO_FORMAT_IN16, true},
  };
  for (const Case& c : cases) {
    Collector collector;
    EXPECT_EQ(JexAudioFileCapturerStart(&audio_, c.path, &OnAudioFrame, &OnAudioEnd, c.interval,
                                        c.format, false, 0, &collector),
              c.ok)
        << c.path << " " << c.interval;
    EXPECT_EQ(JexAudioFileCapturerIsRunning(&audio_), c.ok);
    if (c.ok) {  // a second start while running changes nothing
      EXPECT_FALSE(JexAudioFileCapturerStart(&audio_, c.path, &OnAudioFrame, nullptr, 20,
                                             JEX_AUDIO_FORMAT_FL32, false, 0, &collector));
    }
    // Stop also runs after a refused start, and it comes before the collector goes out of scope.
    JexAudioFileCapturerStop(&audio_);
    EXPECT_FALSE(JexAudioFileCapturerIsRunning(&audio_));
  }
}

TEST_F(FileCapturerTest, AudioPlaysA16BitFileOnTheClockAndEnds) {
  // 1 s of a tone at 16 kHz: 50 packets of 20 ms, then the end.
  std::string wav = Sox("tone16.wav", {"-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer"},
                        {"synth", "1", "sine", "440", "vol", "0.5"});
  std::ifstream file(wav, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // One second is 16000 samples of 2 bytes, 32000 bytes, after a WAVE header of at least 44 bytes.
  ASSERT_GE(raw.size(), 44u + 32000u);
  // The samples are located from the end of the file, so a header longer than 44 bytes does not
  // shift them. This relies on nothing following the sample data.
  const int16_t* pcm = (const int16_t*)(raw.data() + raw.size() - 32000);
  Collector collector;
  ASSERT_TRUE(JexAudioFileCapturerStart(&audio_, wav.c_str(), &OnAudioFrame, &OnAudioEnd, 20,
                                        JEX_AUDIO_FORMAT_IN16, false, 0, &collector));
  RunUntil(&collector, 50, 20 * kMs);
  ASSERT_EQ(Count(&collector), 50u);
  // The last packet has elapsed time 980 ms; the end of file is reported one interval later, not
  // together with that packet.
  JexTimeTestClockAdvance(20 * kMs);
  ASSERT_TRUE(collector.WaitEnds(1));
  EXPECT_EQ(collector.ends[0], 50u);
  for (size_t i = 0; i < 50; ++i) {
    const Delivered& d = collector.frames[i];
    EXPECT_EQ(d.elapsed, (int64_t)i * 20 * kMs);
    EXPECT_TRUE(d.speechKnown && !d.speech) << i;  // no detector for 16-bit files
    // 20 ms at 16 kHz is 320 samples, or 640 bytes. Packet 3 therefore starts at sample 960 of the
    // file, and the bytes must match without any conversion.
    ASSERT_EQ(d.bytes.size(), 640u);
    EXPECT_EQ(memcmp(d.bytes.data(), pcm + i * 320, 640), 0) << "packet " << i;
  }
  // Without loop nothing follows, and the capturer counts as running until
  // stopped.
  JexTimeTestClockAdvance(200 * kMs);
  EXPECT_TRUE(JexAudioFileCapturerIsRunning(&audio_));
  JexAudioFileCapturerStop(&audio_);
  EXPECT_EQ(Count(&collector), 50u);
}

TEST_F(FileCapturerTest, AudioDetectsSpeechInAMonoFloatFile) {
  // Silence, then a loud voiced sound, at 16 kHz in float.
  std::string wav = Sox("voice.wav", {"-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point"},
                        {"synth", "2", "sawtooth", "150", "vol", "0.6", "pad", "1", "0"});
  Collector collector;
  ASSERT_TRUE(JexAudioFileCapturerStart(&audio_, wav.c_str(), &OnAudioFrame, &OnAudioEnd, 40,
                                        JEX_AUDIO_FORMAT_FL32, false, 0, &collector));
  // The pad effect puts 1 s of silence before the 2 s of sound: 3 s in packets of 40 ms make 75,
  // of which the first 25 are silent.
  RunUntil(&collector, 75, 40 * kMs);
  ASSERT_EQ(Count(&collector), 75u);
  int speechBefore = 0, speechAfter = 0;
  for (size_t i = 0; i < 75; ++i) {
    ASSERT_TRUE(collector.frames[i].speechKnown);
    // 40 ms at 16 kHz is 640 samples of 4 bytes.
    EXPECT_EQ(collector.frames[i].bytes.size(), 640u * 4);
    if (collector.frames[i].speech) (i < 25 ? speechBefore : speechAfter)++;
  }
  EXPECT_EQ(speechBefore, 0);
  // More than half of the 50 sounding packets must be marked as speech, which leaves the detector
  // room for a late start or gaps.
  EXPECT_GT(speechAfter, 25);
}

TEST_F(FileCapturerTest, AudioLoopsWithARandomPause) {
  std::string wav = Sox("short.wav", {"-r", "8000", "-c", "2", "-b", "16", "-e", "signed-integer"},
                        {"synth", "0.2", "sine", "1000", "vol", "0.5"});
  Collector collector;
  ASSERT_TRUE(JexAudioFileCapturerStart(&audio_, wav.c_str(), &OnAudioFrame, &OnAudioEnd, 20,
                                        JEX_AUDIO_FORMAT_FL32, true, 2, &collector));
  // Three ends: each loop is the file's 10 packets, then whole packets of
  // silence before the next.
  for (int i = 0; i < 100000 && collector.Ends() < 3; ++i)
    RunUntil(&collector, Count(&collector) + 1, 20 * kMs);
  JexAudioFileCapturerStop(&audio_);
  ASSERT_GE(collector.ends.size(), 3u);
  ASSERT_EQ(collector.ends[0], 10u);
  const std::vector<uint8_t>& first = collector.frames[0].bytes;
  for (size_t e = 0; e + 1 < collector.ends.size(); ++e) {
    size_t at = collector.ends[e];
    // The pause's length is random, so the restart is found by looking for the file's first packet
    // again. If the first end is at 10 and three silent packets follow, at stops at 13 and the
    // next end must be 23. A pause of no packets passes as well.
    while (at < collector.frames.size() && collector.frames[at].bytes != first) {
      for (uint8_t b : collector.frames[at].bytes) ASSERT_EQ(b, 0) << "silence expected at " << at;
      ++at;
    }
    EXPECT_EQ(collector.ends[e + 1], at + 10) << "the file again after the pause";
  }
  // Elapsed time runs on through pauses and restarts, always one interval per packet.
  for (size_t i = 1; i < collector.frames.size(); ++i)
    EXPECT_EQ(collector.frames[i].elapsed, collector.frames[i - 1].elapsed + 20 * kMs);
}

TEST_F(FileCapturerTest, VideoNameRule) {
  // The interval is a second divided by the rate, rounded down: 30 gives 33333333 ns and 25 gives
  // 40000000 ns. Both x and - separate the numbers. Refused rows leave the expected values at
  // zero, and these are not compared.
  struct Case {
    const char* path;
    bool ok;
    uint32_t width, height;
    int64_t interval;
  } cases[] = {
      {"clip_640x480x30.yuv", true, 640, 480, 33333333},
      {"/a/b_c/cam_320-240-25.yuv", true, 320, 240, 40000000},
      {"/a_b/c/clip640x480x30.yuv", false, 0, 0, 0},  // no underscore after the last slash
      {"clip_640x480x0.yuv", false, 0, 0, 0},
      {"clip_640x480x1001.yuv", false, 0, 0, 0},
      {"clip_8200x480x30.yuv", false, 0, 0, 0},
      {"clip_0x480x30.yuv", false, 0, 0, 0},
      {"clip_640x480.yuv", false, 0, 0, 0},
      {"clip_99999999999999999999x480x30.yuv", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    JexVideoFileFrameInfo info = {};
    ASSERT_EQ(JexVideoFileParseName(c.path, &info), c.ok) << c.path;
    if (!c.ok) continue;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.interval, c.interval);
    // I420 has a full-size luma plane and two chroma planes of a quarter each, so 640x480 takes
    // 460800 bytes.
    EXPECT_EQ(info.size, (uint64_t)c.width * c.height * 3 / 2);
  }
}

TEST_F(FileCapturerTest, VideoHeaderRule) {
  // The text before the filler is 47 characters and the filler 220, so the size key starts at
  // offset 270. An unknown key alone is no reason for refusal, as the row with colour=red shows.
  std::string longLine = "version=1,format=I420,width=4,height=2,rate=10," +
                         std::string(220, 'x') + "=1,size=12";  // size past 255 characters
  // Keys may come in another order, and the closing newline is optional. Rate and interval set the
  // same value and the later one wins: rate=10 followed by interval=7 gives 7, the reverse order
  // gives 100000000. The refused rows cover missing keys, values out of range and numbers with
  // stray characters.
  struct Case {
    std::string line;
    bool ok;
    int64_t interval;
    uint64_t size;
  } cases[] = {
      {"version=1,format=I420,width=4,height=2,rate=10,size=12\n", true, 100000000, 12},
      {"size=12,height=2,width=4,format=NV12,version=1,interval=5", true, 5, 12},
      {"version=1,format=I420,width=4,height=2,interval=7,rate=10,size=12", true, 100000000, 12},
      {"version=1,format=I420,width=4,height=2,rate=10,interval=7,size=12", true, 7, 12},
      {"version=1,format=I420,width=4,height=2,rate=3,size=12,colour=red", true, 333333333, 12},
      {"version=2,format=I420,width=4,height=2,rate=10,size=12", false, 0, 0},
      {"format=I420,width=4,height=2,rate=10,size=12", false, 0, 0},
      {"version=1,width=4,height=2,rate=10,size=12", false, 0, 0},
      {"version=1,format=I42,width=4,height=2,rate=10,size=12", false, 0, 0},
      {"version=1,format=I420,width=0,height=2,rate=10,size=12", false, 0, 0},
      {"version=1,format=I420,width=8193,height=2,rate=10,size=12", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,rate=0,size=12", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,rate=1001,size=12", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,interval=0,size=12", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,interval=10000000001,size=12", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,rate=10,size=0", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,rate=10,size=33", false, 0, 0},
      {"version=1,format=I420,width=4x,height=2,rate=10,size=12", false, 0, 0},
      {"version=1,format=I420,width=4,height=2,rate=10,size=-12", false, 0, 0},
      {longLine, false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    JexVideoFileFrameInfo info = {};
    ASSERT_EQ(JexVideoFileParseHeader(c.line.data(), c.line.size(), &info), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(info.interval, c.interval) << c.line;
    EXPECT_EQ(info.size, c.size);
  }
}

TEST_F(FileCapturerTest, VideoPlaysAnFfmpegYuvFileAndLoops) {
  std::string path = temp_ / "clip_64x48x10.yuv";
  ASSERT_EQ(JexTestRunPeer({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                            "testsrc=size=64x48:rate=10", "-frames:v", "5", "-pix_fmt", "yuv420p",
                            "-f", "rawvideo", path},
                           temp_ / "ffmpeg.log"),
            0)
      << temp_.ReadFile(temp_ / "ffmpeg.log");
  std::vector<uint8_t> raw = JexTestReadBytes(path);
  // 64 * 48 * 3 / 2 is 4608 bytes, so the five frames make a file of 23040 bytes.
  const size_t frameBytes = 64 * 48 * 3 / 2;
  ASSERT_EQ(raw.size(), 5 * frameBytes);
  Collector collector;
  ASSERT_TRUE(JexVideoFileCapturerStart(&video_, path.c_str(), nullptr, &OnVideoFrame, &collector));
  EXPECT_FALSE(JexVideoFileCapturerStart(&video_, path.c_str(), nullptr, &OnVideoFrame, &collector));
  // The first frame is due at the start, without a clock step. Waiting for it here keeps it from
  // being taken for the result of RunUntil's first step.
  ASSERT_TRUE(collector.WaitFrames(1));
  RunUntil(&collector, 12, 100 * kMs);
  JexVideoFileCapturerStop(&video_);
  ASSERT_EQ(Count(&collector), 12u);
  // Twelve frames from a file of five: frames 5 and 10 show the file's first picture again, while
  // elapsed time goes on to 500 and 1000 ms.
  for (size_t i = 0; i < 12; ++i) {
    const Delivered& d = collector.frames[i];
    EXPECT_EQ(d.elapsed, (int64_t)i * 100 * kMs);
    ASSERT_GE(d.bytes.size(), frameBytes);
    EXPECT_EQ(memcmp(d.bytes.data(), raw.data() + (i % 5) * frameBytes, frameBytes), 0) << i;
  }
}

TEST_F(FileCapturerTest, VideoSkipsSlotsItFellBehind) {
  std::string path = temp_ / "grey_16x16x10.yuv";
  // Two pictures of 16 * 16 * 3 / 2 = 384 bytes each; the capturer has to loop to deliver the four
  // frames awaited below.
  std::ofstream(path, std::ios::binary) << std::string(16 * 16 * 3 / 2 * 2, '\x80');
  Collector collector;
  // The callback of the frame due at 100 ms takes until 350 ms: the slot at
  // 200 ms, a whole interval past, is skipped; the one at 300 ms comes at
  // once and the next waits for 400 ms.
  collector.slowFrame = 1;
  // Set before the start, because the capturer's thread reads these fields in its callbacks.
  collector.slowBy = 250 * kMs;
  ASSERT_TRUE(JexVideoFileCapturerStart(&video_, path.c_str(), nullptr, &OnVideoFrame, &collector));
  ASSERT_TRUE(collector.WaitFrames(1));
  JexTimeTestClockAdvance(100 * kMs);
  // One step brings two frames: the callback of frame 1 itself moves the clock from 100 to 350 ms,
  // which makes the 300 ms slot due.
  ASSERT_TRUE(collector.WaitFrames(3));
  // 350 + 50 reaches the 400 ms slot exactly, so the delay has not shifted the schedule.
  JexTimeTestClockAdvance(50 * kMs);
  ASSERT_TRUE(collector.WaitFrames(4));
  JexVideoFileCapturerStop(&video_);
  EXPECT_EQ(collector.frames[1].elapsed, 100 * kMs);
  EXPECT_EQ(collector.frames[2].elapsed, 300 * kMs);
  EXPECT_EQ(collector.frames[3].elapsed, 400 * kMs);
}

TEST_F(FileCapturerTest, VideoRecordsStopAtABadHeader) {
  // Two good records (rate 10, then an interval of 50 ms), then version 2.
  std::string path = temp_ / "records.raw";
  {
    std::ofstream out(path, std::ios::binary);
    // A record is a header line ended by a newline, then as many bytes as its size key says. A
    // record's own rate or interval sets the wait after it, so the second comes at 100 ms and the
    // third would be due at 150 ms.
    out << "version=1,format=I420,width=4,height=2,rate=10,size=12\n" << std::string(12, 'a');
    out << "version=1,format=I420,width=4,height=2,interval=50000000,size=12\n"
        << std::string(12, 'b');
    out << "version=2,format=I420,width=4,height=2,rate=10,size=12\n" << std::string(12, 'c');
  }
  Collector collector;
  ASSERT_TRUE(JexVideoFileCapturerStart(&video_, path.c_str(), nullptr, &OnVideoFrame, &collector));
  ASSERT_TRUE(collector.WaitFrames(1));
  JexTimeTestClockAdvance(100 * kMs);
  ASSERT_TRUE(collector.WaitFrames(2));
  JexTimeTestClockAdvance(50 * kMs);  // the third record cannot be read: the thread ends
  // Real time for the thread to meet the bad header; no callback reports this end, so there is
  // nothing to wait on.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Long enough for several more frames if the thread were still playing or had looped. The count
  // of 2 below rules that out.
  JexTimeTestClockAdvance(500 * kMs);
  // As with audio, a capturer whose thread has ended counts as running until Stop.
  EXPECT_TRUE(JexVideoFileCapturerIsRunning(&video_));
  JexVideoFileCapturerStop(&video_);
  ASSERT_EQ(Count(&collector), 2u);
  EXPECT_EQ(collector.frames[0].bytes[0], 'a');
  EXPECT_EQ(collector.frames[1].bytes[0], 'b');
  EXPECT_EQ(collector.frames[1].elapsed, 100 * kMs);
}

TEST_F(FileCapturerTest, VideoFilesThatCannotBeRead) {
  // The content is no record header either, so the frame size cannot be learned from the name or
  // from the data.
  std::string noSize = temp_ / "nosize.yuv";  // no underscore after the last slash
  std::ofstream(noSize, std::ios::binary) << std::string(1000, '\x10');
  // Here the name is valid but the file holds not even one frame.
  std::string empty = temp_ / "empty_4x2x10.yuv";
  std::ofstream(empty, std::ios::binary).flush();
  for (const std::string& path : {noSize, empty}) {
    Collector collector;
    // Both files can be opened, so the start succeeds; the failure shows only as frames that never
    // come.
    ASSERT_TRUE(JexVideoFileCapturerStart(&video_, path.c_str(), nullptr, &OnVideoFrame, &collector));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    JexTimeTestClockAdvance(500 * kMs);
    JexVideoFileCapturerStop(&video_);
    EXPECT_EQ(Count(&collector), 0u) << path;
  }
  // A file that does not exist is refused by the start itself, and the capturer does not count as
  // running.
  EXPECT_FALSE(JexVideoFileCapturerStart(&video_, (temp_ / "missing.raw").c_str(), nullptr,
                                         &OnVideoFrame, nullptr));
  EXPECT_FALSE(JexVideoFileCapturerIsRunning(&video_));
}

}  // namespace

}  // namespace filecapturer_test
