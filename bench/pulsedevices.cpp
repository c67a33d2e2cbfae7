// Capture through the PulseAudio back end against a plain pa_simple record
// loop at the same 10 ms period, from the same null source of a private
// sound server that the program starts, and playback through the back end
// against a pa_simple write loop into the same null sink: the process's CPU
// time per second of sound.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <math.h>
#include <pulse/simple.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "benchfolder.h"
#include "benchsmoke.h"
#include "jex/devicemanager/jexaudiocapturer.h"
#include "jex/devicemanager/jexaudiocapturermanager.h"
#include "jex/devicemanager/jexaudioplaybackdevice.h"
#include "jex/devicemanager/jexdevicepulse.h"

namespace {

// One rate for all streams: kRate / 100 is 480 samples, or 10 ms. The server's module arguments
// spell out rate=48000 as text and have to change with it.
constexpr uint32_t kRate = 48000;
constexpr int kSeconds = 1;

// Set by StartServer and read by the latency benchmarks, which find the pipe source's fifo in it.
std::string g_folder;  // the server's folder

// Starts the server at most once per process; later calls return the remembered outcome. All
// benchmarks therefore share one server, and after a failure the rest are skipped at once instead
// of waiting again.
bool StartServer() {
  static int state = 0;  // 0 not tried, 1 up, 2 failed
  if (state != 0) return state == 1;
  // Marked as failed before anything is tried, so every early return below leaves the right state
  // behind. Only a successful probe changes it to 1.
  state = 2;
  // In the process's own folder, which goes with it (the server dies with
  // the process: PR_SET_PDEATHSIG below).
  std::string folder = jexbench::MakeFolder("pulse");
  if (folder.empty()) return false;
  g_folder = folder;
  // The pipe's format has to match what Clicks writes into it: raw 32-bit floats, one channel,
  // 48000 per second.
  std::string fifo = "module-pipe-source source_name=zpipe file=" + folder +
                     "/pipe.fifo format=float32le rate=48000 channels=1";
  std::string socket = folder + "/native";
  // Set before the fork, so the server inherits the private folder and the clients in this process
  // use the same one. The pa_simple calls pass no server name and so find the server through
  // PULSE_SERVER.
  setenv("HOME", folder.c_str(), 1);
  setenv("PULSE_RUNTIME_PATH", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // Read before the fork so that the child can compare. If the parent dies before prctl takes
  // effect, the death signal never comes; getppid then gives another process and the child exits
  // by itself.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Sends the server's output to a log, away from the benchmark's table. If the log cannot be
    // opened, the server runs with the inherited output.
    int out = open((folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::string unix = "module-native-protocol-unix auth-anonymous=1 socket=" + socket;
    // With -n the default start script is not loaded, so the modules named here are the whole
    // configuration. An idle time of -1 keeps the server up between benchmarks. The closing null
    // is cast because a variadic call needs a real pointer there.
    execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=no",
           "--disallow-exit", "--use-pid-file=no", "-L",
           "module-null-source source_name=zmic rate=48000 channels=1", "-L",
           "module-null-sink sink_name=zsink rate=48000 channels=1", "-L", fifo.c_str(), "-L",
           unix.c_str(), (char*)nullptr);
    // Reached only when the exec fails. _exit skips the exit handlers and stdio buffers copied
    // from the parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  // Up to 100 probes with 100 ms between them, so a server that does not come up is given at least
  // 10 seconds. A failed exec is noticed in the same way, by the probes running out.
  for (int i = 0; i < 100; ++i) {
    if (JexDevicePulseIsReachable(200)) {
      state = 1;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Processor time of all threads of this process, so the back end's own threads are included. The
// sound server is a separate process and is not, and time spent sleeping or blocked adds nothing.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Atomic so that the callback may run on a thread other than the benchmark's. The callback does
// next to nothing, which leaves the measured time to the capture path.
std::atomic<uint64_t> g_samples{0};
void OnFrame(JexAudioCapturer*, JexAudioFrame* frame, void*) {
  g_samples += JexAudioFrameGetNumSamples(frame);
}

// A capturer of the PulseAudio back end on the named source of the test's
// sound server, without voice processing; null (the benchmark skipped, the
// device layer stopped) when the server or the capturer cannot start.
JexAudioCapturer* OpenBackEndCapturer(benchmark::State& state, const char* device) {
  if (!StartServer()) {
    state.SkipWithError("the sound server cannot start");
    return nullptr;
  }
  // The platform goes in before the device manager is initialised. Teardown runs the other way
  // round: uninitialise first, then remove the platform.
  JexDevicePlatformInstall(JexDevicePulseGetPlatform());
  JexDeviceManagerInitialize();
  JexAllocator* a = JexAllocatorGetDefault();
  JexAudioDeviceInfo info;
  JexAudioDeviceInfoConstruct(&info, "Microphone", device, "PulseAudio", device, nullptr, nullptr,
                              a);
  // The capturer is built in place: raw memory from the allocator, zeroed, then constructed. The
  // size given back on deallocation must be the same sizeof.
  JexAudioCapturer* c = (JexAudioCapturer*)JexAllocatorAllocate(a, sizeof(JexAudioCapturer));
  memset((void*)c, 0, sizeof(JexAudioCapturer));
  bool built = JexAudioCapturerConstruct(c, &info, a) != nullptr;
  // The description is released on both outcomes, which is why the constructor's result is first
  // kept in a bool.
  JexAudioDeviceInfoDestruct(&info);
  if (!built) {
    // Construction failed, so the memory goes straight back to the allocator, and the two start-up
    // steps are undone in reverse order.
    JexAllocatorDeallocate(a, c, sizeof(JexAudioCapturer));
    JexDeviceManagerUninitialize();
    JexDevicePlatformInstall(nullptr);
    state.SkipWithError("no capturer");
    return nullptr;
  }
  JexAudioCapturerSetVoiceProcessingComponents(c, 0);
  return c;
}

// Undoes OpenBackEndCapturer and expects the capturer it returned, not null. The capturer goes
// first, while the device layer is still running.
void CloseBackEndCapturer(JexAudioCapturer* c) {
  JexAudioCapturerManagerDeleteCapturer(nullptr, c);
  JexDeviceManagerUninitialize();
  JexDevicePlatformInstall(nullptr);
}

// state.range(0): the signal type, 0 voice (resampled to the 32 kHz voice
// processing and back), 1 other (the back end's samples as they come, the
// same work as the pa_simple loop's).
void BM_PulseBackEndCapture(benchmark::State& state) {
  JexAudioCapturer* c = OpenBackEndCapturer(state, "zmic");
  if (c == nullptr) return;
  JexAudioCapturerSetSignalType(c, (uint32_t)state.range(0));
  double cpu = 0;
  for (auto _ : state) {
    double before = CpuSeconds();
    // Start and stop lie inside the measured span, so their cost is part of the figure, as opening
    // and freeing the stream is in the pa_simple loop.
    if (!JexAudioCapturerStart(c, kRate, 1, JEX_AUDIO_FORMAT_FL32, 20, &OnFrame, nullptr)) {
      state.SkipWithError("capture does not start");
      // Breaks instead of returning, so that the capturer is still closed below.
      break;
    }
    // This thread only waits while the capture runs on its own; the sleep takes wall time but no
    // processor time.
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    JexAudioCapturerStop(c);
    cpu += CpuSeconds() - before;
  }
  // Milliseconds of processor time per second of sound, averaged over the iterations: 0.06 s over
  // three iterations of one second gives 20.
  state.counters["cpu_ms_per_s"] = cpu * 1000 / kSeconds / (double)state.iterations();
  CloseBackEndCapturer(c);
}

void BM_PaSimpleCapture(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the sound server cannot start");
    return;
  }
  pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attr;
  // The value -1 leaves a field to the server's default. For recording only maxlength and fragsize
  // matter; the other three belong to playback.
  attr.maxlength = (uint32_t)-1;
  attr.tlength = attr.prebuf = attr.minreq = (uint32_t)-1;
  // In bytes: 480 samples of 4 bytes make 1920, so the server delivers in 10 ms pieces. Left at
  // the default, the pieces could be much larger and the loop would wake less often.
  attr.fragsize = kRate / 100 * sizeof(float);
  std::vector<float> buffer(kRate / 100);
  double cpu = 0;
  for (auto _ : state) {
    double before = CpuSeconds();
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, "zmic", "record", &spec,
                                 nullptr, &attr, &error);
    if (s == nullptr) {
      state.SkipWithError("pa_simple cannot record");
      break;
    }
    // 100 blocking reads of 10 ms make one second, paced by the source. An error ends only this
    // inner loop, so the stream is still freed.
    for (int i = 0; i < kSeconds * 100; ++i)
      if (pa_simple_read(s, buffer.data(), buffer.size() * sizeof(float), &error) < 0) break;
    pa_simple_free(s);
    cpu += CpuSeconds() - before;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / kSeconds / (double)state.iterations();
}

// The device plays a looped tone; its render thread asks for every buffer.
void BM_PulseBackEndPlayback(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the sound server cannot start");
    return;
  }
  JexDevicePlatformInstall(JexDevicePulseGetPlatform());
  JexDeviceManagerInitialize();
  JexAllocator* a = JexAllocatorGetDefault();
  JexAudioDeviceInfo info;
  JexAudioDeviceInfoConstruct(&info, "Speakers", "zsink", "PulseAudio", "zsink", nullptr, nullptr,
                              a);
  JexAudioPlaybackDevice* d =
      (JexAudioPlaybackDevice*)JexAllocatorAllocate(a, sizeof(JexAudioPlaybackDevice));
  memset((void*)d, 0, sizeof(JexAudioPlaybackDevice));
  bool built = JexAudioPlaybackDeviceConstruct(d, &info, a) != nullptr;
  JexAudioDeviceInfoDestruct(&info);
  if (!built) {
    state.SkipWithError("no playback device");
    return;
  }
  // One second of tone holds exactly 440 cycles, so its end joins its beginning when the device
  // loops it. The samples live until the function returns, longer than any frame made from them
  // and longer than the device.
  std::vector<float> tone(kRate);
  for (uint32_t i = 0; i < kRate; ++i) tone[i] = 0.25f * (float)sin(6.283185307 * 440 * i / kRate);
  double cpu = 0;
  for (auto _ : state) {
    double before = CpuSeconds();
    // The device is started before it is given a sound, and the sound is stopped before the
    // device. Each pass repeats the whole sequence, so it is all in the processor time.
    if (!JexAudioPlaybackDeviceStart(d)) {
      state.SkipWithError("playback does not start");
      break;
    }
    JexAudioFrame frame;
    JexAudioFrameImplConstruct(&frame, JEX_AUDIO_FORMAT_FL32, tone.data(),
                               tone.size() * sizeof(float), tone.size(), kRate, 1, nullptr, a);
    JexAudioPlaybackDevicePlaySound(d, &frame, true);
    JexAudioFrameDestruct(&frame);
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    JexAudioPlaybackDeviceStopSound(d);
    JexAudioPlaybackDeviceStop(d);
    cpu += CpuSeconds() - before;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / kSeconds / (double)state.iterations();
  // Destruct first, then return the memory, and only then stop the device layer the device belongs
  // to.
  JexAudioPlaybackDeviceDestruct(d);
  JexAllocatorDeallocate(a, d, sizeof(JexAudioPlaybackDevice));
  JexDeviceManagerUninitialize();
  JexDevicePlatformInstall(nullptr);
}

void BM_PaSimplePlayback(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the sound server cannot start");
    return;
  }
  pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attr;
  attr.maxlength = (uint32_t)-1;
  // The server's target fill: 480 samples of 4 bytes, four times, is 7680 bytes or 40 ms. With
  // minreq at 1920 bytes it asks for more in steps of at least 10 ms.
  attr.tlength = kRate / 100 * sizeof(float) * 4;
  attr.prebuf = (uint32_t)-1;
  attr.minreq = kRate / 100 * sizeof(float);
  attr.fragsize = (uint32_t)-1;
  std::vector<float> buffer(kRate / 100);
  for (size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = 0.25f * (float)sin(6.283185307 * 440 * i / kRate);
  double cpu = 0;
  for (auto _ : state) {
    double before = CpuSeconds();
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, "zsink", "play", &spec,
                                 nullptr, &attr, &error);
    if (s == nullptr) {
      state.SkipWithError("pa_simple cannot play");
      break;
    }
    for (int i = 0; i < kSeconds * 100; ++i)
      if (pa_simple_write(s, buffer.data(), buffer.size() * sizeof(float), &error) < 0) break;
    // Waits until the server has played what was written. Without it the stream would be freed
    // with sound still queued, and the pass would cover less than its second.
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    cpu += CpuSeconds() - before;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000 / kSeconds / (double)state.iterations();
}

// Added latency: 10 ms blocks written into a pipe source at their pace,
// every tenth with a click; the time from writing a click to its arrival
// through the back end's capturer (in its shortest frames, 20 ms) against
// a pa_simple reader of 20 ms blocks. The mean over the clicks of an
// iteration.
std::atomic<int64_t> g_heard{0};

// Nanoseconds on the monotonic clock, which does not jump when the system time is set. Sender and
// receiver both use it, so their difference is a true interval.
int64_t Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// Looks for a click in a block. The threshold of 0.5 lies between the silence at 0 and the click
// at 0.9, leaving room for a change of level on the way.
void Heard(const float* v, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (v[i] > 0.5f) {
      int64_t zero = 0;
      // Stores the time only while g_heard is 0, meaning not yet heard. The first arrival wins,
      // and a later loud sample cannot make the latency look longer.
      g_heard.compare_exchange_strong(zero, Now());
      return;
    }
}

void OnPipeFrame(JexAudioCapturer*, JexAudioFrame* frame, void*) {
  Heard((const float*)JexAudioFrameGetData(frame), JexAudioFrameGetNumSamples(frame));
}

// Writes clicks until count have been heard; the mean latency in ms.
double Clicks(int count) {
  // With O_NONBLOCK, opening a fifo for writing fails at once when nobody has it open for reading,
  // instead of hanging. The writes below likewise fail on a full pipe and do not wait, which ends
  // the loop.
  int fd = open((g_folder + "/pipe.fifo").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  std::vector<float> silence(kRate / 100, 0.0f), click(kRate / 100, 0.0f);
  click[0] = 0.9f;
  double total = 0;
  int heard = 0;
  int64_t sent = 0;
  // The block limit ends the loop when clicks get lost: for a count of 10 it allows 400 blocks,
  // about 4 seconds, with 40 clicks in them.
  for (int block = 0; heard < count && block < count * 40; ++block) {
    // Clicks go out in blocks 5, 15, 25 and so on, and each is looked up nine blocks later, in
    // block 14, 24, 34. That gives a click about 100 ms to arrive; a later one is not counted.
    bool clicking = block % 10 == 5;
    if (clicking) {
      // Cleared and stamped before the write. The other way round, a fast arrival could be wiped
      // out, or appear to come before it was sent.
      g_heard.store(0);
      sent = Now();
    }
    if (write(fd, clicking ? click.data() : silence.data(), silence.size() * sizeof(float)) < 0)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Block 4 also meets the first condition, but nothing has been sent yet, hence the test of
    // sent.
    if (block % 10 == 4 && sent != 0) {
      int64_t at = g_heard.load();
      if (at != 0) {
        // Nanoseconds to milliseconds: sent at 1000000000 and heard at 1025000000 adds 25.
        total += (double)(at - sent) / 1e6;
        ++heard;
      }
    }
  }
  close(fd);
  // The mean over the clicks that were heard; -1 stands for none, the same value as when the fifo
  // cannot be opened.
  return heard != 0 ? total / heard : -1;
}

void BM_PulseBackEndCaptureLatency(benchmark::State& state) {
  JexAudioCapturer* c = OpenBackEndCapturer(state, "zpipe");
  if (c == nullptr) return;
  // Signal type 1, which takes the samples as they come, so that resampling for voice adds nothing
  // to the latency.
  JexAudioCapturerSetSignalType(c, 1);
  double latency = 0;
  for (auto _ : state) {
    if (!JexAudioCapturerStart(c, kRate, 1, JEX_AUDIO_FORMAT_FL32, 20, &OnPipeFrame, nullptr)) {
      state.SkipWithError("capture does not start");
      break;
    }
    // Clicks feeds the pipe from this thread while OnPipeFrame listens; the two meet only in
    // g_heard. It runs after the start because the fifo needs a reader.
    latency += Clicks(10);
    JexAudioCapturerStop(c);
  }
  state.counters["latency_ms"] = latency / (double)state.iterations();
  CloseBackEndCapturer(c);
}

void BM_PaSimpleCaptureLatency(benchmark::State& state) {
  if (!StartServer()) {
    state.SkipWithError("the sound server cannot start");
    return;
  }
  pa_sample_spec spec = {PA_SAMPLE_FLOAT32LE, kRate, 1};
  pa_buffer_attr attr;
  attr.maxlength = (uint32_t)-1;
  attr.tlength = attr.prebuf = attr.minreq = (uint32_t)-1;
  attr.fragsize = kRate / 100 * sizeof(float);
  double latency = 0;
  for (auto _ : state) {
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "bench", PA_STREAM_RECORD, "zpipe", "record", &spec,
                                 nullptr, &attr, &error);
    if (s == nullptr) {
      state.SkipWithError("pa_simple cannot record");
      break;
    }
    std::atomic<bool> reading{true};
    // Reading needs its own thread, since pa_simple_read blocks until its 960 samples, 20 ms, are
    // full while this thread is busy writing the clicks.
    std::thread reader([&] {
      std::vector<float> buffer(kRate / 50);
      int e = 0;
      while (reading.load() &&
             pa_simple_read(s, buffer.data(), buffer.size() * sizeof(float), &e) >= 0)
        Heard(buffer.data(), buffer.size());
    });
    latency += Clicks(10);
    // Cleared before the last block is written, so the reader finds the flag down when that block
    // completes its read. In the opposite order it could begin another read with nothing left to
    // fill it.
    reading.store(false);
    // The reader's last read ends with the next block.
    int fd = open((g_folder + "/pipe.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    // 20 ms of silence, as much as one whole read of the reader asks for.
    std::vector<float> silence(kRate / 50, 0.0f);
    if (fd >= 0) {
      (void)!write(fd, silence.data(), silence.size() * sizeof(float));
      close(fd);
    }
    // Join before freeing: the reader uses the stream until it ends.
    reader.join();
    pa_simple_free(s);
  }
  state.counters["latency_ms"] = latency / (double)state.iterations();
}

// Rows paced by the sound server's clock: a few seconds of sound each, one
// iteration in the smoke run.
void Paced(benchmark::internal::Benchmark* b, int64_t iterations) {
  // UseRealTime bases the timing on the wall clock. These benchmarks mostly sleep or block, so the
  // processor time of their thread would say little about how long they run.
  b->Iterations(JexBenchIterations(iterations, 1))->Unit(benchmark::kMillisecond)->UseRealTime();
}
// Apply takes a plain function whose single parameter is the benchmark, so each iteration count
// needs a function of its own.
void PacedThree(benchmark::internal::Benchmark* b) { Paced(b, 3); }
void PacedTwo(benchmark::internal::Benchmark* b) { Paced(b, 2); }

}  // namespace

// Two rows, signal:0 and signal:1; the argument is what the benchmark reads as state.range(0).
BENCHMARK(BM_PulseBackEndCapture)->ArgName("signal")->Arg(0)->Arg(1)->Apply(PacedThree);
BENCHMARK(BM_PaSimpleCapture)->Apply(PacedThree);
BENCHMARK(BM_PulseBackEndPlayback)->Apply(PacedThree);
BENCHMARK(BM_PaSimplePlayback)->Apply(PacedThree);
BENCHMARK(BM_PulseBackEndCaptureLatency)->Apply(PacedTwo);
BENCHMARK(BM_PaSimpleCaptureLatency)->Apply(PacedTwo);
BENCHMARK_MAIN();
