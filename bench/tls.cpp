// TLS throughput and handshakes per second through the TLS transport (over
// the TCP transport on loopback) beside a plain OpenSSL memory-BIO pair in the
// same run. The plain pair has no sockets at all, so its numbers bound what
// the transport can reach; the ratio shows what the layers cost.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "jex/conferenceserver/tls/jexcstlstransport.h"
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

struct Counters {
  JexTransportReceiverPlugIn* table;
  std::atomic<uint64_t> received{0};
  std::atomic<int> connected{0};
  std::atomic<JexTransportConnection> accepted{nullptr};
};

void* OnNew(JexTransportReceiver r, JexTransportSocket*, JexTransportConnection c,
            JexTransportPlugIn**) {
  ((Counters*)r)->accepted.store(c);
  return r;
}
void OnConnect(JexTransportReceiver r, JexTransportConnection, void*, bool success,
               JexSocketStatus) {
  ((Counters*)r)->connected.store(success ? 1 : -1);
}
void OnData(JexTransportReceiver r, JexTransportConnection, void*, const uint8_t*, JexSizeT n, bool,
            const JexSocketPacketInfo*) {
  ((Counters*)r)->received.fetch_add(n);
}
JexTransportReceiverPlugIn g_table = {&OnNew,  nullptr, nullptr, &OnConnect,
                                      nullptr, &OnData, nullptr};

struct Setup {
  JexSocketTimerLoop loop;
  JexTcpTransport tcp;
  JexCsTlsTransport tls;
  JexTransportSocket* server = nullptr;
  JexTransportSocket* client = nullptr;
  JexTransportAddress remote;
  Counters serverEvents{&g_table}, clientEvents{&g_table};
  Setup() {
    JexCsTlsInitialize();
    JexSocketTimerLoopConstruct(&loop, "Sockets-0", JexThreadGetNormalPriority(),
                                JexMemoryGetAllocator());
    JexSocketEngine* engines[] = {&loop.engine};
    JexTcpTransportConstruct(&tcp, engines, 1, JexMemoryGetAllocator());
    JexCsTlsTransportConstruct(&tls, nullptr, JexTcpTransportGetPlugIn(&tcp), nullptr,
                               JexMemoryGetAllocator());
    JexTransportPlugIn** p = JexCsTlsTransportGetPlugIn(&tls);
    JexTransportAddress local;
    JexTransportAddressConstructFromName(&local, p, "127.0.0.1:0", 11);
    JexString cert, key;
    JexStringConstructCStr(&cert, Id_().certFile.c_str(), JexMemoryGetAllocator());
    JexStringConstructCStr(&key, Id_().keyFile.c_str(), JexMemoryGetAllocator());
    JexCsTlsTransportAddressSetTlsInfo(&local, &cert, &key, nullptr, nullptr, nullptr, false,
                                       false);
    JexSocketStatus status;
    server = JexCsTlsTransportCreateSocket(p, &local, &status);
    JexTransportSocketStart(server, (JexTransportReceiver)&serverEvents, &status);
    server->plugIn->getLocalAddress(server, &remote);
    JexTransportAddressDestruct(&local);
    JexTransportAddressConstructDefault(&local, p);
    JexCsTlsTransportAddressSetVerification(&local, false, false);
    client = JexCsTlsTransportCreateSocket(p, &local, &status);
    JexTransportSocketStart(client, (JexTransportReceiver)&clientEvents, &status);
    JexTransportAddressDestruct(&local);
    JexStringDestruct(&cert);
    JexStringDestruct(&key);
  }
  JexTransportConnection Connect() {
    clientEvents.connected.store(0);
    serverEvents.accepted.store(nullptr);
    int32_t state;
    JexSocketStatus status;
    JexTransportConnection c =
        JexTransportSocketCreateConnection(client, &remote, nullptr, &state, &status);
    while (clientEvents.connected.load() == 0 || serverEvents.accepted.load() == nullptr)
      usleep(20);
    return c;
  }
  void Close(JexTransportConnection c) {
    client->plugIn->destroyConnection(client, c);
    server->plugIn->destroyConnection(server, serverEvents.accepted.load());
  }
  ~Setup() {
    JexCsTlsTransportDestroySocket(JexCsTlsTransportGetPlugIn(&tls), client);
    JexCsTlsTransportDestroySocket(JexCsTlsTransportGetPlugIn(&tls), server);
    JexTransportAddressDestruct(&remote);
    JexCsTlsTransportDestruct(&tls);
    JexTcpTransportDestruct(&tcp);
    JexSocketTimerLoopDestruct(&loop);
    JexCsTlsUninitialize();
  }
};

void BM_TransportHandshake(benchmark::State& state) {
  Setup s;
  for (auto _ : state) s.Close(s.Connect());
  state.counters["handshakes/s"] =
      benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TransportHandshake)->UseRealTime();

void BM_TransportThroughput(benchmark::State& state) {
  Setup s;
  JexTransportConnection c = s.Connect();
  static uint8_t block[kBlock];
  uint64_t sent = 0;
  // 16 blocks in flight per round, so that the loop's wake-ups do not
  // dominate.
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) (*c)->send(c, block, sizeof(block));
    sent += 16 * sizeof(block);
    while (s.serverEvents.received.load() < sent) {
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 16 * (int64_t)kBlock);
  s.Close(c);
}
BENCHMARK(BM_TransportThroughput)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
