// Normalising captured camera frames (YUY2 in, cropped to 16:10 and
// scaled to three quarters in I420 out): the normalisation workers (6 for
// 2160 lines, 3 for 1080) against libyuv's single-threaded ConvertToI420
// with the crop and I420Scale, in the same run, and beside ffmpeg's swscale
// with its Lanczos filter, whose 3/4 reduction takes 8 taps each way like the
// library's resampler (libyuv's 3/4 reduction blends 2 samples each way,
// so its row says what a coarser filter costs). Throughput is frames per
// second; the falling-behind count is what 30 frames a second, delivered
// for one second, leave dropped.
#include <benchmark/benchmark.h>
#include <libyuv.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jextime.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframetransform.h"
#include "jex/zelkaclient/devices/zelkaframenormalization.h"

namespace {

struct Geometry {
  uint32_t width, height, cropHeight, outWidth, outHeight;
};

Geometry GeometryFor(int64_t height) {
  uint32_t h = (uint32_t)height, w = h * 16 / 9;
  uint32_t crop = (w * 10 / 16) & ~1u;  // 16:10 inside 16:9 keeps the width
  if (crop > h) crop = h;
  return {w, h, crop, (w * 3 / 4) & ~1u, (crop * 3 / 4) & ~1u};
}

JexVideoFrame CameraFrame(const Geometry& g) {
  std::vector<uint8_t> pixels((size_t)g.width * g.height * 2);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (uint8_t)(i * 7 + (i >> 11));
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("YUY2"), g.width, g.height,
                                        pixels.data(), pixels.size(), nullptr,
                                        JexMemoryGetAllocator(), JexMemoryGetAllocator());
  return f;
}

Geometry gGeometry;
std::atomic<uint64_t> gSent{0};
// What the normalisation builds its frames from: the pool's frame
// allocator, as the camera's normalisation takes it, or the heap.
JexAllocator* gFrameAllocator = nullptr;

bool Normalize(const JexWeakVoidPtr*, const JexVideoFrame* input, JexVideoFrame* output) {
  JexVideoFrameTransform t;
  JexVideoFrameTransformConstructDefault(&t);
  t.cropX = 0;
  t.cropY = ((gGeometry.height - gGeometry.cropHeight) / 2) & ~1u;
  t.cropWidth = gGeometry.width;
  t.cropHeight = gGeometry.cropHeight;
  t.scaleWidth = gGeometry.outWidth;
  t.scaleHeight = gGeometry.outHeight;
  JexVideoFrame made;
  JexAllocator* a = gFrameAllocator != nullptr ? gFrameAllocator : JexMemoryGetAllocator();
  bool ok = JexVideoFrameConstructTransformed(&made, JexVideoFourcc("I420"), &t, input, a, a) !=
            nullptr;
  if (ok) {
    JexVideoFrameAssign(output, &made);
    JexVideoFrameDestruct(&made);
  }
  JexVideoFrameTransformDestruct(&t);
  return ok;
}

bool Send(const JexWeakVoidPtr*, const JexVideoFrame*) {
  gSent.fetch_add(1);
  return true;
}

struct Pool {
  JexSharedVoidPtr handle;
  ZelkaFrameNormalizationItem* item;
  explicit Pool(uint32_t workers) {
    JexWeakVoidPtr owner;
    JexWeakVoidPtrConstructDefault(&owner);
    ZelkaFrameNormalizationItemConstruct(&handle, &owner, JexMemoryGetAllocator());
    JexWeakVoidPtrDestruct(&owner);
    item = ZelkaFrameNormalizationItemGet(&handle);
    ZelkaFrameNormalizationItemSetCallbacks(item, &Normalize, &Send);
    gFrameAllocator = ZelkaFrameNormalizationItemGetFrameAllocator(item);
    ZelkaFrameNormalizationItemSetThreadCount(item, workers);
  }
  ~Pool() {
    ZelkaFrameNormalizationItemClearCallbacks(item);
    ZelkaFrameNormalizationItemSetThreadCount(item, 0);
    gFrameAllocator = nullptr;
    JexSharedVoidPtrDestruct(&handle);
  }
};

// As fast as the workers take frames: a frame refused because its worker
// is busy is offered again (the capture thread of this bench waits; a
// camera would drop it).
void Workers(benchmark::State& state) {
  gGeometry = GeometryFor(state.range(0));
  JexVideoFrame frame = CameraFrame(gGeometry);
  Pool pool(ZelkaFrameNormalizationGetThreadCount((uint16_t)state.range(0)));
  uint64_t offered = 0;
  for (auto _ : state) {
    for (;;) {
      uint64_t dropped = pool.item->framesDropped.load();
      ZelkaFrameNormalizationItemAddVideoFrame(pool.item, &frame);
      if (pool.item->framesDropped.load() == dropped) break;
      std::this_thread::yield();
    }
    ++offered;
  }
  while (gSent.load() < pool.item->framesTaken.load()) std::this_thread::yield();
  state.counters["workers"] = pool.item->workerCount;
  state.counters["fps"] = benchmark::Counter((double)offered, benchmark::Counter::kIsRate);
  gSent = 0;
  JexVideoFrameDestruct(&frame);
}

// One second at 30 frames a second: what falls behind is dropped.
void WorkersAt30Fps(benchmark::State& state) {
  gGeometry = GeometryFor(state.range(0));
  JexVideoFrame frame = CameraFrame(gGeometry);
  for (auto _ : state) {
    Pool pool(ZelkaFrameNormalizationGetThreadCount((uint16_t)state.range(0)));
    JexTime next = JexTimeGetCurrentMonotonicTime();
    for (int i = 0; i < 30; ++i) {
      ZelkaFrameNormalizationItemAddVideoFrame(pool.item, &frame);
      next += 33333333;
      JexThreadSleepUntil(next);
    }
    state.counters["fallingBehind"] = (double)pool.item->framesDropped.load();
  }
  JexVideoFrameDestruct(&frame);
}

// The reference: one thread, libyuv's conversion with the crop, then its
// scaler.
void LibyuvConvertAndScale(benchmark::State& state) {
  Geometry g = GeometryFor(state.range(0));
  std::vector<uint8_t> yuy2((size_t)g.width * g.height * 2, 90);
  std::vector<uint8_t> cropped((size_t)g.width * g.cropHeight * 3 / 2);
  std::vector<uint8_t> scaled((size_t)g.outWidth * g.outHeight * 3 / 2);
  uint8_t* cy = cropped.data();
  uint8_t* cu = cy + (size_t)g.width * g.cropHeight;
  uint8_t* cv = cu + (size_t)g.width / 2 * g.cropHeight / 2;
  uint8_t* sy = scaled.data();
  uint8_t* su = sy + (size_t)g.outWidth * g.outHeight;
  uint8_t* sv = su + (size_t)g.outWidth / 2 * g.outHeight / 2;
  uint64_t frames = 0;
  for (auto _ : state) {
    libyuv::ConvertToI420(yuy2.data(), yuy2.size(), cy, (int)g.width, cu, (int)g.width / 2, cv,
                          (int)g.width / 2, 0, (int)((g.height - g.cropHeight) / 2) & ~1,
                          (int)g.width, (int)g.height, (int)g.width, (int)g.cropHeight,
                          libyuv::kRotate0, libyuv::FOURCC_YUY2);
    libyuv::I420Scale(cy, (int)g.width, cu, (int)g.width / 2, cv, (int)g.width / 2, (int)g.width,
                      (int)g.cropHeight, sy, (int)g.outWidth, su, (int)g.outWidth / 2, sv,
                      (int)g.outWidth / 2, (int)g.outWidth, (int)g.outHeight,
                      libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(scaled.data());
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

// The same crop and reduction through swscale, one thread, YUY2 in and
// I420 out in one call, Lanczos with its default 3 lobes.
void SwscaleLanczos(benchmark::State& state) {
  Geometry g = GeometryFor(state.range(0));
  std::vector<uint8_t> yuy2((size_t)g.width * g.height * 2, 90);
  std::vector<uint8_t> scaled((size_t)g.outWidth * g.outHeight * 3 / 2);
  SwsContext* sws = sws_getContext((int)g.width, (int)g.cropHeight, AV_PIX_FMT_YUYV422,
                                   (int)g.outWidth, (int)g.outHeight, AV_PIX_FMT_YUV420P,
                                   SWS_LANCZOS, nullptr, nullptr, nullptr);
  if (sws == nullptr) return state.SkipWithError("swscale refused the sizes");
  const uint8_t* in[1] = {yuy2.data() + (size_t)(((g.height - g.cropHeight) / 2) & ~1u) *
                                            g.width * 2};
  const int inPitch[1] = {(int)g.width * 2};
  uint8_t* out[3] = {scaled.data(), scaled.data() + (size_t)g.outWidth * g.outHeight,
                     scaled.data() + (size_t)g.outWidth * g.outHeight * 5 / 4};
  const int outPitch[3] = {(int)g.outWidth, (int)g.outWidth / 2, (int)g.outWidth / 2};
  uint64_t frames = 0;
  for (auto _ : state) {
    sws_scale(sws, in, inPitch, 0, (int)g.cropHeight, out, outPitch);
    benchmark::DoNotOptimize(scaled.data());
    ++frames;
  }
  sws_freeContext(sws);
  state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
}

// One normalisation on the calling thread: what a single worker costs a
// frame, beside the reference's single thread; its frames from a pool's
// frame allocator (range 1), as a worker builds them, or fresh from the
// heap each time (range 0).
void TransformOnce(benchmark::State& state) {
  gGeometry = GeometryFor(state.range(0));
  JexVideoFrame frame = CameraFrame(gGeometry);
  JexVideoFrame out;
  JexSharedPtrConstructDefault(&out);
  {
    Pool pool(0);
    if (state.range(1) == 0) gFrameAllocator = nullptr;
    uint64_t frames = 0;
    for (auto _ : state) {
      if (!Normalize(nullptr, &frame, &out)) state.SkipWithError("transform failed");
      ++frames;
    }
    state.counters["fps"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
    JexVideoFrameDestruct(&out);
    JexSharedPtrConstructDefault(&out);
  }
  JexVideoFrameDestruct(&out);
  JexVideoFrameDestruct(&frame);
}

}  // namespace

BENCHMARK(TransformOnce)
    ->ArgNames({"", "kept"})
    ->Args({2160, 1})
    ->Args({2160, 0})
    ->Args({1080, 1})
    ->Args({1080, 0})
    ->UseRealTime();
BENCHMARK(Workers)->Arg(2160)->Arg(1080)->UseRealTime();
BENCHMARK(LibyuvConvertAndScale)->Arg(2160)->Arg(1080)->UseRealTime();
BENCHMARK(SwscaleLanczos)->Arg(2160)->Arg(1080)->UseRealTime();
BENCHMARK(WorkersAt30Fps)->Arg(2160)->Arg(1080)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
