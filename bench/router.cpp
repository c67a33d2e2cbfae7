// The demo's media router forwarding 1,200-byte SRTP packets from one leg
// to another (unprotect, route, protect for the other leg) against a plain
// libsrtp2 unprotect-protect loop of the same packets. The router's legs
// are keyed by real DTLS handshakes with plug-in client sessions over
// memory (no sockets: the router's sends go to a hook that drops them, as
// the reference drops its output). The library installs its own ciphers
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

#include "demo/router/zelkademorouter.h"
#include "demo/router/zelkademorouterinternal.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexconnection.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

// Every malloc of the process is counted, so that the router's packet path
// shows it allocates nothing (glibc's own allocator does the work).
extern "C" void* __libc_malloc(size_t size);
std::atomic<uint64_t> g_mallocs{0};
extern "C" void* malloc(size_t size) {
  g_mallocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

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

// ---- A DTLS client peer of one leg

struct Peer {
  JexCryptoCallbacks* table;
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> sent;  // to the router
  JexCryptoSession* session = nullptr;
  static Peer* Of(JexCryptoCallbacks* const* c) {
    return reinterpret_cast<Peer*>(const_cast<JexCryptoCallbacks**>(c));
  }
  static void Nothing(JexCryptoCallbacks* const*) {}
  static void Send(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t) {
    std::lock_guard<std::mutex> hold(Of(c)->mutex);
    Of(c)->sent.emplace_back(b->data, b->data + b->length);
  }
  static void Deliver(JexCryptoCallbacks* const*, const JexDataBuffer* b,
                      const JexTransportAddress*, const JexTransportReceiveTime*) {
    benchmark::DoNotOptimize(b->data);
  }
  static void Event(JexCryptoCallbacks* const*, int32_t) {}
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> hold(mutex);
    std::vector<std::vector<uint8_t>> out;
    out.swap(sent);
    return out;
  }
};
JexCryptoCallbacks g_peerTable = {&Peer::Nothing, &Peer::Nothing, &Peer::Send,  &Peer::Deliver,
                                  &Peer::Deliver, &Peer::Nothing, &Peer::Event};

// Two legs of one content on a router, each keyed with its own peer.
struct Setup {
  JexTimerManager timers;
  DtlsSrtpPlugIn plugIn;
  void* shared = nullptr;
  ZelkaDemoRouter* router = nullptr;
  Peer peers[2] = {{&g_peerTable, {}, {}, nullptr}, {&g_peerTable, {}, {}, nullptr}};
  RouterTransport* transports[2] = {nullptr, nullptr};
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> toPeer[2];  // handshake records from the router
  bool handshaking = true;
  uint64_t forwarded = 0;
  bool ok = false;
  std::string profile;

  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn.operations); }

  static void Hook(void* context, RouterTransport* t, const uint8_t* bytes, size_t length) {
    Setup* s = static_cast<Setup*>(context);
    int leg = t == s->transports[0] ? 0 : 1;
    if (s->handshaking) {
      std::lock_guard<std::mutex> hold(s->mutex);
      s->toPeer[leg].emplace_back(bytes, bytes + length);
      return;
    }
    benchmark::DoNotOptimize(bytes);
    ++s->forwarded;
  }

  Setup() {
    JexTimerManagerConstruct(&timers, "BenchRouter", JexThreadGetNormalPriority(), 1,
                             JexAllocatorGetDefault());
    DtlsSrtpPlugInConstruct(&plugIn, &timers, JexAllocatorGetDefault());
    shared = (*P())->createSharedData(P(), 0);
    ZelkaDemoRouterConfig config = {};
    config.bindAddress = "127.0.0.1";
    router = ZelkaDemoRouterCreate(&config);
    if (router == nullptr) return;
    ZelkaDemoRouterSetSendHook(router, &Hook, this);
    const char* legs[2] = {"A", "B"};
    for (int i = 0; i < 2; ++i) {
      ZelkaDemoRouterTransport local;
      if (!ZelkaDemoRouterAddTransport(router, legs[i], "video", &local)) return;
      transports[i] = ZelkaDemoRouterFindTransport(router, legs[i], "video");
      JexCryptoSession* s = (*P())->constructSession(
          P(), const_cast<JexCryptoCallbacks* const*>(&peers[i].table), legs[i], shared);
      peers[i].session = s;
      JexConnection mine, theirs;
      JexConnectionConstruct(&mine, 1, 1, 1, JexAllocatorGetDefault());
      JexConnectionConstruct(&theirs, 1, 1, 1, JexAllocatorGetDefault());
      mine.dtlsOffered = theirs.dtlsOffered = true;
      mine.rtcpMux = theirs.rtcpMux = true;
      mine.setupRole = JEX_DTLS_SETUP_ACTIVE;
      mine.setupRolePresent = true;
      theirs.setupRole = JEX_DTLS_SETUP_PASSIVE;
      theirs.setupRolePresent = true;
      JexFingerprint f;
      JexFingerprintConstructFromString(&f, local.fingerprintHash, local.fingerprint,
                                        JexAllocatorGetDefault());
      JexVectorFingerprintPushBack(&theirs.fingerprints, &f);
      theirs.fingerprintsPresent = true;
      JexFingerprintDestruct(&f);
      bool made = s->ops->setLocalConnection(s, &mine) &&
                  s->ops->fillLocalCryptoDescription(s, &mine) &&
                  s->ops->setRemoteConnection(s, &theirs);
      char print[128];
      JexFingerprintToString(mine.fingerprints.begin, print, sizeof print);
      made = made && ZelkaDemoRouterStartWithoutIce(router, transports[i], "sha-256", print) &&
             s->ops->start(s);
      JexConnectionDestruct(&mine);
      JexConnectionDestruct(&theirs);
      if (!made) return;
    }
    // Records both ways until both sides are keyed (bounded).
    for (int round = 0; round < 200; ++round) {
      bool moved = false;
      for (int i = 0; i < 2; ++i) {
        for (auto& p : peers[i].Take()) {
          moved = true;
          ZelkaDemoRouterReceive(router, transports[i], 1, p.data(), p.size(), nullptr);
        }
        std::vector<std::vector<uint8_t>> records;
        {
          std::lock_guard<std::mutex> hold(mutex);
          records.swap(toPeer[i]);
        }
        for (auto& p : records) {
          moved = true;
          JexDataBuffer b;
          JexDataBufferConstructDefault(&b);
          b.data = p.data();
          b.length = p.size();
          peers[i].session->ops->receive(peers[i].session, &b, 1, nullptr, nullptr);
        }
      }
      bool keyed = true;
      for (int i = 0; i < 2; ++i)
        keyed = keyed && reinterpret_cast<DtlsSrtpSession*>(peers[i].session)->state ==
                             DTLSSRTP_STATE_ESTABLISHED;
      if (keyed && !moved) break;
      if (!moved) JexThreadSleep(1000000);
    }
    handshaking = false;
    DtlsSrtpSession* a = reinterpret_cast<DtlsSrtpSession*>(peers[0].session);
    ok = a->state == DTLSSRTP_STATE_ESTABLISHED &&
         reinterpret_cast<DtlsSrtpSession*>(peers[1].session)->state ==
             DTLSSRTP_STATE_ESTABLISHED;
    int cipher = a->tx.policy.rtp.cipher_type;
    profile = cipher == SRTP_AES_GCM_128   ? "AEAD_AES_128_GCM"
              : cipher == SRTP_AES_GCM_256 ? "AEAD_AES_256_GCM"
              : a->tx.policy.rtp.auth_tag_len == 4 ? "AES_CM_128_HMAC_SHA1_32"
                                                   : "AES_CM_128_HMAC_SHA1_80";
  }
  ~Setup() {
    if (router != nullptr) ZelkaDemoRouterDestroy(router);
    for (Peer& p : peers)
      if (p.session != nullptr) (*P())->destructSession(P(), p.session);
    (*P())->releaseSharedData(P(), shared);
    (*P())->destruct(P());
    JexTimerManagerDestruct(&timers);
  }
  // The next batch as peer A protects it.
  void Batch(uint32_t first, std::vector<std::vector<uint8_t>>* wire) {
    wire->clear();
    for (uint32_t i = 0; i < kBatch; ++i) {
      std::vector<uint8_t> p = Packet(first + i);
      JexSocketBuffer piece = {p.data(), p.size()};
      peers[0].session->ops->protectRtp(peers[0].session, &piece, 1);
    }
    *wire = peers[0].Take();
  }
};

void BM_RouterForward(benchmark::State& state) {
  Setup s;
  if (!s.ok) {
    state.SkipWithError("the legs were not keyed");
    return;
  }
  std::vector<std::vector<uint8_t>> wire;
  uint32_t index = 0;
  size_t next = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    if (next == wire.size()) {
      state.PauseTiming();
      s.Batch(index, &wire);
      next = 0;
      state.ResumeTiming();
    }
    uint64_t before = g_mallocs.load(std::memory_order_relaxed);
    ZelkaDemoRouterReceive(s.router, s.transports[0], 1, wire[next].data(), wire[next].size(),
                           nullptr);
    allocations += g_mallocs.load(std::memory_order_relaxed) - before;
    ++next;
    ++index;
  }
  if (s.forwarded != state.iterations()) state.SkipWithError("not every packet was forwarded");
  state.SetItemsProcessed((int64_t)state.iterations());
  // Counts the whole process: a timer thread's allocation may fall inside.
  state.counters["allocs_per_packet"] =
      benchmark::Counter((double)allocations / (double)state.iterations());
  state.SetLabel(s.profile);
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
  std::vector<std::string> original(argv + 1, argv + argc);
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
    for (std::string& a : original) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
