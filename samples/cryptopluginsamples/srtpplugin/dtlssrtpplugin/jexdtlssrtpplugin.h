// The DTLS-SRTP crypto plug-in: SRTP keyed either by a DTLS handshake run
// over the RTP session's own packets, or by SDES keys of the descriptions.
//
// Model. The plug-in object is made by its user with a timer manager and an
// allocator. CreateSharedData makes the record the sessions of one media
// session share (certificate, key, fingerprint, SSL_CTX, cached client
// session), reference-counted so that sessions may outlive the handle. A
// session agrees the keying method and the DTLS roles from the two
// descriptions, runs the handshake when started (records in through a
// memory BIO, out through a queue handed to the owner's send callback after
// each step, retransmissions on the plug-in's timer manager), checks the
// peer's certificate against the announced fingerprints after every
// handshake, resumed or not, and protects packets once established.
//
// Bounds on the peer. A handshake that has not completed 30 s after its
// start (a server's: after its client's first record) fails, whatever the
// peer answers; a client fails once the server sent more than 8
// HelloVerifyRequests; a renegotiation either side asks for is refused.
// Every failure reaches the owner through keysLost with its reason: the
// time-out, the endless cookie exchange, a certificate that matches no
// announced fingerprint, the alert the peer sent, OpenSSL's reason for a
// failure of its own, keys that could not be set up, or a start without an
// agreed role or keying method. The records of one flight
// go out in as few datagrams as the path MTU allows.
//
// Threads and locks. Every entry point takes the session's lock; the lock
// is released before the owner is called (established, lost, send, deliver)
// and taken by the handshake timer on the timer manager's thread. A session
// and its component-2 session never hold both locks; the shared data's lock
// and the plug-in's lock are taken inside a session's lock, never around it.
#ifndef SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_DTLSSRTPPLUGIN_JEXDTLSSRTPPLUGIN_H
#define SAMPLES_CRYPTOPLUGINSAMPLES_SRTPPLUGIN_DTLSSRTPPLUGIN_JEXDTLSSRTPPLUGIN_H

#include <openssl/ssl.h>

#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"

// The plug-in object.
struct DtlsSrtpPlugIn {
  const JexCryptoPlugIn* operations;
  JexTimerManager* timerManager;  // every session's handshake timer runs on it
  JexProperties properties;       // certificate and key settings; empty unless filled
  JexCriticalSection lock;        // taken while a certificate is loaded from the properties
  JexAllocator* allocator;
};

// What the sessions of one media session share (guarded by lock).
struct DtlsSrtpSessionSharedData {
  SSL_CTX* context;          // null until the first session needs it
  X509* certificate;         // own certificate, null until loaded or made
  EVP_PKEY* key;             // own private key
  JexFingerprint fingerprint;  // "sha-256" of the certificate, valid with it
  bool fingerprintSet;
  JexCriticalSection lock;
  SSL_SESSION* clientSession;  // cached after the first client handshake
  JexAllocator* allocator;
};

// Session states.
enum DtlsSrtpSessionState {
  DTLSSRTP_STATE_NOT_STARTED = 0,
  DTLSSRTP_STATE_NOT_ESTABLISHED = 1,
  DTLSSRTP_STATE_ESTABLISHED = 2,
  DTLSSRTP_STATE_FAILED = 3,
};

struct DtlsSrtpSession {
  JexCryptoSession base;  // the DTLS-SRTP operations
  JexCryptoCallbacks* const* owner;
  DtlsSrtpPlugIn* plugIn;
  JexSharedPtr sharedData;  // DtlsSrtpSessionSharedData
  int32_t state;            // DtlsSrtpSessionState
  uint32_t component;       // 1, or 2 for the session made for RTCP
  DtlsSrtpKeyingMethod localMethod, remoteMethod;
  JexVector<JexFingerprint> remoteFingerprints;
  JexDataBuffer* outgoing;  // datagrams OpenSSL wrote, in order
  JexSizeT outgoingCount, outgoingCapacity;
  bool outgoingOpen;  // the last datagram takes more records (no flush since it began)
  bool retransmitting;  // in DTLSv1_handle_timeout: a flight goes out again
  int32_t role;                       // JexDtlsSetupRole: active, passive or actpass
  BIO* readBio;
  SSL* ssl;
  JexTimer timer;
  uint32_t expiries;
  JexSrtpSide tx, rx;
  bool localMux, muxInUse;
  DtlsSrtpSession* component2;  // owned; null unless made
  JexString name;
  bool reportOnce;  // the next refused encryption is reported to the owner
  bool keyed;       // a handshake completed and keyed SRTP (its session stays resumable)
  // SRTP came from the peer before our handshake completed: the peer has
  // its keys, so our last flight reached it and its own was lost; ours is
  // then repeated on the shortest time-out until the peer's arrives.
  bool peerKeyed;
  // Packets refused before the keys: the first and every 100th are
  // logged, so that a long handshake does not log every packet.
  uint32_t refusedBeforeKeys;
  bool peerChecked;  // the verify callback accepted the peer's certificate in this handshake
  bool peerRefused;  // the verify callback refused it (no announced fingerprint matches)
  bool peerAlerted;  // the peer sent an alert in this handshake, peerAlert its description
  uint8_t peerAlert;
  // Monotonic: the handshake fails when not done by then (a server's runs
  // from its client's first record: INT64_MAX until then).
  JexTime handshakeDeadline;
  uint32_t helloVerifyRequests;  // received as the client in this handshake
  JexCriticalSection lock;
  JexAllocator* allocator;
};

extern "C" {

// Module step: the SSL extra-data index and the callback BIO method.
bool DtlsSrtpPlugInSetUp(void);
void DtlsSrtpPlugInTearDown(void);

// The plug-in object; its properties start empty.
DtlsSrtpPlugIn* DtlsSrtpPlugInConstruct(DtlsSrtpPlugIn* plugIn, JexTimerManager* timerManager,
                                        JexAllocator* allocator);
void DtlsSrtpPlugInDestruct(JexCryptoPlugIn* const* plugIn);

// Shared data (slots 1 and 2).
void* DtlsSrtpSessionCreateSharedData(JexCryptoPlugIn* const* plugIn, int32_t unused);
void DtlsSrtpSessionReleaseSharedData(JexCryptoPlugIn* const* plugIn, void* handle);

// "sha-256", "sha-1", "sha-512", "sha-384", "sha-224" (any case): the
// digest fetched (free with EVP_MD_free) and its bits; null otherwise.
EVP_MD* DtlsSrtpDigestByName(const char* name, uint32_t* bits);
// The certificate's digest under the named hash; null (with a warning) for
// an unknown name or a failed digest.
JexFingerprint* JexFingerprintConstructForX509(JexFingerprint* fingerprint, const char* hash,
                                               X509* certificate, JexAllocator* allocator);
// Loads the certificate and key the properties name, or makes a temporary
// pair (P-256, self-signed, 30 days) when they name neither.
bool DtlsSrtpSessionSharedDataSetCertAndKeyFromProperties(DtlsSrtpSessionSharedData* shared,
                                                          JexProperties* properties);
bool DtlsSrtpSessionSharedDataGenerateCertAndKey(DtlsSrtpSessionSharedData* shared);
bool CreateDtlsCtx(DtlsSrtpSessionSharedData* shared);
// True when the certificate matches the strongest of the fingerprints the
// peer announced (the rules of the verify callback); name prefixes the log.
bool DtlsSrtpCheckPeerCertificate(const char* name, X509* certificate,
                                  const JexVector<JexFingerprint>* fingerprints);
// The verify callback installed on the SSL_CTX.
int DtlsSrtpSessionVerifyPeer(int preverified, X509_STORE_CTX* store);

// Sessions (plug-in slots 3 to 5).
DtlsSrtpSession* DtlsSrtpSessionConstruct(DtlsSrtpSession* session, DtlsSrtpPlugIn* plugIn,
                                          JexCryptoCallbacks* const* owner,
                                          const JexSharedPtr* sharedData, const char* name,
                                          uint32_t component, JexAllocator* allocator);
void DtlsSrtpSessionDestruct(DtlsSrtpSession* session);
const char* DtlsSrtpSessionStateGetName(int32_t state);

// The handshake's retransmission time-out in microseconds after one of
// `previousUs` (0 for a flight's first): a quarter of a second, doubled on
// each expiry up to 4 s. A lossy path then sees a lost flight sent again
// within a round trip or two instead of after 1, 2, 4 ... 60 s, and the
// twelve tries before the handshake gives up span about 36 s.
uint32_t DtlsSrtpGetRetransmitTimeout(uint32_t previousUs);

// The handshake's deadline from its start, and the HelloVerifyRequests a
// client takes.
#define DTLSSRTP_HANDSHAKE_DEADLINE ((JexTime)30 * 1000000000)
#define DTLSSRTP_HELLO_VERIFY_REQUESTS 8u
// For tests and measurements (the sessions started after the call): the
// deadline, the HelloVerifyRequests a client takes, and whether the records
// of a flight share datagrams; the defaults are the two values above and
// true.
void DtlsSrtpSetHandshakeLimits(JexTime deadline, uint32_t helloVerifyRequests, bool packFlights);
// The path MTU the records of a flight are packed to (the BIO reports it).
#define DTLSSRTP_MTU 1300

// For tests: called with the 60 exported bytes before they are wiped.
typedef void (*DtlsSrtpKeyingMaterialHook)(const DtlsSrtpSession* session, const uint8_t* bytes,
                                           JexSizeT length);
void DtlsSrtpSetKeyingMaterialHook(DtlsSrtpKeyingMaterialHook hook);

}  // extern "C"

#endif
