// The bit writer over a header-like sequence of 3- to 32-bit fields, beside
// a plain 64-bit accumulator writer (the shape of the bit writers media
// libraries keep inline) as the reference. Reports bits written per second.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "jex/zelkaclient/core/zelkabitwriter.h"

namespace {

struct Field {
  uint32_t value;
  uint32_t count;
};

// A packet header's worth of fields, repeated to fill the buffer.
const Field kHeader[] = {{2, 2},  {0, 1},    {1, 1},      {5, 4},          {1, 1},
                         {96, 7}, {0xBEEF, 16}, {0x12345678, 32}, {0xCAFEF00D, 32}, {3, 3},
                         {0x1FFF, 13}, {0x7FFFF, 19}, {0, 5}, {0xAB, 8}, {0x2AAAA, 18}};
constexpr int kRepeats = 256;
constexpr uint64_t kHeaderBits = 2 + 1 + 1 + 4 + 1 + 7 + 16 + 32 + 32 + 3 + 13 + 19 + 5 + 8 + 18;

// The reference: bits gather in a 64-bit word, whole bytes go out big-endian.
struct AccumulatorWriter {
  uint8_t* out;
  uint64_t word = 0;
  uint32_t bits = 0;
  void Put(uint32_t value, uint32_t count) {
    word = (word << count) | (value & (count == 32 ? 0xFFFFFFFFu : (1u << count) - 1));
    bits += count;
    while (bits >= 8) {
      bits -= 8;
      *out++ = static_cast<uint8_t>(word >> bits);
    }
  }
  void Flush() {
    if (bits > 0) *out++ = static_cast<uint8_t>(word << (8 - bits));
    bits = 0;
  }
};

void BM_BitWriter(benchmark::State& state) {
  std::vector<uint8_t> buffer(kRepeats * kHeaderBits / 8 + 16);
  for (auto _ : state) {
    JexBitWriter w;
    JexBitWriterConstruct(&w, buffer.data(), buffer.size());
    for (int r = 0; r < kRepeats; ++r) {
      for (const Field& f : kHeader) {
        if (f.count <= 8) {
          JexBitWriterPutBits8(&w, static_cast<uint8_t>(f.value), f.count);
        } else if (f.count <= 16) {
          JexBitWriterPutBits16(&w, static_cast<uint16_t>(f.value), f.count);
        } else {
          JexBitWriterPutBits32(&w, f.value, f.count);
        }
      }
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::DoNotOptimize(w.size);
  }
  state.counters["bits_per_second"] = benchmark::Counter(
      static_cast<double>(kRepeats * kHeaderBits), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BitWriter);

void BM_ReferenceAccumulatorWriter(benchmark::State& state) {
  std::vector<uint8_t> buffer(kRepeats * kHeaderBits / 8 + 16);
  for (auto _ : state) {
    AccumulatorWriter w{buffer.data()};
    for (int r = 0; r < kRepeats; ++r) {
      for (const Field& f : kHeader) w.Put(f.value, f.count);
    }
    w.Flush();
    benchmark::DoNotOptimize(buffer.data());
    benchmark::DoNotOptimize(w.out);
  }
  state.counters["bits_per_second"] = benchmark::Counter(
      static_cast<double>(kRepeats * kHeaderBits), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReferenceAccumulatorWriter);

}  // namespace

BENCHMARK_MAIN();
