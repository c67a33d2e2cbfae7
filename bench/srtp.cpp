// SRTP protection and unprotection of 1,200-byte packets through the SDES
// crypto plug-in (the library's own ciphers installed into libsrtp2)
// against Debian's stock libsrtp2 called directly, and the DTLS-SRTP
// handshake of two plug-in sessions against OpenSSL's own DTLS handshake
// over memory BIOs. The cipher replacement is process-wide, so the stock
// libsrtp2 runs in a second process of the same run (this program started
// again with --stock), whose results follow in the same output.
#include <benchmark/benchmark.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <srtp2/srtp.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "jex/os/jexallocator.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

namespace {

// Passes RTP packets through protecting and unprotecting sessions, and runs whole DTLS handshakes
// in memory. A plug-in session reports through a callback table whose address leads back to the
// Sink or Owner holding it; that object collects the output and the benchmark loop feeds it to the
// other side. Packets are built in batches while the timer is paused, and their index runs on
// across batches, so the sequence numbers move forward as SRTP's replay check needs. main runs one
// set of benchmarks, then executes the program again for the other.
const size_t kPacket = 1200;
const size_t kBatch = 2048;

// One suite described twice: the strings and numbers go into the plug-in's connection description,
// while set fills libsrtp2's policy. Both must mean the same suite, or the two processes measure
// different work. tag is in bits (80 bits are 10 bytes on the wire), salt in bytes.
struct SuiteChoice {
  const char* mode;
  const char* auth;
  const char* authMode;
  uint32_t tag;
  size_t salt;
  void (*set)(srtp_crypto_policy_t*);
};
// libsrtp2 defines this setter as a function-like macro, which has no address, so SuiteChoice::set
// needs a real function around it.
void Cm80(srtp_crypto_policy_t* p) { srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(p); }
// The benchmark argument is the position in this array: Arg(0) takes the CM row, Arg(1) the GCM
// row. Reordering the rows would make the names registered in main wrong.
const SuiteChoice kChoices[] = {{"CM", "SHA-1", "HMAC", 80, 14, &Cm80},
                                {"GCM", "AES", "GCM", 128, 12,
                                 &srtp_crypto_policy_set_aes_gcm_128_16_auth}};

// Builds a 12-byte RTP header (version 2, payload type 96, a fixed SSRC, timestamp left at zero)
// and a payload that varies with index. The sequence number is the low 16 bits of index, high byte
// first: index 70000 gives 4464, so bytes 0x11 and 0x70. It wraps every 65,536 packets, which SRTP
// follows with its rollover counter as long as packets come in order.
std::vector<uint8_t> Packet(uint32_t index) {
  std::vector<uint8_t> p(kPacket);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = (uint8_t)(index >> 8);
  p[3] = (uint8_t)index;
  p[8] = 0x12;
  p[9] = 0x34;
  p[10] = 0x56;
  p[11] = 0x78;
  uint8_t* payload = p.data();
  for (size_t i = 12; i < kPacket; ++i) payload[i] = (uint8_t)(i * 7 + index);
  return p;
}

// ---- Through the plug-in

struct Sink {
  // Must stay the first member: the callbacks receive the address of this pointer, and Of casts
  // that address straight to the Sink.
  JexCryptoCallbacks* table;
  // When set, Send appends a copy of each outgoing packet here; when null, the packet is dropped
  // after the compiler has been made to treat it as used. The vector belongs to the benchmark and
  // must outlive the sending.
  std::vector<std::vector<uint8_t>>* keep = nullptr;
  static Sink* Of(JexCryptoCallbacks* const* c) {
    return reinterpret_cast<Sink*>(const_cast<JexCryptoCallbacks**>(c));
  }
  static void Nothing(JexCryptoCallbacks* const*) {}
  static void Lost(JexCryptoCallbacks* const*, const JexCryptoFailure*) {}
  static void Send(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t) {
    if (Of(c)->keep != nullptr) Of(c)->keep->emplace_back(b->data, b->data + b->length);
    benchmark::DoNotOptimize(b->data);
  }
  static void Deliver(JexCryptoCallbacks* const*, const JexDataBuffer* b, const JexTransportAddress*,
                      const JexTransportReceiveTime*) {
    benchmark::DoNotOptimize(b->data);
  }
  static void Event(JexCryptoCallbacks* const*, int32_t) {}
};
JexCryptoCallbacks g_sinkTable = {.keysEstablished = &Sink::Nothing,
                                  .keysLost = &Sink::Lost,
                                  .sendPacket = &Sink::Send,
                                  .deliverRtp = &Sink::Deliver,
                                  .deliverRtcp = &Sink::Deliver,
                                  .reserved = &Sink::Nothing,
                                  .event = &Sink::Event};

// A plug-in, its callbacks and one session keyed with fixed bytes. Sessions built from the same
// choice hold equal keys, so one can unprotect what another protected. The session is given the
// address of sink.table and the plug-in that of plugIn.operations, so the object must not be
// copied or moved while the session lives.
struct PlugInSession {
  SrtpPlugIn plugIn;
  Sink sink{&g_sinkTable};
  JexCryptoSession* session = nullptr;
  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn.operations); }
  explicit PlugInSession(const SuiteChoice& c) {
    JexAllocator* al = JexAllocatorGetDefault();
    SrtpPlugInConstruct(&plugIn, al);
    session = (*P())->constructSession(P(), const_cast<JexCryptoCallbacks* const*>(&sink.table),
                                       "bench", (*P())->createSharedData(P(), 0));
    JexConnection d;
    JexConnectionConstruct(&d, 1, 1, 1, al);
    for (int index = 0; index < 2; ++index) {
      JexComponent comp;
      JexComponentConstruct(&comp, index, nullptr, al);
      JexComponentSetEncryptDescription(&comp, "AES", c.mode, 128);
      JexComponentSetAuthDescription(&comp, c.auth, c.authMode, 160, c.tag);
      JexVectorComponentPushBack(&d.components, &comp);
      JexComponentDestruct(&comp);
    }
    // The same key and salt bytes as in StockSession. The array has room for the longer salt, 14
    // bytes; the GCM row passes on only the first 12.
    uint8_t key[16], salt[14];
    memset(key, 0x11, sizeof(key));
    memset(salt, 0x22, sizeof(salt));
    JexMasterKeyList keys;
    JexMasterKeyListConstruct(&keys, al);
    JexMasterKey k;
    JexMasterKeyConstruct(&k, salt, c.salt, key, 16, al);
    JexVectorMasterKeyPushBack(&keys.keys, &k);
    JexMasterKeyDestruct(&k);
    JexConnectionSetMasterKeys(&d, &keys);
    JexMasterKeyListDestruct(&keys);
    // The one description serves as both local and remote, so the keys for sending and for
    // receiving are the same on every session of a suite.
    session->ops->setLocalConnection(session, &d);
    session->ops->setRemoteConnection(session, &d);
    JexConnectionDestruct(&d);
  }
  ~PlugInSession() { (*P())->destructSession(P(), session); }
  void Protect(const std::vector<uint8_t>& p) {
    JexSocketBuffer piece = {p.data(), p.size()};
    session->ops->protectRtp(session, &piece, 1);
  }
};

// Times protection alone. Each packet is used once: when index reaches 2048, the slots are
// refilled with packets 2048 to 4095 outside the timing, because sending the old ones again would
// repeat sequence numbers.
void BM_PlugInProtect(benchmark::State& state) {
  PlugInSession s(kChoices[state.range(0)]);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t i = 0; i < kBatch; ++i) packets.push_back(Packet(i));
  uint32_t index = 0;
  for (auto _ : state) {
    if (index % kBatch == 0 && index > 0) {
      state.PauseTiming();
      for (uint32_t i = 0; i < kBatch; ++i) packets[i] = Packet(index + i);
      state.ResumeTiming();
    }
    s.Protect(packets[index % kBatch]);
    ++index;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPacket);
}

// Times only the receiving session. The sender's Sink fills wire while the timer is paused, which
// requires that Protect has called Send by the time it returns.
void BM_PlugInUnprotect(benchmark::State& state) {
  PlugInSession sender(kChoices[state.range(0)]), receiver(kChoices[state.range(0)]);
  std::vector<std::vector<uint8_t>> wire;
  sender.sink.keep = &wire;
  uint32_t index = 0;
  size_t next = 0;
  for (auto _ : state) {
    // True on the first pass too, as both are 0, so no separate first fill is needed. index then
    // stands at a multiple of kBatch, and the new packets follow on from the last one received.
    if (next == wire.size()) {
      state.PauseTiming();
      wire.clear();
      next = 0;
      for (uint32_t i = 0; i < kBatch; ++i) sender.Protect(Packet(index + i));
      state.ResumeTiming();
    }
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    // The buffer points into wire and copies nothing. Each entry is handed over once, since a
    // second delivery would be a replay.
    b.data = wire[next].data();
    b.length = wire[next].size();
    receiver.session->ops->receive(receiver.session, &b, 1, nullptr, nullptr);
    ++next;
    ++index;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPacket);
}

// ---- Stock libsrtp2 (second process)

struct StockSession {
  srtp_t tx = nullptr, rx = nullptr;
  explicit StockSession(const SuiteChoice& c) {
    // Master key followed directly by the salt, as libsrtp2 expects: 16 + 14 bytes for CM, of
    // which GCM uses the first 28.
    uint8_t key[30];
    memset(key, 0x11, 16);
    memset(key + 16, 0x22, c.salt);
    for (int dir = 0; dir < 2; ++dir) {
      srtp_policy_t p;
      memset(&p, 0, sizeof(p));
      c.set(&p.rtp);
      c.set(&p.rtcp);
      // The wildcard lets a session take any SSRC in its one direction, which is why sending and
      // receiving need a session each.
      p.ssrc.type = dir == 0 ? ssrc_any_outbound : ssrc_any_inbound;
      p.key = key;
      p.window_size = 1024;
      p.allow_repeat_tx = dir == 0;
      srtp_create(dir == 0 ? &tx : &rx, &p);
    }
  }
  ~StockSession() {
    srtp_dealloc(tx);
    srtp_dealloc(rx);
  }
};

void BM_StockProtect(benchmark::State& state) {
  StockSession s(kChoices[state.range(0)]);
  std::vector<std::vector<uint8_t>> packets;
  for (uint32_t i = 0; i < kBatch; ++i) packets.push_back(Packet(i));
  // Longer than the packet because srtp_protect writes the authentication tag behind the payload:
  // 1,200 bytes become 1,210 with the 80-bit tag and 1,216 with GCM's 16 bytes.
  std::vector<uint8_t> buffer(kPacket + 144);
  uint32_t index = 0;
  for (auto _ : state) {
    if (index % kBatch == 0 && index > 0) {
      state.PauseTiming();
      for (uint32_t i = 0; i < kBatch; ++i) packets[i] = Packet(index + i);
      state.ResumeTiming();
    }
    // libsrtp2 protects in place: the caller's copy is part of its cost.
    memcpy(buffer.data(), packets[index % kBatch].data(), kPacket);
    int n = (int)kPacket;
    srtp_protect(s.tx, buffer.data(), &n);
    benchmark::DoNotOptimize(buffer.data());
    ++index;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPacket);
}

void BM_StockUnprotect(benchmark::State& state) {
  StockSession s(kChoices[state.range(0)]);
  std::vector<std::vector<uint8_t>> wire;
  std::vector<uint8_t> buffer(kPacket + 144);
  uint32_t index = 0;
  size_t next = 0;
  for (auto _ : state) {
    if (next == wire.size()) {
      state.PauseTiming();
      wire.clear();
      next = 0;
      for (uint32_t i = 0; i < kBatch; ++i) {
        std::vector<uint8_t> p = Packet(index + i);
        p.resize(kPacket + 144);
        int n = (int)kPacket;
        srtp_protect(s.tx, p.data(), &n);
        // srtp_protect has raised n to the protected length, so the entry is cut to exactly what
        // would go on the wire; srtp_unprotect takes that length as its input.
        p.resize((size_t)n);
        wire.push_back(p);
      }
      state.ResumeTiming();
    }
    // srtp_unprotect works in place as well, so its copy is timed like the one in BM_StockProtect.
    memcpy(buffer.data(), wire[next].data(), wire[next].size());
    int n = (int)wire[next].size();
    srtp_unprotect(s.rx, buffer.data(), &n);
    benchmark::DoNotOptimize(buffer.data());
    ++next;
    ++index;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPacket);
}

// ---- DTLS handshakes

struct Owner {
  // First member for the same reason as in Sink: Of casts its address to the Owner.
  JexCryptoCallbacks* table;
  std::vector<std::vector<uint8_t>> sent;
  static Owner* Of(JexCryptoCallbacks* const* c) {
    return reinterpret_cast<Owner*>(const_cast<JexCryptoCallbacks**>(c));
  }
  static void Send(JexCryptoCallbacks* const* c, const JexDataBuffer* b, uint32_t) {
    // Datagrams are queued, not passed on from inside the callback, so the peer is not entered
    // while this session is still in its own call.
    Of(c)->sent.emplace_back(b->data, b->data + b->length);
  }
};
JexCryptoCallbacks g_ownerTable = {.keysEstablished = &Sink::Nothing,
                                   .keysLost = &Sink::Lost,
                                   .sendPacket = &Owner::Send,
                                   .deliverRtp = &Sink::Deliver,
                                   .deliverRtcp = &Sink::Deliver,
                                   .reserved = &Sink::Nothing,
                                   .event = &Sink::Event};

void Deliver(JexCryptoSession* s, std::vector<std::vector<uint8_t>>* packets) {
  std::vector<std::vector<uint8_t>> taken;
  // Taking the whole list leaves the queue empty for whatever is sent next, and keeps the bytes
  // alive in taken until every receive call has returned.
  taken.swap(*packets);
  for (auto& p : taken) {
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    b.data = p.data();
    b.length = p.size();
    s->ops->receive(s, &b, 1, nullptr, nullptr);
  }
}

// Each pass runs a full handshake between two new sessions, with their set-up and teardown inside
// the timing. The plug-ins and their shared data are made once before the loop and serve all
// passes.
void BM_PlugInDtlsHandshake(benchmark::State& state) {
  JexTimerManager timers;
  JexTimerManagerConstruct(&timers, "BenchDtls", JexThreadGetNormalPriority(), 1,
                           JexAllocatorGetDefault());
  DtlsSrtpPlugIn plugIn[2];
  void* shared[2];
  for (int i = 0; i < 2; ++i) {
    DtlsSrtpPlugInConstruct(&plugIn[i], &timers, JexAllocatorGetDefault());
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn[i].operations);
    shared[i] = (*p)->createSharedData(p, 0);
  }
  for (auto _ : state) {
    Owner owner[2] = {{&g_ownerTable, {}}, {&g_ownerTable, {}}};
    JexCryptoSession* s[2];
    JexConnection d[2];
    for (int i = 0; i < 2; ++i) {
      JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn[i].operations);
      s[i] = (*p)->constructSession(p, const_cast<JexCryptoCallbacks* const*>(&owner[i].table),
                                    "bench", shared[i]);
      JexConnectionConstruct(&d[i], 1, 1, 1, JexAllocatorGetDefault());
      d[i].dtlsOffered = true;
      s[i]->ops->setLocalConnection(s[i], &d[i]);
      // Completes d[i] from the session, and must run before d[i] is given to the other session as
      // its remote description below.
      s[i]->ops->fillLocalCryptoDescription(s[i], &d[i]);
    }
    // Each role is set just before the description goes to the peer: session 1 is told its peer is
    // active, session 0 that its peer is passive, so session 0 opens the handshake as the DTLS
    // client.
    d[0].setupRole = JEX_DTLS_SETUP_ACTIVE;
    s[1]->ops->setRemoteConnection(s[1], &d[0]);
    d[1].setupRole = JEX_DTLS_SETUP_PASSIVE;
    s[0]->ops->setRemoteConnection(s[0], &d[1]);
    s[1]->ops->start(s[1]);
    s[0]->ops->start(s[0]);
    // One round carries session 0's datagrams over and brings the answers back. The loop ends once
    // both queues are empty, and the limit of 20 keeps a handshake that never settles from running
    // forever.
    for (int round = 0; round < 20 && (!owner[0].sent.empty() || !owner[1].sent.empty()); ++round) {
      Deliver(s[1], &owner[0].sent);
      Deliver(s[0], &owner[1].sent);
    }
    if (reinterpret_cast<DtlsSrtpSession*>(s[0])->state != DTLSSRTP_STATE_ESTABLISHED)
      state.SkipWithError("handshake did not complete");
    for (int i = 0; i < 2; ++i) {
      JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn[i].operations);
      (*p)->destructSession(p, s[i]);
      JexConnectionDestruct(&d[i]);
    }
    // Fresh handshakes each time: forget the cached client session.
    for (int i = 0; i < 2; ++i) {
      DtlsSrtpSessionSharedData* sd =
          (DtlsSrtpSessionSharedData*)JexSharedPtrGet((JexSharedPtr*)shared[i]);
      // A cached session could let the next pass resume and skip the certificate exchange.
      // SSL_SESSION_free accepts null, and clearing the pointer keeps the freed session from being
      // used or freed again.
      SSL_SESSION_free(sd->clientSession);
      sd->clientSession = nullptr;
    }
  }
  // Shared data goes back to its plug-in before that plug-in is destructed, and the timer manager
  // goes last because both plug-ins were constructed with it.
  for (int i = 0; i < 2; ++i) {
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn[i].operations);
    (*p)->releaseSharedData(p, shared[i]);
    (*p)->destruct(p);
  }
  JexTimerManagerDestruct(&timers);
}

// OpenSSL's own DTLS handshake over memory BIOs, with the same P-256
// certificates and SRTP profiles (a peer verify callback that accepts).
int Accept(int, X509_STORE_CTX*) { return 1; }
// Contexts and certificates are made before the timed loop; each pass creates two connections,
// runs the handshake, exports the keying material and frees them. Index 0 is the client, index 1
// the server.
void BM_OpenSslDtlsHandshake(benchmark::State& state) {
  SSL_CTX* ctx[2];
  for (int i = 0; i < 2; ++i) {
    DtlsSrtpSessionSharedData sd;
    memset(&sd, 0, sizeof(sd));
    DtlsSrtpSessionSharedDataGenerateCertAndKey(&sd);
    ctx[i] = SSL_CTX_new(DTLS_method());
    SSL_CTX_set_tlsext_use_srtp(ctx[i], "SRTP_AES128_CM_SHA1_80:SRTP_AES128_CM_SHA1_32");
    SSL_CTX_set_verify(ctx[i], SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, &Accept);
    SSL_CTX_use_certificate(ctx[i], sd.certificate);
    SSL_CTX_use_PrivateKey(ctx[i], sd.key);
    // The context holds references of its own to the certificate and key, so the ones from the
    // generator are released here.
    X509_free(sd.certificate);
    EVP_PKEY_free(sd.key);
  }
  for (auto _ : state) {
    SSL* ssl[2];
    BIO* in[2];
    BIO* out[2];
    for (int i = 0; i < 2; ++i) {
      ssl[i] = SSL_new(ctx[i]);
      in[i] = BIO_new(BIO_s_mem());
      out[i] = BIO_new(BIO_s_mem());
      // An empty input BIO must read as "try again", not as end of stream, so that
      // SSL_do_handshake stops and waits for the next round.
      BIO_set_mem_eof_return(in[i], -1);
      // Ownership of both BIOs passes to the SSL object; SSL_free below releases them.
      SSL_set_bio(ssl[i], in[i], out[i]);
    }
    SSL_set_connect_state(ssl[0]);
    SSL_set_accept_state(ssl[1]);
    // Both ends take a step, then their output is exchanged, so what the client writes in round 0
    // reaches the server in round 1. Calling SSL_do_handshake again on a finished end returns 1,
    // so the slower end can catch up.
    for (int round = 0; round < 20; ++round) {
      int r0 = SSL_do_handshake(ssl[0]);
      int r1 = SSL_do_handshake(ssl[1]);
      for (int i = 0; i < 2; ++i) {
        char* data;
        // This only looks at the pending bytes without consuming them; the BIO_reset after the
        // copy is what keeps them from being sent again in the next round.
        long n = BIO_get_mem_data(out[i], &data);
        if (n > 0) BIO_write(in[1 - i], data, (int)n);
        (void)BIO_reset(out[i]);
      }
      if (r0 == 1 && r1 == 1) break;
    }
    unsigned char material[60];
    // 60 bytes are two 16-byte keys and two 14-byte salts, one of each per direction, as DTLS-SRTP
    // takes them for AES-128 CM. 19 is the length of the label without its terminating null.
    SSL_export_keying_material(ssl[0], material, 60, "EXTRACTOR-dtls_srtp", 19, nullptr, 0, 0);
    benchmark::DoNotOptimize(material);
    SSL_free(ssl[0]);
    SSL_free(ssl[1]);
  }
  SSL_CTX_free(ctx[0]);
  SSL_CTX_free(ctx[1]);
}

}  // namespace

int main(int argc, char** argv) {
  bool stock = argc > 1 && strcmp(argv[1], "--stock") == 0;
  // Initialize takes the flags it knows out of argv: keep them for the
  // second process.
  std::vector<std::string> original(argv + 1, argv + argc);
  if (stock) {
    // Shifts the flag out before the benchmark library sees it: {program, --stock, --x} becomes
    // {bench_srtp, --x} with argc 2.
    --argc;
    ++argv;
    argv[0] = const_cast<char*>("bench_srtp");
    srtp_init();
    benchmark::RegisterBenchmark("Stock/Protect/AesCm128HmacSha1_80", BM_StockProtect)->Arg(0);
    benchmark::RegisterBenchmark("Stock/Protect/AesGcm128", BM_StockProtect)->Arg(1);
    benchmark::RegisterBenchmark("Stock/Unprotect/AesCm128HmacSha1_80", BM_StockUnprotect)->Arg(0);
    benchmark::RegisterBenchmark("Stock/Unprotect/AesGcm128", BM_StockUnprotect)->Arg(1);
  } else {
    // Must come before any plug-in session is built. On failure the program ends here, and the
    // second process is not started either.
    if (!SrtpPlugInInitialize()) return 1;
    benchmark::RegisterBenchmark("PlugIn/Protect/AesCm128HmacSha1_80", BM_PlugInProtect)->Arg(0);
    benchmark::RegisterBenchmark("PlugIn/Protect/AesGcm128", BM_PlugInProtect)->Arg(1);
    benchmark::RegisterBenchmark("PlugIn/Unprotect/AesCm128HmacSha1_80", BM_PlugInUnprotect)
        ->Arg(0);
    benchmark::RegisterBenchmark("PlugIn/Unprotect/AesGcm128", BM_PlugInUnprotect)->Arg(1);
    benchmark::RegisterBenchmark("PlugIn/DtlsHandshake", BM_PlugInDtlsHandshake)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("OpenSsl/DtlsHandshake", BM_OpenSslDtlsHandshake)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The second process stops here; going on would start yet another copy of the program.
  if (stock) return 0;
  SrtpPlugInUninitialize();
  // The stock library in a process of its own, same arguments.
  fflush(stdout);
  // fork alone would carry the replaced ciphers into the child; execv loads a fresh image without
  // them. Flushing stdout first puts this process's results ahead of the child's, as both write to
  // the same output.
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args = {const_cast<char*>("/proc/self/exe"), const_cast<char*>("--stock")};
    for (std::string& a : original) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end. The other entries point into original, which must
    // stay unchanged until the call.
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the parent.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The child's exit code becomes the program's own, so a failed execv shows as 127; a child ended
  // by a signal gives 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
