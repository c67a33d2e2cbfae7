// The video conversions against libyuv in the same run, at 720p and 1080p:
// B, G, R, A pixels to I420 and I420 to B, G, R, A pixels (libyuv calls this
// byte order ARGB), each with the installed processor-specific form and with
// the portable one. Prints frames per second and the ratio (ours / libyuv).
// The kernels write into the caller's planes and allocate nothing per frame.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexi420torgb_impl.h"
#include "jex/video/common/jexrgbtoi420.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

struct Frame {
  int width, height;
  std::vector<uint8_t> rgb, y, u, v;
  Frame(int w, int h)
      : width(w),
        height(h),
        rgb((size_t)w * h * 4),
        y((size_t)w * h),
        u((size_t)(w / 2) * (h / 2)),
        v((size_t)(w / 2) * (h / 2)) {
    std::mt19937 random(1);
    for (uint8_t& b : rgb) b = (uint8_t)random();
    for (uint8_t& b : y) b = (uint8_t)random();
    for (uint8_t& b : u) b = (uint8_t)random();
    for (uint8_t& b : v) b = (uint8_t)random();
  }
};

void Size_(benchmark::State& state, int* w, int* h) {
  *w = state.range(0) == 720 ? 1280 : 1920;
  *h = (int)state.range(0);
}

void JexToI420(benchmark::State& state, const char* variant) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  JexVideoCommonForceVariant_("JexBGRAToI420_", variant);
  for (auto _ : state)
    JexBGRAToI420_(f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, f.rgb.data(), w * 4, w, h,
                   false);
  JexVideoCommonForceVariant_(nullptr, nullptr);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void JexToI420Best(benchmark::State& state) { JexToI420(state, "SSSE3i"); }
void JexToI420Portable(benchmark::State& state) { JexToI420(state, "C"); }

void YuvToI420(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  for (auto _ : state)
    libyuv::ARGBToI420(f.rgb.data(), w * 4, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w,
                       h);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void JexFromI420(benchmark::State& state, JexI420ToRgbFunc kernel) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  for (auto _ : state)
    kernel(f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, f.rgb.data(), w * 4, w, h, 0);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void JexFromI420Best(benchmark::State& state) { JexFromI420(state, JexI420ToBGRA_); }
void JexFromI420Portable(benchmark::State& state) { JexFromI420(state, JexI420ToBGRAPortable_); }

void YuvFromI420(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  for (auto _ : state)
    libyuv::I420ToARGB(f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, f.rgb.data(), w * 4, w,
                       h);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(JexToI420Best)->Arg(720)->Arg(1080);
BENCHMARK(JexToI420Portable)->Arg(720)->Arg(1080);
BENCHMARK(YuvToI420)->Arg(720)->Arg(1080);
BENCHMARK(JexFromI420Best)->Arg(720)->Arg(1080);
BENCHMARK(JexFromI420Portable)->Arg(720)->Arg(1080);
BENCHMARK(YuvFromI420)->Arg(720)->Arg(1080);

// Whole-frame conversions as renderers and encoders run them: a kept
// destination frame refilled in place by JexVideoFrameConvertInto (no
// allocation per frame), against libyuv's plane functions.
struct FramePair {
  JexVideoFrame source, destination;
  FramePair(JexMediaFormat from, JexMediaFormat to, int w, int h) {
    std::mt19937 random(3);
    std::vector<uint8_t> data((size_t)w * h * 4);
    for (uint8_t& b : data) b = (uint8_t)random();
    JexAllocator* a = JexMemoryGetAllocator();
    JexVideoFrameConstructFromKnownFormat(&source, from, w, h, data.data(), data.size(), nullptr, a, a);
    JexVideoFrameConstructConverted(&destination, to, &source, a);
  }
  ~FramePair() {
    JexVideoFrameDestruct(&source);
    JexVideoFrameDestruct(&destination);
  }
};

void JexFrame(benchmark::State& state, const char* from, const char* to) {
  int w, h;
  Size_(state, &w, &h);
  auto code = [](const char* c) {
    return (JexMediaFormat)(uint8_t)c[0] | (JexMediaFormat)(uint8_t)c[1] << 8 |
           (JexMediaFormat)(uint8_t)c[2] << 16 | (JexMediaFormat)(uint8_t)c[3] << 24;
  };
  FramePair p(code(from), code(to), w, h);
  for (auto _ : state) JexVideoFrameConvertInto(&p.destination, &p.source, 0);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void JexNV12ToI420Frame(benchmark::State& state) { JexFrame(state, "NV12", "I420"); }
void JexYUY2ToI420Frame(benchmark::State& state) { JexFrame(state, "YUY2", "I420"); }
void JexI420ToYUY2Frame(benchmark::State& state) { JexFrame(state, "I420", "YUY2"); }
void JexI420ToBGRAFrame(benchmark::State& state) { JexFrame(state, "I420", "BGRA"); }

void YuvNV12ToI420(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  for (auto _ : state)
    libyuv::NV12ToI420(f.rgb.data(), w, f.rgb.data() + w * h, w, f.y.data(), w, f.u.data(), w / 2,
                       f.v.data(), w / 2, w, h);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void YuvYUY2ToI420(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  for (auto _ : state)
    libyuv::YUY2ToI420(f.rgb.data(), w * 2, f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, w, h);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void YuvI420ToYUY2(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  for (auto _ : state)
    libyuv::I420ToYUY2(f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, f.rgb.data(), w * 2, w, h);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// Scaling 1080p to 720p and 720p to 1080p (the argument is the source).
void JexScale(benchmark::State& state) {
  int sw, sh;
  Size_(state, &sw, &sh);
  int dw = sw == 1280 ? 1920 : 1280, dh = sh == 720 ? 1080 : 720;
  Frame s(sw, sh), d(dw, dh);
  for (auto _ : state)
    JexI420Scale_(s.y.data(), sw, s.u.data(), sw / 2, s.v.data(), sw / 2, sw, sh, d.y.data(), dw,
                  d.u.data(), dw / 2, d.v.data(), dw / 2, dw, dh, JexMemoryGetAllocator());
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void YuvScale(benchmark::State& state) {
  int sw, sh;
  Size_(state, &sw, &sh);
  int dw = sw == 1280 ? 1920 : 1280, dh = sh == 720 ? 1080 : 720;
  Frame s(sw, sh), d(dw, dh);
  for (auto _ : state)
    libyuv::I420Scale(s.y.data(), sw, s.u.data(), sw / 2, s.v.data(), sw / 2, sw, sh, d.y.data(), dw,
                      d.u.data(), dw / 2, d.v.data(), dw / 2, dw, dh, libyuv::kFilterBilinear);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(JexNV12ToI420Frame)->Arg(720)->Arg(1080);
BENCHMARK(YuvNV12ToI420)->Arg(720)->Arg(1080);
BENCHMARK(JexYUY2ToI420Frame)->Arg(720)->Arg(1080);
BENCHMARK(YuvYUY2ToI420)->Arg(720)->Arg(1080);
BENCHMARK(JexI420ToYUY2Frame)->Arg(720)->Arg(1080);
BENCHMARK(YuvI420ToYUY2)->Arg(720)->Arg(1080);
BENCHMARK(JexI420ToBGRAFrame)->Arg(720)->Arg(1080);
BENCHMARK(JexScale)->Arg(720)->Arg(1080);
BENCHMARK(YuvScale)->Arg(720)->Arg(1080);

// Collects frames per second by benchmark name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> fps;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("fps");
      if (it != run.counters.end()) fps[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-34s %10s %10s %7s\n", "frames per second", "Jex", "libyuv", "ratio");
  const char* pairs[][3] = {
      {"to I420, best", "JexToI420Best", "YuvToI420"},
      {"to I420, portable", "JexToI420Portable", "YuvToI420"},
      {"from I420, best", "JexFromI420Best", "YuvFromI420"},
      {"from I420, portable", "JexFromI420Portable", "YuvFromI420"},
      {"frame NV12 to I420", "JexNV12ToI420Frame", "YuvNV12ToI420"},
      {"frame YUY2 to I420", "JexYUY2ToI420Frame", "YuvYUY2ToI420"},
      {"frame I420 to YUY2", "JexI420ToYUY2Frame", "YuvI420ToYUY2"},
      {"frame I420 to BGRA", "JexI420ToBGRAFrame", "YuvFromI420"},
      {"scale (from the size)", "JexScale", "YuvScale"},
  };
  for (const auto& p : pairs)
    for (const char* size : {"720", "1080"}) {
      double ours = reporter.fps[std::string(p[1]) + "/" + size];
      double theirs = reporter.fps[std::string(p[2]) + "/" + size];
      if (ours > 0 && theirs > 0)
        printf("%-28s %5sp %10.1f %10.1f %7.2f\n", p[0], size, ours, theirs, ours / theirs);
    }
  return 0;
}
