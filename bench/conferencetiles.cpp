// The conference tiles' layout: choosing the arrangement of 32 tiles, and
// the whole layout pass (distribution, grid, strips, change report) for 32
// participants on one view, beside a plain equal-grid computation of the
// same 32 rectangles as the reference. The layout pass counts its
// allocations: none once its lists and batches have grown. The per-frame
// step with every tile's decorations (names, meters fed each frame, status
// icons, the status panel) counts them too: none once the texts are shown.
// The reference of the layout pass is one drawn frame of the same 32
// decorated tiles on a 1920 x 1080 offscreen scene (the step, the draw and
// the read-back), timed as the render thread's CPU time.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/countingallocator.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexscene.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"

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

// The per-frame step of 32 tiles with labels, audio meters and status
// icons shown, each participant's level set once a frame, on a clock that
// moves 16 ms a frame; with argument 1 also the debug texts (the view's
// frame rate, the selection index).
int64_t g_benchNowMs = 0;
int64_t BenchClockNs() { return g_benchNowMs * 1000000; }

// Audio meters and the status panel shown, in a call, on the bench clock
// (at 0): the one 1920x1080 view of the tiles.
JexConferenceTilesView* DecoratedView(JexConferenceTiles* tiles) {
  g_benchNowMs = 0;
  tiles->clockNs = BenchClockNs;
  JexConferenceTilesShowAudioMeters(tiles, true);
  JexConferenceTilesSetStatusPanelEnabled(tiles, true);
  tiles->vtable.setCallState(tiles, 2);
  JexConferenceTilesView* view = JexConferenceTilesAddView(tiles);
  const JexRectangle rect = {0, 0, 1920, 1080};
  JexConferenceTilesViewSetRect(view, &rect, nullptr, false);
  return view;
}

void BM_StepDecorated32(benchmark::State& state) {
  JexUiInitialize();
  JexConferenceTiles tiles;
  if (!JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, jexbench::Counting())) {
    state.SkipWithError("tiles not built");
    return;
  }
  DecoratedView(&tiles);
  JexConferenceTilesShowRateTexts(&tiles, state.range(0) != 0);
  JexConferenceTilesParticipant* participants[kTiles];
  for (uint32_t i = 0; i < kTiles; i++) {
    participants[i] = tiles.vtable.addParticipant(&tiles, "participant", true, nullptr);
    participants[i]->vtable->setStatusIconA(participants[i], i % 2 == 0);
  }
  tiles.vtable.setSelectedParticipants(&tiles, participants, 1);
  JexCriticalSectionEnter(&tiles.lock);
  tiles.panelsShown = true;
  JexCriticalSectionLeave(&tiles.lock);
  uint32_t frame = 0;
  auto step = [&] {
    g_benchNowMs += 16;
    for (uint32_t i = 0; i < kTiles; i++) {
      participants[i]->vtable->setAudioLevel(participants[i], 0, -20.0f - (float)((frame + i) % 30),
                                             i == 0);
    }
    JexConferenceTilesStep(&tiles, g_benchNowMs);
    frame++;
  };
  // Layouts settle, texts are shown, meters are made.
  for (int i = 0; i < 200; i++) step();
  // Stay within one second of the call timer, whose text changes once a second.
  auto nextSecond = [&] {
    const int64_t start = tiles.callStartedAt;
    g_benchNowMs = start + ((g_benchNowMs - start) / 1000 + 1) * 1000 - 16;
  };
  nextSecond();
  step();
  const uint64_t before = jexbench::g_allocations.load();
  uint64_t frames = 0, timerAllocations = 0;
  for (auto _ : state) {
    step();
    if (++frames % 50 == 0) {
      // The next second's timer text, outside the frames counted.
      state.PauseTiming();
      const uint64_t at = jexbench::g_allocations.load();
      nextSecond();
      step();
      timerAllocations += jexbench::g_allocations.load() - at;
      state.ResumeTiming();
    }
  }
  state.counters["allocations/frame"] = benchmark::Counter(
      (double)(jexbench::g_allocations.load() - before - timerAllocations) /
      (double)state.iterations());
  state.counters["allocations/timer text"] = benchmark::Counter(
      frames >= 50 ? (double)timerAllocations / (double)(frames / 50) : 0);
  for (JexConferenceTilesParticipant* p : participants) p->vtable->release(p);
  JexConferenceTilesDestruct(&tiles);
  JexUiUninitialize();
}
BENCHMARK(BM_StepDecorated32)->Arg(0)->Arg(1);

// One drawn frame of 32 decorated tiles with pictures: the scene's render
// thread steps the tiles before each frame, draws the view and reads the
// frame back; each iteration is the CPU time that thread spent on one
// frame (its pacing sleep left out).
struct DrawnFrames {
  std::mutex lock;
  std::condition_variable done;
  uint64_t frames = 0;
  double lastCpuSeconds = 0;
  double frameStart = 0;
  JexConferenceTiles* tiles = nullptr;
};

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void DrawnPreRender(JexScene* scene, uint32_t, void*) {
  auto* d = static_cast<DrawnFrames*>(scene->loop->userData);
  d->frameStart = ThreadCpuSeconds();
  g_benchNowMs += 16;
  JexConferenceTilesStep(d->tiles, g_benchNowMs);
}

void DrawnReadBack(JexScene* scene, const uint8_t*, uint32_t, uint32_t, uint32_t, void*) {
  auto* d = static_cast<DrawnFrames*>(scene->loop->userData);
  const double spent = ThreadCpuSeconds() - d->frameStart;
  std::lock_guard<std::mutex> hold(d->lock);
  d->lastCpuSeconds = spent;
  d->frames++;
  d->done.notify_all();
}

void BM_DrawnFrame32(benchmark::State& state) {
  JexUiInitialize();
  JexScene scene;
  const JexSceneConfig config = {true, true, false, true, 1000};
  if (!JexSceneImplCreate(&scene, 1920, 1080, 1.0f, &config, nullptr, JexAllocatorGetDefault())) {
    JexUiUninitialize();
    state.SkipWithError("no EGL context");
    return;
  }
  JexConferenceTiles tiles;
  if (!JexConferenceTilesConstruct(&tiles, nullptr, nullptr, nullptr, JexAllocatorGetDefault())) {
    JexSceneDestruct(&scene);
    JexUiUninitialize();
    state.SkipWithError("tiles not built");
    return;
  }
  JexConferenceTilesView* view = DecoratedView(&tiles);
  JexConferenceTilesParticipant* participants[kTiles];
  JexConferenceTilesStream* streams[kTiles];
  // Each tile shows a 320 x 180 picture of its own colour.
  std::vector<uint8_t> pixels(320 * 180 * 4, 0);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 200, pixels[i + 2] = 90, pixels[i + 3] = 255;
  JexVideoFrame picture;
  const bool framed =
      JexVideoFrameConstructFromKnownFormat(&picture, JexVideoFourcc("RGBA"), 320, 180,
                                            pixels.data(), pixels.size(), nullptr,
                                            JexAllocatorGetDefault(), JexAllocatorGetDefault()) !=
      nullptr;
  if (!framed) JexVideoFrameConstructDefault(&picture, JexAllocatorGetDefault());
  for (uint32_t i = 0; i < kTiles; i++) {
    participants[i] = tiles.vtable.addParticipant(&tiles, "participant", true, nullptr);
    participants[i]->vtable->setStatusIconA(participants[i], i % 2 == 0);
    streams[i] = participants[i]->vtable->addStream(participants[i], "camera",
                                                    JEX_CONFERENCETILES_CAMERA, nullptr);
    if (framed && streams[i]) streams[i]->vtable->deliverFrame(streams[i], &picture);
  }
  tiles.vtable.setSelectedParticipants(&tiles, participants, 1);
  DrawnFrames drawn;
  drawn.tiles = &tiles;
  scene.loop->userData = &drawn;
  JexSceneSetCallbacks(&scene, DrawnPreRender, DrawnReadBack);
  if (!JexSceneAddView(&scene, &view->sceneView) || !JexSceneStart(&scene)) {
    state.SkipWithError("scene not started");
  } else {
    auto waitFrames = [&](uint64_t count) {
      std::unique_lock<std::mutex> hold(drawn.lock);
      const uint64_t target = drawn.frames + count;
      drawn.done.wait(hold, [&] { return drawn.frames >= target; });
      return drawn.lastCpuSeconds;
    };
    waitFrames(120);  // layouts settle, textures and texts are made
    for (auto _ : state) state.SetIterationTime(waitFrames(1));
    JexSceneStop(&scene);
    JexSceneRemoveView(&scene, &view->sceneView);
  }
  for (JexConferenceTilesStream* s : streams) {
    if (s) s->vtable->release(s);
  }
  for (JexConferenceTilesParticipant* p : participants) p->vtable->release(p);
  JexConferenceTilesDestruct(&tiles);
  JexVideoFrameDestruct(&picture);
  JexSceneDestruct(&scene);
  JexUiUninitialize();
}
BENCHMARK(BM_DrawnFrame32)->UseManualTime()->Iterations(300);

}  // namespace

BENCHMARK_MAIN();
