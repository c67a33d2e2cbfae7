// JexString against std::string: appending, comparing and hashing.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <string_view>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"

namespace {

const char kWord[] = "conference-";
// sizeof counts the terminating NUL, so the minus 1 leaves the 11 characters that each append
// adds.
constexpr size_t kWordLength = sizeof kWord - 1;

// The string is built and destroyed inside the timed loop, so a pass pays for all growth from
// empty as well as for the appends.
void BM_JexStringAppendChar(benchmark::State& state) {
  JexAllocator* heap = JexMemoryGetAllocator();
  for (auto _ : state) {
    JexString s;
    JexStringConstructDefault(&s, heap);
    // The mask cycles through 'a' to 'p': i = 15 gives 'p' and i = 16 gives 'a' again.
    for (int64_t i = 0; i < state.range(0); ++i) JexStringAppendChar(&s, (char)('a' + (i & 15)));
    // Makes the buffer pointer count as used, and has to come before the destruct.
    benchmark::DoNotOptimize(s.text);
    JexStringDestruct(&s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdStringAppendChar(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < state.range(0); ++i) s.push_back((char)('a' + (i & 15)));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_JexStringAppendCStr(benchmark::State& state) {
  JexAllocator* heap = JexMemoryGetAllocator();
  for (auto _ : state) {
    JexString s;
    JexStringConstructDefault(&s, heap);
    for (int64_t i = 0; i < state.range(0); ++i) JexStringAppendCStrLen(&s, kWord, kWordLength);
    benchmark::DoNotOptimize(s.text);
    JexStringDestruct(&s);
  }
  // With an argument of 256, one pass counts 256 * 11 = 2816 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0) * kWordLength);
}

void BM_StdStringAppendCStr(benchmark::State& state) {
  for (auto _ : state) {
    std::string s;
    for (int64_t i = 0; i < state.range(0); ++i) s.append(kWord, kWordLength);
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * kWordLength);
}

// Length must be at least 1, since back() needs a character to overwrite. Text(16, 'x') gives
// "abcdefghijklmnox".
std::string Text(int64_t length, char last) {
  std::string text;
  for (int64_t i = 0; i < length; ++i) text += (char)('a' + i % 26);
  text.back() = last;
  return text;
}

void BM_JexStringCompare(benchmark::State& state) {
  // The two texts have equal length and differ only in the last character, so neither the length
  // nor an early character tells them apart.
  std::string a = Text(state.range(0), 'x'), b = Text(state.range(0), 'y');
  JexString x, y, z;
  JexStringConstructCStrLen(&x, a.data(), a.size(), JexMemoryGetAllocator());
  JexStringConstructCStrLen(&y, b.data(), b.size(), JexMemoryGetAllocator());
  JexStringConstructCopy(&z, &x);
  for (auto _ : state) {
    // A pass times one ordering of differing strings plus one equality test of matching ones, so
    // the reported time is the sum of both.
    benchmark::DoNotOptimize(JexStringCompare(&x, &y));
    benchmark::DoNotOptimize(JexStringEqual(&x, &z));
  }
  JexStringDestruct(&x);
  JexStringDestruct(&y);
  JexStringDestruct(&z);
}

void BM_StdStringCompare(benchmark::State& state) {
  std::string a = Text(state.range(0), 'x'), b = Text(state.range(0), 'y'), c = a;
  // Letting the buffers' addresses escape keeps the compiler from assuming their contents and
  // working out the comparisons ahead of the loop.
  benchmark::DoNotOptimize(a.data());
  benchmark::DoNotOptimize(b.data());
  benchmark::DoNotOptimize(c.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(a.compare(b));
    benchmark::DoNotOptimize(a == c);
  }
}

void BM_JexStringHash(benchmark::State& state) {
  std::string a = Text(state.range(0), 'x');
  JexString x;
  JexStringConstructCStrLen(&x, a.data(), a.size(), JexMemoryGetAllocator());
  for (auto _ : state) benchmark::DoNotOptimize(JexStringHash(&x));
  JexStringDestruct(&x);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_StdHash(benchmark::State& state) {
  std::string a = Text(state.range(0), 'x');
  std::hash<std::string_view> hash;
  // The view refers to a's characters without copying them, so no allocation is timed.
  for (auto _ : state) benchmark::DoNotOptimize(hash(std::string_view(a)));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_JexStringAppendChar)->Arg(16)->Arg(1024);
BENCHMARK(BM_StdStringAppendChar)->Arg(16)->Arg(1024);
// These arguments count appends, not characters: 4 makes a 44-byte string.
BENCHMARK(BM_JexStringAppendCStr)->Arg(4)->Arg(256);
BENCHMARK(BM_StdStringAppendCStr)->Arg(4)->Arg(256);
BENCHMARK(BM_JexStringCompare)->Arg(16)->Arg(256);
BENCHMARK(BM_StdStringCompare)->Arg(16)->Arg(256);
BENCHMARK(BM_JexStringHash)->Arg(16)->Arg(256);
BENCHMARK(BM_StdHash)->Arg(16)->Arg(256);

BENCHMARK_MAIN();
