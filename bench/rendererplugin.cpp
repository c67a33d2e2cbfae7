// A frame through the renderer plug-in's frame relay (description on the
// stack, one frame-reference record, one reference raised; the plug-in's
// callback gives the frame back at once, as a plug-in that draws in its
// callback does) against std::make_shared of a record of the same size
// plus an atomic increment, in the same run (the goal: within 2x; the
// process heap's allocation and free alone shown beside them). Counters:
// allocations per frame through the plug-in's allocator (counted in the
// run over the counting allocator, timed over the process one), and pixel
// copies (a plane not pointing into the frame's own buffer counts as one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "bench/countingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "jex/zelkaclient/renderers/zelkavirtualrenderer.h"
#include "jex/zelkaclient/renderers/zelkavirtualrendererplugin.h"

namespace {

struct Library {
  Library() { ZelkaClientInitialize(nullptr); }
  ~Library() { ZelkaClientUninitialize(); }
};

// The reference: a shared record of the frame reference's size and one
// atomic increment per frame.
struct Record {
  JexSharedVoidPtr frame;
  JexAllocator* allocator;
};

const ZelkaVirtualRendererInterface* gTable = nullptr;
const uint8_t* gLuma = nullptr;  // the frame's own first plane
std::atomic<uint64_t> gCopies{0};

void OnFrame(ZelkaPluginRendererHandle, uint64_t, const ZelkaVirtualRendererPluginFrame* frame,
             void*) {
  if (frame->planes[0].data != gLuma) gCopies.fetch_add(1, std::memory_order_relaxed);
  JexSharedVoidPtr* reference = frame->frame;
  gTable->releaseFrame(nullptr, &reference);
}

// The registry with its plug-in over the counting allocator, one renderer
// of the plug-in's table listening to frames, one remote stream and a
// 640x360 frame wrapped as the virtual renderer wraps it.
struct PluginWorld {
  JexSharedVoidPtr registry;
  ZelkaVirtualRenderer* vr = nullptr;
  const JexSharedVoidPtr* vrHandle = nullptr;
  const JexSharedVoidPtr* stream = nullptr;
  void* record = nullptr;
  JexVideoFrame frame;
  JexSharedVoidPtr wrapper;
  ZelkaPluginRendererHandle renderer = nullptr;
  explicit PluginWorld(JexAllocator* allocator) {
    ZelkaPluginConstruct(&registry, nullptr, allocator);
    const JexSharedVoidPtr* plugin =
        ZelkaPluginGetVirtualRendererPlugin(ZelkaPluginGet(&registry, "bench"));
    vrHandle = ZelkaVirtualRendererPluginGetVirtualRenderer(plugin);
    vr = static_cast<ZelkaVirtualRenderer*>(vrHandle->object);
    gTable = ZelkaVirtualRendererPluginGetPluginInterface(plugin);
    renderer = gTable->constructRenderer(gTable->userData);
    gTable->registerStreamListener(renderer, nullptr, nullptr, nullptr, &OnFrame, nullptr);
    ZelkaVirtualRendererParticipantInfo who = {false, "p", "P", "", nullptr};
    ZelkaVirtualRendererOnParticipantAdded_(&vr->head.weakSelf, &who);
    static int local;
    ZelkaVirtualRendererStreamInfo info = {"p", false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera, 0,
                                           0, "Camera", "cam", &local};
    ZelkaVirtualRendererOnStreamAdded_(&vr->head.weakSelf, &info);
    stream = &JexUnorderedMapBeginNode(&vr->streams)->value;
    record = JexUnorderedMapBeginNode(&vr->listeners[ZELKA_VRLISTENER_StreamsFrame])->value.context;
    JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 640, 360, nullptr, 0,
                                          nullptr, JexMemoryGetAllocator(),
                                          JexMemoryGetAllocator());
    auto* impl = static_cast<JexVideoFrameImpl*>(frame.object);
    gLuma = impl->planes[0].buffer + impl->planes[0].offset;
    ZelkaVideoFrameConstructFromFrame_(&wrapper, &frame, JexMemoryGetAllocator());
  }
  ~PluginWorld() {
    JexSharedVoidPtrDestruct(&wrapper);
    JexVideoFrameDestruct(&frame);
    gTable->destructRenderer(renderer);
    gTable->release(gTable->userData);
    gTable = nullptr;
    JexSharedVoidPtrDestruct(&registry);
  }
};

// Arg 0: the plug-in over the process allocator (the endpoint's); arg 1:
// over the counting allocator, for the allocation counter.
void PluginFrameRelay(benchmark::State& state) {
  Library library;
  PluginWorld world(state.range(0) != 0 ? jexbench::Counting() : JexMemoryGetAllocator());
  gCopies = 0;
  uint64_t allocations = jexbench::g_allocations.load();
  for (auto _ : state)
    ZelkaVirtualRendererPluginOnStreamsFrame_(world.vrHandle, world.stream, &world.wrapper,
                                              world.record);
  double frames = (double)state.iterations();
  if (state.range(0) != 0)
    state.counters["allocations_per_frame"] =
        (double)(jexbench::g_allocations.load() - allocations) / frames;
  state.counters["pixel_copies_per_frame"] = (double)gCopies.load() / frames;
  state.SetItemsProcessed(state.iterations());
}

void MakeSharedAndIncrement(benchmark::State& state) {
  std::atomic<int32_t> count{1};
  for (auto _ : state) {
    auto record = std::make_shared<Record>();
    count.fetch_add(1, std::memory_order_relaxed);
    benchmark::DoNotOptimize(record.get());
  }
  benchmark::DoNotOptimize(count.load());
  state.SetItemsProcessed(state.iterations());
}

// The frame reference's allocation and free alone, from the process
// allocator, for reading the relay's figure.
void HeapRecordAllocateAndFree(benchmark::State& state) {
  Library library;
  JexAllocator* heap = JexMemoryGetAllocator();
  for (auto _ : state) {
    void* p = JexAllocatorAllocate(heap, sizeof(Record));
    benchmark::DoNotOptimize(p);
    JexAllocatorDeallocate(heap, p, sizeof(Record));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(PluginFrameRelay)->Arg(0)->Arg(1);
BENCHMARK(MakeSharedAndIncrement);
BENCHMARK(HeapRecordAllocateAndFree);

}  // namespace

BENCHMARK_MAIN();
