// What the handle table costs an export: a video frame getter called on the
// application's id (looked up under the table's lock, a reference held for
// the call), beside the same getter on the library's own block (what a
// callback lends, no table) as the reference, from one thread and from
// four at once. Reports calls per second.
#include <benchmark/benchmark.h>

#include <stdint.h>

#include "ZelkaClient.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

uint8_t g_pixels[64 * 48 * 3 / 2];
void Keep(void*, JexSizeT, void*) {}

struct Frame {
  Frame() {
    id = ZelkaVideoFrameConstructFromKnownFormatWithExternalBufferNative(
        ZELKA_MEDIAFORMAT_I420, g_pixels, sizeof g_pixels, &Keep, 64, 48);
  }
  ~Frame() { ZelkaVideoFrameDestructNative(id); }
  JexSharedVoidPtr* id;
};

void Run(benchmark::State& state, bool lent) {
  static Frame frame;
  const JexSharedVoidPtr* handle = lent ? ZelkaApiHandleBlock_(frame.id, "bench") : frame.id;
  for (auto _ : state) benchmark::DoNotOptimize(ZelkaVideoFrameGetWidthNative(handle));
  state.SetItemsProcessed(state.iterations());
}

void BM_GetterOnALentBlock(benchmark::State& state) { Run(state, true); }
void BM_GetterOnAnId(benchmark::State& state) { Run(state, false); }

BENCHMARK(BM_GetterOnALentBlock)->Threads(1)->Threads(4);
BENCHMARK(BM_GetterOnAnId)->Threads(1)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
