// TLS and TCP throughput and TLS handshakes per second through the
// transports, each beside the plain loop of its kind in the same run: a
// blocking TCP socket pair on loopback for the TCP transport, and OpenSSL
// over such a pair (the same cipher, one record per 16 KiB write) for the
// TLS transport over it; a plain OpenSSL memory-BIO pair, which has no
// sockets at all, stays as a further row. Every row sends the same rounds:
// 16 blocks of 16 KiB, then waits until the reader has had them all. The
// transport's two ends each run on their own socket-timer loop, as a client
// and its server do in two processes. The callbacks stamp their loop
// thread's CPU time, so the loops' CPU per handshake or per MiB is reported
// beside the wall-clock rates: it is what an idle machine would see, where
// a loaded one adds waits for the CPU.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "benchfolder.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/tls/jexcstlstransport_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportplugininline.h"

namespace {

const size_t kBlock = 16384;
// Blocks sent per round, before the sender waits for the reader.
const int kRoundBlocks = 16;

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
    // The key is written in a folder of the process's own (mode 0700),
    // which goes with it.
    std::string base = jexbench::MakeFolder("identity");
    if (base.empty()) base = jexbench::RunFolder();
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
    while ((SSL_do_handshake(client) != 1) | (SSL_do_handshake(server) != 1)) {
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

// --- the plain socket pair ------------------------------------------------

// The bytes a reader has had, and the count at which it wakes the sender.
struct Progress {
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> awaited{0};
  void Add(uint64_t n) {
    if (received.fetch_add(n) + n >= awaited.load()) received.notify_all();
  }
  // One round: announces it, lets send write its blocks (in writes calls),
  // waits for them.
  template <typename Send>
  void Round(uint64_t* sent, int writes, Send send) {
    *sent += kRoundBlocks * kBlock;
    awaited.store(*sent);
    for (int i = 0; i < writes; ++i) send();
    for (uint64_t got; (got = received.load()) < *sent;) received.wait(got);
  }
  template <typename Send>
  void Round(uint64_t* sent, Send send) {
    Round(sent, kRoundBlocks, send);
  }
};

// A connected loopback TCP pair with TCP_NODELAY on both ends, as the
// transport sets it: [0] the writer's, [1] the reader's; false on failure.
bool TcpPair(int pair[2]) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof(a);
  bool ok = server >= 0 && bind(server, (sockaddr*)&a, sizeof(a)) == 0 && listen(server, 1) == 0 &&
            getsockname(server, (sockaddr*)&a, &n) == 0;
  pair[0] = ok ? socket(AF_INET, SOCK_STREAM, 0) : -1;
  ok = ok && pair[0] >= 0 && connect(pair[0], (sockaddr*)&a, sizeof(a)) == 0;
  pair[1] = ok ? accept(server, nullptr, nullptr) : -1;
  if (server >= 0) close(server);
  if (!ok || pair[1] < 0) {
    if (pair[0] >= 0) close(pair[0]);
    return false;
  }
  int one = 1;
  for (int k = 0; k < 2; ++k) setsockopt(pair[k], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return true;
}

// Writes all of length bytes; false when the socket fails.
bool SendAll(int fd, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = send(fd, bytes, length, 0);
    if (n <= 0) return false;
    bytes += n;
    length -= (size_t)n;
  }
  return true;
}

void BM_PlainTcpPair(benchmark::State& state) {
  int pair[2];
  if (!TcpPair(pair)) {
    state.SkipWithError("no loopback pair");
    return;
  }
  Progress progress;
  // Reads as the TCP transport does, 64 KiB at a time.
  std::thread reader([&] {
    std::vector<uint8_t> buffer(65536);
    for (ssize_t n; (n = recv(pair[1], buffer.data(), buffer.size(), 0)) > 0;)
      progress.Add((uint64_t)n);
  });
  static uint8_t block[kBlock];
  uint64_t sent = 0;
  bool ok = true;
  for (auto _ : state) progress.Round(&sent, [&] { ok = SendAll(pair[0], block, kBlock) && ok; });
  shutdown(pair[0], SHUT_WR);
  reader.join();
  close(pair[0]);
  close(pair[1]);
  if (!ok) state.SkipWithError("send failed");
  state.SetBytesProcessed((int64_t)state.iterations() * kRoundBlocks * (int64_t)kBlock);
}
BENCHMARK(BM_PlainTcpPair)->UseRealTime();

// OpenSSL over the blocking pair: the client writes, the server reads whole
// records on its own thread.
struct PlainTlsPair {
  int pair[2] = {-1, -1};
  SSL_CTX* serverCtx = nullptr;
  SSL_CTX* clientCtx = nullptr;
  SSL* client = nullptr;
  SSL* server = nullptr;
  Progress progress;
  std::thread reader;
  uint64_t sent = 0;
  bool ok = false;
  // Null when the loopback pair cannot be made; else ok says whether the
  // handshake went through.
  const char* Start() {
    if (!TcpPair(pair)) return "no loopback pair";
    serverCtx = SSL_CTX_new(TLS_server_method());
    clientCtx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_use_certificate(serverCtx, Id_().cert);
    SSL_CTX_use_PrivateKey(serverCtx, Id_().key);
    client = SSL_new(clientCtx);
    server = SSL_new(serverCtx);
    SSL_set_fd(client, pair[0]);
    SSL_set_fd(server, pair[1]);
    std::atomic<int> accepted{0};
    reader = std::thread([this, &accepted] {
      accepted.store(SSL_accept(server) == 1 ? 1 : -1);
      accepted.notify_all();
      static uint8_t sink[kBlock];
      for (int n; (n = SSL_read(server, sink, sizeof(sink))) > 0;) progress.Add((uint64_t)n);
    });
    ok = SSL_connect(client) == 1;
    accepted.wait(0);
    ok = ok && accepted.load() == 1;
    return nullptr;
  }
  const char* Cipher() const { return SSL_get_cipher_name(client); }
  // One round of kRoundBlocks blocks, awaited; with a larger write, the
  // same bytes in writes of that many blocks each.
  void Round(int blocksPerWrite = 1) {
    static uint8_t block[kBlock * kRoundBlocks];
    const int size = (int)kBlock * blocksPerWrite;
    progress.Round(&sent, kRoundBlocks / blocksPerWrite,
                   [&] { ok = SSL_write(client, block, size) == size && ok; });
  }
  ~PlainTlsPair() {
    if (client == nullptr) {
      if (pair[0] >= 0) close(pair[0]);
      if (pair[1] >= 0) close(pair[1]);
      return;
    }
    SSL_shutdown(client);
    shutdown(pair[0], SHUT_WR);
    reader.join();
    SSL_free(client);
    SSL_free(server);
    SSL_CTX_free(serverCtx);
    SSL_CTX_free(clientCtx);
    close(pair[0]);
    close(pair[1]);
  }
};

void BM_PlainTlsPair(benchmark::State& state) {
  PlainTlsPair plain;
  if (const char* why = plain.Start()) {
    state.SkipWithError(why);
    return;
  }
  if (plain.ok) state.SetLabel(plain.Cipher());
  for (auto _ : state) {
    if (!plain.ok) break;
    plain.Round();
  }
  if (!plain.ok) state.SkipWithError("TLS over the pair failed");
  state.SetBytesProcessed((int64_t)state.iterations() * kRoundBlocks * (int64_t)kBlock);
}
BENCHMARK(BM_PlainTlsPair)->UseRealTime();

// --- through the transport ------------------------------------------------

int64_t ThreadCpu_() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

struct Counters {
  JexTransportReceiverPlugIn* table;
  Progress progress;
  std::atomic<int> connected{0};
  std::atomic<JexTransportConnection> accepted{nullptr};
  // Its loop thread's CPU time at its latest callback, in ns.
  std::atomic<int64_t> loopCpu{0};
  void Stamp() { loopCpu.store(ThreadCpu_()); }
};

void* OnNew(JexTransportReceiver r, JexTransportSocket*, JexTransportConnection c,
            JexTransportPlugIn**) {
  Counters* k = (Counters*)r;
  k->Stamp();
  k->accepted.store(c);
  k->accepted.notify_all();
  return r;
}
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus) {
  Counters* k = (Counters*)r;
  k->Stamp();
  k->connected.store(success ? 1 : -1);
  k->connected.notify_all();
}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t*, JexSizeT n, bool,
            const JexSocketPacketInfo*) {
  // Stamped once per round (a thread's CPU clock is a system call).
  Counters* k = (Counters*)r;
  if (k->progress.received.load() + n >= k->progress.awaited.load()) k->Stamp();
  k->progress.Add(n);
}
JexTransportReceiverPlugIn g_table = {
    .newConnection = &OnNew,
    .connectComplete = &OnConnect,
    .processData = &OnData,
};

// One end's loop and transports.
struct Side {
  bool secure;
  JexSocketTimerLoop loop;
  JexTcpTransport tcp;
  JexCsTlsTransport tls;
  JexTransportSocket* socket = nullptr;
  Counters events{&g_table};
  explicit Side(bool useTls, const char* name) : secure(useTls) {
    JexSocketTimerLoopConstruct(&loop, name, JexThreadGetNormalPriority(), JexMemoryGetAllocator());
    JexSocketEngine* engines[] = {&loop.engine};
    JexTcpTransportConstruct(&tcp, engines, 1, JexMemoryGetAllocator());
    JexCsTlsTransportConstruct(&tls, nullptr, JexTcpTransportGetPlugIn(&tcp), nullptr,
                               JexMemoryGetAllocator());
  }
  JexTransportPlugIn** Plug() {
    return secure ? JexCsTlsTransportGetPlugIn(&tls) : JexTcpTransportGetPlugIn(&tcp);
  }
  ~Side() {
    if (socket != nullptr) (*Plug())->destroySocket(Plug(), socket);
    JexCsTlsTransportDestruct(&tls);
    JexTcpTransportDestruct(&tcp);
    JexSocketTimerLoopDestruct(&loop);
  }
};

// The TLS library, started before the transports and stopped after them.
struct TlsLibrary {
  TlsLibrary() { JexCsTlsInitialize(); }
  ~TlsLibrary() { JexCsTlsUninitialize(); }
};

struct Setup {
  TlsLibrary library;  // first: it ends last
  Side server, client;
  JexTransportAddress remote;
  explicit Setup(bool useTls = true) : server(useTls, "Sockets-0"), client(useTls, "Sockets-1") {
    JexTransportPlugIn** p = server.Plug();
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, p, "127.0.0.1:0", 11);
    JexString cert, key;
    JexStringConstructCStr(&cert, Id_().certFile.c_str(), JexMemoryGetAllocator());
    JexStringConstructCStr(&key, Id_().keyFile.c_str(), JexMemoryGetAllocator());
    if (useTls)
      JexCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, nullptr, false,
                                         false);
    JexSocketStatus status;
    server.socket = (*p)->createSocket(p, &local, &status);
    JexTransportSocketStart(server.socket, (JexTransportReceiver)&server.events, &status);
    // The server's bound address, as an address of the client's plug-in.
    JexTransportAddress bound;
    server.socket->plugIn->getLocalAddress(server.socket, &bound);
    JexTransportAddressDestruct(&local);
    p = client.Plug();
    JexTransportAddressConstructFromSocketAddress(&remote, p, &bound.socketAddress);
    JexTransportAddressDestruct(&bound);
    JexTransportAddressConstructDefault(&local, p);
    if (useTls) JexCsTlsTransportAddressSetVerification(&local, false, false);
    client.socket = (*p)->createSocket(p, &local, &status);
    JexTransportSocketStart(client.socket, (JexTransportReceiver)&client.events, &status);
    JexTransportAddressDestruct(&local);
    JexStringDestruct(&cert);
    JexStringDestruct(&key);
  }
  JexTransportConnection Connect() {
    client.events.connected.store(0);
    server.events.accepted.store(nullptr);
    int32_t state;
    JexSocketStatus status;
    JexTransportConnection c =
        JexTransportSocketCreateConnection(client.socket, &remote, nullptr, &state, &status);
    // Blocks as an application would until its callbacks have run.
    client.events.connected.wait(0);
    server.events.accepted.wait(nullptr);
    return c;
  }
  void Close(JexTransportConnection c) {
    client.socket->plugIn->destroyConnection(client.socket, c);
    server.socket->plugIn->destroyConnection(server.socket, server.events.accepted.load());
  }
  // Both loops' CPU time at their latest callbacks.
  int64_t LoopCpu() { return server.events.loopCpu.load() + client.events.loopCpu.load(); }
  ~Setup() { JexTransportAddressDestruct(&remote); }
};

void BM_TransportHandshake(benchmark::State& state) {
  Setup s;
  s.Close(s.Connect());
  int64_t cpu = s.LoopCpu();
  for (auto _ : state) s.Close(s.Connect());
  state.counters["handshakes/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
  state.counters["loop_us/handshake"] =
      (double)(s.LoopCpu() - cpu) / 1000.0 / (double)state.iterations();
}
BENCHMARK(BM_TransportHandshake)->UseRealTime();

void BM_TransportThroughput(benchmark::State& state) {
  Setup s(state.range(0) != 0);
  JexTransportConnection c = s.Connect();
  if (state.range(0) != 0) {
    SSL* ssl = ((JexCsTlsConnection*)c)->ssl;
    if (ssl != nullptr) state.SetLabel(SSL_get_cipher_name(ssl));
  }
  static uint8_t block[kBlock];
  uint64_t sent = 0;
  int64_t cpu = s.LoopCpu();
  for (auto _ : state) s.server.events.progress.Round(&sent, [&] { (*c)->send(c, block, kBlock); });
  state.SetBytesProcessed((int64_t)state.iterations() * kRoundBlocks * (int64_t)kBlock);
  state.counters["loop_us/MiB"] =
      (double)(s.LoopCpu() - cpu) / 1000.0 /
      ((double)state.iterations() * kRoundBlocks * kBlock / 1048576.0);
  s.Close(c);
}
// Argument 1: TLS over TCP; 0: the TCP transport alone.
BENCHMARK(BM_TransportThroughput)->Arg(1)->Arg(0)->UseRealTime();

// TLS over TCP through the transport and OpenSSL over its blocking pair in
// the same run, a round of each in turn (which goes first alternating),
// each round timed on its own: both see the same load, so that a round of
// the comparison is the two paths' and not the load's at two moments.
// Beside a busy CPU the separate rows' rounds differed by half either way
// from one moment to the next, the transport's and OpenSSL's alike.
// over_openssl is the transport's rate over OpenSSL's. Argument: the
// blocks of 16 KiB each write hands over, on both paths (the same bytes a
// round): 1, a record a write; 4, a 64 KiB write of four records.
void BM_TlsBesideOpenSsl(benchmark::State& state) {
  const int blocksPerWrite = (int)state.range(0);
  PlainTlsPair plain;
  if (const char* why = plain.Start()) {
    state.SkipWithError(why);
    return;
  }
  Setup s(true);
  JexTransportConnection c = s.Connect();
  static uint8_t block[kBlock * kRoundBlocks];
  uint64_t sent = 0;
  int64_t ours = 0, theirs = 0;
  bool oursFirst = true;
  auto timed = [](auto round) {
    const auto start = std::chrono::steady_clock::now();
    round();
    return (int64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  auto transport = [&] {
    s.server.events.progress.Round(&sent, kRoundBlocks / blocksPerWrite,
                                   [&] { (*c)->send(c, block, kBlock * blocksPerWrite); });
  };
  for (auto _ : state) {
    if (!plain.ok) break;
    if (oursFirst) ours += timed(transport);
    theirs += timed([&] { plain.Round(blocksPerWrite); });
    if (!oursFirst) ours += timed(transport);
    oursFirst = !oursFirst;
  }
  s.Close(c);
  if (!plain.ok) {
    state.SkipWithError("TLS over the pair failed");
    return;
  }
  state.SetLabel(plain.Cipher());
  const double bytes = (double)state.iterations() * kRoundBlocks * kBlock;
  state.counters["ours_MiB/s"] = ours > 0 ? bytes / 1048576.0 / ((double)ours / 1e9) : 0;
  state.counters["openssl_MiB/s"] = theirs > 0 ? bytes / 1048576.0 / ((double)theirs / 1e9) : 0;
  state.counters["over_openssl"] = ours > 0 ? (double)theirs / (double)ours : 0;
}
BENCHMARK(BM_TlsBesideOpenSsl)->Arg(1)->Arg(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
