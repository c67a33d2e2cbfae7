// Frames of a local camera on their way to the conference: one remote
// renderer stream paces and resizes 1080p I420 to the 720p the conference
// asks for, against libyuv's I420Scale alone in the same run; and renderer
// stream delivery to a virtual hook against a direct call of the hook; and
// delivery to a window renderer's tile against the tiles' own stream call.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <vector>

#include "bench/countingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/ui/jexconferencetiles.h"
#include "jex/ui/jexui.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"

namespace {

// Both the step between frame times and the configured frame interval, so each frame in the pacing
// benchmark comes exactly one interval after the last.
constexpr int64_t kInterval = 33333333;

// Makes an I420 picture with a gradient in each plane, so that scaling has varying pixels to work
// on. The caller owns the frame and must destruct it.
JexVideoFrame Frame1080() {
  JexVideoFrame f;
  JexVideoFrameConstructFromKnownFormat(&f, JexVideoFourcc("I420"), 1920, 1080, nullptr, 0,
                                        nullptr, JexMemoryGetAllocator(), JexMemoryGetAllocator());
  auto* impl = static_cast<JexVideoFrameImpl*>(JexSharedPtrGet(&f));
  for (JexSizeT p = 0; p < impl->planeCount; ++p) {
    uint8_t* base = impl->planes[p].buffer + impl->planes[p].offset;
    // Rows are found by pitch, not width, because a plane's rows may be padded. Values wrap at
    // 256: x = 100, y = 10 in plane 1 gives 300 + 50 + 40 = 390, stored as 134.
    for (JexSizeT y = 0; y < impl->planes[p].height; ++y)
      for (JexSizeT x = 0; x < impl->planes[p].width; ++x)
        base[y * impl->planes[p].pitch + x] = (uint8_t)(x * 3 + y * 5 + p * 40);
  }
  return f;
}

// Counts the frames that reach kSource's sendFrame. Its address also serves as the room object,
// which the kRoom functions never look at.
int sent = 0;
// A source that accepts every frame and only counts it, so the benchmark times the renderer's own
// work with no sending behind it.
const ZelkaVideoLocalSourceOps kSource = {
    .share = [](void*) { return 0; },
    .unshare = [](void*) {},
    .sendFrame =
        [](void*, const JexVideoFrame*) {
          ++sent;
          return true;
        },
};
const ZelkaRemoteRendererPartyOps kRoom = {
    .hasEndpoint = [](void*) { return true; },
    .createLocalSource =
        [](void*, int32_t, const char*, JexSharedVoidPtr* source,
           const ZelkaVideoLocalSourceOps** ops) {
          // kSource has static storage, so the shared pointer gets a deleter that does nothing;
          // freeing it would be an error.
          JexSharedVoidPtrConstruct(source, (void*)&kSource, JexMemoryGetAllocator(),
                                    [](void*, JexAllocator*) {});
          *ops = &kSource;
          return true;
        },
};

void RemoteRendererStreamPaceAndResize(benchmark::State& state) {
  JexSharedVoidPtr room, renderer, stream;
  JexSharedVoidPtrConstruct(&room, &sent, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
  ZelkaRemoteRendererConstruct_(&renderer, &room, true, &kRoom, "bench", JexMemoryGetAllocator());
  ZelkaRemoteRendererStreamConstruct(&stream, &renderer, "camera", 2, JexMemoryGetAllocator());
  auto* s = static_cast<ZelkaRemoteRendererStream*>(stream.object);
  ZelkaEncoderConfiguration c = {};
  c.width = 1280;
  c.height = 720;
  c.frameInterval = kInterval;
  c.flags = ZELKA_ENCODERCONFIG_SIZE;
  // The size is set before the first frame, so the whole run asks for 1280x720 from 1920x1080
  // input.
  ZelkaRemoteRendererStreamUpdateEncoderConfiguration(s, &c, nullptr, nullptr);
  JexVideoFrame frame = Frame1080();
  int64_t elapsed = 0;
  for (auto _ : state) {
    // One frame is sent over and over with only its time changed. The time moves on before each
    // send, so the first frame carries 33333333 and no two carry the same.
    elapsed += kInterval;
    JexMediaFrameSetTimes(&frame, elapsed, 0);
    ZelkaRemoteRendererStreamSendFrame(s, &frame);
  }
  state.counters["sent"] = sent;
  JexVideoFrameDestruct(&frame);
  // Torn down in reverse order of construction: the stream was made from the renderer, and the
  // renderer from the room.
  JexSharedVoidPtrDestruct(&stream);
  JexSharedVoidPtrDestruct(&renderer);
  JexSharedVoidPtrDestruct(&room);
}

void LibyuvI420Scale(benchmark::State& state) {
  // I420 takes one and a half bytes per pixel: 3110400 bytes for the source and 1382400 for the
  // target.
  std::vector<uint8_t> src(1920 * 1080 * 3 / 2, 128), dst(1280 * 720 * 3 / 2);
  for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 7);
  for (auto _ : state) {
    // The planes lie back to back. In the source, U starts after 1920 * 1080 = 2073600 bytes and V
    // a quarter of that later, at 2592000, hence the factor 5 / 4. Chroma strides are half the
    // luma stride.
    libyuv::I420Scale(src.data(), 1920, src.data() + 1920 * 1080, 960,
                      src.data() + 1920 * 1080 * 5 / 4, 960, 1920, 1080, dst.data(), 1280,
                      dst.data() + 1280 * 720, 640, dst.data() + 1280 * 720 * 5 / 4, 640, 1280,
                      720, libyuv::kFilterBilinear);
    benchmark::DoNotOptimize(dst.data());
  }
}

// Renderer stream delivery to a virtual renderer's frame hook.
int hooked = 0;
// Does nothing but count and reads none of its arguments, so what is timed is the path to it, and
// DirectHookCall may pass nulls.
void Hook(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*, void*,
          uint64_t, const JexSharedVoidPtr*) {
  ++hooked;
}

struct Named {
  JexString name;
};
// The cast requires that every device object registered under this row is a Named; both device
// set-ups below wrap one.
const ZelkaDeviceKindOps kCameraRow = {
    .getName = [](void* o) -> const JexString* { return &static_cast<Named*>(o)->name; }};

void RendererStreamDeliverToHook(benchmark::State& state) {
  // Registered ahead of the device's construction, so the row is in place for whatever asks a
  // device of this kind for its name.
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_LocalCamera, &kCameraRow);
  ZelkaLocalRendererVirtualHooks hooks = {};
  hooks.onFrame = &Hook;
  JexSharedVoidPtr renderer, object, device, stream;
  ZelkaLocalRendererConstructVirtual(&renderer, "v", "bench", &hooks, nullptr, "",
                                     JexMemoryGetAllocator());
  Named named;
  JexStringConstructCStr(&named.name, "Camera", JexMemoryGetAllocator());
  // named lives on the stack, so the deleter must not free it. Its string is destructed at the
  // very end, after the references to it have been dropped.
  JexSharedVoidPtrConstruct(&object, &named, JexMemoryGetAllocator(), [](void*, JexAllocator*) {});
  ZelkaDeviceConstructFromLocalCamera(&device, &object, JexMemoryGetAllocator());
  // The stream allocates through the counting allocator: its frame
  // wrappers come from it.
  ZelkaLocalRendererStreamConstruct(&stream, &renderer, nullptr, &device, 1, nullptr, nullptr,
                                    jexbench::Counting());
  ZelkaLocalRendererAddStream(static_cast<ZelkaLocalRenderer*>(renderer.object), &stream);
  auto* s = static_cast<ZelkaLocalRendererStream*>(stream.object);
  ZelkaLocalRendererStreamSetStaticPosition(s, 1280, 720, kInterval, 1);
  JexVideoFrame frame = Frame1080();
  ZelkaLocalRendererStreamDeliverFrame(s, &frame);  // the first frame builds the wrapper
  // Read after that first delivery, so the set-up allocations stay out of the figure and only
  // those of the timed frames are counted.
  const uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) ZelkaLocalRendererStreamDeliverFrame(s, &frame);
  state.counters["allocationsPerFrame"] = benchmark::Counter(
      (double)(jexbench::g_allocations.load() - before) / (double)state.iterations());
  // A fixed figure, not a measurement; the size below likewise covers the struct alone, not what
  // it points to.
  state.counters["threadsPerStream"] = 0;
  state.counters["bytesPerStream"] = sizeof(ZelkaLocalRendererStream);
  JexVideoFrameDestruct(&frame);
  // The stream is taken out of the renderer before the local reference goes.
  ZelkaLocalRendererRemoveStream(static_cast<ZelkaLocalRenderer*>(renderer.object), &stream);
  JexSharedVoidPtrDestruct(&stream);
  JexSharedVoidPtrDestruct(&device);
  JexSharedVoidPtrDestruct(&object);
  JexSharedVoidPtrDestruct(&renderer);
  JexStringDestruct(&named.name);
}

void DirectHookCall(benchmark::State& state) {
  JexVideoFrame frame = Frame1080();
  // The volatile pointer is loaded again on every pass, which keeps the compiler from inlining
  // Hook and leaves a true indirect call to compare with.
  void (*volatile hook)(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                        void*, uint64_t, const JexSharedVoidPtr*) = &Hook;
  for (auto _ : state) hook(nullptr, nullptr, nullptr, nullptr, 0, &frame);
  JexVideoFrameDestruct(&frame);
}

// A window renderer (virtual window layer, offscreen scene) with one
// remote camera stream shown as a tile; the frame goes through the
// renderer stream or straight to the tiles' stream.
// The window layer, started by the first tile benchmark and ended after
// the last benchmark: its loop's thread must be gone before exit.
bool uiStarted = false;

// Set-up may stop at two points. If no renderer can be made, s stays null and there is nothing to
// release. If the renderer has no scene stream, built stays false but s is set, so Release still
// undoes the rest. Users must check built before they touch s.
struct TileBench {
  JexSharedVoidPtr renderer, object, device, participant, stream;
  Named named;
  ZelkaLocalRendererStream* s = nullptr;
  bool built = false;
  TileBench() {
    // A failed start leaves uiStarted false, so the next TileBench tries again; after a success it
    // isn't repeated.
    if (!uiStarted) uiStarted = JexUiInitialize();
    ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteCamera, &kCameraRow);
    if (ZelkaLocalRendererConstruct(&renderer, nullptr, 640, 360, "", JexMemoryGetAllocator()) ==
        nullptr)
      return;
    JexStringConstructCStr(&named.name, "Camera", JexMemoryGetAllocator());
    JexSharedVoidPtrConstruct(&object, &named, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    ZelkaDeviceConstructFromRemoteCamera(&device, &object, JexMemoryGetAllocator());
    // Static, because the link carries only a pointer to this table, and the table must outlast
    // the constructor. The functions ignore their argument and return constants.
    static const ZelkaRemoteParticipantOps kPeople = {
        .getName = [](void*) { return "Alice"; },
        .getId = [](void*) { return "alice"; },
        .getApplicationType = [](void*) { return 0; }};
    ZelkaRemoteParticipantLink link;
    JexSharedVoidPtrConstruct(&link.participant, &named, JexMemoryGetAllocator(),
                              [](void*, JexAllocator*) {});
    link.operations = &kPeople;
    ZelkaLocalRendererStreamConstruct(&stream, &renderer, &link, &device, 1, nullptr, nullptr,
                                      JexMemoryGetAllocator());
    // Drops the constructor's own reference to the participant once the stream has been made from
    // the link. The object itself is named, which the empty deleter leaves alone.
    JexSharedVoidPtrDestruct(&link.participant);
    ZelkaLocalRendererAddStream(static_cast<ZelkaLocalRenderer*>(renderer.object), &stream);
    s = static_cast<ZelkaLocalRendererStream*>(stream.object);
    ZelkaLocalRendererStreamSetStaticPosition(s, 1280, 720, kInterval, 1);
    // Read last, after the stream has been added and given its position. A null scene stream means
    // there is no tile to deliver to.
    built = s->sceneStream.load() != nullptr;
  }
  ~TileBench() { Release(); }
  void Release() {
    // s is set only after everything released below has been constructed, so this one test covers
    // all of it, named.name included.
    if (s == nullptr) return;
    ZelkaLocalRendererRemoveStream(static_cast<ZelkaLocalRenderer*>(renderer.object), &stream);
    JexSharedVoidPtrDestruct(&stream);
    JexSharedVoidPtrDestruct(&device);
    JexSharedVoidPtrDestruct(&object);
    JexSharedVoidPtrDestruct(&renderer);
    JexStringDestruct(&named.name);
  }
};

void RendererStreamDeliverToTile(benchmark::State& state) {
  TileBench bench;
  if (!bench.built) {
    // Returning here still runs the destructor of bench, which releases whatever had been built.
    state.SkipWithError("no window renderer (no EGL context)");
    return;
  }
  JexVideoFrame frame = Frame1080();
  for (auto _ : state) ZelkaLocalRendererStreamDeliverFrame(bench.s, &frame);
  state.counters["threadsPerStream"] = 0;
  state.counters["bytesPerStream"] = sizeof(ZelkaLocalRendererStream) + sizeof(JexSharedVoidPtr);
  JexVideoFrameDestruct(&frame);
}

void TilesStreamDeliverDirect(benchmark::State& state) {
  TileBench bench;
  if (!bench.built) {
    state.SkipWithError("no window renderer (no EGL context)");
    return;
  }
  JexVideoFrame frame = Frame1080();
  // The scene stream is read once, outside the loop, so the timed part is only the call through
  // the table. The pointer comes from bench.s, so bench has to stay alive throughout.
  JexConferenceTilesStream* scene = bench.s->sceneStream;
  for (auto _ : state) scene->vtable->deliverFrame(scene, &frame);
  JexVideoFrameDestruct(&frame);
}

}  // namespace

// Benchmarks run in the order they are registered, so the tile ones come first and start the
// window layer.
BENCHMARK(RendererStreamDeliverToTile);
BENCHMARK(TilesStreamDeliverDirect);
BENCHMARK(RemoteRendererStreamPaceAndResize);
BENCHMARK(LibyuvI420Scale);
BENCHMARK(RendererStreamDeliverToHook);
BENCHMARK(DirectHookCall);

// Written out in place of BENCHMARK_MAIN because the window layer has to be ended after the last
// benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Leaving early is fine here: no benchmark has run yet, so the window layer hasn't been started.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Stays false when a filter leaves out both tile benchmarks or the start failed, and then there
  // is nothing to end.
  if (uiStarted) JexUiUninitialize();
  return 0;
}
