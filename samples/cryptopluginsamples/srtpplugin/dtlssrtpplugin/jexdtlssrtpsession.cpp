// DTLS-SRTP sessions: keying-method and role agreement from the two
// descriptions, the handshake over memory BIOs with its retransmission
// timer, SRTP keys from the exported keying material, and the packet path.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <openssl/err.h>
#include <openssl/srtp.h>
#include <openssl/x509.h>

#include "jex/os/jexrandom.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/security/jexsecurity.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin.h"
#include "samples/cryptopluginsamples/srtpplugin/dtlssrtpplugin/jexdtlssrtpplugin_impl.h"

namespace {

// Stays -1 until DtlsSrtpPlugInSetUp gets an SSL extra-data index, and DtlsSrtpSessionOfSsl
// answers null while it is. The index outlives a tear-down and serves the next set-up again.
int g_sslIndex = -1;
// Made by set-up and freed by tear-down. DtlsSrtpSessionConstruct makes the write BIO from it, so
// set-up has to run before the first session is made.
BIO_METHOD* g_bioMethod = nullptr;
DtlsSrtpKeyingMaterialHook g_hook = nullptr;
// This and the next two settings are read and written with relaxed atomics, since
// DtlsSrtpSetHandshakeLimits may change them while handshakes run on other threads. They don't
// depend on one another, so no ordering between them is needed.
JexTime g_deadline = DTLSSRTP_HANDSHAKE_DEADLINE;
uint32_t g_helloVerifyLimit = DTLSSRTP_HELLO_VERIFY_REQUESTS;
bool g_packFlights = true;

// OpenSSL packed codes reported when the selected profile is unusable.
const unsigned long kNoSrtpProfiles = 0x0A000167;
const unsigned long kUnknownSrtpProfile = 0x0A00016C;
const unsigned long kCertificateRejected = 0x0A000086;  // certificate verify failed

JexLogCategory Cat_() { return SrtpPlugInGetCategory(); }
const char* Name_(const DtlsSrtpSession* s) { return JexStringGetCStr(&s->name); }
// PrepareShared_ refuses a null handle while the session is constructed, so the methods of a
// finished session use the result without a test.
DtlsSrtpSessionSharedData* Shared_(DtlsSrtpSession* s) {
  return (DtlsSrtpSessionSharedData*)JexSharedPtrGet(&s->sharedData);
}
// The cast holds because base is the first member of DtlsSrtpSession; a member put before it would
// break every operation in kSessionOps.
DtlsSrtpSession* Of_(JexCryptoSession* c) { return reinterpret_cast<DtlsSrtpSession*>(c); }
// Reads four bytes in network order, for example 00 00 01 02 gives 258. The caller has to know
// that four bytes are there, hence the length tests around the log lines.
uint32_t Be32_(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
const char* RoleName_(int32_t role) {
  const char* n = JexDtlsSetupRoleGetName(role);
  return n != nullptr ? n : "unknown";
}
// The format has to take the session's name, OpenSSL's text and the numeric code, in that order
// (%s, %s, %lu). One error is taken off OpenSSL's queue per call. The buffer has the 256 bytes
// that ERR_error_string may fill.
void LogSsl_(const char* format, const char* name) {
  unsigned long e = ERR_get_error();
  char error[256];
  JEX_LOG_ERROR(Cat_(), format, name, ERR_error_string(e, error), e);
}

// ---- The callback BIO: OpenSSL's records go to the session's queue.

// A record joins the open datagram when it fits in the MTU with it, so
// that a flight goes out in as few datagrams as the MTU allows (OpenSSL
// sizes its records to the room the BIO's pending bytes leave); else it
// begins a datagram of its own, MTU-sized so that the next records can
// join it.
bool Enqueue_(DtlsSrtpSession* s, const void* data, JexSizeT length) {
  // outgoingOpen alone isn't enough, as the last datagram must also exist and still have room.
  // With 1300 bytes of room and 900 used, a record of 300 joins (1200), while one of 500 (1400)
  // starts a new datagram.
  if (s->outgoingOpen && s->outgoingCount > 0 && length > 0) {
    JexDataBuffer* last = &s->outgoing[s->outgoingCount - 1];
    if (last->length + length <= JexDataBufferGetRoom(last)) {
      memcpy(last->data + last->length, data, length);
      last->length += length;
      return true;
    }
  }
  // The array grows 2, 4, 8 and so on. The session's fields change after the reallocation
  // succeeded, so a failure leaves the queued datagrams as they were.
  if (s->outgoingCount == s->outgoingCapacity) {
    JexSizeT capacity = s->outgoingCapacity == 0 ? 2 : s->outgoingCapacity * 2;
    JexDataBuffer* grown = (JexDataBuffer*)JexAllocatorReallocateArray(
        s->allocator, s->outgoing, s->outgoingCapacity, capacity, sizeof(JexDataBuffer));
    if (grown == nullptr) return false;
    s->outgoing = grown;
    s->outgoingCapacity = capacity;
  }
  // The slot is filled before outgoingCount is raised. If the block can't be allocated, the slot
  // stays outside the queue and is constructed afresh by the next record.
  JexDataBuffer* b = &s->outgoing[s->outgoingCount];
  JexDataBufferConstructDefault(b);
  const bool pack = __atomic_load_n(&g_packFlights, __ATOMIC_RELAXED);
  if (length > 0) {
    // A record of 200 bytes gets a block of 1300 so that others can follow it; one of 1400 gets
    // exactly 1400. With packing off the block is as long as the record.
    const JexSizeT room = pack && length < DTLSSRTP_MTU ? DTLSSRTP_MTU : length;
    b->block = JexDataBufferBlockAllocate(room, s->allocator);
    if (b->block == nullptr) return false;
    b->data = JexDataBufferBlockGetBytes(b->block);
    memcpy(b->data, data, length);
    b->length = length;
  }
  ++s->outgoingCount;
  // With packing off the datagram is closed at once, so the next record can't join it.
  s->outgoingOpen = pack;
  return true;
}

// Room under which a flush during a retransmission closes the datagram:
// more than a record header, MAC, block and handshake header take.
const long kFlushRoom = 256;

// The bytes of the open datagram, which OpenSSL leaves room for.
long Pending_(const DtlsSrtpSession* s) {
  return s->outgoingOpen && s->outgoingCount > 0 ? (long)s->outgoing[s->outgoingCount - 1].length
                                                 : 0;
}

// OpenSSL calls this from inside the handshake and read calls, so the session's lock is already
// held and the record is queued, not sent. A record is taken whole or not at all. The session
// pointer is null until DtlsSrtpSessionConstruct sets it, and a write before that gives -1.
int DtlsSrtpBioWrite(BIO* bio, const char* data, int length) {
  DtlsSrtpSession* s = bio != nullptr ? (DtlsSrtpSession*)BIO_get_data(bio) : nullptr;
  if (s == nullptr || length < 0) return -1;
  return Enqueue_(s, data, (JexSizeT)length) ? length : -1;
}

long DtlsSrtpBioCtrl(BIO* bio, int command, long, void*) {
  DtlsSrtpSession* s = bio != nullptr ? (DtlsSrtpSession*)BIO_get_data(bio) : nullptr;
  switch (command) {
    case BIO_CTRL_PUSH:
    case BIO_CTRL_POP:
      return 0;
    case BIO_CTRL_WPENDING:
      return s != nullptr ? Pending_(s) : 0;
    // In a retransmission, 1000 pending bytes make 1256 with kFlushRoom, so the datagram stays
    // open; 1100 make 1356, more than 1300, so it closes. The last length that stays open is 1044.
    // Outside a retransmission any flush closes it.
    case BIO_CTRL_FLUSH:
      // The end of what OpenSSL wants sent together: the next record
      // begins a datagram. A flight sent again on its time-out is flushed
      // after each message, and stays packed unless the datagram is nearly
      // full (OpenSSL flushes then to make room).
      if (s != nullptr && (!s->retransmitting || Pending_(s) + kFlushRoom > DTLSSRTP_MTU))
        s->outgoingOpen = false;
      return 1;
    // The three questions get the same answer, so OpenSSL fragments its handshake messages to the
    // size that Enqueue_ packs to, whichever way it asks.
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return DTLSSRTP_MTU;
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 28;
    default:
      JEX_LOG_DEBUG(Cat_(), "Unhandled BIO ctrl %d", command);
      return 0;
  }
}

// OpenSSL refuses to write to a BIO that isn't marked as initialised. The data pointer starts null
// and is set to the session by DtlsSrtpSessionConstruct.
int DtlsSrtpBioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  BIO_set_shutdown(bio, 1);
  BIO_set_data(bio, nullptr);
  return 1;
}

// The BIO borrows the session, so there is nothing to free here.
int DtlsSrtpBioDestroy(BIO* bio) { return bio != nullptr ? 1 : 0; }

// Hands the queue over to the caller (the session's queue becomes empty).
struct Queue {
  JexDataBuffer* items = nullptr;
  JexSizeT count = 0, capacity = 0;
};
// Called under the session's lock, and the result is then used without it. As the array itself
// moves out, records that another thread writes during the sending go into a new array. Closing
// the datagram matters too: the next record must not look for a last datagram that has left.
Queue TakeQueue_(DtlsSrtpSession* s) {
  Queue q;
  q.items = s->outgoing;
  q.count = s->outgoingCount;
  q.capacity = s->outgoingCapacity;
  s->outgoing = nullptr;
  s->outgoingCount = s->outgoingCapacity = 0;
  s->outgoingOpen = false;
  return q;
}
// Sends (when owner is given) and frees the queue.
void FlushQueue_(Queue* q, JexCryptoCallbacks* const* owner, uint32_t component,
                 JexAllocator* allocator) {
  // Datagrams go out in the order OpenSSL wrote them and are destroyed right after the owner's
  // call, so the owner can't rely on the buffer afterwards. A null owner drops them unsent. The
  // caller has released the session's lock by then if an owner is given.
  for (JexSizeT i = 0; i < q->count; ++i) {
    if (owner != nullptr) (*owner)->sendPacket(owner, &q->items[i], component);
    JexDataBufferDestruct(&q->items[i]);
  }
  // The array is given back with the capacity it was allocated for, which may be larger than the
  // count of datagrams.
  if (q->items != nullptr)
    JexAllocatorDeallocateArray(allocator, q->items, q->capacity, sizeof(JexDataBuffer));
  q->items = nullptr;
  q->count = q->capacity = 0;
}

// Each flight's time-out, which OpenSSL asks for from the handshake calls
// (under the session's lock): once the peer's media shows it holds its
// keys, only our last flight is missing on its side, and it is repeated on
// the shortest time-out.
unsigned int RetransmitTimeout_(SSL* ssl, unsigned int previousUs) {
  DtlsSrtpSession* s = DtlsSrtpSessionOfSsl(ssl);
  // Passing 0 asks for the first step again, so the time-out stays at 250000 microseconds instead
  // of doubling.
  if (s != nullptr && s->peerKeyed) return DtlsSrtpGetRetransmitTimeout(0);
  return DtlsSrtpGetRetransmitTimeout(previousUs);
}

// Next retransmission time-out in nanoseconds, 0 for none.
JexTime NextTimeout_(DtlsSrtpSession* s) {
  struct timeval tv;
  // OpenSSL answers 1 while its retransmission timer runs. A time of 0 s and 250000 microseconds
  // becomes 250000000 ns.
  if (DTLSv1_get_timeout(s->ssl, &tv) != 1) return 0;
  JexTime t = (JexTime)tv.tv_sec * 1000000000 + (JexTime)tv.tv_usec * 1000;
  // A timer that is already due leaves zero time, which the callers would take for no timer at
  // all; 1 ns makes it fire at once.
  return t > 0 ? t : 1;
}

// The messages the peer sends: HelloVerifyRequests are counted, so that a
// server answering every ClientHello with a new cookie cannot keep the
// client sending for ever, and an alert is kept as the reason the
// handshake ends.
void MessageSeen_(int writing, int, int contentType, const void* bytes, size_t length, SSL* ssl,
                  void*) {
  // OpenSSL reports both directions here, and our own messages must neither count as cookies nor
  // pass for the peer's alert.
  if (writing || length == 0) return;
  DtlsSrtpSession* s = DtlsSrtpSessionOfSsl(ssl);
  if (s == nullptr) return;
  const uint8_t* b = (const uint8_t*)bytes;
  if (contentType == SSL3_RT_ALERT && length >= 2) {
    // An alert has two bytes, its level and its description, and the second is kept.
    // HandshakeFailure_ reads it once OpenSSL fails the step.
    s->peerAlerted = true;
    s->peerAlert = b[1];
  } else if (contentType == SSL3_RT_HANDSHAKE && b[0] == DTLS1_MT_HELLO_VERIFY_REQUEST) {
    // Raised from inside SSL_do_handshake, under the session's lock. PastBounds_ compares the
    // count after the step.
    ++s->helloVerifyRequests;
  }
}

// When a handshake that begins now is to be done.
JexTime HandshakeDeadline_() {
  return JexTimeGetCurrentMonotonicTime() + __atomic_load_n(&g_deadline, __ATOMIC_RELAXED);
}

// Under the lock, in state 1: whether the handshake went past its bounds
// (logged once, as it fails, and the reason into failure).
bool PastBounds_(DtlsSrtpSession* s, JexCryptoFailure* failure) {
  // The limit is the number still allowed: with 8, the ninth HelloVerifyRequest fails the
  // handshake. The count applies to the client role alone. The clock is the second test, and a
  // server that has seen no record yet has a deadline of INT64_MAX, which the clock doesn't reach.
  const uint32_t limit = __atomic_load_n(&g_helloVerifyLimit, __ATOMIC_RELAXED);
  if (s->role == JEX_DTLS_SETUP_ACTIVE && s->helloVerifyRequests > limit) {
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_CookieExchange, 0,
                        "the server sent %u HelloVerifyRequests, more than the %u a handshake "
                        "takes",
                        s->helloVerifyRequests, limit);
  } else if (JexTimeGetCurrentMonotonicTime() >= s->handshakeDeadline) {
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_HandshakeTimeout, 0,
                        "not complete %lld ms after its start",
                        (long long)(__atomic_load_n(&g_deadline, __ATOMIC_RELAXED) / 1000000));
  } else {
    return false;
  }
  JEX_LOG_ERROR(Cat_(), "%s: DTLS/SRTP handshake failed: %s", Name_(s), failure->text);
  return true;
}

// The time-out to wait for in state 1: OpenSSL's, never past the deadline.
JexTime BoundedTimeout_(DtlsSrtpSession* s, JexTime timeout) {
  // Once established, or while a server waits for its first client record, OpenSSL's own time-out
  // is used unchanged.
  if (s->state != DTLSSRTP_STATE_NOT_ESTABLISHED || s->handshakeDeadline == INT64_MAX)
    return timeout;
  const JexTime left = s->handshakeDeadline - JexTimeGetCurrentMonotonicTime();
  // With 10 ms left, a time-out of 250 ms becomes 10 ms. With 5 s left and no OpenSSL timer (0),
  // the result is 5 s, so that the timer still fires to end a silent handshake. A deadline already
  // past gives 1 ns, since 0 would mean no timer.
  const JexTime bound = left > 0 ? left : 1;
  return timeout == 0 || timeout > bound ? bound : timeout;
}

// To be called without the session's lock, since the owner may call back into the session from
// keysLost.
void ReportFailed_(DtlsSrtpSession* s, const JexCryptoFailure* failure) {
  JEX_LOG_INFO(Cat_(), "%s: reporting failure to owner: %s: %s (code %u)", Name_(s),
               JexCryptoFailureKindGetName(failure->kind), failure->text, failure->code);
  (*s->owner)->keysLost(s->owner, failure);
}

// The reason of a handshake that OpenSSL failed (SSL error sslError): the
// certificate the verify callback refused, the alert the peer sent, or
// OpenSSL's own reason. Logs the failure with OpenSSL's error text.
void HandshakeFailure_(DtlsSrtpSession* s, int sslError, bool refused, JexCryptoFailure* failure) {
  // The first error in OpenSSL's queue is the one reported, and it is 0 when the queue is empty.
  // It has to be taken before ERR_clear_error below.
  const unsigned long code = ERR_get_error();
  char error[256];
  ERR_error_string_n(code, error, sizeof error);
  const long verify = SSL_get_verify_result(s->ssl);
  const char* how = refused ? "refused" : "failed";
  if (verify == X509_V_OK) {
    JEX_LOG_ERROR(Cat_(), "%s: DTLS/SRTP handshake %s: error '%s' (err #%lu); SSL error %d",
                  Name_(s), how, error, code, sslError);
  } else {
    JEX_LOG_ERROR(Cat_(),
                  "%s: DTLS/SRTP handshake %s: error '%s' (err #%lu); certificate verify "
                  "error '%s' (err #%lu); SSL error %d",
                  Name_(s), how, error, code, X509_verify_cert_error_string(verify),
                  (unsigned long)verify, sslError);
  }
  // OpenSSL's error queue belongs to the thread, not to the session; errors left in it would
  // confuse the next SSL_get_error on this thread, perhaps for another session.
  ERR_clear_error();
  // The most specific cause comes first. A refusal by our own verify callback also leaves an
  // OpenSSL error, and a peer's alert does too, so OpenSSL's general reason is given only when
  // neither flag is set.
  if (s->peerRefused) {
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_FingerprintMismatch, (uint32_t)code,
                        "the peer's certificate matches none of the announced fingerprints");
  } else if (s->peerAlerted) {
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_PeerAlert, s->peerAlert,
                        "the peer sent the alert \"%s\"", SSL_alert_desc_string_long(s->peerAlert));
  } else {
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    if (reason != nullptr)
      JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_HandshakeError, (uint32_t)code, "%s", reason);
    else
      JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_HandshakeError, (uint32_t)code,
                          "OpenSSL gave SSL error %d", sslError);
  }
}

// ---- SRTP keys from the handshake

bool SetupSrtpKeys(DtlsSrtpSession* s, JexCryptoFailure* failure) {
  // Runs after the certificate check and under the session's lock. It sets the policies by the
  // negotiated profile, exports the key material, cuts it into the two directions and adds the
  // libsrtp streams. On failure the reason is in failure and the caller puts the session into the
  // failed state.
  const SRTP_PROTECTION_PROFILE* profile = SSL_get_selected_srtp_profile(s->ssl);
  if (profile == nullptr) {
    JEX_LOG_ERROR(Cat_(), "%s: no SRTP profile selected after DTLS handshake", Name_(s));
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_KeySetup, kNoSrtpProfiles,
                        "the handshake selected no SRTP protection profile");
    return false;
  }
  // The split of the exported bytes below is fixed to 16-byte keys and 14-byte salts, which these
  // two profiles share. Another profile needs other lengths as well as another policy.
  if (profile->id != SRTP_AES128_CM_SHA1_80 && profile->id != SRTP_AES128_CM_SHA1_32) {
    JEX_LOG_ERROR(Cat_(), "%s: unknown SRTP profile %04lx (%s) selected after DTLS handshake",
                  Name_(s), profile->id, profile->name);
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_KeySetup, kUnknownSrtpProfile,
                        "the handshake selected the SRTP profile %s, which is not supported",
                        profile->name);
    return false;
  }
  for (JexSrtpSide* side : {&s->tx, &s->rx}) {
    if (profile->id == SRTP_AES128_CM_SHA1_80)
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&side->policy.rtp);
    else
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&side->policy.rtp);
    // RTCP gets the 80-bit tag under either profile: the short 32-bit tag of the SHA1_32 profile
    // applies to RTP packets, and SRTCP keeps the long one.
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&side->policy.rtcp);
  }
  // Two directions of 16 key bytes and 14 salt bytes make 60. Both ends export the same bytes, as
  // the label and the handshake's secrets are the same for them.
  uint8_t material[60];
  if (SSL_export_keying_material(s->ssl, material, sizeof(material), "EXTRACTOR-dtls_srtp", 19,
                                 nullptr, 0, 0) != 1) {
    unsigned long e = ERR_get_error();
    char error[256];
    JEX_LOG_ERROR(Cat_(),
                  "%s: unable to extract %zu bytes of SRTP keying material from DTLS: error '%s' "
                  "(err #%lu)",
                  Name_(s), sizeof(material), ERR_error_string(e, error), e);
    const char* reason = ERR_reason_error_string(e);
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_KeySetup, (uint32_t)e,
                        "no SRTP keying material from the handshake: %s",
                        reason != nullptr ? reason : "no reason given");
    return false;
  }
  // The hook runs under the session's lock, so it must not call back into the session in a way
  // that takes it.
  if (g_hook != nullptr) g_hook(s, material, sizeof(material));
  // Client key, server key, client salt, server salt.
  uint8_t client[30], server[30];
  // The offsets are 0 to 15 for the client's key, 16 to 31 for the server's, 32 to 45 for the
  // client's salt and 46 to 59 for the server's. libsrtp wants key and salt in one run, so they
  // are joined into 30 bytes per direction.
  memcpy(client, material, 16);
  memcpy(client + 16, material + 32, 14);
  memcpy(server, material + 16, 16);
  memcpy(server + 16, material + 46, 14);
  // The active side is the DTLS client. It sends with the client's key and receives with the
  // server's, and the passive side the other way round; a swap on one end would make every packet
  // fail authentication.
  bool isClient = s->role == JEX_DTLS_SETUP_ACTIVE;
  s->tx.key.bytes = isClient ? client : server;
  s->tx.key.length = 30;
  s->rx.key.bytes = isClient ? server : client;
  s->rx.key.length = 30;
  // The receive window matches the SDES streams', so that a resend far
  // behind the newest packet is not taken for a replay.
  int st = JexSrtpSideAddStream(&s->tx, true, JEX_SRTP_DEFAULT_WINDOW);
  if (st != 0) {
    JEX_LOG_ERROR(Cat_(), "%s: error setting srtp tx crypto policy: error '%s' (err #%d)",
                  Name_(s), LibSrtpGetErrorName(st), st);
  } else {
    st = JexSrtpSideAddStream(&s->rx, false, JEX_SRTP_DEFAULT_WINDOW);
    if (st != 0)
      JEX_LOG_ERROR(Cat_(), "%s: error setting srtp rx crypto policy: error '%s' (err #%d)",
                    Name_(s), LibSrtpGetErrorName(st), st);
  }
  // Reached whether or not the streams were added, so that no copy of the keys stays on the stack.
  OPENSSL_cleanse(material, sizeof(material));
  OPENSSL_cleanse(client, sizeof(client));
  OPENSSL_cleanse(server, sizeof(server));
  // The key pointers name local arrays that end with this call, so they are cleared before anyone
  // can follow them.
  s->tx.key.bytes = s->rx.key.bytes = nullptr;
  s->tx.key.length = s->rx.key.length = 0;
  s->tx.policy.key = s->rx.policy.key = nullptr;
  if (st != 0)
    JexCryptoFailureSet(failure, JEX_CRYPTOFAILURE_KeySetup, (uint32_t)st,
                        "libsrtp refused the handshake's keys: %s", LibSrtpGetErrorName(st));
  return st == 0;
}

// Declared ahead because the two call each other: a start runs the first handshake step, and a
// completed handshake of component 1 starts component 2.
bool StartSession_(DtlsSrtpSession* s);

// One handshake step: entered with the session's lock held, releases it.
bool DoHandshake_(DtlsSrtpSession* s) {
  JexCryptoFailure failure = {};
  // OpenSSL reads what ProcessDtls_ put into the memory BIO and writes its answer through
  // DtlsSrtpBioWrite into the queue. 1 means complete; 0 and negative values are told apart by
  // SSL_get_error, which has to be asked before other OpenSSL calls on this thread.
  int r = SSL_do_handshake(s->ssl);
  if (r == 1) {
    // A resumed handshake skips the verify callback: the peer's certificate
    // is held to the announced fingerprints after every handshake (a full
    // one was checked by the callback, which refused any mismatch).
    X509* peer = SSL_get0_peer_certificate(s->ssl);
    // The callback's result counts for a full handshake alone. In a resumed one the certificate
    // comes from the stored session, so it is compared again with the fingerprints of this
    // session. A missing certificate goes the same way.
    bool checked = !SSL_session_reused(s->ssl) && peer != nullptr && s->peerChecked;
    if (!checked && !DtlsSrtpCheckPeerCertificate(Name_(s), peer, &s->remoteFingerprints)) {
      JEX_LOG_ERROR(Cat_(), "%s: DTLS/SRTP peer certificate does not match the announced fingerprints%s",
                    Name_(s), SSL_session_reused(s->ssl) ? " (resumed session)" : "");
      s->state = DTLSSRTP_STATE_FAILED;
      JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_FingerprintMismatch, kCertificateRejected,
                          "the peer's certificate matches none of the announced fingerprints%s",
                          SSL_session_reused(s->ssl) ? " (resumed session)" : "");
    } else if (SetupSrtpKeys(s, &failure)) {
      // The first client session is cached with a reference of its own (get1), which the shared
      // data then holds. Component 2 starts after this point, so its handshake can offer to resume
      // it, as can later sessions on the same shared data.
      DtlsSrtpSessionSharedData* shared = Shared_(s);
      JexCriticalSectionEnter(&shared->lock);
      if (s->role == JEX_DTLS_SETUP_ACTIVE && shared->clientSession == nullptr)
        shared->clientSession = SSL_get1_session(s->ssl);
      JexCriticalSectionLeave(&shared->lock);
      JEX_LOG_INFO(Cat_(), "%s: DTLS/SRTP connection established", Name_(s));
      s->state = DTLSSRTP_STATE_ESTABLISHED;
      s->keyed = true;
    } else {
      s->state = DTLSSRTP_STATE_FAILED;
    }
  } else if (r == 0) {
    int e = SSL_get_error(s->ssl, r);
    // A close notify is an orderly end and leaves no error to explain, so it gets its own reason
    // instead of going through HandshakeFailure_.
    if (e == SSL_ERROR_ZERO_RETURN) {
      JEX_LOG_INFO(Cat_(), "%s: DTLS/SRTP handshake refused", Name_(s));
      JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_PeerAlert, SSL_AD_CLOSE_NOTIFY,
                          "the peer closed the connection (close notify)");
    } else {
      HandshakeFailure_(s, e, true, &failure);
    }
    s->state = DTLSSRTP_STATE_FAILED;
  } else {
    int e = SSL_get_error(s->ssl, r);
    // The bounds are tested when the step still waits for the peer, so a handshake that completes
    // in this step counts even if the deadline has just passed.
    if (e == SSL_ERROR_WANT_READ && PastBounds_(s, &failure)) {
      // What the step wrote (a ClientHello for the last cookie) stays unsent.
      s->state = DTLSSRTP_STATE_FAILED;
      ERR_clear_error();
      // Flushing with a null owner frees the datagrams without sending them. The queue taken
      // further down is then empty.
      Queue dropped = TakeQueue_(s);
      FlushQueue_(&dropped, nullptr, 0, s->allocator);
    } else if (e == SSL_ERROR_WANT_READ) {
      JEX_LOG_DEBUG(Cat_(), "%s: DTLS/SRTP handshake still in progress: SSL_ERROR_WANT_READ",
                    Name_(s));
    } else {
      HandshakeFailure_(s, e, false, &failure);
      s->state = DTLSSRTP_STATE_FAILED;
    }
  }
  // The time-out, the queue, the state and component2 are read while the lock is held. After its
  // release other threads may change the session, so the rest works on these copies.
  JexTime timeout = s->state == DTLSSRTP_STATE_FAILED ? 0 : BoundedTimeout_(s, NextTimeout_(s));
  Queue q = TakeQueue_(s);
  int32_t state = s->state;
  DtlsSrtpSession* component2 = s->component2;
  JexCriticalSectionLeave(&s->lock);
  // The flight is sent before the outcome is reported: the peer may need our last records to
  // finish its own handshake, and in a failure the alert that OpenSSL wrote should still reach it.
  FlushQueue_(&q, s->owner, s->component, s->allocator);
  // With a component 2, nothing is reported yet. That session is started below, has no component2
  // itself, and so reports keysEstablished to the same owner when its own handshake is done.
  if (state == DTLSSRTP_STATE_ESTABLISHED && component2 == nullptr)
    (*s->owner)->keysEstablished(s->owner);
  if (state == DTLSSRTP_STATE_FAILED) ReportFailed_(s, &failure);
  if (timeout > 0)
    JexTimerStart(&s->timer, timeout);
  else
    JexTimerStop(&s->timer);
  // Component 1's lock has been released by now, so the two sessions' locks aren't held together.
  if (state == DTLSSRTP_STATE_ESTABLISHED && component2 != nullptr)
    return StartSession_(component2);
  return state != DTLSSRTP_STATE_FAILED;
}

// Runs on the timer manager's thread. It either ends a handshake that went past its bounds or lets
// OpenSSL repeat the last flight, then sends what was queued and sets the timer again, outside the
// lock like DoHandshake_.
void DtlsSrtpTimerExpired(JexTimer*, void* data) {
  DtlsSrtpSession* s = (DtlsSrtpSession*)data;
  JexCriticalSectionEnter(&s->lock);
  ++s->expiries;
  JEX_LOG_INFO(Cat_(), "%s: executing DTLS/SRTP handshake timeout #%u", Name_(s), s->expiries);
  // The timer may fire just as Stop_ or a failure on another thread ends the session. The state is
  // therefore tested under the lock, and a session that has ended does nothing more.
  if (s->state != DTLSSRTP_STATE_NOT_ESTABLISHED && s->state != DTLSSRTP_STATE_ESTABLISHED) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexCryptoFailure failure = {};
  // The timer can fire for the deadline rather than for OpenSSL's time-out, as BoundedTimeout_
  // picks the nearer one. The deadline is looked at first, so that no further flight is written
  // after it.
  if (s->state == DTLSSRTP_STATE_NOT_ESTABLISHED && PastBounds_(s, &failure)) {
    s->state = DTLSSRTP_STATE_FAILED;
  } else {
    // The flag is up just during this call, where it tells DtlsSrtpBioCtrl to keep the datagram
    // open across the flush after each message. Left up, it would let records of separate flights
    // share a datagram.
    s->retransmitting = true;
    const int r = DTLSv1_handle_timeout(s->ssl);
    s->retransmitting = false;
    // -1 is OpenSSL giving up, for instance after too many expiries. 0 means that its timer was
    // not due yet and 1 that the flight was written again; both go on waiting.
    if (r == -1) {
      const unsigned long code = ERR_get_error();
      char error[256];
      JEX_LOG_ERROR(Cat_(), "%s: DTLS/SRTP handshake failed in timeout: error '%s' (err #%lu)",
                    Name_(s), ERR_error_string(code, error), code);
      const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
      JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_HandshakeTimeout, (uint32_t)code,
                          "no answer to the last flight after its retransmissions%s%s",
                          reason != nullptr ? ": " : "", reason != nullptr ? reason : "");
      ERR_clear_error();
      s->state = DTLSSRTP_STATE_FAILED;
    }
  }
  bool failed = s->state == DTLSSRTP_STATE_FAILED;
  JexTime timeout = failed ? 0 : BoundedTimeout_(s, NextTimeout_(s));
  Queue q = TakeQueue_(s);
  JexCriticalSectionLeave(&s->lock);
  FlushQueue_(&q, s->owner, s->component, s->allocator);
  if (failed) ReportFailed_(s, &failure);
  if (timeout > 0) JexTimerStart(&s->timer, timeout);
}

// Fails the session and tells the owner (a failed Start is reported, so
// the media connection does not wait for its first packet to learn it).
bool FailStart_(DtlsSrtpSession* s, const JexCryptoFailure* failure) {
  // Entered with the session's lock held and releases it before the owner hears of the failure. It
  // returns false so that a caller can end with its result.
  s->state = DTLSSRTP_STATE_FAILED;
  JexCriticalSectionLeave(&s->lock);
  ReportFailed_(s, failure);
  return false;
}

// Called under the lock of component 1, before the new session can be reached by anyone else, so
// the copy takes no lock on it.
DtlsSrtpSession* MakeComponent2_(DtlsSrtpSession* s) {
  DtlsSrtpSession* c = (DtlsSrtpSession*)JexAllocatorAllocate(s->allocator, sizeof(*c));
  if (c == nullptr) return nullptr;
  char name[512];
  snprintf(name, sizeof(name), "%s component 2", Name_(s));
  // A constructor that fails has undone its own steps, so just the memory is given back here.
  // After it succeeded, as in the next failure, the destructor has to run first. The shared data
  // is the same, so both components show one certificate.
  if (DtlsSrtpSessionConstruct(c, s->plugIn, s->owner, &s->sharedData, name, 2, s->allocator) ==
      nullptr) {
    JexAllocatorDeallocate(s->allocator, c, sizeof(*c));
    return nullptr;
  }
  if (!JexVectorFingerprintAssign(&c->remoteFingerprints, &s->remoteFingerprints)) {
    DtlsSrtpSessionDestruct(c);
    JexAllocatorDeallocate(s->allocator, c, sizeof(*c));
    return nullptr;
  }
  // What the descriptions agreed on is copied, as the new session hasn't seen them. Its state
  // stays not started until component 1 is established, and records that arrive for it before then
  // wait in its read BIO.
  c->role = s->role;
  c->localMethod = s->localMethod;
  c->remoteMethod = s->remoteMethod;
  c->localMux = s->localMux;
  c->muxInUse = s->muxInUse;
  c->tx.headers = s->tx.headers;
  c->rx.headers = s->rx.headers;
  return c;
}

bool StartSession_(DtlsSrtpSession* s) {
  // The lock taken here is released on each path by a different hand: directly, by DoHandshake_ or
  // by FailStart_. A new return must release it as well.
  JexCriticalSectionEnter(&s->lock);
  // A session starts once. A second start, or one after a failure or Stop_, is refused without a
  // call to the owner.
  if (s->state != DTLSSRTP_STATE_NOT_STARTED) {
    JEX_LOG_WARNING(Cat_(), "%s: DtlsSrtpSessionStart called with session in wrong state %d",
                    Name_(s), s->state);
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  JexCryptoFailure failure = {};
  if (s->localMethod == DTLSSRTP_KEYING_DTLS) {
    // Without RTCP on the RTP component, RTCP needs an association of its own. The component
    // number keeps the second session from making a third.
    if (s->component == 1 && !s->muxInUse) {
      s->component2 = MakeComponent2_(s);
      if (s->component2 == nullptr) {
        JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_NotStarted, 0,
                            "the RTCP component's DTLS session could not be made");
        return FailStart_(s, &failure);
      }
    }
    s->state = DTLSSRTP_STATE_NOT_ESTABLISHED;
    s->reportOnce = true;
    // The client's handshake runs from now; the server's from the first
    // record of its client, which may start later (its path comes first).
    s->handshakeDeadline = s->role == JEX_DTLS_SETUP_ACTIVE || BIO_ctrl_pending(s->readBio) > 0
                               ? HandshakeDeadline_()
                               : INT64_MAX;
    // The count and flags belong to one handshake and are cleared before its first step, so that
    // HandshakeFailure_ doesn't give an old reason.
    s->helloVerifyRequests = 0;
    s->peerRefused = s->peerAlerted = false;
    if (s->role == JEX_DTLS_SETUP_ACTIVE) {
      // OpenSSL has to know its side before SSL_do_handshake, and the client's session to resume
      // must be set before that too. SSL_set_session takes its own reference, so the cached one
      // stays with the shared data.
      SSL_set_connect_state(s->ssl);
      DtlsSrtpSessionSharedData* shared = Shared_(s);
      JexCriticalSectionEnter(&shared->lock);
      if (shared->clientSession != nullptr) SSL_set_session(s->ssl, shared->clientSession);
      JexCriticalSectionLeave(&shared->lock);
      return DoHandshake_(s);
    }
    if (s->role == JEX_DTLS_SETUP_PASSIVE) {
      SSL_set_accept_state(s->ssl);
      // For the server the first step usually writes nothing and waits for a ClientHello. One that
      // arrived before the start is already in the read BIO and is answered here.
      return DoHandshake_(s);
    }
    // A role of actpass, meaning that no remote description has settled it, ends here; neither end
    // would know who sends the ClientHello.
    JEX_LOG_WARNING(Cat_(), "%s DtlsSrtpSessionStart called when connection role is %s",
                    Name_(s), RoleName_(s->role));
    JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_NotStarted, 0,
                        "no DTLS role agreed with the peer (the role is %s)", RoleName_(s->role));
    return FailStart_(s, &failure);
  }
  // SDES needs no handshake: the keys came with the descriptions, so the two streams are added and
  // the session is established in this call. The replay windows are those set by KeySide_ or
  // GetLocal_.
  if (s->localMethod == DTLSSRTP_KEYING_SDESC) {
    int st = JexSrtpSideAddStream(&s->tx, true, s->tx.policy.window_size);
    if (st != 0) {
      JEX_LOG_ERROR(Cat_(), "%s: error setting srtp local crypto data: %s (err #%d)", Name_(s),
                    LibSrtpGetErrorName(st), st);
      JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_KeySetup, (uint32_t)st,
                          "libsrtp refused the local SDES keys: %s", LibSrtpGetErrorName(st));
      return FailStart_(s, &failure);
    }
    st = JexSrtpSideAddStream(&s->rx, false, s->rx.policy.window_size);
    if (st != 0) {
      JEX_LOG_ERROR(Cat_(), "%s: error setting srtp remote crypto data: %s (err #%d)", Name_(s),
                    LibSrtpGetErrorName(st), st);
      JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_KeySetup, (uint32_t)st,
                          "libsrtp refused the remote SDES keys: %s", LibSrtpGetErrorName(st));
      return FailStart_(s, &failure);
    }
    // The state is set before the lock is released and the owner told, so media the owner sends
    // from its callback is already accepted.
    s->state = DTLSSRTP_STATE_ESTABLISHED;
    JexCriticalSectionLeave(&s->lock);
    (*s->owner)->keysEstablished(s->owner);
    return true;
  }
  // Reached when the method is unset or still both (3), since the tests above compare with a
  // single method.
  JEX_LOG_WARNING(Cat_(),
                  "%s DtlsSrtpSessionStart called when local keying method is not yet determined: "
                  "local method is %s, remote is %s",
                  Name_(s), DtlsSrtpKeyingMethodGetName(s->localMethod),
                  DtlsSrtpKeyingMethodGetName(s->remoteMethod));
  JexCryptoFailureSet(&failure, JEX_CRYPTOFAILURE_NotStarted, 0,
                      "no keying method agreed with the peer (local %s, remote %s)",
                      DtlsSrtpKeyingMethodGetName(s->localMethod),
                      DtlsSrtpKeyingMethodGetName(s->remoteMethod));
  return FailStart_(s, &failure);
}

bool Start_(JexCryptoSession* c) { return StartSession_(Of_(c)); }

// ---- Descriptions

void LogFingerprintMismatch_(DtlsSrtpSession* s, const JexFingerprint* given,
                             const JexFingerprint* own) {
  char a[256], b[256];
  JexFingerprintToString(given, a, sizeof(a));
  JexFingerprintToString(own, b, sizeof(b));
  JEX_LOG_WARNING(Cat_(),
                  "%s: specified %s fingerprint %s doesn't match currently installed certificate "
                  "with fingerprint %s",
                  Name_(s), JexStringGetCStr(&given->hashFunction), a, b);
}

// Fills a side's policy and key from a description's SDES data.
bool KeySide_(DtlsSrtpSession* s, JexSrtpSide* side, const JexConnection* d, bool transmit) {
  // The policy is read first because it tells the cipher and tag, then the key if the description
  // has one. A description without keys is accepted here and leaves the side's key null; one with
  // an empty key list is refused.
  if (!JexSrtpPolicyFromDescription(&side->policy, d, Name_(s))) return false;
  if (d->masterKeysPresent) {
    if (JexVectorIsEmpty(&d->masterKeys.keys)) return false;
    if (!JexSrtpKeyBufferFromDescription(&side->key, d, s->allocator)) {
      JEX_LOG_ERROR(Cat_(), "%s: error allocating key and salt for srtp %s crypto data", Name_(s),
                    transmit ? "local" : "remote");
      return false;
    }
  }
  // The window is stored for StartSession_, which passes it to JexSrtpSideAddStream.
  side->policy.window_size = JexSrtpWindowFromDescription(d);
  return true;
}

// Takes our own description. It settles the keying method as far as the remote side is known,
// checks that an established session isn't changed, and stores the header extensions, role, keys
// and mux wish. It may come before or after SetRemote_, and may be repeated with the same content.
bool SetLocal_(JexCryptoSession* c, const JexConnection* d) {
  DtlsSrtpSession* s = Of_(c);
  DtlsSrtpKeyingMethod offered = JexMediaDescriptionGetKeyingMethods(d);
  if (offered == 0) return false;
  JexCriticalSectionEnter(&s->lock);
  bool ok = false;
  if (s->state == DTLSSRTP_STATE_FAILED) goto done;
  // 0 is unset and 3 is both methods still open, so either may still change. Once a single method
  // is settled, a description that offers another, or both, is refused.
  if (s->localMethod != 0 && s->localMethod != 3 && offered != s->localMethod) {
    JEX_LOG_WARNING(Cat_(), "%s: specified local keying method %s doesn't match established keying method %s",
                    Name_(s), DtlsSrtpKeyingMethodGetName(offered),
                    DtlsSrtpKeyingMethodGetName(s->localMethod));
    goto done;
  }
  // The methods are bits, so a common one is enough: both against SDES passes, DTLS against SDES
  // does not.
  if (s->remoteMethod != 0 && (offered & s->remoteMethod) == 0) {
    JEX_LOG_WARNING(Cat_(), "%s: specified local keying method %s doesn't match remote keying method %s",
                    Name_(s), DtlsSrtpKeyingMethodGetName(offered),
                    DtlsSrtpKeyingMethodGetName(s->remoteMethod));
    goto done;
  }
  // Both offered is narrowed as soon as the remote side is known: both against both gives DTLS,
  // and both against SDES gives SDES. With no remote description yet it stays 3, and SetRemoteOne_
  // narrows it later.
  if (offered == 3 && s->remoteMethod != 0)
    offered = s->remoteMethod == 3 ? DTLSSRTP_KEYING_DTLS : s->remoteMethod;
  s->localMethod = offered;
  JEX_LOG_INFO(Cat_(), "%s: set local keying method to %s", Name_(s),
               DtlsSrtpKeyingMethodGetName(offered));
  // Once the keys are in use the list of encrypted header extensions must stay as it was, so it is
  // compared first.
  if (s->state == DTLSSRTP_STATE_ESTABLISHED && !CheckEncHeaderList(&s->tx.headers, d, Name_(s))) {
    JEX_LOG_ERROR(Cat_(), "%s: local list of encrypted header exts changed changed mid-session; not supported",
                  Name_(s));
    goto done;
  }
  if (!SetEncHeaderList(&s->tx.headers, d, Name_(s))) goto done;
  if (s->localMethod & DTLSSRTP_KEYING_DTLS) {
    // After the start OpenSSL runs as client or server and can't switch, so a different role is
    // refused. Actpass on either side is no contradiction, as it leaves the choice open.
    if (d->setupRolePresent && s->state != DTLSSRTP_STATE_NOT_STARTED &&
        s->role != JEX_DTLS_SETUP_ACTPASS && d->setupRole != JEX_DTLS_SETUP_ACTPASS &&
        d->setupRole != s->role) {
      JEX_LOG_WARNING(Cat_(), "Srtp session %p: specified role %s for DTLS/SRTP session doesn't match established role %s",
                      (void*)s, RoleName_(d->setupRole), RoleName_(s->role));
      goto done;
    }
    // A role is taken over only while ours is open, for example when an answer names active. A
    // role settled by SetRemoteOne_ isn't overwritten.
    if (s->role == JEX_DTLS_SETUP_ACTPASS && d->setupRolePresent &&
        d->setupRole != JEX_DTLS_SETUP_ACTPASS)
      s->role = d->setupRole;
    DtlsSrtpSessionSharedData* shared = Shared_(s);
    for (const JexFingerprint* f = d->fingerprints.begin; f != d->fingerprints.end; ++f) {
      JexCriticalSectionEnter(&shared->lock);
      // A description may name the certificate under another hash than our sha-256. Then the
      // certificate's digest is made with that hash and compared. If it can't be made, as for an
      // unknown hash name, the whole description is refused.
      bool same = JexFingerprintEqual(f, &shared->fingerprint);
      JexFingerprint own;
      bool made = same || JexFingerprintConstructForX509(&own, JexStringGetCStr(&f->hashFunction),
                                                         shared->certificate, s->allocator) != nullptr;
      JexCriticalSectionLeave(&shared->lock);
      if (!made) goto done;
      // When the fingerprints were equal, own was not constructed and must not be destroyed, so
      // the loop goes on before it is touched.
      if (same) continue;
      bool equal = JexFingerprintEqual(f, &own);
      if (!equal) LogFingerprintMismatch_(s, f, &own);
      JexFingerprintDestruct(&own);
      if (!equal) goto done;
    }
  }
  if (s->localMethod & DTLSSRTP_KEYING_SDESC) {
    // The first description with SDES data sets the key, and later ones must repeat it. A key made
    // by GetLocal_ is already in place here, so the description it filled passes the comparison.
    if (s->tx.key.bytes == nullptr) {
      if (!KeySide_(s, &s->tx, d, true)) goto done;
    } else if (!JexSrtpSameCryptoData(&s->tx, d, d->masterKeysPresent, Name_(s))) {
      JEX_LOG_ERROR(Cat_(), "%s: local crypto data changed mid-session; not supported", Name_(s));
      goto done;
    }
  }
  // Set after all checks passed, so a refused description leaves the earlier wish in place.
  s->localMux = d->rtcpMux;
  ok = true;
done:
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// Writes the session's own crypto data into a description that is to be sent, and takes out the
// methods that the session doesn't use. With the method still at 3 both kinds of data are written
// and the peer chooses.
bool GetLocal_(JexCryptoSession* c, JexConnection* d) {
  DtlsSrtpSession* s = Of_(c);
  DtlsSrtpKeyingMethod offered = JexMediaDescriptionGetKeyingMethods(d);
  JexCriticalSectionEnter(&s->lock);
  bool ok = true;
  if (s->localMethod & DTLSSRTP_KEYING_DTLS) {
    DtlsSrtpSessionSharedData* shared = Shared_(s);
    // Fingerprints already in the description are replaced, so repeated calls don't pile them up.
    // The shared lock guards the fingerprint while it is copied, inside the session's lock as
    // everywhere.
    JexVectorFingerprintClear(&d->fingerprints);
    JexCriticalSectionEnter(&shared->lock);
    ok = JexVectorFingerprintPushBack(&d->fingerprints, &shared->fingerprint);
    JexCriticalSectionLeave(&shared->lock);
    d->fingerprintsPresent = true;
    // The current role is written: actpass in an offer made before the peer is known, active or
    // passive once SetRemoteOne_ has settled it.
    d->setupRole = s->role;
    d->setupRolePresent = true;
    d->dtlsOffered = true;
  } else if (offered & DTLSSRTP_KEYING_DTLS) {
    JexVectorFingerprintClear(&d->fingerprints);
    d->fingerprintsPresent = false;
    d->dtlsOffered = false;
    d->setupRolePresent = false;
  }
  if (ok && (s->localMethod & DTLSSRTP_KEYING_SDESC)) {
    // A key is made once and then kept, so that later descriptions repeat the same key and pass
    // the comparison in SetLocal_.
    if (s->tx.key.bytes == nullptr) {
      // The suite's master key and salt together (30 with a null cipher).
      JexSizeT length = (JexSizeT)s->tx.policy.rtp.cipher_key_len;
      if (length == 0 && s->tx.policy.rtp.auth_key_len != 0) length = 30;
      ok = length != 0;
      if (ok) {
        uint8_t* bytes = (uint8_t*)JexAllocatorAllocate(s->allocator, length);
        // On failure the bytes are wiped and freed and the key stays null, so no half-filled key
        // is announced and a later call can try again.
        ok = bytes != nullptr && JexRandomGetBytes(bytes, length);
        if (ok) {
          s->tx.key.bytes = bytes;
          s->tx.key.length = length;
        } else if (bytes != nullptr) {
          OPENSSL_cleanse(bytes, length);
          JexAllocatorDeallocate(s->allocator, bytes, length);
        }
      }
    }
    if (ok) {
      // Split by the suite: AES-GCM has a 12-byte salt, the others 14.
      bool gcm = s->tx.policy.rtp.cipher_type == SRTP_AES_GCM_128 ||
                 s->tx.policy.rtp.cipher_type == SRTP_AES_GCM_256;
      JexSizeT salt = gcm ? 12 : 14;
      // The stored bytes hold the key first and the salt behind it. With AES-128 in counter mode,
      // 30 bytes give a 16-byte key and a 14-byte salt; with AES-128-GCM, 28 give 16 and 12. A run
      // shorter than the salt is taken as key alone, so the subtraction below can't go under zero.
      if (s->tx.key.length < salt) salt = 0;
      JexSizeT keyLength = s->tx.key.length - salt;
      JexMasterKeyList keys;
      JexMasterKey k;
      ok = JexMasterKeyListConstruct(&keys, s->allocator) != nullptr;
      if (ok) {
        // The salt is passed before the key here, although it lies behind it in the buffer.
        ok = JexMasterKeyConstruct(&k, s->tx.key.bytes + keyLength, salt, s->tx.key.bytes,
                                   keyLength, s->allocator) != nullptr;
        if (ok) {
          ok = JexVectorMasterKeyPushBack(&keys.keys, &k) && JexConnectionSetMasterKeys(d, &keys);
          JexMasterKeyDestruct(&k);
        }
        JexMasterKeyListDestruct(&keys);
      }
      s->tx.policy.window_size = JEX_SRTP_DEFAULT_WINDOW;
    }
  } else if (ok && (offered & DTLSSRTP_KEYING_SDESC)) {
    // The session doesn't use SDES, so the cipher and tag settings of all components and the
    // master keys go out of the description; otherwise the peer could pick a method that has no
    // keys here.
    for (JexComponent* comp = d->components.begin; comp != d->components.end; ++comp) {
      JexComponentClearAuthDescription(comp);
      JexComponentClearEncryptDescription(comp);
    }
    JexConnectionSetMasterKeys(d, nullptr);
  }
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

// Applies the peer's description to one session: method, header extensions, then fingerprints and
// role for DTLS or keys for SDES. SetRemote_ calls it for component 1 and for component 2 if there
// is one, with no lock held.
bool SetRemoteOne_(DtlsSrtpSession* s, const JexConnection* d) {
  DtlsSrtpKeyingMethod offered = JexMediaDescriptionGetKeyingMethods(d);
  if (offered == 0) {
    JEX_LOG_WARNING(Cat_(), "%s: remote connection is not either DTLS or SDesc", Name_(s));
    return false;
  }
  JexCriticalSectionEnter(&s->lock);
  bool ok = false;
  // Declared before the jumps to done, as C++ forbids a goto past a declaration with an
  // initialiser.
  DtlsSrtpKeyingMethod m;
  if (s->remoteMethod != 0 && (offered & s->remoteMethod) == 0) {
    JEX_LOG_WARNING(Cat_(), "%s: specified remote keying method %s doesn't match established remote keying method %s",
                    Name_(s), DtlsSrtpKeyingMethodGetName(offered),
                    DtlsSrtpKeyingMethodGetName(s->remoteMethod));
    goto done;
  }
  if (s->localMethod != 0) {
    if ((s->localMethod & offered) == 0) {
      JEX_LOG_WARNING(Cat_(), "%s: specified remote keying method %s doesn't match local keying method %s",
                      Name_(s), DtlsSrtpKeyingMethodGetName(offered),
                      DtlsSrtpKeyingMethodGetName(s->localMethod));
      goto done;
    }
    // The bits in common decide: both against both leaves 3, which is settled as DTLS, and both
    // against SDES leaves SDES.
    DtlsSrtpKeyingMethod common = s->localMethod & offered;
    s->localMethod = common == 3 ? DTLSSRTP_KEYING_DTLS : common;
    JEX_LOG_INFO(Cat_(), "%s: set local keying method to %s based on remote keying method %s",
                 Name_(s), DtlsSrtpKeyingMethodGetName(s->localMethod),
                 DtlsSrtpKeyingMethodGetName(offered));
  }
  s->remoteMethod = offered;
  if (s->state == DTLSSRTP_STATE_ESTABLISHED && !CheckEncHeaderList(&s->rx.headers, d, Name_(s))) {
    JEX_LOG_ERROR(Cat_(), "%s: remote list of encrypted header exts changed changed mid-session; not supported",
                  Name_(s));
    goto done;
  }
  if (!SetEncHeaderList(&s->rx.headers, d, Name_(s))) goto done;
  // When the remote description comes first there is no local method yet, so the checks go by what
  // the peer offers. An offer of both must then carry valid data for both.
  m = s->localMethod != 0 ? s->localMethod : offered;
  if (m & DTLSSRTP_KEYING_DTLS) {
    // The peer's certificate is self-made as a rule, so the fingerprint is what ties it to the
    // signalling. Without one the handshake could not tell whom it talks to, and the description
    // is refused.
    if (JexVectorIsEmpty(&d->fingerprints)) {
      JEX_LOG_WARNING(Cat_(), "%s: remote connection did not specify any certificate fingerprints",
                      Name_(s));
      goto done;
    }
    if (!d->setupRolePresent) {
      JEX_LOG_WARNING(Cat_(), "%s: remote connection did not specify connection setup role",
                      Name_(s));
      goto done;
    }
    // The first list is kept and a later one must be equal, because the handshake may already have
    // been checked against it.
    if (JexVectorIsEmpty(&s->remoteFingerprints)) {
      if (!JexVectorFingerprintAssign(&s->remoteFingerprints, &d->fingerprints)) goto done;
    } else if (!JexFingerprintVectorEqual(&s->remoteFingerprints, &d->fingerprints)) {
      JEX_LOG_ERROR(Cat_(), "Srtp session %p: remote connection changed fingerprint list: not supported",
                    (void*)s);
      goto done;
    }
    int32_t remote = d->setupRole;
    // One side has to be client and the other server. Active against active, passive against
    // passive and holdconn can't give a handshake, and are refused before the role is touched.
    bool unsupported = remote == JEX_DTLS_SETUP_HOLDCONN ||
                       (s->role == JEX_DTLS_SETUP_ACTIVE && remote == JEX_DTLS_SETUP_ACTIVE) ||
                       (s->role == JEX_DTLS_SETUP_PASSIVE && remote == JEX_DTLS_SETUP_PASSIVE);
    if (unsupported && s->role == JEX_DTLS_SETUP_ACTPASS) {
      JEX_LOG_WARNING(Cat_(), "%s: unsupported remote connection setup role %s", Name_(s),
                      RoleName_(remote));
      goto done;
    }
    if (unsupported) {
      JEX_LOG_WARNING(Cat_(), "%s: unsupported combination of setup roles: local %s, remote %s",
                      Name_(s), RoleName_(s->role), RoleName_(remote));
      goto done;
    }
    // An open role becomes the opposite of the peer's: remote active makes us passive, remote
    // passive makes us active. If the peer says actpass too, we take active and send the
    // ClientHello.
    if (s->role == JEX_DTLS_SETUP_ACTPASS)
      s->role = remote == JEX_DTLS_SETUP_ACTIVE ? JEX_DTLS_SETUP_PASSIVE : JEX_DTLS_SETUP_ACTIVE;
  }
  if (m & DTLSSRTP_KEYING_SDESC) {
    if (!d->masterKeysPresent || JexVectorIsEmpty(&d->masterKeys.keys)) goto done;
    // A repeated description has to bring the same keys, as the stream may already be in use.
    if (s->rx.key.bytes != nullptr) {
      ok = JexSrtpSameCryptoData(&s->rx, d, true, Name_(s));
      if (!ok)
        JEX_LOG_ERROR(Cat_(), "%s: remote crypto data changed mid-session; not supported",
                      Name_(s));
      goto done;
    }
    if (!KeySide_(s, &s->rx, d, false)) goto done;
  }
  // RTCP shares the RTP component only if both descriptions ask for it. StartSession_ decides from
  // this whether component 2 is made.
  s->muxInUse = d->rtcpMux && s->localMux;
  ok = true;
done:
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool SetRemote_(JexCryptoSession* c, const JexConnection* d) {
  DtlsSrtpSession* s = Of_(c);
  if (!SetRemoteOne_(s, d)) return false;
  // The pointer is read under the lock and the lock released before component 2 takes its own in
  // SetRemoteOne_, so the two aren't held together.
  JexCriticalSectionEnter(&s->lock);
  DtlsSrtpSession* component2 = s->component2;
  JexCriticalSectionLeave(&s->lock);
  return component2 == nullptr || SetRemoteOne_(component2, d);
}

bool AddLocalSource_(JexCryptoSession*, uint32_t) { return true; }

void RemoveSource_(JexCryptoSession* c, uint32_t ssrc, bool local) {
  DtlsSrtpSession* s = Of_(c);
  // Visits the session and then its component 2, as the source's RTCP may be keyed there. next is
  // read under the lock, and the second session ends the loop.
  for (DtlsSrtpSession* t = s; t != nullptr;) {
    JexCriticalSectionEnter(&t->lock);
    JexSrtpRemoveSource(local ? &t->tx : &t->rx, ssrc, local, true, Name_(t));
    DtlsSrtpSession* next = t == s ? t->component2 : nullptr;
    JexCriticalSectionLeave(&t->lock);
    t = next;
  }
}
void RemoveLocal_(JexCryptoSession* c, uint32_t ssrc) { RemoveSource_(c, ssrc, true); }
void RemoveRemote_(JexCryptoSession* c, uint32_t ssrc) { RemoveSource_(c, ssrc, false); }

void Stop_(JexCryptoSession* c) {
  DtlsSrtpSession* s = Of_(c);
  for (DtlsSrtpSession* t = s; t != nullptr;) {
    JexCriticalSectionEnter(&t->lock);
    // The failed state turns away packets, handshake steps and timer expiries from here on.
    // Clearing reportOnce keeps packets sent after the stop from being reported to the owner as
    // refused.
    t->state = DTLSSRTP_STATE_FAILED;
    t->reportOnce = false;
    DtlsSrtpSession* next = t == s ? t->component2 : nullptr;
    JexCriticalSectionLeave(&t->lock);
    // Stopped after the lock is released, because the expiry function takes the same lock.
    JexTimerStop(&t->timer);
    JEX_LOG_INFO(Cat_(), "%s: SRTP session stopped.", Name_(t));
    t = next;
  }
}

// ---- Packets

bool EncryptRtp_(JexCryptoSession* c, const JexSocketBuffer* pieces, JexSizeT count) {
  DtlsSrtpSession* s = Of_(c);
  JexCriticalSectionEnter(&s->lock);
  if (s->state != DTLSSRTP_STATE_ESTABLISHED) {
    // The first piece is expected to begin with the RTP header: the sequence number is in bytes 2
    // and 3 and the SSRC in bytes 8 to 11. A shorter piece is logged with zeros rather than read
    // past its end.
    const uint8_t* p = count > 0 ? (const uint8_t*)pieces[0].data : nullptr;
    JexSizeT n = count > 0 ? pieces[0].length : 0;
    unsigned ssrc = n >= 12 ? Be32_(p + 8) : 0u, seq = n > 3 ? (unsigned)(p[2] << 8 | p[3]) : 0u;
    const char* state = DtlsSrtpSessionStateGetName(s->state);
    JEX_LOG_ERROR(Cat_(), "%s: error encrypting srtp packet ssrc %u seq %u: DTLS session %s",
                  Name_(s), ssrc, seq, state);
    bool report = s->reportOnce;
    s->reportOnce = false;
    JexCriticalSectionLeave(&s->lock);
    // Once per session: the owner hears that media is refused for want of
    // keys (outside the lock, as every owner call).
    if (report) (*s->owner)->event(s->owner, 1);
    return false;
  }
  JexCriticalSectionLeave(&s->lock);
  // The session's lock is given up before the work on the packet, so encryption doesn't hold up
  // received records or the timer. packetLock guards the reused output buffer and is kept until
  // sendPacket returns, since the next packet overwrites it.
  JexCriticalSectionEnter(&s->tx.packetLock);
  int st = JexSrtpProtectRtp(&s->tx, &s->tx.packet, pieces, count, s->allocator, Name_(s));
  if (st == 0) (*s->owner)->sendPacket(s->owner, &s->tx.packet, s->component);
  // Positive values are libsrtp's errors and are logged here; negative ones fail the call without
  // this line.
  if (st > 0) {
    const uint8_t* p = s->tx.packet.data;
    JexSizeT n = s->tx.packet.length;
    JEX_LOG_ERROR(Cat_(), "%s: error encrypting srtp packet ssrc %u seq %u: %s (err #%d)",
                  Name_(s), n >= 12 ? Be32_(p + 8) : 0u, n > 3 ? (unsigned)(p[2] << 8 | p[3]) : 0u,
                  LibSrtpGetErrorName(st), st);
  }
  JexCriticalSectionLeave(&s->tx.packetLock);
  return st == 0;
}

bool EncryptRtcp_(JexCryptoSession* c, const uint8_t* data, JexSizeT length) {
  DtlsSrtpSession* s = Of_(c);
  JexCriticalSectionEnter(&s->lock);
  // RTCP goes through component 2 when it has an association of its own, and then under that
  // session's keys, state and component number. Otherwise it shares the session of RTP.
  DtlsSrtpSession* t = !s->muxInUse && s->component2 != nullptr ? s->component2 : s;
  // The first lock is released before the second is taken, and from here on t's lock is the one
  // held, whichever session t is.
  if (t != s) {
    JexCriticalSectionLeave(&s->lock);
    JexCriticalSectionEnter(&t->lock);
  }
  unsigned sender = length >= 8 ? Be32_(data + 4) : 0u;
  if (t->state != DTLSSRTP_STATE_ESTABLISHED) {
    JEX_LOG_ERROR(Cat_(), "%s: error encrypting srtcp packet sender %u: DTLS session %s",
                  Name_(t), sender, DtlsSrtpSessionStateGetName(t->state));
    JexCriticalSectionLeave(&t->lock);
    return false;
  }
  JexCriticalSectionLeave(&t->lock);
  // RTCP has its own lock and buffer, so a report can be protected while an RTP packet is on its
  // way.
  JexCriticalSectionEnter(&t->tx.rtcpLock);
  JexDataBuffer* out = &t->tx.rtcpPacket;
  int st = JexSrtpProtectRtcp(&t->tx, out, data, length, t->allocator, Name_(t));
  if (st == 0) (*t->owner)->sendPacket(t->owner, out, t->component);
  if (st > 0)
    JEX_LOG_ERROR(Cat_(), "%s: error encrypting srtcp packet sender %u: %s (err #%d)", Name_(t),
                  sender, LibSrtpGetErrorName(st), st);
  JexCriticalSectionLeave(&t->tx.rtcpLock);
  return st == 0;
}

bool Decrypt_(DtlsSrtpSession* s, bool rtcp, const JexDataBuffer* buffer,
              const JexTransportAddress* source, const JexTransportReceiveTime* receiveTime) {
  const uint8_t* p = buffer->data;
  JexSizeT n = buffer->length;
  JexCriticalSectionEnter(&s->lock);
  if (s->state != DTLSSRTP_STATE_ESTABLISHED) {
    // Set on the first such packet alone, so the message appears once. The timer that runs isn't
    // touched; RetransmitTimeout_ uses the flag when OpenSSL next asks for a time-out.
    if (s->state == DTLSSRTP_STATE_NOT_ESTABLISHED && !s->peerKeyed) {
      s->peerKeyed = true;
      JEX_LOG_INFO(Cat_(),
                   "%s: media from the peer before our DTLS/SRTP handshake completed: its last "
                   "flight was lost; ours is repeated on the shortest time-out",
                   Name_(s));
    }
    // The test is made before the count is raised, so packets 1, 101, 201 and so on are logged.
    if (s->refusedBeforeKeys++ % 100 == 0) {
      if (rtcp)
        JEX_LOG_ERROR(Cat_(), "%s: error decrypting srtcp packet sender %u: DTLS session %s",
                      Name_(s), n >= 8 ? Be32_(p + 4) : 0u, DtlsSrtpSessionStateGetName(s->state));
      else
        JEX_LOG_ERROR(Cat_(), "%s: error decrypting srtp packet ssrc %u seq %u: DTLS session %s",
                      Name_(s), n >= 12 ? Be32_(p + 8) : 0u,
                      n > 3 ? (unsigned)(p[2] << 8 | p[3]) : 0u,
                      DtlsSrtpSessionStateGetName(s->state));
    }
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  JexCriticalSectionLeave(&s->lock);
  // RTP and RTCP have a lock and a buffer each and can be handled side by side. The lock is held
  // through the owner's call because out is reused by the next packet.
  JexCriticalSection* lock = rtcp ? &s->rx.rtcpLock : &s->rx.packetLock;
  JexDataBuffer* out = rtcp ? &s->rx.rtcpPacket : &s->rx.packet;
  JexCriticalSectionEnter(lock);
  int st = JexSrtpUnprotect(&s->rx, out, rtcp, p, n, s->allocator, Name_(s));
  if (st == 0) {
    if (rtcp)
      (*s->owner)->deliverRtcp(s->owner, out, source, receiveTime);
    else
      (*s->owner)->deliverRtp(s->owner, out, source, receiveTime);
  }
  JexCriticalSectionLeave(lock);
  if (st > 0) JexSrtpLogUnprotectError(Name_(s), rtcp, p, n, st);
  return st == 0;
}

// A record after the handshake: OpenSSL reads it (a retransmitted final
// flight makes it send its own last flight again), whatever it yields is
// dropped, and the read BIO is emptied so that it never grows.
void AfterHandshake_(DtlsSrtpSession* s) {
  uint8_t scratch[2048];
  // The number of reads is bounded, so one datagram can't keep the lock for long.
  for (int i = 0; i < 16; ++i) {
    int r = SSL_read(s->ssl, scratch, sizeof(scratch));
    if (r <= 0) break;
  }
  ERR_clear_error();
  OPENSSL_cleanse(scratch, sizeof(scratch));
  (void)BIO_reset(s->readBio);
}

bool ProcessDtls_(DtlsSrtpSession* s, const JexDataBuffer* buffer, uint32_t component,
                  const JexTransportAddress* source, const JexTransportReceiveTime* receiveTime) {
  JexCriticalSectionEnter(&s->lock);
  // Entry for whatever arrives from the network. Records go to OpenSSL and the rest to Decrypt_. A
  // failed or stopped session drops the packet without a log line.
  if (s->state == DTLSSRTP_STATE_FAILED) {
    JexCriticalSectionLeave(&s->lock);
    return false;
  }
  // A datagram for the RTCP component belongs to the second session if there is one. That session
  // has no component2, so the call goes one level deep.
  if (component == 2 && s->component2 != nullptr) {
    DtlsSrtpSession* c2 = s->component2;
    JexCriticalSectionLeave(&s->lock);
    return ProcessDtls_(c2, buffer, component, source, receiveTime);
  }
  const uint8_t* p = buffer->data;
  JexSizeT n = buffer->length;
  // The first byte tells the protocols apart on the shared port: 20 to 63 is a DTLS record, while
  // RTP and RTCP carry version 2 in the top two bits and begin with 128 to 191.
  if (n > 0 && p[0] >= 20 && p[0] <= 63) {
    // BIO_write takes an int, so a length above its range is refused before the cast. A short
    // write would leave half a record in the BIO and counts as a failure.
    if (n > 0x7FFFFFFF || BIO_write(s->readBio, p, (int)n) != (int)n) {
      LogSsl_("%s: write to in-memory BIO failed: error '%s' (err #%lu)", Name_(s));
      JexCriticalSectionLeave(&s->lock);
      return false;
    }
    if (s->state == DTLSSRTP_STATE_NOT_ESTABLISHED) {
      // The first record of the client starts the server's clock. Later ones find a real deadline
      // and don't extend it.
      if (s->handshakeDeadline == INT64_MAX) s->handshakeDeadline = HandshakeDeadline_();
      // The lock is handed over and DoHandshake_ releases it.
      return DoHandshake_(s);
    }
    if (s->state == DTLSSRTP_STATE_NOT_STARTED) {
      // Kept for the first handshake step.
      JexCriticalSectionLeave(&s->lock);
      return true;
    }
    JEX_LOG_DEBUG(Cat_(), "%s: DTLS packet received after DTLS/SRTP handshake completed; ignoring.",
                  Name_(s));
    AfterHandshake_(s);
    // If the peer repeated its final flight, OpenSSL has written our last one into the queue
    // again, and it is sent now.
    Queue q = TakeQueue_(s);
    JexCriticalSectionLeave(&s->lock);
    FlushQueue_(&q, s->owner, s->component, s->allocator);
    return false;
  }
  bool rtcp = JexSrtpIsRtcp(p, n, component, s->localMux);
  JexCriticalSectionLeave(&s->lock);
  return Decrypt_(s, rtcp, buffer, source, receiveTime);
}

bool ReceiveDtls_(JexCryptoSession* c, const JexDataBuffer* buffer, uint32_t component,
                  const JexTransportAddress* source, const JexTransportReceiveTime* receiveTime) {
  return ProcessDtls_(Of_(c), buffer, component, source, receiveTime);
}

// ---- Plug-in slots

JexCryptoSession* CreateSession_(JexCryptoPlugIn* const* p, JexCryptoCallbacks* const* owner,
                                 const char* name, void* token) {
  // The token is the handle made by createSharedData. The constructor copies the shared pointer,
  // so the session keeps the data alive after the handle is released.
  if (token == nullptr) return nullptr;
  DtlsSrtpPlugIn* plugIn = DtlsSrtpPlugInOf(p);
  DtlsSrtpSession* s =
      (DtlsSrtpSession*)JexAllocatorAllocate(plugIn->allocator, sizeof(DtlsSrtpSession));
  if (s == nullptr) return nullptr;
  if (DtlsSrtpSessionConstruct(s, plugIn, owner, (const JexSharedPtr*)token,
                               name != nullptr ? name : "", 1, plugIn->allocator) == nullptr) {
    JexAllocatorDeallocate(plugIn->allocator, s, sizeof(DtlsSrtpSession));
    return nullptr;
  }
  return &s->base;
}

void DestroySession_(JexCryptoPlugIn* const*, JexCryptoSession* c) {
  DtlsSrtpSession* s = Of_(c);
  // Read beforehand, so that nothing is taken from the session after its destructor.
  JexAllocator* allocator = s->allocator;
  DtlsSrtpSessionDestruct(s);
  JexAllocatorDeallocate(allocator, s, sizeof(DtlsSrtpSession));
}

bool CanProtect_(JexCryptoPlugIn* const*, const JexConnection* d) {
  return JexMediaDescriptionGetKeyingMethods(d) != 0;
}

// The table that base.ops points to; the user of a session reaches the functions above through it.
const JexCryptoSessionOps kSessionOps = {.start = &Start_,
                                         .setLocalConnection = &SetLocal_,
                                         .fillLocalCryptoDescription = &GetLocal_,
                                         .setRemoteConnection = &SetRemote_,
                                         .newLocalSource = &AddLocalSource_,
                                         .removeLocalSource = &RemoveLocal_,
                                         .removeRemoteSource = &RemoveRemote_,
                                         .protectRtp = &EncryptRtp_,
                                         .protectRtcp = &EncryptRtcp_,
                                         .receive = &ReceiveDtls_,
                                         .stop = &Stop_};
const JexCryptoPlugIn kPlugIn = {
    .destruct = &DtlsSrtpPlugInDestruct,
    .createSharedData = &DtlsSrtpSessionCreateSharedData,
    .releaseSharedData = &DtlsSrtpSessionReleaseSharedData,
    .constructSession = &CreateSession_,
    .destructSession = &DestroySession_,
    .applies = &CanProtect_,
};

// Certificate, key, fingerprint and context of the shared data, each made
// when missing (under the shared data's lock).
bool PrepareShared_(DtlsSrtpSession* s) {
  // The shared lock is held throughout, so of several sessions made at once the first does the
  // work and the others find it done. The plug-in's lock is taken inside it, for the properties
  // alone.
  DtlsSrtpSessionSharedData* shared = Shared_(s);
  if (shared == nullptr) return false;
  JexCriticalSectionEnter(&shared->lock);
  bool ok = true;
  if (shared->certificate == nullptr) {
    JexCriticalSectionEnter(&s->plugIn->lock);
    ok = DtlsSrtpSessionSharedDataSetCertAndKeyFromProperties(shared, &s->plugIn->properties);
    JexCriticalSectionLeave(&s->plugIn->lock);
    // The old fingerprint is destroyed before a new one is constructed in its place.
    if (ok && shared->fingerprintSet) JexFingerprintDestruct(&shared->fingerprint);
    shared->fingerprintSet = false;
    if (ok) {
      shared->fingerprintSet = JexFingerprintConstructForX509(&shared->fingerprint, "sha-256",
                                                              shared->certificate,
                                                              shared->allocator) != nullptr;
      // Certificate and fingerprint are valid together or not at all. Taking the certificate back
      // makes the next session begin from the start instead of using one without a fingerprint.
      if (!shared->fingerprintSet) {
        X509_free(shared->certificate);
        shared->certificate = nullptr;
        EVP_PKEY_free(shared->key);
        shared->key = nullptr;
        ok = false;
      }
    }
  }
  if (ok && shared->context == nullptr) ok = CreateDtlsCtx(shared);
  JexCriticalSectionLeave(&shared->lock);
  return ok;
}

}  // namespace

extern "C" {

DtlsSrtpSession* DtlsSrtpSessionOfSsl(SSL* ssl) {
  return g_sslIndex < 0 ? nullptr : (DtlsSrtpSession*)SSL_get_ex_data(ssl, g_sslIndex);
}

uint32_t DtlsSrtpGetRetransmitTimeout(uint32_t previousUs) {
  const uint32_t kFirstUs = 250000, kLongestUs = 4000000;
  if (previousUs == 0) return kFirstUs;
  // The steps are 250000, 500000, 1000000, 2000000 and then 4000000, where they stay. Comparing
  // with half the limit before doubling, so that 2000000 gives 4000000, also keeps the product
  // from overflowing.
  return previousUs >= kLongestUs / 2 ? kLongestUs : previousUs * 2;
}

void DtlsSrtpSetKeyingMaterialHook(DtlsSrtpKeyingMaterialHook hook) { g_hook = hook; }

void DtlsSrtpSetHandshakeLimits(JexTime deadline, uint32_t helloVerifyRequests, bool packFlights) {
  __atomic_store_n(&g_deadline, deadline, __ATOMIC_RELAXED);
  __atomic_store_n(&g_helloVerifyLimit, helloVerifyRequests, __ATOMIC_RELAXED);
  __atomic_store_n(&g_packFlights, packFlights, __ATOMIC_RELAXED);
}

const char* DtlsSrtpSessionStateGetName(int32_t state) {
  switch (state) {
    case 0: return "not started";
    case 1: return "not yet established";
    case 2: return "established";
    case 3: return "failed";
    default: return "has invalid session state";
  }
}

bool DtlsSrtpPlugInSetUp(void) {
  // Asked for once per process, as OpenSSL's indexes are a growing list; a second set-up keeps the
  // one it has.
  if (g_sslIndex < 0) g_sslIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  if (g_sslIndex < 0) return false;
  BIO_METHOD* m = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "DTLS/SRTP callback wrapper");
  if (m == nullptr || BIO_meth_set_write(m, &DtlsSrtpBioWrite) != 1 ||
      BIO_meth_set_ctrl(m, &DtlsSrtpBioCtrl) != 1 || BIO_meth_set_create(m, &DtlsSrtpBioCreate) != 1 ||
      BIO_meth_set_destroy(m, &DtlsSrtpBioDestroy) != 1) {
    // m may be null here, which BIO_meth_free accepts. g_bioMethod is set just when all four
    // functions are in place.
    BIO_meth_free(m);
    return false;
  }
  g_bioMethod = m;
  return true;
}

void DtlsSrtpPlugInTearDown(void) {
  // BIOs keep a pointer to their method, so the sessions have to be destroyed before this runs.
  BIO_meth_free(g_bioMethod);
  g_bioMethod = nullptr;
}

DtlsSrtpPlugIn* DtlsSrtpPlugInConstruct(DtlsSrtpPlugIn* plugIn, JexTimerManager* timerManager,
                                        JexAllocator* allocator) {
  plugIn->operations = &kPlugIn;
  plugIn->timerManager = timerManager;
  plugIn->allocator = allocator;
  // The properties come before the lock, so that a failure leaves nothing to undo. The memory of
  // the object is the caller's, and the destructor doesn't free it.
  if (JexPropertiesConstruct(&plugIn->properties, allocator) == nullptr) return nullptr;
  JexCriticalSectionConstruct(&plugIn->lock);
  return plugIn;
}

void DtlsSrtpPlugInDestruct(JexCryptoPlugIn* const* p) {
  DtlsSrtpPlugIn* plugIn = DtlsSrtpPlugInOf(p);
  JexCriticalSectionDestruct(&plugIn->lock);
  JexPropertiesDestruct(&plugIn->properties);
}

DtlsSrtpSession* DtlsSrtpSessionConstruct(DtlsSrtpSession* s, DtlsSrtpPlugIn* plugIn,
                                          JexCryptoCallbacks* const* owner,
                                          const JexSharedPtr* sharedData, const char* name,
                                          uint32_t component, JexAllocator* allocator) {
  // Zeroed first, so that component2, the queue, the flags and the keying methods start empty. The
  // steps after it are undone in reverse by the labels at the end; a new step needs its own label
  // in the matching place.
  memset(s, 0, sizeof(*s));
  s->base.ops = &kSessionOps;
  s->owner = owner;
  s->plugIn = plugIn;
  s->role = JEX_DTLS_SETUP_ACTPASS;
  s->reportOnce = true;
  s->component = component;
  s->allocator = allocator;
  JexCriticalSectionConstruct(&s->lock);
  if (JexStringConstructCStr(&s->name, name, allocator) == nullptr) goto noName;
  if (JexSharedPtrConstructCopy(&s->sharedData, sharedData) == nullptr) goto noShared;
  // Needs name and sharedData, and leaves shared->context set, from which SSL_new makes the SSL
  // object below.
  if (!PrepareShared_(s)) goto noFingerprints;
  JexVectorFingerprintConstructDefault(&s->remoteFingerprints, allocator);
  s->readBio = BIO_new(BIO_s_mem());
  if (s->readBio == nullptr) {
    LogSsl_("%s: Error creating OpenSSL mem bio for reading: error '%s' (err #%lu)", Name_(s));
    goto noReadBio;
  }
  // With -1 an empty memory BIO means try again, which reaches DoHandshake_ as
  // SSL_ERROR_WANT_READ. The value 0 would look like the end of the stream and fail the handshake.
  BIO_set_mem_eof_return(s->readBio, -1);
  {
    BIO* writeBio = BIO_new(g_bioMethod);
    if (writeBio == nullptr) {
      LogSsl_("%s: Error creating OpenSSL custom bio for writing: error '%s' (err #%lu)", Name_(s));
      BIO_free(s->readBio);
      goto noReadBio;
    }
    // Gives the write callbacks their session; before this DtlsSrtpBioWrite would refuse every
    // record.
    BIO_set_data(writeBio, s);
    DtlsSrtpSessionSharedData* shared = Shared_(s);
    JexCriticalSectionEnter(&shared->lock);
    s->ssl = SSL_new(shared->context);
    JexCriticalSectionLeave(&shared->lock);
    if (s->ssl == nullptr) {
      LogSsl_("%s: Error creating SSL object: error '%s' (err #%lu)", Name_(s));
      BIO_free(s->readBio);
      BIO_free(writeBio);
      goto noReadBio;
    }
    // From here the SSL object owns both BIOs, and SSL_free frees them. That is why the failures
    // above free them by hand and those below don't.
    SSL_set_bio(s->ssl, s->readBio, writeBio);
    DTLS_set_timer_cb(s->ssl, &RetransmitTimeout_);
    SSL_set_msg_callback(s->ssl, &MessageSeen_);
  }
  // RetransmitTimeout_ and MessageSeen_ find the session through this pointer, so it has to be set
  // before the first handshake step.
  if (SSL_set_ex_data(s->ssl, g_sslIndex, s) != 1) {
    LogSsl_("%s: Error setting SSL app object pointer: error '%s' (err #%lu)", Name_(s));
    goto noTimer;
  }
  if (JexTimerConstruct(&s->timer, &DtlsSrtpTimerExpired, s, plugIn->timerManager) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "%s: Unable to construct DTLS session timer", Name_(s));
    goto noTimer;
  }
  if (!JexSrtpSideConstruct(&s->tx, true, Name_(s))) goto noTx;
  if (!JexSrtpSideConstruct(&s->rx, false, Name_(s))) goto noRx;
  return s;
noRx:
  JexSrtpSideDestruct(&s->tx, allocator);
noTx:
  JexTimerDestruct(&s->timer);
noTimer:
  SSL_free(s->ssl);
noReadBio:
  JexVectorFingerprintDestruct(&s->remoteFingerprints);
noFingerprints:
  JexSharedPtrDestruct(&s->sharedData);
noShared:
  JexStringDestruct(&s->name);
noName:
  JexCriticalSectionDestruct(&s->lock);
  return nullptr;
}

void DtlsSrtpSessionDestruct(DtlsSrtpSession* s) {
  // The timer first, so that no expiry runs while the rest goes.
  JexTimerDestruct(&s->timer);
  // The second session goes while the shared data and the allocator are still held by the first.
  if (s->component2 != nullptr) {
    DtlsSrtpSessionDestruct(s->component2);
    JexAllocatorDeallocate(s->allocator, s->component2, sizeof(DtlsSrtpSession));
    s->component2 = nullptr;
  }
  JexSrtpSideDestruct(&s->rx, s->allocator);
  JexSrtpSideDestruct(&s->tx, s->allocator);
  // Freed without a shutdown, OpenSSL would take the association's session
  // out of the cache; one that completed stays resumable for the next.
  if (s->keyed) SSL_set_shutdown(s->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  SSL_free(s->ssl);
  // Taken after SSL_free, so that anything OpenSSL still wrote is included. With a null owner the
  // datagrams are freed and not sent.
  Queue q = TakeQueue_(s);
  FlushQueue_(&q, nullptr, 0, s->allocator);
  JexVectorFingerprintDestruct(&s->remoteFingerprints);
  JexSharedPtrDestruct(&s->sharedData);
  JexStringDestruct(&s->name);
  JexCriticalSectionDestruct(&s->lock);
}

}  // extern "C"
