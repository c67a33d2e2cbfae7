// The video conversions against libyuv in the same run, at 720p and 1080p:
// B, G, R, A pixels to I420 and I420 to B, G, R, A pixels (libyuv calls this
// byte order ARGB), each with the form the kernels' jump table picks for this
// processor, the next narrower vector form and the portable one; whole-frame
// conversions (NV12, YUY2, I420 to YUY2,
// I420 to BGRA and BGRA to I420), the YUY2 kernel with each variant, and
// I420 scaling between 720p and 1080p (per call, and with one resampler
// kept for the stream). Prints frames per second and the ratio (ours /
// libyuv).
// MJPEG decoding at 720p and 1080p through the frame conversion against
// libjpeg-turbo's raw YCbCr output called directly (the frame conversion
// decodes 4:2:0 pictures through the same path, into the frame's planes).
// The kernels write into the caller's planes and allocate nothing per frame;
// the frame, scaling and decoding benchmarks count the heap blocks taken per
// frame in steady state ("allocs"). On a shared machine run with
// --benchmark_repetitions: the table takes the best repetition.
#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <stdio.h>
// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
#include <math.h>

#include <atomic>
#include <cstdio>
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jex/video/common/jexi420torgb.h"
#include "jex/video/common/jexi420torgb_impl.h"
#include "jex/video/common/jexjpeg_.h"
#include "jex/video/common/jexpackedyuvtoi420.h"
#include "jex/video/common/jexrgbtoi420.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexresample_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeconvert.h"
#include "jex/video/common/jexvideoframeinline.h"
#include "jex/video/common/jexvideoresampler.h"
#include "sanitized.h"
#include "tests/common/madeoncecache.h"

// Every heap block the process takes goes through these, so that the
// benchmarks can count them per frame.
std::atomic<uint64_t> g_heapBlocks{0};
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
#if !JEX_BENCH_SANITIZED
extern "C" void* malloc(size_t n) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  g_heapBlocks.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
#endif

namespace {

// Runs one more frames after the timed loop and records the heap blocks
// each took.
template <typename Body>
void CountAllocations(benchmark::State& state, Body body) {
  constexpr int kFrames = 8;
  uint64_t before = g_heapBlocks.load();
  for (int i = 0; i < kFrames; ++i) body();
  state.counters["allocs"] = (double)(g_heapBlocks.load() - before) / kFrames;
}

// The first n bytes of std::mt19937's sequence from seed (the low byte of
// each draw), drawn once per process for each seed and length (a row asks
// for one or two). Every row fills its pictures afresh from these, several
// times over (the library runs a row's function until the row's time is
// reached), and drawing them anew each time took most of a short run's time.
const uint8_t* RandomBytes(uint32_t seed, size_t n) {
  static JexTestMadeOnce<std::pair<uint32_t, size_t>, std::vector<uint8_t>> drawn;
  const std::vector<uint8_t>* bytes = drawn.Get({seed, n}, [seed, n] {
    std::mt19937 random(seed);
    std::vector<uint8_t> made(n);
    uint8_t* at = made.data();
    for (size_t i = 0; i < n; ++i) at[i] = (uint8_t)random();
    return made;
  });
  return bytes->data();
}

struct Frame {
  int width, height;
  std::vector<uint8_t> rgb, y, u, v;
  // The planes hold one run of seed 1's bytes, rgb first, then y, u and v.
  Frame(int w, int h)
      : width(w),
        height(h),
        rgb((size_t)w * h * 4),
        y((size_t)w * h),
        u((size_t)(w / 2) * (h / 2)),
        v((size_t)(w / 2) * (h / 2)) {
    const uint8_t* random = RandomBytes(1, rgb.size() + y.size() + u.size() + v.size());
    for (std::vector<uint8_t>* plane : {&rgb, &y, &u, &v}) {
      std::copy_n(random, plane->size(), plane->begin());
      random += plane->size();
    }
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
// The best is what the jump table's fill picks for this processor.
void JexToI420Best(benchmark::State& state) { JexToI420(state, nullptr); }
void JexToI420Ssse3(benchmark::State& state) { JexToI420(state, "SSSE3i"); }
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
void JexFromI420Sse2(benchmark::State& state) { JexFromI420(state, JexI420ToBGRASse2_); }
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
BENCHMARK(JexToI420Ssse3)->Arg(720)->Arg(1080);
BENCHMARK(JexToI420Portable)->Arg(720)->Arg(1080);
BENCHMARK(YuvToI420)->Arg(720)->Arg(1080);
BENCHMARK(JexFromI420Best)->Arg(720)->Arg(1080);
BENCHMARK(JexFromI420Sse2)->Arg(720)->Arg(1080);
BENCHMARK(JexFromI420Portable)->Arg(720)->Arg(1080);
BENCHMARK(YuvFromI420)->Arg(720)->Arg(1080);

// Whole-frame conversions as renderers and encoders run them: a kept
// destination frame refilled in place by JexVideoFrameConvertInto (no
// allocation per frame), against libyuv's plane functions.
struct FramePair {
  JexVideoFrame source, destination;
  FramePair(JexMediaFormat from, JexMediaFormat to, int w, int h) {
    const size_t size = (size_t)w * h * 4;
    const uint8_t* random = RandomBytes(3, size);
    std::vector<uint8_t> data(random, random + size);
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
  CountAllocations(state, [&] { JexVideoFrameConvertInto(&p.destination, &p.source, 0); });
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void JexNV12ToI420Frame(benchmark::State& state) { JexFrame(state, "NV12", "I420"); }
void JexYUY2ToI420Frame(benchmark::State& state) { JexFrame(state, "YUY2", "I420"); }
void JexI420ToYUY2Frame(benchmark::State& state) { JexFrame(state, "I420", "YUY2"); }
void JexI420ToBGRAFrame(benchmark::State& state) { JexFrame(state, "I420", "BGRA"); }
void JexBGRAToI420Frame(benchmark::State& state) { JexFrame(state, "BGRA", "I420"); }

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
  auto scale = [&] {
    JexI420Scale_(s.y.data(), sw, s.u.data(), sw / 2, s.v.data(), sw / 2, sw, sh, d.y.data(), dw,
                  d.u.data(), dw / 2, d.v.data(), dw / 2, dw, dh, JexMemoryGetAllocator());
  };
  for (auto _ : state) scale();
  CountAllocations(state, scale);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
// The same with one resampler kept for the stream, as a caller that scales
// every frame of a stream can keep it: the filters and the intermediate
// plane are made once, not per frame.
void JexScaleKept(benchmark::State& state) {
  int sw, sh;
  Size_(state, &sw, &sh);
  int dw = sw == 1280 ? 1920 : 1280, dh = sh == 720 ? 1080 : 720;
  Frame s(sw, sh), d(dw, dh);
  JexVideoResampler r;
  if (JexVideoResamplerConstruct(&r, sw, sh, dw, dh, JexMemoryGetAllocator()) == nullptr) {
    state.SkipWithError("no resampler");
    return;
  }
  auto scale = [&] {
    JexVideoResamplerProcess(&r, s.y.data(), sw, sw, sh, d.y.data(), dw, dw, dh);
    JexVideoResamplerProcess(&r, s.u.data(), sw / 2, sw / 2, sh / 2, d.u.data(), dw / 2, dw / 2,
                             dh / 2);
    JexVideoResamplerProcess(&r, s.v.data(), sw / 2, sw / 2, sh / 2, d.v.data(), dw / 2, dw / 2,
                             dh / 2);
  };
  for (auto _ : state) scale();
  CountAllocations(state, scale);
  JexVideoResamplerDestruct(&r);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
// The horizontal and vertical 8-tap passes alone, per form, on a 1080p
// luma plane to three quarters (the frame normalisation's ratio).
template <JexResampleGeneralFunc kPass, bool kVertical>
void ResamplePass(benchmark::State& state) {
  const JexSizeT sw = 1920, sh = 1080, dw = 1440, dh = 810;
  JexSizeT S = kVertical ? sh : sw, D = kVertical ? dh : dw, across = kVertical ? sw : sh;
  JexVideoResamplerFilter f;
  if (!JexVideoResamplerBuildFilter_(&f, S, D, 4, JexMemoryGetAllocator())) {
    state.SkipWithError("no filter");
    return;
  }
  std::vector<uint8_t> src(sw * sh), dst(sw * sh);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7 + (i >> 11));
  for (auto _ : state) {
    kPass(src.data(), sw, S, across, dst.data(), kVertical ? sw : dw, D, f.taps, f.phaseCount, 32,
          6);
    benchmark::DoNotOptimize(dst.data());
  }
  JexAllocatorDeallocate(f.allocator, f.taps, f.phaseCount * 8);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void ResampleHorizontalSsse3(benchmark::State& s) {
  ResamplePass<JexResampleGeneralHorizontalSsse3_, false>(s);
}
void ResampleHorizontalAvx2(benchmark::State& s) {
  if ((JexCpuReadFeatures() & JEX_CPU_AVX2) == 0) return s.SkipWithError("no AVX2");
  ResamplePass<JexResampleGeneralHorizontalAvx2_, false>(s);
}
void ResampleVerticalSsse3(benchmark::State& s) {
  ResamplePass<JexResampleGeneralVerticalSsse3_, true>(s);
}
void ResampleVerticalAvx2(benchmark::State& s) {
  if ((JexCpuReadFeatures() & JEX_CPU_AVX2) == 0) return s.SkipWithError("no AVX2");
  ResamplePass<JexResampleGeneralVerticalAvx2_, true>(s);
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

// A camera-like 4:2:0 JPEG picture from libjpeg's encoder: smooth shapes
// with fine noise, quality 85.
std::vector<uint8_t> EncodeCameraJpeg(int w, int h) {
  std::mt19937 random(5);
  std::vector<uint8_t> rgb((size_t)w * h * 3);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      uint8_t* p = &rgb[((size_t)r * w + c) * 3];
      int noise = (int)(random() % 17) - 8;
      p[0] = (uint8_t)std::clamp(128 + (int)(90 * sin(c / 37.0) * cos(r / 23.0)) + noise, 0, 255);
      p[1] = (uint8_t)std::clamp(128 + (int)(80 * cos((c + r) / 51.0)) + noise, 0, 255);
      p[2] = (uint8_t)std::clamp(128 + (int)(70 * sin(r / 19.0)) + noise, 0, 255);
    }
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &rgb[(size_t)c.next_scanline * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  free(out);
  return bytes;
}
// The picture of each size, encoded once per process.
const std::vector<uint8_t>& CameraJpeg(int w, int h) {
  static JexTestMadeOnce<std::pair<int, int>, std::vector<uint8_t>> pictures;
  return *pictures.Get({w, h}, [w, h] { return EncodeCameraJpeg(w, h); });
}

// An MJPG camera frame decoded into a kept I420 frame, as capture does.
void JexMjpegDecode(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  std::vector<uint8_t> jpeg = CameraJpeg(w, h);
  JexAllocator* a = JexMemoryGetAllocator();
  JexVideoFrame source, destination;
  if (JexVideoFrameConstructFromKnownFormat(&source, JexVideoFourcc("MJPG"), w, h, jpeg.data(),
                                            jpeg.size(), nullptr, a, a) == nullptr ||
      JexVideoFrameConstructConverted(&destination, JexVideoFourcc("I420"), &source, a) ==
          nullptr) {
    state.SkipWithError("the picture does not decode");
    return;
  }
  for (auto _ : state) JexVideoFrameConvertInto(&destination, &source, 0);
  CountAllocations(state, [&] { JexVideoFrameConvertInto(&destination, &source, 0); });
  JexVideoFrameDestruct(&source);
  JexVideoFrameDestruct(&destination);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// libjpeg-turbo decoding the same picture to its raw Y, Cb, Cr planes.
void TurboMjpegDecode(benchmark::State& state) {
  int w, h;
  Size_(state, &w, &h);
  std::vector<uint8_t> jpeg = CameraJpeg(w, h);
  Frame f(w, h);
  // Room for whole 16-row MCU rows.
  JexSizeT h16 = ((JexSizeT)h + 15) / 16 * 16;
  f.y.resize((size_t)w * h16);
  f.u.resize((size_t)(w / 2) * (h16 / 2));
  f.v.resize((size_t)(w / 2) * (h16 / 2));
  jpeg_decompress_struct d;
  jpeg_error_mgr e;
  d.err = jpeg_std_error(&e);
  jpeg_create_decompress(&d);
  auto decode = [&] {
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.raw_data_out = TRUE;
    jpeg_start_decompress(&d);
    JSAMPROW yRows[16], uRows[8], vRows[8];
    JSAMPARRAY planes[3] = {yRows, uRows, vRows};
    while (d.output_scanline < d.output_height) {
      JexSizeT r = d.output_scanline;
      for (int i = 0; i < 16; ++i) yRows[i] = &f.y[(r + i) * w];
      for (int i = 0; i < 8; ++i) {
        uRows[i] = &f.u[(r / 2 + i) * (w / 2)];
        vRows[i] = &f.v[(r / 2 + i) * (w / 2)];
      }
      jpeg_read_raw_data(&d, planes, 16);
    }
    jpeg_finish_decompress(&d);
  };
  for (auto _ : state) decode();
  CountAllocations(state, decode);
  jpeg_destroy_decompress(&d);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(JexMjpegDecode)->Arg(720)->Arg(1080);
BENCHMARK(TurboMjpegDecode)->Arg(720)->Arg(1080);

// The YUY2 kernel alone with each of its variants forced into its slot.
void JexYUY2ToI420Kernel(benchmark::State& state, const char* variant) {
  int w, h;
  Size_(state, &w, &h);
  Frame f(w, h);
  if (!JexVideoCommonForceVariant_("JexYUY2ToI420_", variant)) {
    state.SkipWithError("variant not available on this processor");
    return;
  }
  for (auto _ : state)
    JexYUY2ToI420_(f.y.data(), w, f.u.data(), w / 2, f.v.data(), w / 2, f.rgb.data(), w * 2, w, h,
                   false);
  JexVideoCommonForceVariant_(nullptr, nullptr);
  state.counters["fps"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
void JexYUY2ToI420Portable(benchmark::State& state) { JexYUY2ToI420Kernel(state, "C"); }
void JexYUY2ToI420Sse2(benchmark::State& state) { JexYUY2ToI420Kernel(state, "SSE2i"); }
void JexYUY2ToI420Ssse3(benchmark::State& state) { JexYUY2ToI420Kernel(state, "SSSE3i"); }

BENCHMARK(JexYUY2ToI420Portable)->Arg(720)->Arg(1080);
BENCHMARK(JexYUY2ToI420Sse2)->Arg(720)->Arg(1080);
BENCHMARK(JexYUY2ToI420Ssse3)->Arg(720)->Arg(1080);
BENCHMARK(JexNV12ToI420Frame)->Arg(720)->Arg(1080);
BENCHMARK(YuvNV12ToI420)->Arg(720)->Arg(1080);
BENCHMARK(JexYUY2ToI420Frame)->Arg(720)->Arg(1080);
BENCHMARK(YuvYUY2ToI420)->Arg(720)->Arg(1080);
BENCHMARK(JexI420ToYUY2Frame)->Arg(720)->Arg(1080);
BENCHMARK(YuvI420ToYUY2)->Arg(720)->Arg(1080);
BENCHMARK(JexI420ToBGRAFrame)->Arg(720)->Arg(1080);
BENCHMARK(JexBGRAToI420Frame)->Arg(720)->Arg(1080);
BENCHMARK(JexScale)->Arg(720)->Arg(1080);
BENCHMARK(JexScaleKept)->Arg(720)->Arg(1080);
BENCHMARK(YuvScale)->Arg(720)->Arg(1080);
BENCHMARK(ResampleHorizontalSsse3);
BENCHMARK(ResampleHorizontalAvx2);
BENCHMARK(ResampleVerticalSsse3);
BENCHMARK(ResampleVerticalAvx2);

// Collects the best frames per second of each benchmark's repetitions, and
// its heap blocks per frame, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> fps, allocs;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) continue;
      auto it = run.counters.find("fps");
      if (it != run.counters.end() && it->second > fps[run.benchmark_name()])
        fps[run.benchmark_name()] = it->second;
      it = run.counters.find("allocs");
      if (it != run.counters.end()) allocs[run.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-34s %10s %10s %7s %7s\n", "frames per second", "Jex", "libyuv", "ratio",
         "allocs");
  const char* pairs[][3] = {
      {"to I420, best", "JexToI420Best", "YuvToI420"},
      {"to I420, SSSE3i", "JexToI420Ssse3", "YuvToI420"},
      {"to I420, portable", "JexToI420Portable", "YuvToI420"},
      {"from I420, best", "JexFromI420Best", "YuvFromI420"},
      {"from I420, SSE2i", "JexFromI420Sse2", "YuvFromI420"},
      {"from I420, portable", "JexFromI420Portable", "YuvFromI420"},
      {"frame NV12 to I420", "JexNV12ToI420Frame", "YuvNV12ToI420"},
      {"frame YUY2 to I420", "JexYUY2ToI420Frame", "YuvYUY2ToI420"},
      {"frame I420 to YUY2", "JexI420ToYUY2Frame", "YuvI420ToYUY2"},
      {"YUY2 to I420, portable", "JexYUY2ToI420Portable", "YuvYUY2ToI420"},
      {"YUY2 to I420, SSE2i", "JexYUY2ToI420Sse2", "YuvYUY2ToI420"},
      {"YUY2 to I420, SSSE3i", "JexYUY2ToI420Ssse3", "YuvYUY2ToI420"},
      {"frame I420 to BGRA", "JexI420ToBGRAFrame", "YuvFromI420"},
      {"frame BGRA to I420", "JexBGRAToI420Frame", "YuvToI420"},
      {"scale (from the size)", "JexScale", "YuvScale"},
      {"scale, kept resampler", "JexScaleKept", "YuvScale"},
      {"MJPEG decode (libjpeg-turbo)", "JexMjpegDecode", "TurboMjpegDecode"},
  };
  for (const auto& p : pairs)
    for (const char* size : {"720", "1080"}) {
      double ours = reporter.fps[std::string(p[1]) + "/" + size];
      double theirs = reporter.fps[std::string(p[2]) + "/" + size];
      auto a = reporter.allocs.find(std::string(p[1]) + "/" + size);
      char allocs[16] = "";
      if (a != reporter.allocs.end()) snprintf(allocs, sizeof allocs, "%.1f", a->second);
      if (ours > 0 && theirs > 0)
        printf("%-28s %5sp %10.1f %10.1f %7.2f %7s\n", p[0], size, ours, theirs, ours / theirs,
               allocs);
    }
  return 0;
}
