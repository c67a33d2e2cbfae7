// A media frame's times and codec name as the send and receive paths use
// them once a frame: a frame made, stamped with its times and codec, and
// read back (elapsed time, timestamp, codec name), against a plain shared
// record of two integers and a std::string beside a byte vector.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/utils/jexmediaframe.h"

namespace {

void Init() {
  static bool done = JexMutexInitialize();
  (void)done;
}

constexpr JexSizeT kBytes = 160;  // 10 ms of 8 kHz 16-bit mono, the smallest packet

// What the send and receive paths do to a frame: its times and codec set,
// then read back.
void StampAndRead(JexSharedPtr* h, int64_t t, const char* codecName, JexString* codec) {
  JexMediaFrameSetTimes(h, t, t + 7);
  JexMediaFrameSetCodecMimeTypeCStr(h, codecName);
  benchmark::DoNotOptimize(JexMediaFrameGetElapsedTime(h));
  benchmark::DoNotOptimize(JexMediaFrameGetTimestamp(h));
  benchmark::DoNotOptimize(JexMediaFrameGetCodecMimeType(h, codec));
  benchmark::DoNotOptimize(codec->length);
}

// Made, stamped and read back, one frame an iteration.
void BM_MediaFrameStampAndRead(benchmark::State& state) {
  Init();
  JexAllocator* a = JexMemoryGetAllocator();
  JexString codec;
  JexStringConstructDefault(&codec, a);
  int64_t t = 0;
  for (auto _ : state) {
    JexSharedPtr h;
    JexMediaFrameHandleConstruct(&h, nullptr, kBytes, 0, JEX_MEDIA_TYPE_AUDIO, nullptr, a);
    StampAndRead(&h, ++t, "audio/opus", &codec);
    JexSharedPtrDestruct(&h);
  }
  state.SetItemsProcessed(state.iterations());
  JexStringDestruct(&codec);
}
BENCHMARK(BM_MediaFrameStampAndRead);

// A frame kept and restamped, as a pooled frame is: the stamping and reading alone.
void BM_MediaFrameRestampAndRead(benchmark::State& state) {
  Init();
  JexAllocator* a = JexMemoryGetAllocator();
  JexString codec;
  JexStringConstructDefault(&codec, a);
  JexSharedPtr h;
  JexMediaFrameHandleConstruct(&h, nullptr, kBytes, 0, JEX_MEDIA_TYPE_VIDEO, nullptr, a);
  int64_t t = 0;
  for (auto _ : state) StampAndRead(&h, ++t, "video/VP9", &codec);
  state.SetItemsProcessed(state.iterations());
  JexSharedPtrDestruct(&h);
  JexStringDestruct(&codec);
}
BENCHMARK(BM_MediaFrameRestampAndRead);

struct StdFrame {
  std::vector<uint8_t> data;
  int64_t elapsedTime = INT64_MAX;
  int64_t timestamp = INT64_MAX;
  std::string codecMimeType;
};

void StampAndRead(StdFrame* f, int64_t t, const char* codecName, std::string* codec) {
  f->elapsedTime = t;
  f->timestamp = t + 7;
  f->codecMimeType = codecName;
  benchmark::DoNotOptimize(f->elapsedTime);
  benchmark::DoNotOptimize(f->timestamp);
  *codec = f->codecMimeType;
  benchmark::DoNotOptimize(codec->size());
}

void BM_StdSharedFrameStampAndRead(benchmark::State& state) {
  std::string codec;
  int64_t t = 0;
  for (auto _ : state) {
    auto f = std::make_shared<StdFrame>();
    f->data.resize(kBytes);
    StampAndRead(f.get(), ++t, "audio/opus", &codec);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdSharedFrameStampAndRead);

void BM_StdSharedFrameRestampAndRead(benchmark::State& state) {
  std::string codec;
  auto f = std::make_shared<StdFrame>();
  f->data.resize(kBytes);
  int64_t t = 0;
  for (auto _ : state) StampAndRead(f.get(), ++t, "video/VP9", &codec);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdSharedFrameRestampAndRead);

}  // namespace

BENCHMARK_MAIN();
