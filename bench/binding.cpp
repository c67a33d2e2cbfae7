// Schema-binding member access, as the SCEL translation does it for each
// transport candidate: an address element built and filled through its
// setters (the write: construct, four text members, a number, an
// enumeration, released), one member stored again into a private record
// (the setter alone), and the members read back through the element and
// its records (the read). Reports nanoseconds per row.
#include <benchmark/benchmark.h>
#include <stdint.h>

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/scel/jexscel.h"
#include "jex/utils/jexstring.h"

namespace {

bool FillAddress(JexScelAddress* h, JexAllocator* a, uint32_t priority) {
  return JexScelAddressConstructCStr(h, "192.0.2.7", a) != nullptr &&
         JexScelAddressSetFoundationCStr(h, "1") != nullptr &&
         JexScelAddressSetTransportCStr(h, "UDP") != nullptr &&
         JexScelAddressSetTypeCStr(h, "host") != nullptr &&
         JexScelAddressSetPriority(h, priority) != nullptr &&
         JexScelAddressSetConnectionMode(h, JEX_SCELCONNECTIONMODE_Passive) != nullptr;
}

void BM_BindingWrite(benchmark::State& state) {
  JexScelInitialize();
  JexAllocator* a = JexAllocatorGetDefault();
  uint32_t priority = 0;
  for (auto _ : state) {
    JexScelAddress h;
    if (!FillAddress(&h, a, ++priority)) {
      state.SkipWithError("an address could not be built");
      return;
    }
    benchmark::DoNotOptimize(h.object);
    JexScelAddressDestruct(&h);
  }
}
BENCHMARK(BM_BindingWrite);

void BM_BindingSetMember(benchmark::State& state) {
  JexScelInitialize();
  JexScelAddress h;
  if (!FillAddress(&h, JexAllocatorGetDefault(), 1)) {
    state.SkipWithError("an address could not be built");
    return;
  }
  uint32_t priority = 0;
  for (auto _ : state) benchmark::DoNotOptimize(JexScelAddressSetPriority(&h, ++priority));
  JexScelAddressDestruct(&h);
}
BENCHMARK(BM_BindingSetMember);

void BM_BindingRead(benchmark::State& state) {
  JexScelInitialize();
  JexScelAddress h;
  if (!FillAddress(&h, JexAllocatorGetDefault(), 7)) {
    state.SkipWithError("an address could not be built");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(&h);
    const auto* element = static_cast<const JexScelAddressElement*>(h.object);
    const auto* content = static_cast<const JexScelAddressContent*>(element->content.object);
    const auto* attributes =
        static_cast<const JexScelAddressAttributes*>(element->attributes.object);
    uint64_t sum = JexStringGetLength(&content->value) + attributes->priority +
                   attributes->connectionMode + JexStringGetLength(&attributes->transport) +
                   JexStringGetLength(&attributes->foundation) +
                   ((attributes->presence & JEX_SCELADDRESSATTRIBUTES_TYPE) != 0);
    benchmark::DoNotOptimize(sum);
  }
  JexScelAddressDestruct(&h);
}
BENCHMARK(BM_BindingRead);

}  // namespace

BENCHMARK_MAIN();
