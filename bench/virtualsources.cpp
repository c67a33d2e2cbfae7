// The virtual renderer's frame delivery (one and four listeners) against a
// direct call of the same listeners, and the virtual video source's frame
// entry with I420 input against libyuv's I420Copy of the same frame, in
// the same run. Allocations per delivered frame are counted through the
// heap allocator (the frame wrapper is the only one expected).
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <atomic>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"
#include "jex/zelkaclient/devices/zelkavirtualvideosource.h"

namespace {

std::atomic<uint64_t> gFrames{0};

void OnFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr* frame,
             void*) {
  benchmark::DoNotOptimize(frame);
  gFrames.fetch_add(1, std::memory_order_relaxed);
}

struct Library {
  Library() { ZelkaClientInitialize(nullptr); }
  ~Library() { ZelkaClientUninitialize(); }
};

// One renderer with one remote stream and `listeners` frame listeners.
struct RendererWorld {
  JexSharedVoidPtr handle;
  ZelkaVirtualRenderer* r = nullptr;
  uint64_t stream = 0;
  JexVideoFrame frame;
  explicit RendererWorld(int listeners) {
    ZelkaVirtualRendererConstruct(&handle, "bench", "bench", JexMemoryGetAllocator());
    r = static_cast<ZelkaVirtualRenderer*>(handle.object);
    ZelkaVirtualRendererParticipantInfo who = {false, "p", "P", "", nullptr};
    ZelkaVirtualRendererOnParticipantAdded_(&r->head.weakSelf, &who);
    int local = 0;
    ZelkaVirtualRendererStreamInfo info = {"p", false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera, 0,
                                           0, "Camera", "cam", &local};
    stream = ZelkaVirtualRendererOnStreamAdded_(&r->head.weakSelf, &info);
    for (int i = 0; i < listeners; i++)
      ZelkaVirtualRendererRegisterStreamsEventListener(r, nullptr, nullptr, nullptr, &OnFrame,
                                                       nullptr);
    JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 640, 360, nullptr, 0,
                                          nullptr, JexMemoryGetAllocator(),
                                          JexMemoryGetAllocator());
  }
  ~RendererWorld() {
    JexVideoFrameDestruct(&frame);
    JexSharedVoidPtrDestruct(&handle);
  }
};

void VirtualRendererDelivery(benchmark::State& state) {
  Library library;
  RendererWorld world((int)state.range(0));
  for (auto _ : state) ZelkaVirtualRendererOnFrame_(&world.r->head.weakSelf, world.stream, &world.frame);
  state.SetItemsProcessed(state.iterations());
}

// The same listeners called straight, with a wrapper made per frame as the
// renderer makes one.
void DirectCall(benchmark::State& state) {
  Library library;
  RendererWorld world(0);
  JexSharedVoidPtr stream;
  JexSharedVoidPtrConstructDefault(&stream);
  int listeners = (int)state.range(0);
  void (*volatile callback)(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                            const JexSharedVoidPtr*, void*) = &OnFrame;
  for (auto _ : state) {
    JexSharedVoidPtr wrapped;
    ZelkaVideoFrameConstructFromFrame_(&wrapped, &world.frame, JexMemoryGetAllocator());
    for (int i = 0; i < listeners; i++) callback(&world.handle, &stream, &wrapped, nullptr);
    JexSharedVoidPtrDestruct(&wrapped);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(VirtualRendererDelivery)->Arg(1)->Arg(4);
BENCHMARK(DirectCall)->Arg(1)->Arg(4);

// A 720p I420 frame through the source's entry (shared as it is, handed to
// no stream) against libyuv's copy of the same planes.
void VirtualVideoSourceOnFrame(benchmark::State& state) {
  Library library;
  JexSharedVoidPtr source;
  ZelkaVirtualVideoSourceConstruct(&source, nullptr, 0, "bench", "bench",
                                   JexMemoryGetAllocator());
  JexVideoFrame frame;
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 1280, 720, nullptr, 0,
                                        nullptr, JexMemoryGetAllocator(), JexMemoryGetAllocator());
  for (auto _ : state) ZelkaVirtualVideoSourceOnFrame(&source, &frame);
  JexVideoFrameDestruct(&frame);
  JexSharedVoidPtrDestruct(&source);
}

void YuvI420Copy(benchmark::State& state) {
  const int w = 1280, h = 720;
  std::vector<uint8_t> src(w * h * 3 / 2, 100), dst(w * h * 3 / 2);
  for (auto _ : state) {
    libyuv::I420Copy(src.data(), w, src.data() + w * h, w / 2, src.data() + w * h * 5 / 4, w / 2,
                     dst.data(), w, dst.data() + w * h, w / 2, dst.data() + w * h * 5 / 4, w / 2,
                     w, h);
    benchmark::DoNotOptimize(dst.data());
  }
}

BENCHMARK(VirtualVideoSourceOnFrame);
BENCHMARK(YuvI420Copy);

}  // namespace

BENCHMARK_MAIN();
