// A 1280x720 I420 frame delivered through the endpoint's raw-frames path
// (the device's hidden renderer, the renderer's stored endpoint and
// callback, the typed API frame) to a remote camera frame listener, beside
// one memcpy of that frame. The listener checks that it sees the source's
// own pixels: a frame whose pixels sit elsewhere counts as copied.
#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bench/countingallocator.h"
#include "bench/endpointsetup.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/devices/zelkadevice.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/devices/zelkaremotesource.h"
#include "jex/zelkaclient/devices/zelkavideoframe.h"

namespace {

// Registers a stand-alone remote-camera device kind, hangs a frame listener on it through a real
// endpoint, and pushes one I420 frame again and again into the stream that the kind's operations
// put on a renderer. The file-level globals join the parts, since the operations and the listener
// are plain function pointers: the add operation leaves its stream in g_camera, the benchmark
// delivers to that stream, and OnFrame counts what arrives. The setup order therefore matters:
// kind, camera, listener, source frame, then deliveries. A second benchmark copies the same number
// of bytes with memcpy for comparison.
const int kWidth = 1280, kHeight = 720;

// A remote camera that shows as one stream on the one renderer it is
// added to (the raw-frames renderer).
struct BenchCamera {
  JexString id;
  // A null stream means that the camera is on no renderer. The three renderer operations below all
  // branch on it, so it has to go back to null whenever the stream is given up.
  JexSharedVoidPtr object = {}, device = {}, stream = {};
};
BenchCamera g_camera;

const ZelkaRemoteParticipantOps kParticipant = [] {
  ZelkaRemoteParticipantOps row = {};
  row.getName = [](void*) { return "Bench"; };
  row.getId = [](void*) { return "id-bench"; };
  return row;
}();

const ZelkaDeviceKindOps kBenchCamera = [] {
  ZelkaDeviceKindOps row = {};
  // Hands out a pointer into the camera itself, so the id string has to outlive the device; the
  // teardown destructs it after the device.
  row.getId = [](void* o) -> const JexString* { return &static_cast<BenchCamera*>(o)->id; };
  row.getName = row.getId;
  // Builds the stream and adds it to the renderer in one condition, so the add runs only if the
  // construction worked. A second add while a stream exists returns false and leaves the first
  // stream alone.
  row.addToLocalRenderer = [](void* o, const JexSharedVoidPtr* renderer, int32_t) {
    auto* c = static_cast<BenchCamera*>(o);
    if (!JexSharedPtrIsNull(&c->stream)) return false;
    ZelkaRemoteParticipantLink link;
    // The deleter is empty because the participant is the static g_camera, which must not be freed
    // when the last reference goes.
    JexSharedVoidPtrConstruct(&link.participant, c, jexbench::Counting(),
                              [](void*, JexAllocator*) {});
    link.operations = &kParticipant;
    bool ok = ZelkaLocalRendererStreamConstruct(&c->stream, renderer, &link, &c->device,
                                                ZELKA_LOCALRENDERERSTREAM_ON, nullptr, nullptr,
                                                jexbench::Counting()) != nullptr &&
              ZelkaLocalRendererAddStream(static_cast<ZelkaLocalRenderer*>(renderer->object),
                                          &c->stream);
    JexSharedVoidPtrDestruct(&link.participant);
    if (!ok) {
      // Destructing alone would not restore the null state; the default construction does, so that
      // a later add is not refused by the test at the top.
      JexSharedVoidPtrDestruct(&c->stream);
      JexSharedVoidPtrConstructDefault(&c->stream);
    }
    return ok;
  };
  row.removeFromLocalRenderer = [](void* o, const JexSharedVoidPtr* renderer) {
    auto* c = static_cast<BenchCamera*>(o);
    if (JexSharedPtrIsNull(&c->stream)) return false;
    // The renderer gives up the stream before the camera drops its own reference, so the pointer
    // passed here is still valid.
    ZelkaLocalRendererRemoveStream(static_cast<ZelkaLocalRenderer*>(renderer->object),
                                   &c->stream);
    JexSharedVoidPtrDestruct(&c->stream);
    JexSharedVoidPtrConstructDefault(&c->stream);
    return true;
  };
  // Only the size and the interval reach the stream; the two position arguments are ignored.
  row.setPositionInLocalRenderer = [](void* o, const JexSharedVoidPtr*, int32_t, int32_t,
                                      uint32_t width, uint32_t height, JexTime interval) {
    auto* c = static_cast<BenchCamera*>(o);
    if (JexSharedPtrIsNull(&c->stream)) return false;
    ZelkaLocalRendererStreamSetStaticPosition(
        static_cast<ZelkaLocalRendererStream*>(c->stream.object), width, height, interval, 1);
    return true;
  };
  return row;
}();

const uint8_t* g_pixels = nullptr;  // the source frame's buffer
// g_sum exists so that the listener really reads the frame; the benchmark passes it to
// DoNotOptimize at the end.
uint64_t g_delivered = 0, g_copied = 0, g_sum = 0;

void OnFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
             const JexSharedVoidPtr* frame) {
  const auto* f = static_cast<const ZelkaVideoFrame*>(frame->object);
  ++g_delivered;
  // Both the frame's data and its Y plane have to start at the source buffer, as I420 begins with
  // the luma plane. A null frame counts as delivered and as copied.
  if (f == nullptr || f->data != g_pixels || f->y.data != g_pixels) ++g_copied;
  if (f != nullptr) g_sum += f->width + f->y.data[0];
}

void BM_RawFramesDelivery(benchmark::State& state) {
  jexbench::BenchEndpoint b("endpointrawframes");
  if (b.endpoint == nullptr) {
    state.SkipWithError("no endpoint");
    return;
  }
  // The row is passed by address and has static storage, so it stays valid until the null
  // registration at the end of the function.
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteCamera, &kBenchCamera);
  JexStringConstructCStr(&g_camera.id, "bench-camera", jexbench::Counting());
  JexSharedVoidPtrConstruct(&g_camera.object, &g_camera, jexbench::Counting(),
                            [](void*, JexAllocator*) {});
  ZelkaDeviceConstructFromRemoteCamera(&g_camera.device, &g_camera.object, jexbench::Counting());
  JexSharedVoidPtrConstructDefault(&g_camera.stream);
  // In this file only addToLocalRenderer sets g_camera.stream, so this registration has to have
  // led there before the stream is read below. The interval of 33333333 ns is about 30 frames a
  // second.
  if (!ZelkaEndpointRegisterRemoteCameraFrameListener(b.endpoint, &g_camera.object, &OnFrame,
                                                      kWidth, kHeight, 33333333)) {
    state.SkipWithError("listener refused");
    return;
  }
  JexVideoFrame frame;
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), kWidth, kHeight, nullptr,
                                        0, nullptr, JexMemoryGetAllocator(),
                                        JexMemoryGetAllocator());
  const auto* source = static_cast<const JexVideoFrameImpl*>(frame.object);
  memset(source->base.data, 0x10, source->base.size);
  // Taken before the first delivery, because OnFrame compares each frame's address with it.
  g_pixels = static_cast<const uint8_t*>(source->base.data);
  auto* stream = static_cast<ZelkaLocalRendererStream*>(g_camera.stream.object);
  g_delivered = g_copied = 0;
  ZelkaLocalRendererStreamDeliverFrame(stream, &frame);  // the lender's wrapper is made once
  // Both starting values are read after the first delivery, which keeps its one-time work out of
  // the averages: 1000 iterations with 1000 further deliveries report 1 per frame.
  const uint64_t before = jexbench::g_allocations.load();
  const uint64_t delivered = g_delivered;
  for (auto _ : state) ZelkaLocalRendererStreamDeliverFrame(stream, &frame);
  state.counters["allocations_per_frame"] =
      benchmark::Counter((double)(jexbench::g_allocations.load() - before),
                         benchmark::Counter::kAvgIterations);
  state.counters["delivered_per_frame"] = benchmark::Counter(
      (double)(g_delivered - delivered), benchmark::Counter::kAvgIterations);
  // A plain total, not an average, and it includes the first delivery, so a single copied frame
  // still shows.
  state.counters["copied_frames"] = (double)g_copied;
  benchmark::DoNotOptimize(g_sum);
  // The listener goes while the camera is still whole, then the stream, the device and the camera
  // pointer, and last the id they refer to.
  ZelkaEndpointUnregisterRemoteCameraFrameListener(b.endpoint, &g_camera.object);
  JexVideoFrameDestruct(&frame);
  JexSharedVoidPtrDestruct(&g_camera.stream);
  JexSharedVoidPtrDestruct(&g_camera.device);
  JexSharedVoidPtrDestruct(&g_camera.object);
  JexStringDestruct(&g_camera.id);
  ZelkaDeviceRegisterKind_(ZELKA_DEVICETYPE_RemoteCamera, nullptr);
}
BENCHMARK(BM_RawFramesDelivery);

// The yardstick: one memcpy of the same frame's bytes.
void BM_RawFramesMemcpy(benchmark::State& state) {
  // I420 takes one and a half bytes a pixel: 1280 * 720 * 3 / 2 = 1382400 bytes.
  const size_t size = (size_t)kWidth * kHeight * 3 / 2;
  std::vector<uint8_t> from(size, 0x10), to(size);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), size);
    // Makes the compiler treat the copied bytes as observed, so it can't drop the repeated copies.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(to.data());
  state.SetBytesProcessed(state.iterations() * (int64_t)size);
}
BENCHMARK(BM_RawFramesMemcpy);

}  // namespace

BENCHMARK_MAIN();
