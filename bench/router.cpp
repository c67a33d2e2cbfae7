// The demo's media router forwarding 1,200-byte SRTP packets from one leg
// to another (unprotect, route, protect for the other leg) against a plain
// libsrtp2 unprotect-protect loop of the same packets. The router's legs
// are keyed by real DTLS handshakes with plug-in client sessions over
// memory (tests/demorouter/routerlegs.h; no sockets: the router's sends go to a
// hook that drops them, as the reference drops its output). The library installs its own ciphers
// into libsrtp2 process-wide, so the stock libsrtp2 loop runs in a second
// process of the same run (this program again with --stock), whose
// results follow in the same output; the same loop over the installed
// ciphers runs here too, beside the router.
#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "demorouter/routerlegs.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"
#include "sanitized.h"

// Every malloc of the process is counted, so that the router's packet path
// shows it allocates nothing (glibc's own allocator does the work).
extern "C" void* __libc_malloc(size_t size);
std::atomic<uint64_t> g_mallocs{0};
#if !JEX_BENCH_SANITIZED
extern "C" void* malloc(size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
#endif

namespace {

const size_t kPacket = 1200;
const uint32_t kBatch = 2048;

std::vector<uint8_t> Packet(uint32_t index) {
  std::vector<uint8_t> p(kPacket);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = (uint8_t)(index >> 8);
  p[3] = (uint8_t)index;
  p[4] = (uint8_t)(index >> 24);
  p[5] = (uint8_t)(index >> 16);
  p[8] = 0x12;
  p[9] = 0x34;
  p[10] = 0x56;
  p[11] = 0x78;
  for (size_t i = 12; i < kPacket; ++i) p[i] = (uint8_t)(i * 7 + index);
  return p;
}

// ---- Through the router

void BM_RouterForward(benchmark::State& state) {
  RouterLegs legs({"A", "B"});
  if (!legs.Ok()) {
    state.SkipWithError("the legs were not keyed");
    return;
  }
  legs.Deliver(false);  // the router's output is dropped, as the reference's is
  DtlsSrtpSession* a = reinterpret_cast<DtlsSrtpSession*>(legs.Peer(0).session);
  int cipher = a->tx.policy.rtp.cipher_type;
  const char* profile = cipher == SRTP_AES_GCM_128   ? "AEAD_AES_128_GCM"
                        : cipher == SRTP_AES_GCM_256 ? "AEAD_AES_256_GCM"
                        : a->tx.policy.rtp.auth_tag_len == 4 ? "AES_CM_128_HMAC_SHA1_32"
                                                             : "AES_CM_128_HMAC_SHA1_80";
  std::vector<RouterBytes> wire;
  uint32_t index = 0;
  size_t next = 0;
  uint64_t allocations = 0;
  uint64_t sentBefore = legs.Sent();
  for (auto _ : state) {
    if (next == wire.size()) {
      state.PauseTiming();
      // The next batch as A's peer protects it.
      for (uint32_t i = 0; i < kBatch; ++i) {
        std::vector<uint8_t> p = Packet(index + i);
        JexSocketBuffer piece = {p.data(), p.size()};
        legs.Peer(0).session->ops->protectRtp(legs.Peer(0).session, &piece, 1);
      }
      wire = legs.Peer(0).TakeToRouter();
      next = 0;
      state.ResumeTiming();
    }
    uint64_t before = g_mallocs.load(std::memory_order_relaxed);
    ZelkaDemoRouterReceive(legs.Router(), legs.Transport(0), 1, wire[next].data(),
                           wire[next].size(), nullptr);
    allocations += g_mallocs.load(std::memory_order_relaxed) - before;
    ++next;
    ++index;
  }
  if (legs.Sent() - sentBefore != (uint64_t)state.iterations())
    state.SkipWithError("not every packet was forwarded");
  state.SetItemsProcessed((int64_t)state.iterations());
  // Counts the whole process: a timer thread's allocation may fall inside.
  state.counters["allocs_per_packet"] =
      benchmark::Counter((double)allocations / (double)state.iterations());
  state.SetLabel(profile);
}

// ---- libsrtp2 alone: unprotect, then protect under another key

struct SuiteChoice {
  const char* name;
  size_t salt;
  void (*set)(srtp_crypto_policy_t*);
};
void Cm80(srtp_crypto_policy_t* p) { srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p); }
const SuiteChoice kChoices[] = {{"AES_CM_128_HMAC_SHA1_80", 14, &Cm80},
                                {"AEAD_AES_128_GCM", 12, &srtp_crypto_policy_set_aes_gcm_128_16_auth}};

struct Plain {
  srtp_t source = nullptr, in = nullptr, out = nullptr;
  explicit Plain(const SuiteChoice& c) {
    srtp_t* sessions[3] = {&source, &in, &out};
    for (int i = 0; i < 3; ++i) {
      uint8_t key[46];
      memset(key, i == 2 ? 0x33 : 0x11, 32);
      memset(key + 16, 0x22, 30);
      srtp_policy_t p;
      memset(&p, 0, sizeof p);
      c.set(&p.rtp);
      c.set(&p.rtcp);
      p.ssrc.type = i == 1 ? ssrc_any_inbound : ssrc_any_outbound;
      p.key = key;
      p.window_size = 1024;
      srtp_create(sessions[i], &p);
    }
  }
  ~Plain() {
    srtp_dealloc(source);
    srtp_dealloc(in);
    srtp_dealloc(out);
  }
  void Batch(uint32_t first, std::vector<std::vector<uint8_t>>* wire) {
    wire->clear();
    for (uint32_t i = 0; i < kBatch; ++i) {
      std::vector<uint8_t> p = Packet(first + i);
      p.resize(kPacket + 144);
      int n = (int)kPacket;
      srtp_protect(source, p.data(), &n);
      p.resize((size_t)n);
      wire->push_back(p);
    }
  }
};

void BM_PlainUnprotectProtect(benchmark::State& state) {
  Plain s(kChoices[state.range(0)]);
  std::vector<std::vector<uint8_t>> wire;
  std::vector<uint8_t> buffer(kPacket + 144);
  uint32_t index = 0;
  size_t next = 0;
  for (auto _ : state) {
    if (next == wire.size()) {
      state.PauseTiming();
      s.Batch(index, &wire);
      next = 0;
      state.ResumeTiming();
    }
    // libsrtp2 works in place: the copy out of the receive buffer is part
    // of its cost, as it is of the router's.
    memcpy(buffer.data(), wire[next].data(), wire[next].size());
    int n = (int)wire[next].size();
    if (srtp_unprotect(s.in, buffer.data(), &n) == srtp_err_status_ok)
      srtp_protect(s.out, buffer.data(), &n);
    benchmark::DoNotOptimize(buffer.data());
    ++next;
    ++index;
  }
  state.SetItemsProcessed((int64_t)state.iterations());
  state.SetLabel(kChoices[state.range(0)].name);
}

}  // namespace

int main(int argc, char** argv) {
  bool stock = argc > 1 && strcmp(argv[1], "--stock") == 0;
  std::vector<std::string> given(argv + 1, argv + argc);
  if (stock) {
    --argc;
    ++argv;
    argv[0] = const_cast<char*>("bench_router");
    srtp_init();
    benchmark::RegisterBenchmark("Stock/UnprotectProtect", BM_PlainUnprotectProtect)
        ->Arg(0)
        ->Arg(1);
  } else {
    // The router starts the SRTP plug-in module; keep it started for the
    // installed-cipher reference.
    if (!SrtpPlugInInitialize()) return 1;
    benchmark::RegisterBenchmark("Router/Forward", BM_RouterForward);
    benchmark::RegisterBenchmark("Installed/UnprotectProtect", BM_PlainUnprotectProtect)
        ->Arg(0)
        ->Arg(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (stock) return 0;
  SrtpPlugInUninitialize();
  fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--stock")};
    for (std::string& a : given) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
