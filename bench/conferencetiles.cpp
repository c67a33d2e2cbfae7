// The conference tiles' layout: choosing the arrangement of 32 tiles, and
// the whole layout pass (distribution, grid, strips, change report) for 32
// participants on one view, beside a plain equal-grid computation of the
// same 32 rectangles as the reference. The layout pass counts its
// allocations: none once its lists and batches have grown.
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "bench/countingallocator.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexui.h"

namespace {

constexpr uint32_t kTiles = 32;

void BM_EqualGrid(benchmark::State& state) {
  JexRectangle rects[kTiles];
  for (auto _ : state) {
    const uint32_t columns = (uint32_t)std::ceil(std::sqrt((double)kTiles));
    const uint32_t rows = (kTiles + columns - 1) / columns;
    const uint32_t w = 1920 / columns, h = 1080 / rows;
    for (uint32_t i = 0; i < kTiles; i++) {
      const int32_t x = (int32_t)((i % columns) * w), y = (int32_t)((i / columns) * h);
      rects[i] = {x, y, x + (int32_t)w, y + (int32_t)h};
    }
    benchmark::DoNotOptimize(rects);
  }
}
BENCHMARK(BM_EqualGrid);

void BM_LayoutChoose32(benchmark::State& state) {
  JexConferenceTilesLayout layout;
  JexConferenceTilesLayoutConstruct(&layout, 4, 3, 25, 0, false, false, true, nullptr);
  JexRectangle rects[kTiles];
  uint32_t groups[kTiles];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        JexConferenceTilesLayoutChoose(&layout, kTiles, 1, 1920, 1080, rects, groups));
  }
}
BENCHMARK(BM_LayoutChoose32);

void BM_LayoutPass32(benchmark::State& state) {
  JexUiInitialize();
  JexConferenceTiles tiles;
  if (!JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, jexbench::Counting())) {
    state.SkipWithError("tiles not built");
    return;
  }
  JexConferenceTilesView* view = JexConferenceTilesAddView(&tiles);
  const JexRectangle rect = {0, 0, 1920, 1080};
  JexConferenceTilesViewSetRect(view, &rect, nullptr, false);
  JexConferenceTilesParticipant* participants[kTiles];
  for (uint32_t i = 0; i < kTiles; i++) {
    participants[i] = tiles.vtable.addParticipant(&tiles, "participant", true, nullptr);
  }
  tiles.vtable.setMaxRemoteVideos(&tiles, 16);
  uint32_t selected = 0;
  auto pass = [&] {
    // A new selection each time, so that the tiles move and report.
    JexConferenceTilesParticipant* first = participants[selected++ % kTiles];
    tiles.vtable.setSelectedParticipants(&tiles, &first, 1);
    JexCriticalSectionEnter(&tiles.lock);
    JexConferenceTilesDoLayout(&tiles);
    JexCriticalSectionLeave(&tiles.lock);
  };
  // The "TilesUpdate" thread hands each batch back before the next pass,
  // as it does between layouts a second apart.
  auto drain = [&] {
    for (;;) {
      JexCriticalSectionEnter(&tiles.lock);
      const bool idle = tiles.filled.count == 0 && tiles.spare.count > 0;
      JexCriticalSectionLeave(&tiles.lock);
      if (idle) return;
      std::this_thread::yield();
    }
  };
  for (int i = 0; i < 64; i++) {  // lists and batches grow here
    pass();
    drain();
  }
  const uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) {
    pass();
    state.PauseTiming();
    drain();
    state.ResumeTiming();
  }
  state.counters["allocations/pass"] = benchmark::Counter(
      (double)(jexbench::g_allocations.load() - before) / (double)state.iterations());
  for (JexConferenceTilesParticipant* p : participants) p->vtable->release(p);
  JexConferenceTilesDestruct(&tiles);
  JexUiUninitialize();
}
BENCHMARK(BM_LayoutPass32);

}  // namespace

BENCHMARK_MAIN();
