// Media received through a participant's device: one I420 frame handed by
// the participant to its remote camera (the entry lock, the device
// dispatch, the camera's delivery to its streams), against an uncontended
// std::mutex lock and unlock with one indirect call, in the same run; and
// the allocations per frame through the participant's allocator.
#include <benchmark/benchmark.h>

#include <mutex>

#include "countingallocator.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"

namespace {

// Times one frame's way through ZelkaParticipantAddFrame_ and, as a yardstick, a mutex lock and
// unlock plus an indirect call. Party builds the chain before the loop: a framework participant
// with one camera source, a ZelkaParticipant made over it, and that source added as a remote one.
// Run then hands in the same frame each iteration. The ZelkaParticipant is given the counting
// allocator, while the framework objects and the frame get the plain heap.
struct Party {
  JexSharedPtr framework{};
  JexSharedVoidPtr participant{};
  JexSharedPtr source{};
  Party() {
    JexAllocator* heap = JexMemoryGetAllocator();
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, heap);
    JexString id, name;
    JexStringConstructCStr(&id, "cam", heap);
    JexStringConstructCStr(&name, "bob", heap);
    JexSource s;
    JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &id, heap);
    JexVectorSourcePushBack(&sources, &s);
    JexSourceDestruct(&s);
    JexRemoteParticipantConstruct(&framework, 0, &name, &name, nullptr, nullptr, false, &sources,
                                  nullptr, nullptr, heap);
    JexVectorSourceDestruct(&sources);
    JexStringDestruct(&id);
    JexStringDestruct(&name);
    ZelkaParticipantConstructFromRoom_(&participant, &framework, nullptr, jexbench::Counting());
    JexVector<JexSharedPtr> all;
    JexVectorSharedVoidPtrConstructDefault(&all, heap);
    JexRemoteParticipantGetSources(&framework, &all);
    // Takes a handle of its own before the list is destroyed; the first element exists because one
    // source was pushed above.
    JexSharedPtrConstructCopy(&source, all.begin);
    JexVectorSharedVoidPtrDestruct(&all);
    ZelkaParticipantAddRemoteSource(&participant, &source);
  }
  ~Party() {
    // Teardown reverses the set-up: devices are disabled while the participant still exists, and
    // the participant goes before the source and framework it was built on.
    ZelkaParticipantDisableDevices_(&participant);
    JexSharedVoidPtrDestruct(&participant);
    JexSharedPtrDestruct(&source);
    JexVector<JexSharedPtr> removed;
    JexVectorSharedVoidPtrConstructDefault(&removed, JexMemoryGetAllocator());
    JexRemoteParticipantReleaseSources(&framework, &removed);
    JexVectorSharedVoidPtrDestruct(&removed);
    JexSharedPtrDestruct(&framework);
  }
};

void Run(benchmark::State& state) {
  Party party;
  JexVideoFrame frame;
  JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 320, 180, nullptr, 0,
                                        nullptr, JexMemoryGetAllocator(), JexMemoryGetAllocator());
  // Read after Party and the frame are built, so set-up isn't counted: 2000 more allocations over
  // 1000 iterations report 2.
  const uint64_t before = jexbench::g_allocations.load();
  for (auto _ : state) ZelkaParticipantAddFrame_(&party.participant, &party.source, &frame);
  state.counters["allocations_per_frame"] =
      benchmark::Counter((double)(jexbench::g_allocations.load() - before) /
                         (double)state.iterations());
  JexVideoFrameDestruct(&frame);
}

void BM_FrameThroughParticipant(benchmark::State& state) {
  ZelkaClientInitialize(nullptr);  // the library's allocator and logs
  // Party is local to Run, so its destructor has finished before the library is uninitialised.
  Run(state);
  ZelkaClientUninitialize();
}
BENCHMARK(BM_FrameThroughParticipant);

int delivered = 0;
void Deliver(const void*) { ++delivered; }
// Volatile, so the pointer is loaded anew for each call and the compiler can't make the call
// direct or inline it.
void (*volatile g_deliver)(const void*) = &Deliver;

void BM_MutexAndIndirectCall(benchmark::State& state) {
  std::mutex m;
  int frame = 0;
  for (auto _ : state) {
    m.lock();
    m.unlock();
    g_deliver(&frame);
  }
  benchmark::DoNotOptimize(delivered);
}
BENCHMARK(BM_MutexAndIndirectCall);

}  // namespace

BENCHMARK_MAIN();
