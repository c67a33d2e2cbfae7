// The PulseAudio back end against a private sound server that the test
// starts in its own folder: a null sink ("zsink") and a null source
// ("zmic"). Skipped, with the reason, where the server cannot start.
#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexaudioplaybackmanager.h"
#include "jex/devicemanager/jexdevicepulse.h"
#include "jex/devicemanager/jexdevicevirtual.h"
#include "tests/common/peerprocess.h"
#include "tests/common/tempfolder.h"

namespace {

// The sound server of this test process, started once.
struct SoundServer {
  pid_t pid = -1;
  std::string folder, socket, skipReason;

  void Start() {
    folder = JexTestTempPath("pulse");
    mkdir(folder.c_str(), 0700);
    socket = folder + "/native";
    setenv("HOME", folder.c_str(), 1);
    setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    std::string log = folder + "/server.log";
    pid = JexTestForkPeer();
    if (pid == 0) {
      int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::string unix = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--system=no", "--disallow-exit", "--use-pid-file=no", "--disable-shm=yes",
             "-L", "module-null-sink sink_name=zsink rate=48000 channels=2", "-L",
             "module-null-source source_name=zmic rate=48000 channels=1", "-L", unix.c_str(),
             (char*)nullptr);
      _exit(127);
    }
    if (pid < 0) {
      skipReason = "cannot fork the sound server";
      return;
    }
    for (int i = 0; i < 100; ++i) {
      if (JexDevicePulseIsReachable(200)) return;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        skipReason = "the sound server ended at start; see " + log;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    skipReason = "the sound server did not answer within 10 s";
  }

  // Kills the server at once, as a crash would.
  void Kill() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
};

SoundServer& Server() {
  static SoundServer server;
  static bool started = false;
  if (!started) {
    started = true;
    server.Start();
  }
  return server;
}

struct Events {
  std::mutex mutex;
  std::vector<std::string> list;
  void Add(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(text);
  }
  std::vector<std::string> Copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return list;
  }
  // Waits (bounded) for an event after the one at index after; its index,
  // or -1.
  int WaitFor(const std::string& text, int after = -1) {
    for (int i = 0; i < 1000; ++i) {
      std::vector<std::string> now = Copy();
      auto it = std::find(now.begin() + std::min((size_t)(after + 1), now.size()), now.end(), text);
      if (it != now.end()) return (int)(it - now.begin());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
};

void OnPlayback(JexAudioPlaybackManager* m, uint32_t event, JexAudioPlaybackDevice* d, void* data) {
  ((Events*)data)->Add("playback " + std::to_string(event) + " " +
                       (d != nullptr ? JexAudioPlaybackDeviceGetId(d) : "-"));
  if (event == 1) JexAudioPlaybackManagerDeletePlaybackDevice(m, d);
}

void OnCapture(JexAudioCapturerManager* m, uint32_t event, JexAudioCapturer* d, void* data) {
  ((Events*)data)->Add("capture " + std::to_string(event) + " " +
                       (d != nullptr ? JexAudioCapturerGetId(d) : "-"));
  if (event == 1) JexAudioCapturerManagerDeleteCapturer(m, d);
}

class PulseDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Server().skipReason.empty()) GTEST_SKIP() << Server().skipReason;
    JexDevicePlatformInstall(JexDevicePulseGetPlatform());
    ASSERT_TRUE(JexDeviceManagerInitialize());
    ASSERT_NE(JexAudioPlaybackManagerConstruct(&playback_, nullptr), nullptr);
    ASSERT_NE(JexAudioCapturerManagerConstruct(&capture_, nullptr), nullptr);
    ASSERT_TRUE(JexAudioPlaybackManagerStart(&playback_, &OnPlayback, 0, &events_));
    ASSERT_TRUE(JexAudioCapturerManagerStart(&capture_, &OnCapture, &events_));
    built_ = true;
  }
  void TearDown() override {
    if (!built_) return;
    JexAudioCapturerManagerDestruct(&capture_);
    JexAudioPlaybackManagerDestruct(&playback_);
    JexDeviceManagerUninitialize();
    JexDevicePlatformInstall(nullptr);
  }

  // The listed device of an id (null: none).
  template <typename Device>
  static Device* Listed(JexAudioManagerShared* shared, const char* id,
                        const char* (*getId)(const Device*)) {
    Device* found = nullptr;
    JexCriticalSectionEnter(&shared->listLock);
    for (JexVoidPtr* p = shared->devices.begin; p != shared->devices.end; ++p)
      if (strcmp(getId((const Device*)*p), id) == 0) found = (Device*)*p;
    JexCriticalSectionLeave(&shared->listLock);
    return found;
  }

  static int Pactl(const std::string& args) {
    JexTestPeerRun run = JexTestRunPeer("pactl " + args, 20);
    EXPECT_EQ(run.status, 0) << run.log;
    return run.status;
  }

  JexAudioPlaybackManager playback_{};
  JexAudioCapturerManager capture_{};
  Events events_;
  bool built_ = false;
};

// The power of one frequency in a block of samples (Goertzel).
double Power(const std::vector<float>& x, double frequency, double rate) {
  double k = 2 * cos(2 * M_PI * frequency / rate), s1 = 0, s2 = 0;
  for (float v : x) {
    double s = v + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

struct Captured {
  std::mutex mutex;
  std::vector<float> samples;
  uint32_t rate = 0;
  static void OnFrame(JexAudioCapturer*, JexAudioFrame* frame, void* data) {
    Captured* c = (Captured*)data;
    std::lock_guard<std::mutex> lock(c->mutex);
    const float* v = (const float*)JexAudioFrameGetData(frame);
    c->samples.insert(c->samples.end(), v, v + JexAudioFrameGetNumSamples(frame));
    c->rate = JexAudioFrameGetSampleRate(frame);
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return samples.size();
  }
};

}  // namespace

TEST_F(PulseDevicesTest, ListsSinksSourcesAndDefaults) {
  std::vector<std::string> got = events_.Copy();
  auto has = [&](const char* e) { return std::find(got.begin(), got.end(), e) != got.end(); };
  EXPECT_TRUE(has("playback 0 zsink"));
  EXPECT_TRUE(has("playback 2 zsink"));
  EXPECT_TRUE(has("capture 0 zmic"));
  EXPECT_TRUE(has("capture 2 zmic"));
  // A sink's monitor is no microphone.
  EXPECT_FALSE(has("capture 0 zsink.monitor"));
  JexAudioPlaybackDevice* sink = Listed<JexAudioPlaybackDevice>(
      JexAudioPlaybackManagerGetShared(), "zsink", &JexAudioPlaybackDeviceGetId);
  ASSERT_NE(sink, nullptr);
  EXPECT_STREQ(JexAudioPlaybackDeviceGetType(sink), "Speakers");
}

TEST_F(PulseDevicesTest, AddedDefaultAndRemovedSinksAreReportedInOrder) {
  JexTestPeerRun load = JexTestRunPeer("pactl load-module module-null-sink sink_name=second >&3", 20);
  ASSERT_EQ(load.status, 0) << load.log;
  std::string module = load.results.substr(0, load.results.find_first_of("\n"));
  ASSERT_FALSE(module.empty());
  int added = events_.WaitFor("playback 0 second");
  ASSERT_GE(added, 0);
  ASSERT_EQ(Pactl("set-default-sink second"), 0);
  int madeDefault = events_.WaitFor("playback 2 second", added);
  ASSERT_GT(madeDefault, added);
  ASSERT_EQ(Pactl("unload-module " + module), 0);
  int removed = events_.WaitFor("playback 1 second", madeDefault);
  EXPECT_GT(removed, madeDefault);
  // The server falls back to the first sink.
  EXPECT_GT(events_.WaitFor("playback 2 zsink", madeDefault), madeDefault);
}

// A sink unloaded while a device plays into it is reported gone, and the
// device handed over with the report stops and goes without hanging.
TEST_F(PulseDevicesTest, SinkRemovedWhilePlayingIsReportedAndItsDeviceGoes) {
  JexTestPeerRun load = JexTestRunPeer("pactl load-module module-null-sink sink_name=gone >&3", 20);
  ASSERT_EQ(load.status, 0) << load.log;
  std::string module = load.results.substr(0, load.results.find_first_of("\n"));
  int added = events_.WaitFor("playback 0 gone");
  ASSERT_GE(added, 0);
  JexAudioPlaybackDevice* sink = Listed<JexAudioPlaybackDevice>(
      JexAudioPlaybackManagerGetShared(), "gone", &JexAudioPlaybackDeviceGetId);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(sink));
  ASSERT_TRUE(JexAudioPlaybackDevicePlayTone(sink, '5', 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Taking the list lock once more orders this thread's use of the device
  // before its deletion by the notifier, which happens under that lock.
  ASSERT_EQ(Listed<JexAudioPlaybackDevice>(JexAudioPlaybackManagerGetShared(), "gone",
                                           &JexAudioPlaybackDeviceGetId),
            sink);
  ASSERT_EQ(Pactl("unload-module " + module), 0);
  EXPECT_GT(events_.WaitFor("playback 1 gone", added), added);
  EXPECT_EQ(Listed<JexAudioPlaybackDevice>(JexAudioPlaybackManagerGetShared(), "gone",
                                           &JexAudioPlaybackDeviceGetId),
            nullptr);
}

// A 440 Hz tone played into the null sink comes back from its monitor.
TEST_F(PulseDevicesTest, ToneThroughTheSinkComesBackFromItsMonitor) {
  JexAudioPlaybackDevice* sink = Listed<JexAudioPlaybackDevice>(
      JexAudioPlaybackManagerGetShared(), "zsink", &JexAudioPlaybackDeviceGetId);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(sink));
  EXPECT_EQ(JexAudioPlaybackDeviceGetSampleRate(sink), 48000u);
  EXPECT_EQ(JexAudioPlaybackDeviceGetNumChannels(sink), 2u);

  const uint32_t rate = 48000;
  std::vector<float> tone(rate);
  for (uint32_t i = 0; i < rate; ++i) tone[i] = 0.3f * (float)sin(2 * M_PI * 440.0 * i / rate);
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_FL32, tone.data(),
                                       tone.size() * sizeof(float), tone.size(), rate, 1, nullptr,
                                       JexAllocatorGetDefault()),
            nullptr);
  ASSERT_TRUE(JexAudioPlaybackDevicePlaySound(sink, &frame, true));
  JexAudioFrameDestruct(&frame);

  JexAudioCapturer* monitor = JexAudioCapturerManagerConstructLoopbackCapturer(&capture_);
  ASSERT_NE(monitor, nullptr);
  Captured captured;
  // A steady tone is what noise suppression removes: the processing is off.
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(monitor, 0));
  ASSERT_TRUE(JexAudioCapturerSetSignalType(monitor, 1));
  ASSERT_TRUE(JexAudioCapturerStart(monitor, rate, 1, JEX_AUDIO_FORMAT_FL32, 20,
                                    &Captured::OnFrame, &captured));
  for (int i = 0; i < 1000 && captured.Size() < rate * 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexAudioCapturerStop(monitor);
  JexAudioPlaybackDeviceStopSound(sink);
  JexAudioPlaybackDeviceStop(sink);
  JexAudioCapturerManagerDeleteCapturer(&capture_, monitor);

  ASSERT_GE(captured.samples.size(), (size_t)rate * 2);
  // The last second, in quarters: the tone has long reached the monitor by
  // then. On a loaded machine the server may miss a period now and then, and
  // the click spreads over every frequency of its quarter; the tone must stand
  // clear in the best quarter and be there in all of them.
  double heard[4], other[4], best = 0;
  std::string quarters;
  for (int q = 0; q < 4; ++q) {
    auto from = captured.samples.end() - rate + (long)(q * rate / 4);
    std::vector<float> part(from, from + rate / 4);
    heard[q] = Power(part, 440, rate);
    other[q] = std::max(Power(part, 1000, rate), Power(part, 300, rate));
    quarters += " " + std::to_string(heard[q]) + "/" + std::to_string(other[q]);
    best = std::max(best, heard[q] / std::max(other[q], 1e-12));
  }
  SCOPED_TRACE("440 Hz against 300 and 1000 Hz per quarter:" + quarters);
  for (int q = 0; q < 4; ++q) {
    EXPECT_GT(heard[q], 1.0) << "quarter " << q;
    EXPECT_GT(heard[q], 10 * other[q]) << "quarter " << q;
  }
  EXPECT_GT(best, 100.0);
}

TEST_F(PulseDevicesTest, SourceVolumeIsSetAndReadBackAndExclusiveModeNeedsAnAlsaPcm) {
  JexAudioCapturer* mic = Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zmic",
                                                   &JexAudioCapturerGetId);
  ASSERT_NE(mic, nullptr);
  EXPECT_TRUE(JexAudioCapturerHasVolumeControl(mic));
  const struct {
    uint32_t percent;
    bool accepted;
  } kCases[] = {{40, true}, {100, true}, {0, true}, {101, false}};
  uint32_t last = 0;
  for (const auto& k : kCases) {
    EXPECT_EQ(JexAudioCapturerSetVolume(mic, k.percent), k.accepted) << k.percent;
    if (k.accepted) last = k.percent;
    uint32_t read = 999;
    ASSERT_TRUE(JexAudioCapturerGetVolume(mic, &read));
    EXPECT_EQ(read, last) << k.percent;
  }
  float boost = 0;
  EXPECT_FALSE(JexAudioCapturerGetBoost(mic, &boost));
  // zmic is no card's source and has no ALSA PCM mapped: no exclusive mode.
  EXPECT_FALSE(JexAudioCapturerSetMode(mic, 0));
  EXPECT_TRUE(JexAudioCapturerSetMode(mic, 1));
}

// Without a server the selection point falls back to the virtual devices.
TEST(PulseSelectionTest, NoServerSelectsTheVirtualDevices) {
  JexDevicePulseDisconnect();
  const char* before = getenv("PULSE_SERVER");
  std::string saved = before != nullptr ? before : "";
  setenv("PULSE_SERVER", ("unix:" + JexTestTempPath("no-server")).c_str(), 1);
  EXPECT_EQ(JexDevicePlatformSelect(200), JexDeviceVirtualGetPlatform());
  EXPECT_EQ(JexDevicePlatformGet(), JexDeviceVirtualGetPlatform());
  JexDevicePlatformInstall(nullptr);
  if (before != nullptr)
    setenv("PULSE_SERVER", saved.c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
}

namespace {

// A sox-made sweep as mono 32-bit float samples at 48 kHz (empty when sox
// fails).
std::vector<float> SweepFromSox(const std::string& folder) {
  std::string wave = folder + "/sweep.wav", raw = folder + "/sweep.f32";
  JexTestPeerRun run = JexTestRunPeer("sox -n -r 48000 -c 1 -b 16 -e signed-integer " + wave +
                                          " synth 1 sine 200-4000 vol 0.5 && sox " + wave +
                                          " -t raw -e floating-point -b 32 -L " + raw,
                                      30);
  EXPECT_EQ(run.status, 0) << run.log;
  std::vector<float> samples;
  FILE* f = fopen(raw.c_str(), "rb");
  if (f == nullptr) return samples;
  float v;
  while (fread(&v, sizeof v, 1, f) == 1) samples.push_back(v);
  fclose(f);
  return samples;
}

// Where what was sent begins within what came back (its first clearly
// audible sample, refined by correlation nearby), and how well the two
// then agree: the normalised correlation at that place.
double BestMatch(const std::vector<float>& sent, const std::vector<float>& got, size_t* at) {
  auto onset = [](const std::vector<float>& x) {
    for (size_t i = 0; i < x.size(); ++i)
      if (fabsf(x[i]) > 0.1f) return i;
    return x.size();
  };
  size_t s = onset(sent), g = onset(got);
  if (s == sent.size() || g == got.size() || g < s) return 0;
  double best = 0;
  for (size_t lag = g - s > 64 ? g - s - 64 : 0; lag <= g - s + 64; ++lag) {
    double dot = 0, energy = 0, sentEnergy = 0;
    for (size_t i = 0; i < sent.size() && lag + i < got.size(); ++i) {
      dot += (double)sent[i] * got[lag + i];
      energy += (double)got[lag + i] * got[lag + i];
      sentEnergy += (double)sent[i] * sent[i];
    }
    double score = energy > 0 ? dot / sqrt(energy * sentEnergy) : 0;
    if (score > best) {
      best = score;
      *at = lag;
    }
  }
  return best;
}

// Loads a module; its index ("" on failure).
std::string LoadModule(const std::string& arguments) {
  JexTestPeerRun load = JexTestRunPeer("pactl load-module " + arguments + " >&3", 20);
  EXPECT_EQ(load.status, 0) << load.log;
  return load.results.substr(0, load.results.find_first_of("\n"));
}

}  // namespace

// A sweep written into a pipe source comes out of its capturer unchanged,
// at some delay.
TEST_F(PulseDevicesTest, SweepThroughAPipeSourceIsCapturedAsSent) {
  std::vector<float> sweep = SweepFromSox(Server().folder);
  ASSERT_EQ(sweep.size(), 48000u);
  std::string fifo = Server().folder + "/source.fifo";
  std::string module = LoadModule("module-pipe-source source_name=zpipe file=" + fifo +
                                  " format=float32le rate=48000 channels=1");
  ASSERT_FALSE(module.empty());
  ASSERT_GE(events_.WaitFor("capture 0 zpipe"), 0);
  JexAudioCapturer* pipe = Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zpipe",
                                                    &JexAudioCapturerGetId);
  ASSERT_NE(pipe, nullptr);
  Captured captured;
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(pipe, 0));
  ASSERT_TRUE(JexAudioCapturerSetSignalType(pipe, 1));
  ASSERT_TRUE(JexAudioCapturerStart(pipe, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Captured::OnFrame,
                                    &captured));
  // Written as it would play: silence, the sweep, silence, 10 ms at a time.
  std::vector<float> sent(24000, 0.0f);
  sent.insert(sent.end(), sweep.begin(), sweep.end());
  sent.insert(sent.end(), 24000, 0.0f);
  int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << strerror(errno);
  for (size_t at = 0; at < sent.size(); at += 480) {
    ASSERT_EQ(write(fd, &sent[at], 480 * sizeof(float)), (ssize_t)(480 * sizeof(float)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 500 && captured.Size() < sent.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexAudioCapturerStop(pipe);
  close(fd);
  std::vector<float> got;
  {
    std::lock_guard<std::mutex> lock(captured.mutex);
    got = captured.samples;
  }
  size_t at = 0;
  double match = BestMatch(sweep, got, &at);
  EXPECT_GT(match, 0.98) << "at " << at << " of " << got.size();
  // Sample for sample once aligned.
  double error = 0, energy = 0;
  for (size_t i = 0; at + i < got.size() && i < sweep.size(); ++i) {
    error += (got[at + i] - sweep[i]) * (got[at + i] - sweep[i]);
    energy += sweep[i] * sweep[i];
  }
  EXPECT_LT(error, energy * 1e-3);
  ASSERT_EQ(Pactl("unload-module " + module), 0);
}

// What the device played through a pipe sink comes out of its pipe as it
// was played: the device's own copy of every buffer it handed over (its
// echo-reference listeners' copy) against the pipe's bytes.
TEST_F(PulseDevicesTest, SweepPlayedIntoAPipeSinkComesOutOfItsPipe) {
  std::vector<float> sweep = SweepFromSox(Server().folder);
  ASSERT_EQ(sweep.size(), 48000u);
  std::string fifo = Server().folder + "/sink.fifo";
  std::string module = LoadModule("module-pipe-sink sink_name=zpipeout file=" + fifo +
                                  " format=float32le rate=48000 channels=1 use_system_clock_for_timing=yes");
  ASSERT_FALSE(module.empty());
  ASSERT_GE(events_.WaitFor("playback 0 zpipeout"), 0);
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::vector<uint8_t> bytes;  // a read may end inside a sample
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    uint8_t block[4096];
    while (reading.load()) {
      ssize_t n = read(fd, block, sizeof block);
      if (n > 0)
        bytes.insert(bytes.end(), block, block + n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  JexAudioPlaybackDevice* sink = Listed<JexAudioPlaybackDevice>(
      JexAudioPlaybackManagerGetShared(), "zpipeout", &JexAudioPlaybackDeviceGetId);
  ASSERT_NE(sink, nullptr);
  struct Played {
    std::mutex mutex;
    std::vector<float> samples;
    static void OnFrame(JexAudioPlaybackDevice*, JexAudioFrame* frame, void* data) {
      Played* p = (Played*)data;
      std::lock_guard<std::mutex> lock(p->mutex);
      const float* v = (const float*)JexAudioFrameGetData(frame);
      p->samples.insert(p->samples.end(), v, v + JexAudioFrameGetNumSamples(frame));
    }
    size_t Size() {
      std::lock_guard<std::mutex> lock(mutex);
      return samples.size();
    }
  } played;
  ASSERT_TRUE(JexAudioPlaybackDeviceRegisterCallbacks(sink, &Played::OnFrame, nullptr, &played));
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(sink));
  EXPECT_EQ(JexAudioPlaybackDeviceGetNumChannels(sink), 1u);
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_FL32, sweep.data(),
                                       sweep.size() * sizeof(float), sweep.size(), 48000, 1,
                                       nullptr, JexAllocatorGetDefault()),
            nullptr);
  ASSERT_TRUE(JexAudioPlaybackDevicePlaySound(sink, &frame, true));
  JexAudioFrameDestruct(&frame);
  // Two seconds played, then half a second for the pipe (bounded waits).
  for (int i = 0; i < 1000 && played.Size() < 96000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexAudioPlaybackDeviceStopSound(sink);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  JexAudioPlaybackDeviceStop(sink);
  JexAudioPlaybackDeviceUnregisterCallbacks(sink, &Played::OnFrame, nullptr, &played);
  reading.store(false);
  reader.join();
  close(fd);
  std::vector<float> got(bytes.size() / sizeof(float));
  memcpy(got.data(), bytes.data(), got.size() * sizeof(float));
  // A slow machine may leave the sink short of samples now and then, and
  // the server fills in silence: the sound is compared without its silent
  // samples, from its first clearly audible one.
  auto sounding = [](const std::vector<float>& x) {
    std::vector<float> out;
    size_t first = 0;
    while (first < x.size() && fabsf(x[first]) <= 0.1f) ++first;
    for (size_t i = first; i < x.size(); ++i)
      if (fabsf(x[i]) >= 1e-3f) out.push_back(x[i]);
    return out;
  };
  std::vector<float> sent;
  {
    std::lock_guard<std::mutex> lock(played.mutex);
    sent = sounding(played.samples);
  }
  std::vector<float> heard = sounding(got);
  const size_t kCompared = 4000;
  ASSERT_GE(sent.size(), kCompared) << "the device played no sound";
  ASSERT_GE(heard.size(), kCompared) << "the pipe gave no sound";
  size_t same = 0;
  for (size_t i = 0; i < kCompared; ++i) same += fabsf(sent[i] - heard[i]) < 1e-5f;
  EXPECT_GE(same, kCompared * 99 / 100);
  ASSERT_EQ(Pactl("unload-module " + module), 0);
}

namespace {

// Exclusive mode against ALSA PCMs that the test defines in an ALSA
// configuration of its own, over the null device: "zelkaplay" writes what
// it is given into a pipe that the test drains at 48 kHz (so the PCM takes
// samples as a sound card would), "zelkarec" reads its samples from a pipe
// that the test fills at 48 kHz, "zelkabroken" is a card that does not
// exist and "zelkarecfile" reads a plain (empty) file.
class PulseExclusiveTest : public PulseDevicesTest {
 protected:
  void SetUp() override {
    if (!Server().skipReason.empty()) GTEST_SKIP() << Server().skipReason;
    const std::string folder = Server().folder;
    played_ = folder + "/played.fifo";
    sent_ = folder + "/sent.fifo";
    std::string empty = folder + "/empty.raw";
    for (const std::string& fifo : {played_, sent_}) {
      unlink(fifo.c_str());
      ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
    }
    std::string config = folder + "/asound.conf";
    FILE* f = fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f,
            "pcm.zelkaplay { type file slave { pcm { type null } } file \"%s\" format \"raw\" }\n"
            "pcm.zelkarec { type file slave { pcm { type null } } file \"/dev/null\" "
            "infile \"%s\" format \"raw\" }\n"
            "pcm.zelkarecfile { type file slave { pcm { type null } } file \"/dev/null\" "
            "infile \"%s\" format \"raw\" }\n"
            "pcm.zelkabroken { type hw card 63 device 0 }\n",
            played_.c_str(), sent_.c_str(), empty.c_str());
    fclose(f);
    f = fopen(empty.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    PulseDevicesTest::SetUp();
    ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zsink", "zelkaplay"));
    ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zmic", "zelkarec"));
  }
  void TearDown() override {
    JexDevicePulseSetAlsaPcm("zsink", nullptr);
    JexDevicePulseSetAlsaPcm("zmic", nullptr);
    PulseDevicesTest::TearDown();
    unsetenv("ALSA_CONFIG_PATH");
  }
  std::string played_, sent_;
};

// A pattern that covers half the 16-bit range without repeating soon.
std::vector<int16_t> Pattern(size_t count) {
  std::vector<int16_t> v(count);
  uint32_t x = 12345;
  for (size_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = (int16_t)((x >> 16) & 0xFFFF) / 2;
  }
  return v;
}

}  // namespace

TEST(PulseAlsaNameTest, OnlyPlainPcmAndCardNamesAreTaken) {
  const struct {
    const char* name;
    bool valid;
  } kNames[] = {{"default", true},           {"zelka_rec-2.a", true},
                {"hw:0,0", true},            {"hw:CARD=PCH,DEV=0", true},
                {"plughw:1", true},          {"", false},
                {"hw:", false},              {"file:/tmp/x", false},
                {"file:'|sh -c id'", false}, {"hw:0,0 ; id", false},
                {"../pcm", false},           {"-x", false},
                {"a/b", false},              {"hw:0/1", false},
                {"dmix:\"x\"", false},
                {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false}};
  for (const auto& k : kNames)
    EXPECT_EQ(JexDevicePulseAlsaPcmNameIsValid(k.name), k.valid) << k.name;
  EXPECT_FALSE(JexDevicePulseSetAlsaPcm("zmic", "file:'|id'"));
  EXPECT_FALSE(JexDevicePulseSetAlsaPcm("", "default"));
  EXPECT_FALSE(JexDevicePulseSetAlsaPcm(nullptr, "default"));
}

// Samples the PCM delivers reach the capturer sample for sample, at 16
// bits, 48 kHz, the endpoint's channel count and a 10 ms period.
TEST_F(PulseExclusiveTest, CaptureReadsThePcmSampleForSample) {
  // Held open for writing by the test from the start, so that the PCM's
  // opening does not wait for a writer.
  int fd = open(sent_.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0) << strerror(errno);
  JexAudioCapturer* mic = Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zmic",
                                                   &JexAudioCapturerGetId);
  ASSERT_NE(mic, nullptr);
  ASSERT_TRUE(JexAudioCapturerSetMode(mic, 0));
  Captured captured;
  ASSERT_TRUE(JexAudioCapturerSetVoiceProcessingComponents(mic, 0));
  ASSERT_TRUE(JexAudioCapturerSetSignalType(mic, 1));
  ASSERT_TRUE(JexAudioCapturerStart(mic, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Captured::OnFrame,
                                    &captured));
  EXPECT_EQ(JexDevicePulseCapturerAlsaPeriod(mic), 480u);
  EXPECT_EQ(mic->deviceFormat, JEX_AUDIO_FORMAT_IN16);
  EXPECT_EQ(mic->deviceSampleRate, 48000u);
  EXPECT_EQ(mic->deviceChannels, 1u);
  // Silence, the pattern, silence, 10 ms at a time as a card would give it.
  std::vector<int16_t> pattern = Pattern(48000);
  std::vector<int16_t> sent(4800, 0);
  sent.insert(sent.end(), pattern.begin(), pattern.end());
  sent.insert(sent.end(), 9600, 0);
  for (size_t at = 0; at < sent.size(); at += 480) {
    ssize_t n = -1;
    for (int i = 0; i < 200 && n < 0; ++i) {
      n = write(fd, &sent[at], 480 * sizeof(int16_t));
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(n, (ssize_t)(480 * sizeof(int16_t)));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int i = 0; i < 500 && captured.Size() < sent.size(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  close(fd);  // the PCM's reads end: its last period repeats until the stop
  JexAudioCapturerStop(mic);
  EXPECT_EQ(JexDevicePulseCapturerAlsaPeriod(mic), 0u);
  ASSERT_TRUE(JexAudioCapturerSetMode(mic, 1));
  std::vector<float> got;
  {
    std::lock_guard<std::mutex> lock(captured.mutex);
    got = captured.samples;
  }
  size_t at = got.size();
  for (size_t i = 0; i + 3 < got.size(); ++i)
    if (lrintf(got[i] * 32768.0f) == pattern[0] && lrintf(got[i + 1] * 32768.0f) == pattern[1] &&
        lrintf(got[i + 2] * 32768.0f) == pattern[2]) {
      at = i;
      break;
    }
  ASSERT_LT(at, got.size()) << "the pattern was not captured (" << got.size() << " samples)";
  ASSERT_GE(got.size(), at + pattern.size());
  size_t same = 0;
  for (size_t i = 0; i < pattern.size(); ++i) same += lrintf(got[at + i] * 32768.0f) == pattern[i];
  EXPECT_EQ(same, pattern.size()) << "from " << at;
}

// What the device plays reaches the PCM as the device mixed it, converted
// to 16 bits (truncated toward zero, saturated at full scale).
TEST_F(PulseExclusiveTest, PlaybackWritesThePcmSampleForSample) {
  int fd = open(played_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::vector<uint8_t> bytes;
  std::mutex bytesMutex;
  std::atomic<bool> reading{true};
  // Drains the pipe at 48 kHz stereo, 10 ms at a time, until told to stop.
  std::thread reader([&] {
    uint8_t block[1920];
    auto next = std::chrono::steady_clock::now();
    while (reading.load()) {
      ssize_t n = read(fd, block, sizeof block);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(bytesMutex);
        bytes.insert(bytes.end(), block, block + n);
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    // Whatever is left, without pacing.
    for (;;) {
      ssize_t n = read(fd, block, sizeof block);
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(bytesMutex);
      bytes.insert(bytes.end(), block, block + n);
    }
  });
  JexAudioPlaybackDevice* sink = Listed<JexAudioPlaybackDevice>(
      JexAudioPlaybackManagerGetShared(), "zsink", &JexAudioPlaybackDeviceGetId);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(JexAudioPlaybackDeviceSetMode(sink, 0));
  struct Played {
    std::mutex mutex;
    std::vector<float> samples;
    static void OnFrame(JexAudioPlaybackDevice*, JexAudioFrame* frame, void* data) {
      Played* p = (Played*)data;
      std::lock_guard<std::mutex> lock(p->mutex);
      const float* v = (const float*)JexAudioFrameGetData(frame);
      p->samples.insert(p->samples.end(), v, v + JexAudioFrameGetNumSamples(frame));
    }
    size_t Size() {
      std::lock_guard<std::mutex> lock(mutex);
      return samples.size();
    }
  } played;
  ASSERT_TRUE(JexAudioPlaybackDeviceRegisterCallbacks(sink, &Played::OnFrame, nullptr, &played));
  std::vector<float> sound(24000);
  for (size_t i = 0; i < sound.size(); ++i)
    sound[i] = 1.5f * (float)sin(2 * M_PI * 300.0 * (double)i / 48000.0);  // clips
  ASSERT_TRUE(JexAudioPlaybackDeviceStart(sink));
  EXPECT_EQ(JexDevicePulsePlaybackAlsaPeriod(sink), 480u);
  EXPECT_EQ(JexAudioPlaybackDeviceGetSampleRate(sink), 48000u);
  EXPECT_EQ(JexAudioPlaybackDeviceGetNumChannels(sink), 2u);
  JexAudioFrame frame;
  ASSERT_NE(JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_FL32, sound.data(),
                                       sound.size() * sizeof(float), sound.size(), 48000, 1,
                                       nullptr, JexAllocatorGetDefault()),
            nullptr);
  ASSERT_TRUE(JexAudioPlaybackDevicePlaySound(sink, &frame, true));
  JexAudioFrameDestruct(&frame);
  // A second of sound once the pipe has filled (bounded waits).
  for (int i = 0; i < 1000 && played.Size() < 2 * 96000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexAudioPlaybackDeviceStopSound(sink);
  JexAudioPlaybackDeviceStop(sink);
  JexAudioPlaybackDeviceUnregisterCallbacks(sink, &Played::OnFrame, nullptr, &played);
  reading.store(false);
  reader.join();
  close(fd);
  ASSERT_TRUE(JexAudioPlaybackDeviceSetMode(sink, 1));
  EXPECT_FALSE(JexAudioPlaybackDeviceSetMode(sink, 2));

  std::vector<int16_t> written(bytes.size() / sizeof(int16_t));
  memcpy(written.data(), bytes.data(), written.size() * sizeof(int16_t));
  std::vector<float> mixed;
  {
    std::lock_guard<std::mutex> lock(played.mutex);
    mixed = played.samples;
  }
  // The callback hears of the periods the device mixed, the pipe holds
  // every period written: both from the sound's first sample on, sample
  // for sample.
  ASSERT_GE(mixed.size(), 96000u);
  auto firstLoud = [](auto& x, float level) {
    for (size_t i = 0; i < x.size(); ++i)
      if (fabsf((float)x[i]) > level) return i;
    return x.size();
  };
  size_t fromMixed = firstLoud(mixed, 0.1f), fromWritten = firstLoud(written, 3276.7f);
  ASSERT_LT(fromMixed, mixed.size()) << "the sound was not played";
  ASSERT_LT(fromWritten, written.size()) << "the sound was not written";
  ASSERT_GE(fromWritten, fromMixed);
  size_t compared = 0, same = 0, clipped = 0;
  for (size_t i = fromMixed; i < mixed.size() && i - fromMixed + fromWritten < written.size();
       ++i, ++compared) {
    float x = mixed[i] * 32767.0f;
    int16_t want = x >= 32767.0f ? 32767 : x <= -32768.0f ? -32768 : (int16_t)x;
    int16_t got = written[i - fromMixed + fromWritten];
    same += got == want;
    clipped += fabsf(mixed[i]) > 1.0f && (got == 32767 || got == -32768);
  }
  EXPECT_GE(compared, 48000u);
  EXPECT_EQ(same, compared);
  EXPECT_GT(clipped, 1000u) << "louder than full scale is written at full scale";
}

// A PCM that does not open refuses the mode; one lost between the mode
// and the start leaves the start to the sound server.
TEST_F(PulseExclusiveTest, APcmThatDoesNotOpenIsRefusedAndStartFallsBackToTheServer) {
  JexAudioCapturer* mic = Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zmic",
                                                   &JexAudioCapturerGetId);
  ASSERT_NE(mic, nullptr);
  ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zmic", "zelkabroken"));
  EXPECT_FALSE(JexAudioCapturerSetMode(mic, 0));
  ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zmic", "zelkaundefined"));
  EXPECT_FALSE(JexAudioCapturerSetMode(mic, 0));
  JexDevicePulseSetAlsaPcm("zmic", nullptr);
  EXPECT_FALSE(JexAudioCapturerSetMode(mic, 0));
  EXPECT_FALSE(JexAudioCapturerSetMode(mic, 7));

  ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zmic", "zelkarecfile"));
  ASSERT_TRUE(JexAudioCapturerSetMode(mic, 0));
  ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zmic", "zelkabroken"));
  Captured captured;
  ASSERT_TRUE(JexAudioCapturerStart(mic, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Captured::OnFrame,
                                    &captured));
  EXPECT_EQ(JexDevicePulseCapturerAlsaPeriod(mic), 0u);
  EXPECT_EQ(mic->deviceFormat, JEX_AUDIO_FORMAT_FL32);
  for (int i = 0; i < 500 && captured.Size() < 4800; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexAudioCapturerStop(mic);
  EXPECT_GE(captured.Size(), 4800u);
  JexAudioCapturerSetMode(mic, 1);

  JexAudioPlaybackDevice* sink = Listed<JexAudioPlaybackDevice>(
      JexAudioPlaybackManagerGetShared(), "zsink", &JexAudioPlaybackDeviceGetId);
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(JexDevicePulseSetAlsaPcm("zsink", "zelkabroken"));
  EXPECT_FALSE(JexAudioPlaybackDeviceSetMode(sink, 0));
}

// The sound server killed while a capturer records and started again on
// the same socket: its devices are reported removed and, once it answers,
// added again, the playback devices first each time; the running capture
// ends with its device's removal and a new one works.
TEST_F(PulseDevicesTest, ServerRestartIsFollowedByRemovalsThenTheDevicesAgain) {
  JexAudioCapturer* mic = Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zmic",
                                                   &JexAudioCapturerGetId);
  ASSERT_NE(mic, nullptr);
  Captured before;
  ASSERT_TRUE(JexAudioCapturerStart(mic, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Captured::OnFrame,
                                    &before));
  for (int i = 0; i < 300 && before.Size() < 960; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(before.Size(), 960u);
  int from = (int)events_.Copy().size() - 1;
  Server().Kill();
  // The removal's callback deletes the running capturer, as an application
  // does with a device that went away.
  int sinkGone = events_.WaitFor("playback 1 zsink", from);
  int micGone = events_.WaitFor("capture 1 zmic", from);
  ASSERT_GE(sinkGone, 0);
  ASSERT_GE(micGone, 0);
  EXPECT_LT(sinkGone, micGone) << [&] {
    std::string all;
    for (const std::string& e : events_.Copy()) all += e + "; ";
    return all;
  }();
  EXPECT_EQ(Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zmic",
                                     &JexAudioCapturerGetId),
            nullptr);
  // Some tries fail before the new server listens.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Server().Start();
  ASSERT_TRUE(Server().skipReason.empty()) << Server().skipReason;
  int sinkBack = events_.WaitFor("playback 0 zsink", micGone);
  int micBack = events_.WaitFor("capture 0 zmic", micGone);
  ASSERT_GT(sinkBack, micGone);
  ASSERT_GT(micBack, micGone);
  EXPECT_LT(sinkBack, micBack);
  EXPECT_GT(events_.WaitFor("playback 2 zsink", micGone), sinkBack);
  EXPECT_GT(events_.WaitFor("capture 2 zmic", micGone), micBack);

  mic = Listed<JexAudioCapturer>(JexAudioCapturerManagerGetShared(), "zmic",
                                 &JexAudioCapturerGetId);
  ASSERT_NE(mic, nullptr);
  Captured after;
  ASSERT_TRUE(JexAudioCapturerStart(mic, 48000, 1, JEX_AUDIO_FORMAT_FL32, 20, &Captured::OnFrame,
                                    &after));
  for (int i = 0; i < 300 && after.Size() < 4800; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  JexAudioCapturerStop(mic);
  EXPECT_GE(after.Size(), 4800u);
  // Device changes are followed on the new server too.
  std::string module = LoadModule("module-null-sink sink_name=afterwards");
  ASSERT_FALSE(module.empty());
  EXPECT_GT(events_.WaitFor("playback 0 afterwards", micBack), micBack);
  ASSERT_EQ(Pactl("unload-module " + module), 0);
}
