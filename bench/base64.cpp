// Base64 encoding and decoding against OpenSSL's block coder.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "jex/utils/jexbase64.h"

namespace {

// Measures Base64 throughput of the Jex coder and OpenSSL's block coder over the same input. Each
// row builds its data before the timed loop, so only the coder call is measured. The generator's
// fixed seed gives rows of equal size identical bytes, and both decode rows read text made by the
// Jex encoder.
std::vector<unsigned char> RandomBytes(size_t n) {
  std::mt19937 rng(7);
  std::vector<unsigned char> v(n);
  for (auto& b : v) b = (unsigned char)rng();
  return v;
}

std::string EncodedOf(const std::vector<unsigned char>& data) {
  std::string text(JEX_BASE64_ENCODED_SIZE(data.size()), '\0');
  // Cuts the buffer to the returned length, since the OpenSSL row passes text.size() as its input
  // length.
  text.resize(JexBase64Encode(data.data(), data.size(), text.data(), false));
  return text;
}

void BM_JexBase64Encode(benchmark::State& state) {
  auto data = RandomBytes(state.range(0));
  std::vector<char> out(JEX_BASE64_ENCODED_SIZE(data.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(JexBase64Encode(data.data(), data.size(), out.data(), false));
    // Makes the compiler treat the output bytes as read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_OpenSslEncodeBlock(benchmark::State& state) {
  auto data = RandomBytes(state.range(0));
  std::vector<unsigned char> out(JEX_BASE64_ENCODED_SIZE(data.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(out.data(), data.data(), (int)data.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_JexBase64Decode(benchmark::State& state) {
  auto data = RandomBytes(state.range(0));
  std::string text = EncodedOf(data);
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  for (auto _ : state) {
    JexSizeT n;
    benchmark::DoNotOptimize(JexBase64Decode(text.c_str(), out.data(), &n));
    benchmark::ClobberMemory();
  }
  // Counts decoded bytes, not characters, so decode rates compare directly with encode rates.
  state.SetBytesProcessed(state.iterations() * data.size());
}

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  auto data = RandomBytes(state.range(0));
  std::string text = EncodedOf(data);
  // EVP_DecodeBlock writes zero bytes for padding: 32 bytes encode to 44 padded characters, which
  // decode to 33 bytes, within the 34 here.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        EVP_DecodeBlock(out.data(), (const unsigned char*)text.data(), (int)text.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}

}  // namespace

BENCHMARK(BM_JexBase64Encode)->Arg(32)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpenSslEncodeBlock)->Arg(32)->Arg(1024)->Arg(65536);
BENCHMARK(BM_JexBase64Decode)->Arg(32)->Arg(1024)->Arg(65536);
BENCHMARK(BM_OpenSslDecodeBlock)->Arg(32)->Arg(1024)->Arg(65536);

BENCHMARK_MAIN();
