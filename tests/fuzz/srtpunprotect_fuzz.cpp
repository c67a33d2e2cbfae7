// Feeds arbitrary datagrams to an SDES crypto session keyed for every
// suite in turn, and to a DTLS-SRTP session waiting for a handshake as
// server: demultiplexing, the length checks, unprotection and the DTLS
// record path must refuse what is not a valid packet without reading past
// it, and a packet that passes comes back no longer than it went in.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexallocator.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

namespace srtpunprotect_fuzz {

namespace {

// Session callbacks carry no pointer to the running input, so what they share with the fuzz entry
// point sits at namespace scope.
size_t g_delivered = 0;
// Length of the datagram now being fed in. It has to be set before each receive call, because
// Deliver measures its result against it.
JexSizeT g_inputLength = 0;

void Up(JexCryptoCallbacks* const*) {}
void Lost(JexCryptoCallbacks* const*, const JexCryptoFailure*) {}
void Send(JexCryptoCallbacks* const*, const JexDataBuffer*, uint32_t) {}
void Deliver(JexCryptoCallbacks* const*, const JexDataBuffer* b, const JexTransportAddress*,
             const JexTransportReceiveTime*) {
  // Unprotection strips the authentication tag and never adds bytes. With the 80-bit tag, for
  // example, a 42-byte packet should come back as 32. Equal length is tolerated, longer is a
  // failure.
  if (b->length > g_inputLength) abort();
  ++g_delivered;
}
void Event(JexCryptoCallbacks* const*, int32_t) {}
// RTP and RTCP share Deliver, so the length check covers both paths.
JexCryptoCallbacks g_table = {.keysEstablished = &Up,
                              .keysLost = &Lost,
                              .sendPacket = &Send,
                              .deliverRtp = &Deliver,
                              .deliverRtcp = &Deliver,
                              .reserved = &Up,
                              .event = &Event};
// Sessions are given the address of this pointer, not of the table, so it has static storage and
// outlives every session.
JexCryptoCallbacks* g_owner = &g_table;

struct Keyed {
  SrtpPlugIn plugIn;
  JexCryptoSession* session;
};

// Builds one SDES session whose two components use the same suite. keyBytes may be at most 32 and
// saltBytes at most 14, the sizes of the arrays they are taken from.
Keyed* MakeSession(const char* mode, uint32_t bits, const char* auth, const char* authMode,
                   uint32_t authBits, uint32_t tag, size_t keyBytes, size_t saltBytes) {
  JexAllocator* al = JexAllocatorGetDefault();
  JexConnection d;
  JexConnectionConstruct(&d, 1, 1, 1, al);
  for (int index = 0; index < 2; ++index) {
    JexComponent c;
    JexComponentConstruct(&c, index, nullptr, al);
    JexComponentSetEncryptDescription(&c, "AES", mode, bits);
    JexComponentSetAuthDescription(&c, auth, authMode, authBits, tag);
    JexVectorComponentPushBack(&d.components, &c);
    JexComponentDestruct(&c);
  }
  uint8_t key[32], salt[14];
  // Fixed patterns (key 1, 4, 7..., salt 2, 7, 12...) keep the keys the same in every run, so a
  // saved input meets the same keys again. Shorter keys and salts are prefixes of these arrays.
  for (size_t i = 0; i < sizeof(key); ++i) key[i] = (uint8_t)(i * 3 + 1);
  for (size_t i = 0; i < sizeof(salt); ++i) salt[i] = (uint8_t)(i * 5 + 2);
  JexMasterKeyList keys;
  JexMasterKeyListConstruct(&keys, al);
  JexMasterKey k;
  JexMasterKeyConstruct(&k, salt, saltBytes, key, keyBytes, al);
  JexVectorMasterKeyPushBack(&keys.keys, &k);
  JexMasterKeyDestruct(&k);
  JexConnectionSetMasterKeys(&d, &keys);
  JexMasterKeyListDestruct(&keys);
  Keyed* s = new Keyed;
  SrtpPlugInConstruct(&s->plugIn, al);
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&s->plugIn.operations);
  s->session = (*p)->constructSession(p, &g_owner, "fuzz", (*p)->createSharedData(p, 0));
  // The same description serves as local and remote, so both directions have the same suite and
  // master key. A failed setup aborts, since the target would otherwise run without testing
  // anything.
  if (s->session == nullptr || !s->session->ops->setLocalConnection(s->session, &d) ||
      !s->session->ops->setRemoteConnection(s->session, &d))
    abort();
  JexConnectionDestruct(&d);
  return s;
}

// A DTLS-SRTP session started as server against a made-up client
// fingerprint; made again once a datagram has failed it.
struct Dtls {
  JexTimerManager timers;
  DtlsSrtpPlugIn plugIn;
  void* shared = nullptr;
  JexCryptoSession* session = nullptr;
  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn.operations); }
  Dtls() {
    JexAllocator* al = JexAllocatorGetDefault();
    // The timer manager comes first because the plug-in is constructed with its address.
    if (JexTimerManagerConstruct(&timers, "Fuzz", JexThreadGetNormalPriority(), 1, al) == nullptr)
      abort();
    DtlsSrtpPlugInConstruct(&plugIn, &timers, al);
    shared = (*P())->createSharedData(P(), 0);
  }
  // Returns the current session until it has failed, so handshake state carries over from one
  // input to the next. A replacement reuses the plug-in and its shared data.
  JexCryptoSession* Get() {
    if (session != nullptr &&
        reinterpret_cast<DtlsSrtpSession*>(session)->state != DTLSSRTP_STATE_FAILED)
      return session;
    if (session != nullptr) (*P())->destructSession(P(), session);
    session = (*P())->constructSession(P(), &g_owner, "fuzz", shared);
    if (session == nullptr) abort();
    JexAllocator* al = JexAllocatorGetDefault();
    JexConnection local, remote;
    JexConnectionConstruct(&local, 1, 1, 1, al);
    JexConnectionConstruct(&remote, 1, 1, 1, al);
    local.dtlsOffered = remote.dtlsOffered = true;
    // The active peer opens the handshake, which leaves this session waiting as the server.
    remote.setupRole = JEX_DTLS_SETUP_ACTIVE;
    remote.setupRolePresent = true;
    JexFingerprint f;
    // The 32 characters are passed as raw digest bytes, the length of a SHA-256 hash, not as hex
    // text.
    JexFingerprintConstruct(&f, "sha-256", "0123456789abcdef0123456789abcdef", 32, al);
    JexVectorFingerprintPushBack(&remote.fingerprints, &f);
    JexFingerprintDestruct(&f);
    if (!session->ops->setLocalConnection(session, &local) ||
        !session->ops->setRemoteConnection(session, &remote) || !session->ops->start(session))
      abort();
    JexConnectionDestruct(&local);
    JexConnectionDestruct(&remote);
    return session;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = SrtpPlugInInitialize();
  // Built once, on the first call and after the initialization above, then reused, so what a
  // session remembers of earlier packets persists across inputs. Key bytes are the cipher bits
  // divided by 8.
  static Keyed* sessions[] = {
      MakeSession("CM", 128, "SHA-1", "HMAC", 160, 80, 16, 14),
      MakeSession("CM", 256, "SHA-1", "HMAC", 160, 32, 32, 14),
      MakeSession("GCM", 128, "AES", "GCM", 128, 128, 16, 12),
      MakeSession("GCM", 256, "AES", "GCM", 256, 64, 32, 12),
  };
  static Dtls* dtls = new Dtls;
  if (!started || size < 1) return 0;
  // The first byte picks the session and the component.
  JexCryptoSession* session =
      (data[0] & 8) ? dtls->Get() : sessions[data[0] % 4]->session;
  // Bits 0 and 1 pick the SDES suite, bit 2 the component, and bit 3 overrides the suite with
  // DTLS. So 0x06 is the 128-bit GCM session on component 2, and 0x0C is DTLS on component 2.
  uint32_t component = (data[0] & 4) ? 2 : 1;
  JexDataBuffer b;
  JexDataBufferConstructDefault(&b);
  // The session gets its own writable copy, as libFuzzer's input must not be modified. size is at
  // least 1 here, so the block is never empty, even when the datagram is.
  b.block = JexDataBufferBlockAllocate(size, JexAllocatorGetDefault());
  b.data = JexDataBufferBlockGetBytes(b.block);
  memcpy(b.data, data + 1, size - 1);
  b.length = size - 1;
  g_inputLength = b.length;
  // The result is ignored because refusing a datagram is a normal outcome. Failures show up
  // through the abort in Deliver or a sanitizer.
  session->ops->receive(session, &b, component, nullptr, nullptr);
  JexDataBufferDestruct(&b);
  return 0;
}

}  // namespace srtpunprotect_fuzz
