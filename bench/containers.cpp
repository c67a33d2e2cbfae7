// Containers against the standard library: vector push (of integers and of
// shared handles, whose growth moves them), hash-map insert and find,
// ordered-set insert and find.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexcontainers.h"

namespace {

// Pairs of benchmarks run the same operation on a Jex container and on its standard counterpart,
// so a BM_Jex row is meant to be read beside the BM_Std row with the same argument. The Jex side
// is handed g_malloc, a plain pass-through to malloc and free, while the standard side uses its
// default allocator. Push and insert rows build and destroy a fresh container in each iteration;
// find rows fill one container before timing starts and time a single look-up per iteration. KeyOf
// gives both sides of the map and set pairs the same key sequence.
void* MallocAllocate(JexAllocator*, JexSizeT size) { return malloc(size); }
void MallocDeallocate(JexAllocator*, void* p, JexSizeT) { free(p); }
// The callbacks ignore the allocator pointer, and the release ignores the size, so one static
// instance can serve every Jex container here.
JexAllocator g_malloc = {
    .allocate = MallocAllocate,
    .deallocate = MallocDeallocate,
    .maximumSize = (JexSizeT)-1,
};

// Keys spread like ids: a multiplicative scramble of 0..n-1.
uint32_t KeyOf(uint32_t i) { return i * 2654435761u; }

// Nothing is reserved up front, so the time includes construction, the growth steps and
// destruction, as it does in the standard version.
void BM_JexVectorPushBack(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  for (auto _ : state) {
    JexVector<uint32_t> x;
    JexVectorUint32ConstructDefault(&x, &g_malloc);
    for (uint32_t i = 0; i < n; ++i) JexVectorUint32PushBack(&x, &i);
    // Makes the buffer pointer count as used, so that the compiler cannot drop the pushes as work
    // without a result.
    benchmark::DoNotOptimize(x.begin);
    JexVectorUint32Destruct(&x);
  }
  // Turns the time into a rate per element: 10 iterations with n = 1000 count as 10,000 items,
  // which makes the two sizes comparable.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVectorPushBack(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  for (auto _ : state) {
    std::vector<uint32_t> x;
    for (uint32_t i = 0; i < n; ++i) x.push_back(i);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// n handles of one object pushed: each growth moves the handles held.
void BM_JexVectorPushBackHandles(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  static int object;
  JexSharedPtr h;
  // The handle refers to a static int, so its deleter is empty: there is nothing to free when the
  // last handle goes.
  JexSharedVoidPtrConstruct(&h, &object, &g_malloc, [](void*, JexAllocator*) {});
  for (auto _ : state) {
    JexVector<JexSharedPtr> x;
    JexVectorSharedVoidPtrConstructDefault(&x, &g_malloc);
    for (uint32_t i = 0; i < n; ++i) JexVectorSharedVoidPtrPushBack(&x, &h);
    benchmark::DoNotOptimize(x.begin);
    JexVectorSharedVoidPtrDestruct(&x);
  }
  // Released only after the loop, since each iteration pushes from h.
  JexSharedVoidPtrDestruct(&h);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdVectorPushBackHandles(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  const std::shared_ptr<int> h = std::make_shared<int>(0);
  for (auto _ : state) {
    std::vector<std::shared_ptr<int>> x;
    // Each push copies h and raises its use count; on growth the held pointers are moved without
    // touching the count, as their move constructor cannot throw.
    for (uint32_t i = 0; i < n; ++i) x.push_back(h);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_JexHashMapInsert(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  for (auto _ : state) {
    JexUnorderedMap<int32_t, JexVoidPtr> m;
    JexUnorderedMapIntConstruct(&m, JexUnorderedMapHashInt, 0, &g_malloc, &g_malloc);
    JexUnorderedMapInsertResult<int32_t, JexVoidPtr> r;
    for (uint32_t i = 0; i < n; ++i) {
      // KeyOf multiplies by an odd number modulo 2^32, so different i give different keys and no
      // insert meets a duplicate. Half the range turns negative here: KeyOf(1) = 2654435761
      // becomes -1640531535.
      int32_t key = (int32_t)KeyOf(i);
      // The map's own address merely serves as a handy non-null value; it is not dereferenced
      // here.
      JexVoidPtr v = &m;
      JexUnorderedMapIntInsert(&r, &m, &key, &v);
    }
    benchmark::DoNotOptimize(m.size);
    JexUnorderedMapIntDestruct(&m);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdHashMapInsert(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  for (auto _ : state) {
    std::unordered_map<int32_t, void*> m;
    for (uint32_t i = 0; i < n; ++i) m.emplace((int32_t)KeyOf(i), &m);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_JexHashMapFind(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  JexUnorderedMap<int32_t, JexVoidPtr> m;
  JexUnorderedMapIntConstruct(&m, JexUnorderedMapHashInt, 0, &g_malloc, &g_malloc);
  JexUnorderedMapInsertResult<int32_t, JexVoidPtr> r;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t key = (int32_t)KeyOf(i);
    JexVoidPtr v = &m;
    JexUnorderedMapIntInsert(&r, &m, &key, &v);
  }
  uint32_t i = 0;
  for (auto _ : state) {
    // With n = 1000, i runs through 0 to 1999 and wraps: 0 to 999 were inserted, 1000 to 1999 were
    // not.
    int32_t key = (int32_t)KeyOf(i++ % (2 * n));  // half hits, half misses
    benchmark::DoNotOptimize(JexUnorderedMapIntFind(&m, &key));
  }
  JexUnorderedMapIntDestruct(&m);
}

void BM_StdHashMapFind(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  std::unordered_map<int32_t, void*> m;
  for (uint32_t i = 0; i < n; ++i) m.emplace((int32_t)KeyOf(i), &m);
  uint32_t i = 0;
  for (auto _ : state) {
    int32_t key = (int32_t)KeyOf(i++ % (2 * n));
    benchmark::DoNotOptimize(m.find(key));
  }
}

void BM_JexSetInsert(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  for (auto _ : state) {
    JexSet<uint32_t> s;
    JexSetUint32Construct(&s, &g_malloc);
    JexSetInsertResult<uint32_t> r;
    for (uint32_t i = 0; i < n; ++i) {
      // The scrambled keys do not arrive in ascending order, for example KeyOf(2) = 1013904226
      // comes after the larger KeyOf(1), so inserts land throughout the order.
      uint32_t key = KeyOf(i);
      JexSetUint32Insert(&r, &s, &key);
    }
    benchmark::DoNotOptimize(s.count);
    JexSetUint32Destruct(&s);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_StdSetInsert(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  for (auto _ : state) {
    std::set<uint32_t> s;
    for (uint32_t i = 0; i < n; ++i) s.insert(KeyOf(i));
    benchmark::DoNotOptimize(s.size());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_JexSetFind(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  JexSet<uint32_t> s;
  JexSetUint32Construct(&s, &g_malloc);
  JexSetInsertResult<uint32_t> r;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t key = KeyOf(i);
    JexSetUint32Insert(&r, &s, &key);
  }
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t key = KeyOf(i++ % (2 * n));
    benchmark::DoNotOptimize(JexSetUint32Find(&s, &key));
  }
  JexSetUint32Destruct(&s);
}

void BM_StdSetFind(benchmark::State& state) {
  const uint32_t n = (uint32_t)state.range(0);
  // Filled before the loop and destroyed after it, so neither is part of the look-up time.
  std::set<uint32_t> s;
  for (uint32_t i = 0; i < n; ++i) s.insert(KeyOf(i));
  uint32_t i = 0;
  for (auto _ : state) {
    uint32_t key = KeyOf(i++ % (2 * n));
    benchmark::DoNotOptimize(s.find(key));
  }
}

}  // namespace

// The argument is the element count n; the find rows cycle through twice as many keys, 2000 or
// 200,000.
BENCHMARK(BM_JexVectorPushBack)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdVectorPushBack)->Arg(1000)->Arg(100000);
BENCHMARK(BM_JexVectorPushBackHandles)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdVectorPushBackHandles)->Arg(1000)->Arg(100000);
BENCHMARK(BM_JexHashMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdHashMapInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_JexHashMapFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdHashMapFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_JexSetInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSetInsert)->Arg(1000)->Arg(100000);
BENCHMARK(BM_JexSetFind)->Arg(1000)->Arg(100000);
BENCHMARK(BM_StdSetFind)->Arg(1000)->Arg(100000);
BENCHMARK_MAIN();
