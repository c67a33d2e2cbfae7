// The camera effect's blur of a 1280x720 I420 frame (intensity 5: luma
// radius 5, chroma radius 3, three box passes along rows and three along
// columns) against, in the same run, the same blur written as a plain loop
// (every sample summing its window anew) and libyuv's ARGBBlur (one box
// pass of radius 5 over a 1280x720 ARGB picture through a cumulative-sum
// table). The ARGB picture holds 4 bytes a pixel against I420's 1.5.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include "benchfolder.h"
#include "jex/os/jexmemory.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkacameraeffect.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/devices/zelkacameraeffectconverter.h"
#include "jex/zelkaclient/devices/zelkacameraeffectwrapper.h"
#include "tests/common/madeoncecache.h"

namespace {

const uint32_t kWidth = 1280, kHeight = 720;

// The first n bytes of std::mt19937's sequence from seed 5 (the low byte of
// each draw), a copy the row may write to. Each length (there are two) is
// drawn once per process: the library runs a row's function several times,
// and drawing the pictures anew each time took a quarter of a short run's
// time.
std::vector<uint8_t> Random(size_t n) {
  static JexTestMadeOnce<size_t, std::vector<uint8_t>> drawn;
  return *drawn.Get(n, [n] {
    std::mt19937 random(5);
    std::vector<uint8_t> bytes(n);
    uint8_t* at = bytes.data();
    for (size_t i = 0; i < n; ++i) at[i] = (uint8_t)random();
    return bytes;
  });
}

void PlainBlur(const uint8_t* in, uint8_t* out, std::vector<uint8_t>& tmp, int w, int h, int r) {
  const int n = 2 * r + 1;
  auto at = [](int i, int size) { return i < 0 ? 0 : (i >= size ? size - 1 : i); };
  tmp.assign(in, in + (size_t)w * h);
  std::vector<uint8_t> next(tmp.size());
  for (int pass = 0; pass < 6; pass++) {
    bool rows = pass < 3;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int sum = 0;
        for (int k = -r; k <= r; k++)
          sum += rows ? tmp[y * w + at(x + k, w)] : tmp[at(y + k, h) * w + x];
        next[y * w + x] = (uint8_t)((sum + n / 2) / n);
      }
    tmp.swap(next);
  }
  std::copy(tmp.begin(), tmp.end(), out);
}

void BM_EffectBlurI420(benchmark::State& state) {
  std::vector<uint8_t> in = Random(kWidth * kHeight * 3 / 2), out(in.size());
  std::vector<uint8_t> scratch(ZelkaCameraEffectBlurScratchSize_(kWidth, kHeight));
  const uint32_t cw = kWidth / 2, ch = kHeight / 2;
  uint8_t* planes[3] = {in.data(), in.data() + kWidth * kHeight,
                        in.data() + kWidth * kHeight + cw * ch};
  uint8_t* outs[3] = {out.data(), out.data() + kWidth * kHeight,
                      out.data() + kWidth * kHeight + cw * ch};
  for (auto _ : state) {
    ZelkaCameraEffectBlurPlane_(planes[0], kWidth, outs[0], kWidth, kWidth, kHeight, 5,
                                scratch.data());
    ZelkaCameraEffectBlurPlane_(planes[1], cw, outs[1], cw, cw, ch, 3, scratch.data());
    ZelkaCameraEffectBlurPlane_(planes[2], cw, outs[2], cw, cw, ch, 3, scratch.data());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_EffectBlurI420)->Unit(benchmark::kMillisecond);

void BM_PlainLoopBlurI420(benchmark::State& state) {
  std::vector<uint8_t> in = Random(kWidth * kHeight * 3 / 2), out(in.size()), tmp;
  const uint32_t cw = kWidth / 2, ch = kHeight / 2;
  for (auto _ : state) {
    PlainBlur(in.data(), out.data(), tmp, kWidth, kHeight, 5);
    PlainBlur(in.data() + kWidth * kHeight, out.data() + kWidth * kHeight, tmp, cw, ch, 3);
    PlainBlur(in.data() + kWidth * kHeight + cw * ch, out.data() + kWidth * kHeight + cw * ch,
              tmp, cw, ch, 3);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainLoopBlurI420)->Unit(benchmark::kMillisecond);

void BM_LibyuvARGBBlur(benchmark::State& state) {
  std::vector<uint8_t> in = Random(kWidth * kHeight * 4), out(in.size());
  std::vector<int32_t> cumsum((size_t)kWidth * (kHeight + 1) * 4 + 16);
  int32_t* table = reinterpret_cast<int32_t*>(((uintptr_t)cumsum.data() + 15) & ~(uintptr_t)15);
  for (auto _ : state) {
    libyuv::ARGBBlur(in.data(), kWidth * 4, out.data(), kWidth * 4, table, kWidth * 4, kWidth,
                     kHeight, 5);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvARGBBlur)->Unit(benchmark::kMillisecond);

}  // namespace

// The GPU conversion of a 720p RGBA texture (three passes and the
// read-back, on llvmpipe here) beside libyuv's ABGRToI420 (RGBA bytes) of
// the same picture in memory.
void BM_ConverterRgbaToI420(benchmark::State& state) {
  if (!JexUiInitialize()) {
    state.SkipWithError("no user interface layer");
    return;
  }
  const JexOpenGlPixelFormatRequest request = {false, 0, 0, true};
  JexOpenGlContext context;
  if (!JexOpenGlContextConstructOffscreen(&context, 16, 16, &request, nullptr,
                                          JexMemoryGetAllocator()) ||
      !JexOpenGlContextMakeCurrent(&context)) {
    state.SkipWithError("no EGL surfaceless OpenGL context");
    JexUiUninitialize();
    return;
  }
  std::vector<uint8_t> rgba = Random(kWidth * kHeight * 4);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  ZelkaCameraEffectConverter converter;
  ZelkaCameraEffectConverterConstruct(&converter, &context, JexMemoryGetAllocator());
  std::vector<uint8_t> data(ZelkaCameraEffectConverterBufferSize(kWidth, kHeight));
  ZelkaCameraEffectBuffer b{};
  b.data = data.data();
  b.size = (JexSizeT)data.size();
  for (auto _ : state) {
    if (!ZelkaCameraEffectConverterConvert(&converter, texture, kWidth, kHeight, &b)) {
      state.SkipWithError("conversion failed");
      break;
    }
    benchmark::DoNotOptimize(data.data());
  }
  ZelkaCameraEffectConverterDestruct(&converter);
  glDeleteTextures(1, &texture);
  JexOpenGlContextReleaseCurrent(&context);
  JexOpenGlContextDestruct(&context);
  JexUiUninitialize();
}
BENCHMARK(BM_ConverterRgbaToI420)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_LibyuvABGRToI420(benchmark::State& state) {
  std::vector<uint8_t> rgba = Random(kWidth * kHeight * 4);
  std::vector<uint8_t> out(kWidth * kHeight * 3 / 2);
  for (auto _ : state) {
    libyuv::ABGRToI420(rgba.data(), kWidth * 4, out.data(), kWidth, out.data() + kWidth * kHeight,
                       kWidth / 2, out.data() + kWidth * kHeight * 5 / 4, kWidth / 2, kWidth,
                       kHeight);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_LibyuvABGRToI420)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The whole effect at 720p through the reference kit's blur (intensity
// 5) on llvmpipe, one frame at a time: the effect's three spans (the frame
// from offer to delivery, the kit's push and draw, the converter's
// read-back) as averages and maxima in milliseconds, beside
// BM_LibyuvABGRToI420 above, the CPU conversion of the same picture size.
std::atomic<uint32_t> gEffectFrames{0};

void BM_ReferenceKitEffect720p(benchmark::State& state) {
  const std::string root = jexbench::MakeFolder("effect");
  if (root.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  for (const char* d : {"/res", "/res/frx", "/blurred-background"})
    mkdir((root + d).c_str(), 0700);
  std::ofstream(root + "/res/frx/frx.js") << "//";
  std::ofstream(root + "/blurred-background/config.js") << "//";
  std::ofstream(root + "/blurred-background/version") << "1.0";
  // The library keeps the path it is given: the text lives to the end.
  const std::string machineId = root + "/machine-id";
  std::ofstream(machineId) << "00112233445566778899aabbccddeeff\n";
  ZelkaIdentitySetMachineIdPath_(machineId.c_str());
  ZelkaEndpointSetWatchInterfaces_(false);
  JexSharedVoidPtr endpoint{}, effect{};
  if (!JexUiInitialize() ||
      ZelkaEndpointConstruct(&endpoint, nullptr, 0, 8, nullptr, JexMemoryGetAllocator()) == nullptr ||
      ZelkaCameraEffectConstruct(&effect, &endpoint, JexMemoryGetAllocator()) == nullptr ||
      !ZelkaCameraEffectWrapperSetKitPath(ZELKA_BENCH_REFERENCE_KIT)) {
    state.SkipWithError("no endpoint, effect or kit");
    ZelkaIdentitySetMachineIdPath_(nullptr);
    return;
  }
  auto* e = static_cast<ZelkaCameraEffect*>(effect.object);
  ZelkaCameraEffectRegisterFrameCallback(
      e, [](const JexSharedVoidPtr*, const JexVideoFrame*, void*) { gEffectFrames++; }, nullptr);
  ZelkaCameraEffectInfo info;
  ZelkaCameraEffectInfoConstructDefault(&info, JexMemoryGetAllocator());
  info.effectType = ZELKA_CAMERAEFFECTTYPE_Blur;
  info.blurIntensity = 5;
  JexStringAssignCStr(&info.pathToResources, (root + "/res").c_str());
  JexStringAssignCStr(&info.pathToEffect, (root + "/blurred-background").c_str());
  bool set = ZelkaCameraEffectSetEffect(e, &info);
  ZelkaCameraEffectInfoDestruct(&info);
  std::vector<uint8_t> bytes = Random(kWidth * kHeight * 3 / 2);
  JexVideoFrame frame;
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), kWidth, kHeight,
                                        bytes.data(), bytes.size(), nullptr,
                                        JexMemoryGetAllocator(), JexMemoryGetAllocator());
  // One frame through (the start and the kit's load), then statistics anew.
  auto runOne = [&] {
    uint32_t before = gEffectFrames.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ZelkaCameraEffectProcessFrame(e, &frame))
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    while (gEffectFrames.load() == before)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
  };
  ZelkaCameraEffectStats stats{};
  if (!set || !runOne() || !ZelkaCameraEffectWrapperIsKit(e->wrapper)) {
    state.SkipWithError("the reference kit did not run");
  } else {
    ZelkaCameraEffectGetAndResetStats(e, &stats);
    for (auto _ : state)
      if (!runOne()) {
        state.SkipWithError("a frame did not come out");
        break;
      }
    ZelkaCameraEffectGetAndResetStats(e, &stats);
    state.counters["frame_avg_ms"] = stats.averageFrameProcessingTime;
    state.counters["frame_max_ms"] = stats.maxFrameProcessingTime;
    state.counters["kit_avg_ms"] = stats.averageBanubaProcessingTime;
    state.counters["kit_max_ms"] = stats.maxBanubaProcessingTime;
    state.counters["read_avg_ms"] = stats.averageBufferReadingTime;
    state.counters["read_max_ms"] = stats.maxBufferReadingTime;
  }
  JexVideoFrameDestruct(&frame);
  ZelkaCameraEffectStop(e);
  ZelkaCameraEffectWrapperSetKitPath(nullptr);
  JexSharedVoidPtrDestruct(&effect);
  JexSharedVoidPtrDestruct(&endpoint);
  for (int i = 0; i < 2000 && ZelkaClientGetStartCount() > 0; i++) {
    ZelkaExecutorJoinCleanUps(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  JexUiUninitialize();
  ZelkaEndpointSetWatchInterfaces_(true);
  ZelkaIdentitySetMachineIdPath_(nullptr);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ReferenceKitEffect720p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
