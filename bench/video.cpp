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
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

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
