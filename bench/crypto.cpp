// The library's crypto primitives against OpenSSL in the same run: AES-GCM on
// 1,200-byte packets and 16 KiB, AES-128-CTR, SHA-1, SHA-256 and HMAC-SHA1
// over 1,200 bytes, the DRBG's output rate, and JexRandomGetBytes against the
// kernel's getrandom(2). Prints the throughput ratio (ours / reference) of
// each pair at the end.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "jex/os/jexrandom.h"
#include "jex/security/jexaes.h"
#include "jex/security/jexctrdrbg.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "jex/security/jexsecuritytesting.h"

namespace {

// Times the Jex crypto routines and a reference, OpenSSL or getrandom, on inputs of equal size,
// and prints how their throughputs compare. Each benchmark reports its bytes processed, from which
// the benchmark library derives a bytes_per_second counter; RatioReporter gathers that counter by
// benchmark name while the usual console output goes on. After the runs main pairs the rows purely
// by their registered names, so a renamed row drops out of the table unless its partner is renamed
// alike. The security and random modules must be up before any benchmark runs, and main stops them
// in reverse order.
const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const uint8_t kIv[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
const uint8_t kAad[12] = {0x80, 0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // an RTP header

void JexGcmEncrypt(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> in(n, 0x5A), out(n);
  uint8_t tag[16];
  JexAesKey key;
  // The key is set up once outside the loop, so an iteration costs only the per-packet work; the
  // OpenSSL version keeps its key across iterations too.
  JexAesKeyConstruct(&key, kKey, 16);
  for (auto _ : state) {
    // One record per packet, as the SRTP path uses it.
    JexAesGcm gcm;
    JexAesGcmConstruct(&gcm, JEX_AESGCM_ENCRYPT, &key, kIv, 12, 16);
    // GCM authenticates the additional data ahead of the ciphertext, so it goes in before the
    // payload, and the tag can be read only after both.
    JexAesGcmUpdateAad(&gcm, kAad, sizeof(kAad));
    JexAesGcmEncrypt(&gcm, in.data(), out.data(), n);
    JexAesGcmGetTag(&gcm, tag, 16);
    JexAesGcmDestruct(&gcm);
    benchmark::DoNotOptimize(tag);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

void OsslGcmEncrypt(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> in(n, 0x5A), out(n + 16);
  uint8_t tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kKey, kIv);
  int len = 0;
  for (auto _ : state) {
    // A null cipher and key keep those set before the loop; only the nonce is set again, which
    // starts a new message without expanding the key anew.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
    // A null output pointer tells OpenSSL that these bytes are additional data, to be
    // authenticated but not encrypted.
    EVP_EncryptUpdate(ctx, nullptr, &len, kAad, sizeof(kAad));
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), (int)n);
    // For GCM this writes no ciphertext but completes the tag, so it must precede the tag request
    // below. The output position is computed from len = n before the call overwrites len.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    benchmark::DoNotOptimize(tag);
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

void JexGcmDecrypt(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> pt(n, 0x5A), ct(n), out(n);
  uint8_t tag[16];
  JexAesKey key;
  JexAesKeyConstruct(&key, kKey, 16);
  // The ciphertext and tag are made once, before timing, and every iteration decrypts the same
  // packet.
  JexAesGcmEncryptTag(&key, kIv, 12, kAad, sizeof(kAad), pt.data(), ct.data(), n, tag, 16);
  bool ok = true;
  for (auto _ : state) {
    // The results are folded into ok and looked at after the loop, so a single rejected tag turns
    // the whole run into an error.
    ok &= JexAesGcmDecryptVerify(&key, kIv, 12, kAad, sizeof(kAad), ct.data(), out.data(), n, tag,
                                 16);
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("tag rejected");
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

void OsslGcmDecrypt(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> pt(n, 0x5A), ct(n + 16), out(n + 16);
  uint8_t tag[16];
  int len = 0;
  // This first context only produces the ciphertext and tag to decrypt; a separate one is then set
  // up for decryption.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kKey, kIv);
  EVP_EncryptUpdate(ctx, nullptr, &len, kAad, sizeof(kAad));
  EVP_EncryptUpdate(ctx, ct.data(), &len, pt.data(), (int)n);
  EVP_EncryptFinal_ex(ctx, ct.data() + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, kKey, kIv);
  bool ok = true;
  for (auto _ : state) {
    EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, kIv);
    EVP_DecryptUpdate(ctx, nullptr, &len, kAad, sizeof(kAad));
    EVP_DecryptUpdate(ctx, out.data(), &len, ct.data(), (int)n);
    // The expected tag has to be in place before the final call, which compares it and returns 1
    // only on a match.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    ok &= EVP_DecryptFinal_ex(ctx, out.data() + len, &len) == 1;
    benchmark::DoNotOptimize(out.data());
  }
  if (!ok) state.SkipWithError("tag rejected");
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

void JexCtr(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> in(n, 0x5A), out(n);
  uint8_t counter[16] = {0};
  JexAesKey key;
  JexAesKeyConstruct(&key, kKey, 16);
  for (auto _ : state) {
    JexAesCtrEncrypt(&key, counter, in.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

void OsslCtr(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> in(n, 0x5A), out(n);
  uint8_t counter[16] = {0};
  int len = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey, counter);
  for (auto _ : state) {
    // Setting the counter block again restarts the key stream, so each iteration encrypts from the
    // same position with the key kept.
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter);
    EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), (int)n);
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

// The hash's functions are template arguments, so each instance calls them directly and one body
// serves SHA-1 and SHA-256. The 32-byte output holds the larger digest; SHA-1 needs 20. Capital
// State is the hash's own state, small state the benchmark's.
template <typename State, State* (*Construct)(State*),
          bool (*Update)(State*, const void*, JexSizeT), bool (*Final)(State*, uint8_t*)>
void JexDigest(benchmark::State& state) {
  std::vector<uint8_t> in(1200, 0x5A);
  uint8_t out[32];
  for (auto _ : state) {
    State s;
    Construct(&s);
    Update(&s, in.data(), in.size());
    Final(&s, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * in.size()));
}

void OsslDigest(benchmark::State& state, const char* name) {
  std::vector<uint8_t> in(1200, 0x5A);
  uint8_t out[64];
  unsigned int len = 0;
  // Fetching the algorithm searches the providers, so it is done once outside the loop and not
  // timed per message.
  EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in.data(), in.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
  state.SetBytesProcessed((int64_t)(state.iterations() * in.size()));
}
// These wrappers fix the algorithm name, because a function registered with BENCHMARK takes the
// state alone.
void OsslSha1(benchmark::State& state) { OsslDigest(state, "SHA1"); }
void OsslSha256(benchmark::State& state) { OsslDigest(state, "SHA256"); }

void BenchJexHmacSha1(benchmark::State& state) {
  std::vector<uint8_t> in(1200, 0x5A);
  uint8_t out[20];
  JexHmacSha1 h;
  // The key is taken in once; the reset in the loop starts the next message under it, as the
  // re-initialisation without a key does on the OpenSSL side.
  JexHmacSha1Construct(&h, kKey, 16);
  for (auto _ : state) {
    // Once per packet, as the SRTP authentication uses it.
    JexHmacSha1Reset(&h);
    JexHmacSha1Update(&h, in.data(), in.size());
    JexHmacSha1Final(&h, out, 10);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * in.size()));
}

void OsslHmacSha1(benchmark::State& state) {
  std::vector<uint8_t> in(1200, 0x5A);
  uint8_t out[20];
  size_t len = 0;
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  // A writable array, since the parameter constructor takes a non-const char pointer and keeps it;
  // it must live until EVP_MAC_init has read it. The size 0 there means that the length is taken
  // from the terminator.
  char digest[] = "SHA1";
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                          OSSL_PARAM_construct_end()};
  EVP_MAC_init(ctx, kKey, 16, params);
  for (auto _ : state) {
    EVP_MAC_init(ctx, nullptr, 0, nullptr);  // same key, new message
    EVP_MAC_update(ctx, in.data(), in.size());
    EVP_MAC_final(ctx, out, &len, sizeof(out));
    benchmark::DoNotOptimize(out);
  }
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  state.SetBytesProcessed((int64_t)(state.iterations() * in.size()));
}

void JexDrbg(benchmark::State& state) {
  uint8_t out[500];
  JexCtrDrbg d;
  JexCtrDrbgConstruct(&d, nullptr, 0);
  for (auto _ : state) {
    // A failed draw marks the run as an error, so a fast failure does not pass for throughput.
    if (!JexCtrDrbgGetBytes(&d, out, sizeof(out))) state.SkipWithError("DRBG failed");
    benchmark::DoNotOptimize(out);
  }
  JexCtrDrbgDestruct(&d);
  state.SetBytesProcessed((int64_t)(state.iterations() * sizeof(out)));
}

void OsslDrbg(benchmark::State& state) {
  uint8_t out[500];
  EVP_RAND* rand = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
  // The context is chained to OpenSSL's primary generator, which supplies its seed.
  EVP_RAND_CTX* ctx = EVP_RAND_CTX_new(rand, RAND_get0_primary(nullptr));
  char cipher[] = "AES-128-CTR";
  OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                          OSSL_PARAM_construct_end()};
  // The cipher must be chosen before the generator is instantiated, because it determines the
  // sizes of the key and seed.
  EVP_RAND_CTX_set_params(ctx, params);
  // Asks for 128-bit strength without prediction resistance; the generate call does the same, so
  // it does not force a reseed on each draw.
  EVP_RAND_instantiate(ctx, 128, 0, nullptr, 0, nullptr);
  for (auto _ : state) {
    if (EVP_RAND_generate(ctx, out, sizeof(out), 128, 0, nullptr, 0) != 1)
      state.SkipWithError("DRBG failed");
    benchmark::DoNotOptimize(out);
  }
  EVP_RAND_CTX_free(ctx);
  EVP_RAND_free(rand);
  state.SetBytesProcessed((int64_t)(state.iterations() * sizeof(out)));
}

// Small draws (a nonce, a key) and a larger one through the pooled DRBG.
void JexRandomBytes(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    if (!JexRandomGetBytes(out.data(), n)) state.SkipWithError("JexRandomGetBytes failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

void KernelRandomBytes(benchmark::State& state) {
  size_t n = (size_t)state.range(0);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    // A signal may cut a large request short; the rest is asked for again.
    size_t done = 0;
    while (done < n) {
      // Asks only for what is still missing: if a 1000-byte request returned 600, the next would
      // ask for 400 at offset 600.
      ssize_t r = getrandom(out.data() + done, n - done, 0);
      if (r < 0) {
        state.SkipWithError("getrandom failed");
        break;
      }
      done += (size_t)r;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * n));
}

// Collects bytes per second by benchmark name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Called by the library as results come in, with the counters already turned into rates. Runs
  // without a byte rate are passed over, and repeated runs of one name overwrite each other, so
  // the last one counts.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
    }
    // Hands the runs on to the base class, without which the normal console rows would not be
    // printed.
    ConsoleReporter::ReportRuns(runs);
  }
  // Ordered by name, which also fixes the row order of the ratio table.
  std::map<std::string, double> rates;
};

}  // namespace

// The library appends each argument to the name, giving GcmEncrypt/Jex/1200 and so on; both sides
// of a pair need the same arguments to match up in main.
BENCHMARK(JexGcmEncrypt)->Name("GcmEncrypt/Jex")->Arg(1200)->Arg(16384);
BENCHMARK(OsslGcmEncrypt)->Name("GcmEncrypt/OpenSSL")->Arg(1200)->Arg(16384);
BENCHMARK(JexGcmDecrypt)->Name("GcmDecrypt/Jex")->Arg(1200)->Arg(16384);
BENCHMARK(OsslGcmDecrypt)->Name("GcmDecrypt/OpenSSL")->Arg(1200)->Arg(16384);
BENCHMARK(JexCtr)->Name("Aes128Ctr/Jex")->Arg(1200)->Arg(16384);
BENCHMARK(OsslCtr)->Name("Aes128Ctr/OpenSSL")->Arg(1200)->Arg(16384);
// The digest and HMAC rows take no argument, so their fixed input size is written into the name by
// hand.
BENCHMARK(JexDigest<JexSha1, JexSha1Construct, JexSha1Update, JexSha1Final>)->Name("Sha1/Jex/1200");
BENCHMARK(OsslSha1)->Name("Sha1/OpenSSL/1200");
BENCHMARK(JexDigest<JexSha256, JexSha256Construct, JexSha256Update, JexSha256Final>)
    ->Name("Sha256/Jex/1200");
BENCHMARK(OsslSha256)->Name("Sha256/OpenSSL/1200");
BENCHMARK(BenchJexHmacSha1)->Name("HmacSha1/Jex/1200");
BENCHMARK(OsslHmacSha1)->Name("HmacSha1/OpenSSL/1200");
BENCHMARK(JexDrbg)->Name("Drbg/Jex/500");
BENCHMARK(OsslDrbg)->Name("Drbg/OpenSSL/500");
BENCHMARK(JexRandomBytes)->Name("RandomGetBytes/Jex")->Arg(16)->Arg(1000);
BENCHMARK(KernelRandomBytes)->Name("RandomGetBytes/getrandom")->Arg(16)->Arg(1000);

int main(int argc, char** argv) {
  // Takes the benchmark library's own flags, such as a name filter, out of the arguments.
  benchmark::Initialize(&argc, argv);
  if (!JexSecurityInitialize()) {
    fprintf(stderr, "crypto module failed to start\n");
    return 1;
  }
  if (!JexRandomInitialize()) {
    fprintf(stderr, "random module failed to start\n");
    // The security module is already running here, so it is stopped before leaving.
    JexSecurityUninitialize();
    return 1;
  }
  printf("variants: aes %s, ghash %s, sha1 %s, sha256 %s\n", JexSecurityGetAesVariant(),
         JexSecurityGetGhashVariant(), JexSecurityGetSha1Variant(), JexSecurityGetSha256Variant());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printf("\n%-28s %10s %10s %7s\n", "throughput (MB/s)", "Jex", "reference", "ratio");
  for (const auto& [name, rate] : reporter.rates) {
    // Reference rows do not contain this text and are skipped; they are reached from their Jex
    // partner instead.
    size_t slash = name.find("/Jex");
    if (slash == std::string::npos) continue;
    // The reference of a pair is OpenSSL, or the kernel for random bytes.
    auto it = reporter.rates.end();
    for (const char* reference : {"/OpenSSL", "/getrandom"}) {
      // For Aes128Ctr/Jex/1200 the match is at 9, and 4 more characters skip "/Jex", leaving
      // "/1200": the name looked up is Aes128Ctr/OpenSSL/1200.
      it = reporter.rates.find(name.substr(0, slash) + reference + name.substr(slash + 4));
      if (it != reporter.rates.end()) break;
    }
    // The partner can be absent, for instance when a filter left it out; the rate check also keeps
    // the division below from dividing by zero.
    if (it == reporter.rates.end() || it->second <= 0) continue;
    std::string label = name.substr(0, slash) + name.substr(slash + 4);
    // Rates are shown in units of a million bytes per second. Rates of 3e9 and 2e9 print as 3000,
    // 2000 and 1.50, so a ratio above 1 means that the Jex side was faster.
    printf("%-28s %10.0f %10.0f %7.2f\n", label.c_str(), rate / 1e6, it->second / 1e6,
           rate / it->second);
  }
  JexRandomUninitialize();
  JexSecurityUninitialize();
  return 0;
}
