// UTF conversion, CRC-32, normalization and bidirectional reordering,
// with glibc's iconv and zlib as the references.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexbidi.h"
#include "jex/utils/jexcrc32.h"
#include "jex/utils/jexcrc32_impl.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexunicode.h"
#include "jex/utils/jexutf.h"
#include "jex/utils/jexvector.h"

namespace {

// Mixed text: ASCII, Latin-1, Cyrillic, CJK and an emoji per round.
std::string MixedUtf8(size_t rounds) {
  // One round is 33 bytes of UTF-8 and 23 UTF-16 units, since the emoji takes a surrogate pair;
  // 100 rounds make 3300 bytes and 2300 units.
  std::string s;
  for (size_t i = 0; i < rounds; ++i)
    s += "Hello, W\xC3\xB6rld \xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 ";
  return s;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  std::string text = MixedUtf8(100);
  // UTF-8 never takes fewer bytes than UTF-16 takes units (a four-byte sequence becomes two
  // units), so the byte count is enough, with one unit spare.
  std::vector<uint16_t> out(text.size() + 1);
  for (auto _ : state) {
    JexSizeT needed;
    benchmark::DoNotOptimize(JexUtf8ToUtf16(text.c_str(), out.data(), out.size(), &needed));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Utf8ToUtf16);

void BM_Utf8ToUtf16Iconv(benchmark::State& state) {
  std::string text = MixedUtf8(100);
  // This buffer is sized in bytes: at most two output bytes for each input byte, plus one spare
  // unit.
  std::vector<char> out(text.size() * 2 + 2);
  // Naming the byte order keeps iconv from writing a byte order mark, so only the text itself is
  // converted.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts as it converts, so all four are set
    // afresh; otherwise the second round would find no input left.
    char* in = text.data();
    size_t inLeft = text.size();
    char* o = out.data();
    size_t outLeft = out.size();
    // A call with null buffers returns the descriptor to its initial state, so each round starts
    // alike without the cost of reopening it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_Utf8ToUtf16Iconv);

// The variant the processor gets, the portable one forced, and zlib, over
// a packet-sized buffer and a short and a long one.
void BM_Crc32(benchmark::State& state) {
  std::vector<unsigned char> data(state.range(0), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(JexCrc32Update(0, data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32)->Arg(1500)->Arg(64)->Arg(65536);

void BM_Crc32Portable(benchmark::State& state) {
  std::vector<unsigned char> data(state.range(0), 0x5A);
  // The choice outlives this function's data, so it is undone with nullptr after the loop; both
  // calls stay outside the timed part.
  JexCrc32ForceVariant_("portable");
  for (auto _ : state) benchmark::DoNotOptimize(JexCrc32Update(0, data.data(), data.size()));
  JexCrc32ForceVariant_(nullptr);
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32Portable)->Arg(1500)->Arg(64)->Arg(65536);

void BM_Crc32Zlib(benchmark::State& state) {
  std::vector<unsigned char> data(state.range(0), 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_Crc32Zlib)->Arg(1500)->Arg(64)->Arg(65536);

// The source is built once, outside the timing, and one destination serves every round. Items are
// counted by the source's length, not by that of the normalized result.
void RunNfc(benchmark::State& state, const std::string& utf8) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexUnicodeString source, destination;
  JexUnicodeStringConstructCStr(&source, utf8.c_str(), a);
  JexUnicodeStringConstructDefault(&destination, a);
  for (auto _ : state)
    benchmark::DoNotOptimize(JexUnicodeStringNormalizeNfc(&destination, &source));
  state.SetItemsProcessed(state.iterations() * source.length);
  JexUnicodeStringDestruct(&source);
  JexUnicodeStringDestruct(&destination);
}

// The mixed text holds its accented letter precomposed and has no combining marks, so
// normalization has nothing to change.
void BM_NfcAlreadyNormalized(benchmark::State& state) { RunNfc(state, MixedUtf8(10)); }
BENCHMARK(BM_NfcAlreadyNormalized);

void BM_NfcDecomposedInput(benchmark::State& state) {
  // Each e is followed by U+0301 and composes to one letter, and the three Hangul jamo U+1100,
  // U+1161, U+11A8 compose to the syllable U+AC01. A round shrinks from 19 code points to 14.
  std::string s;
  for (int i = 0; i < 10; ++i)
    s += "Cafe\xCC\x81 re\xCC\x81sume\xCC\x81 \xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 ";
  RunNfc(state, s);
}
BENCHMARK(BM_NfcDecomposedInput);

void RunBidi(benchmark::State& state, const std::string& utf8) {
  JexAllocator* a = JexMemoryGetAllocator();
  JexUnicodeString logical, visual;
  JexUnicodeStringConstructCStr(&logical, utf8.c_str(), a);
  JexUnicodeStringConstructDefault(&visual, a);
  // Starts with an allocator and no storage; the same vector is passed in every round, so storage
  // it gains can serve the next one.
  JexVector<uint32_t> order = {a, nullptr, nullptr, nullptr};
  for (auto _ : state) {
    int32_t level;
    benchmark::DoNotOptimize(JexBidiReorder(&logical, &visual, &order, &level, nullptr, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * logical.length);
  // The storage is released by hand: a null begin means there is none, and the size passed is that
  // of the whole capacity, not of the elements in use.
  if (order.begin)
    JexAllocatorDeallocate(a, order.begin, (order.capacityEnd - order.begin) * sizeof(uint32_t));
  JexUnicodeStringDestruct(&logical);
  JexUnicodeStringDestruct(&visual);
}

void BM_BidiLatinQuickPath(benchmark::State& state) {
  // Only Latin letters, a digit, spaces and parentheses: nothing here runs right to left.
  RunBidi(state, "Participant name (Camera 2)");
}
BENCHMARK(BM_BidiLatinQuickPath);

void BM_BidiMixedHebrew(benchmark::State& state) {
  // Hebrew words around a Latin word, with numbers and a bracket pair, so runs of both directions
  // have to be resolved and reordered.
  RunBidi(state, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D John 42 \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D (2)");
}
BENCHMARK(BM_BidiMixedHebrew);

}  // namespace

BENCHMARK_MAIN();
