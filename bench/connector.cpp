// The connector's remote frame relay (promotion of the connector, look-up
// of the device's callback, the call) against a direct call of the same
// callback, with 1 and 8 remote cameras registered; and a connector's
// construction and destruction without a view against the library's start
// and stop alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/connector/zelkaconnector.h"
#include "jex/zelkaclient/connector/zelkaconnectorlisteners.h"

namespace {

// The user is the tests' fake (tests/common/connectorfakes.cpp, linked in
// place of the real user and room); devices are their id texts.
ZelkaConnectorPeerOps MakeOps() {
  ZelkaConnectorPeerOps ops = {};
  ops.deviceGetId = [](const JexSharedVoidPtr* d) { return static_cast<const char*>(d->object); };
  ops.endpointRegisterRemoteCameraFrameListener =
      [](const JexSharedVoidPtr*, const JexSharedVoidPtr*, ZelkaConnectorRemoteFrameRelay,
         uint32_t, uint32_t, int64_t) { return true; };
  return ops;
}
const ZelkaConnectorPeerOps kOps = MakeOps();

int64_t g_frames;
void OnFrame(const JexSharedVoidPtr*, const JexSharedVoidPtr*, const JexSharedVoidPtr*,
             const JexSharedVoidPtr*) {
  benchmark::DoNotOptimize(++g_frames);
}

struct Connected {
  JexSharedVoidPtr handle;
  std::vector<std::string> ids;
  std::vector<JexSharedVoidPtr> devices;
  explicit Connected(int cameras) {
    ZelkaConnectorSetPeerOps(&kOps);
    ZelkaConnectorConstruct(&handle, nullptr, 0, 8, nullptr, 0);
    auto* c = static_cast<ZelkaConnector*>(handle.object);
    // The frame listeners are taken only while connected.
    ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Connected, "bench");
    for (int i = 0; i < cameras; ++i) ids.push_back("remote-camera-" + std::to_string(i));
    for (auto& id : ids) {
      JexSharedVoidPtr d;
      JexSharedVoidPtrConstructDefault(&d);
      d.object = id.data();
      devices.push_back(d);
      ZelkaConnectorRegisterRemoteCameraFrameListener(c, &OnFrame, &devices.back(), 1280, 720,
                                                      33333333);
    }
  }
  ~Connected() {
    auto* c = static_cast<ZelkaConnector*>(handle.object);
    ZelkaConnectorSetState(c, ZELKA_CONNECTORSTATE_Ready, "bench");
    JexSharedVoidPtrDestruct(&handle);
  }
};

void BM_ConnectorRemoteFrameRelay(benchmark::State& state) {
  Connected connected(static_cast<int>(state.range(0)));
  auto* c = static_cast<ZelkaConnector*>(connected.handle.object);
  size_t n = connected.devices.size();
  size_t i = 0;
  for (auto _ : state) {
    FromEndpointOnRemoteCameraFrameCallback_(&c->endpoint, &connected.devices[i], nullptr,
                                             nullptr);
    if (++i == n) i = 0;
  }
}

void BM_DirectFrameCall(benchmark::State& state) {
  Connected connected(static_cast<int>(state.range(0)));
  void (*volatile callback)(const JexSharedVoidPtr*, const JexSharedVoidPtr*,
                            const JexSharedVoidPtr*, const JexSharedVoidPtr*) = &OnFrame;
  size_t n = connected.devices.size();
  size_t i = 0;
  for (auto _ : state) {
    callback(&connected.handle, &connected.devices[i], nullptr, nullptr);
    if (++i == n) i = 0;
  }
}

void BM_ConnectorConstructDestruct(benchmark::State& state) {
  ZelkaConnectorSetPeerOps(&kOps);
  ZelkaClientInitialize(nullptr);  // held, so that only the connector's own work is measured
  for (auto _ : state) {
    JexSharedVoidPtr handle;
    benchmark::DoNotOptimize(ZelkaConnectorConstruct(&handle, nullptr, 0, 8, nullptr, 0));
    JexSharedVoidPtrDestruct(&handle);
  }
  ZelkaClientUninitialize();
}

void BM_LibraryStartStopHeld(benchmark::State& state) {
  ZelkaClientInitialize(nullptr);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZelkaClientInitialize(nullptr));
    ZelkaClientUninitialize();
  }
  ZelkaClientUninitialize();
}

void BM_LibraryStartStop(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZelkaClientInitialize(nullptr));
    ZelkaClientUninitialize();
  }
}

}  // namespace

// Each relay benchmark holds the library started for its connector.
static void Started(benchmark::State& state, void (*run)(benchmark::State&)) {
  ZelkaClientInitialize(nullptr);
  run(state);
  ZelkaClientUninitialize();
}
BENCHMARK_CAPTURE(Started, ConnectorRemoteFrameRelay, BM_ConnectorRemoteFrameRelay)->Arg(1)->Arg(8);
BENCHMARK_CAPTURE(Started, DirectFrameCall, BM_DirectFrameCall)->Arg(1)->Arg(8);
BENCHMARK(BM_ConnectorConstructDestruct);
BENCHMARK(BM_LibraryStartStopHeld);
BENCHMARK(BM_LibraryStartStop)->Iterations(20);
BENCHMARK_MAIN();
