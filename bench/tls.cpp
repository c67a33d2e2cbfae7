// TLS throughput and handshakes per second through the TLS transport (over
// the TCP transport on loopback) beside a plain OpenSSL memory-BIO pair in the
// same run. The plain pair has no sockets at all, so its numbers bound what
// the transport can reach; the ratio shows what the layers cost. The same
// traffic through the TCP transport alone shows how much of that is the
// TCP layer's (its loop reads 1 KiB per wake-up). The callbacks run on the
// socket-timer loop and stamp that thread's CPU time, so the loop's CPU per
// handshake or per MiB is reported beside the wall-clock rates: it is what
// an idle machine would see, where a loaded one adds waits for the CPU.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

const size_t kBlock = 16384;

struct Identity {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  std::string certFile, keyFile;
  Identity() {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               (const unsigned char*)"host.test", -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_sign(cert, key, EVP_sha256());
    char dir[] = "/tmp/benchtls.XXXXXX";
    std::string base = mkdtemp(dir) != nullptr ? dir : "/tmp";
    certFile = base + "/c.pem";
    keyFile = base + "/k.pem";
    FILE* f = fopen(certFile.c_str(), "w");
    PEM_write_X509(f, cert);
    fclose(f);
    f = fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
  }
};

Identity& Id_() {
  static Identity id;
  return id;
}

// --- the plain memory-BIO pair -------------------------------------------

struct PlainPair {
  SSL_CTX* serverCtx = SSL_CTX_new(TLS_server_method());
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  SSL* client = nullptr;
  SSL* server = nullptr;
  PlainPair() {
    SSL_CTX_use_certificate(serverCtx, Id_().cert);
    SSL_CTX_use_PrivateKey(serverCtx, Id_().key);
  }
  ~PlainPair() {
    Reset();
    SSL_CTX_free(serverCtx);
    SSL_CTX_free(clientCtx);
  }
  void Reset() {
    SSL_free(client);
    SSL_free(server);
    client = server = nullptr;
  }
  void Handshake() {
    Reset();
    client = SSL_new(clientCtx);
    server = SSL_new(serverCtx);
    BIO *a, *b;
    BIO_new_bio_pair(&a, 0, &b, 0);
    SSL_set_bio(client, a, a);
    SSL_set_bio(server, b, b);
    SSL_set_connect_state(client);
    SSL_set_accept_state(server);
    while (SSL_do_handshake(client) != 1 | SSL_do_handshake(server) != 1) {
    }
  }
};

void BM_PlainBioHandshake(benchmark::State& state) {
  PlainPair pair;
  for (auto _ : state) pair.Handshake();
  state.counters["handshakes/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlainBioHandshake)->UseRealTime();

void BM_PlainBioThroughput(benchmark::State& state) {
  PlainPair pair;
  pair.Handshake();
  static uint8_t block[kBlock], sink[kBlock];
  for (auto _ : state) {
    SSL_write(pair.client, block, sizeof(block));
    size_t got = 0;
    while (got < sizeof(block)) {
      int n = SSL_read(pair.server, sink, sizeof(sink));
      if (n > 0) got += (size_t)n;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBlock);
}
BENCHMARK(BM_PlainBioThroughput)->UseRealTime();

// --- through the transport ------------------------------------------------

// The loop thread's CPU time at its latest callback, in ns.
std::atomic<int64_t> g_loopCpu{0};
void Stamp_() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  g_loopCpu.store((int64_t)t.tv_sec * 1000000000 + t.tv_nsec);
}

struct Counters {
  JexTransportReceiverPlugIn* table;
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> awaited{0};  // received wakes the waiter once it reaches this
  std::atomic<int> connected{0};
  std::atomic<JexTransportConnection> accepted{nullptr};
};

void* OnNew(JexTransportReceiver r, JexTransportSocket*, JexTransportConnection c,
            JexTransportPlugIn**) {
  Stamp_();
  ((Counters*)r)->accepted.store(c);
  ((Counters*)r)->accepted.notify_all();
  return r;
}
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus) {
  Stamp_();
  ((Counters*)r)->connected.store(success ? 1 : -1);
  ((Counters*)r)->connected.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t*, JexSizeT n, bool,
            const JexSocketPacketInfo*) {
  // Stamped once per round (a thread's CPU clock is a system call).
  Counters* k = (Counters*)r;
  if (k->received.fetch_add(n) + n >= k->awaited.load()) {
    Stamp_();
    k->received.notify_all();
  }
}
JexTransportReceiverPlugIn g_table = {
    .newConnection = &OnNew,
    .connectComplete = &OnConnect,
    .processData = &OnData,
};

struct Setup {
  bool secure;
  JexSocketTimerLoop loop;
  JexTcpTransport tcp;
  JexCsTlsTransport tls;
  JexTransportSocket* server = nullptr;
  JexTransportSocket* client = nullptr;
  JexTransportAddress remote;
  Counters serverEvents{&g_table}, clientEvents{&g_table};
  explicit Setup(bool useTls = true) : secure(useTls) {
    JexCsTlsInitialize();
    JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                JexMemoryGetAllocator());
    JexSocketEngine* engines[] = {&loop.engine};
    JexTcpTransportConstruct(&tcp, engines, 1, JexMemoryGetAllocator());
    JexCsTlsTransportConstruct(&tls, nullptr, JexTcpTransportGetPlugIn(&tcp), nullptr,
                               JexMemoryGetAllocator());
    JexTransportPlugIn** p = Plug();
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, p, "127.0.0.1:0", 11);
    JexString cert, key;
    JexStringConstructCStr(&cert, Id_().certFile.c_str(), JexMemoryGetAllocator());
    JexStringConstructCStr(&key, Id_().keyFile.c_str(), JexMemoryGetAllocator());
    if (secure)
      JexCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, nullptr, false,
                                         false);
    JexSocketStatus status;
    server = (*p)->createSocket(p, &local, &status);
    JexTransportSocketStart(server, (JexTransportReceiver)&serverEvents, &status);
    server->plugIn->getLocalAddress(server, &remote);
    JexTransportAddressDestruct(&local);
    JexTransportAddressConstructDefault(&local, p);
    if (secure) JexCsTlsTransportAddressSetVerification(&local, false, false);
    client = (*p)->createSocket(p, &local, &status);
    JexTransportSocketStart(client, (JexTransportReceiver)&clientEvents, &status);
    JexTransportAddressDestruct(&local);
    JexStringDestruct(&cert);
    JexStringDestruct(&key);
  }
  JexTransportPlugIn** Plug() {
    return secure ? JexCsTlsTransportGetPlugIn(&tls) : JexTcpTransportGetPlugIn(&tcp);
  }
  JexTransportConnection Connect() {
    clientEvents.connected.store(0);
    serverEvents.accepted.store(nullptr);
    int32_t state;
    JexSocketStatus status;
    JexTransportConnection c =
        JexTransportSocketCreateConnection(client, &remote, nullptr, &state, &status);
    // Blocks as an application would until its callbacks have run.
    clientEvents.connected.wait(0);
    serverEvents.accepted.wait(nullptr);
    return c;
  }
  void Close(JexTransportConnection c) {
    client->plugIn->destroyConnection(client, c);
    server->plugIn->destroyConnection(server, serverEvents.accepted.load());
  }
  ~Setup() {
    (*Plug())->destroySocket(Plug(), client);
    (*Plug())->destroySocket(Plug(), server);
    JexTransportAddressDestruct(&remote);
    JexCsTlsTransportDestruct(&tls);
    JexTcpTransportDestruct(&tcp);
    JexSocketTimerLoopDestruct(&loop);
    JexCsTlsUninitialize();
  }
};

void BM_TransportHandshake(benchmark::State& state) {
  Setup s;
  s.Close(s.Connect());
  int64_t cpu = g_loopCpu.load();
  for (auto _ : state) s.Close(s.Connect());
  state.counters["handshakes/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["loop_us/handshake"] = (double)(g_loopCpu.load() - cpu) / 1000.0 /
                                        (double)state.iterations();
}
BENCHMARK(BM_TransportHandshake)->UseRealTime();

void BM_TransportThroughput(benchmark::State& state) {
  Setup s(state.range(0) != 0);
  JexTransportConnection c = s.Connect();
  static uint8_t block[kBlock];
  uint64_t sent = 0;
  int64_t cpu = g_loopCpu.load();
  // 16 blocks in flight per round, so that the loop's wake-ups do not
  // dominate; the sender sleeps until the last has arrived.
  for (auto _ : state) {
    sent += 16 * sizeof(block);
    s.serverEvents.awaited.store(sent);
    for (int i = 0; i < 16; ++i) (*c)->send(c, block, sizeof(block));
    for (uint64_t got; (got = s.serverEvents.received.load()) < sent;)
      s.serverEvents.received.wait(got);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 16 * (int64_t)kBlock);
  state.counters["loop_us/MiB"] = (double)(g_loopCpu.load() - cpu) / 1000.0 /
                                  ((double)state.iterations() * 16 * kBlock / 1048576.0);
  s.Close(c);
}
// Argument 1: TLS over TCP; 0: the TCP transport alone.
BENCHMARK(BM_TransportThroughput)->Arg(1)->Arg(0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
