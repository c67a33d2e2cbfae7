// The TLS transport: a transport plug-in that runs TLS (OpenSSL over a pair
// of memory BIOs per connection) on top of a lower, stream-oriented plug-in,
// in practice the TCP transport.
//
// Lifecycle. The caller provides the transport's storage, constructs it over
// a lower transport (not owned, must outlive it) and optionally a timer
// manager that expires incoming connections whose handshake does not finish
// within 10 s. Outgoing connections that are not open within the connect
// time-out (30 s by default; the TCP connect and the TLS handshake together)
// fail with JEX_CSTLS_STATUS_CONNECT_TIMEOUT; their timers run on that timer
// manager or, without one, on a timer thread that the TLS transports share
// and that lives while a transport that used it does (so no transport is
// destroyed from inside a time-out's connect-complete callback). Callers
// build TLS addresses through the transport's address operations and set
// their TLS information (certificate, key, trust anchors, verification,
// cipher list, pre-shared key, host name) with the setters below. A socket
// made from a local address carries one OpenSSL context configured from
// that address; connections made on it inherit it. The remote address's
// host name goes out as SNI and is the name checked.
// Sockets and connections must be destroyed before the transport.
//
// Verification. Outgoing connections verify the server's chain and its
// host name by default; JexCsTlsTransportAddressSetVerification turns either
// check off. TLS 1.2 is the lowest version unless old versions are allowed
// (JexCsTlsTransportAddressSetDisableOldTls false), and no cipher list
// admits NULL encryption. While either check is on, no cipher list admits
// anonymous (aNULL) suites either, and a server that presents no
// certificate fails the connect unless a pre-shared key authenticated it.
//
// STARTTLS. An outgoing connection to an address marked with
// JexCsTlsTransportAddressSetStartTls starts in the clear: its connect
// completes once TCP is up, bytes pass through unchanged both ways and
// getSecure answers false. The owner secures it in place with the
// connection's setSecure(true) (the protocol's "proceed" has been read):
// the client handshake starts at once over the same TCP connection with the
// trust of the socket and the host name of the address, every byte sent
// from then on waits for it, and every byte received goes to TLS. A
// handshake that fails (chain, host name, a peer that is no TLS server, the
// connect time-out) ends the connection through ConnectionClosed with the
// status, never in the clear; nothing queued is sent.
//
// Sending. Plaintext sent before the connection opens waits in a queue of
// at most 10 MiB, the bound of the TCP sender below; a send that would
// pass it is refused whole.
//
// Threads. Connection events run on the socket-timer loop that serves the
// lower socket; the accept-check timer runs on the timer manager's thread.
// Lock order: transport lock before connection lock. No TLS lock is held
// while the upper receiver is called; the receiver may send, shut down or
// destroy the connection from its callback.
#ifndef JEX_TRANSPORT_TLS_JEXCSTLSTRANSPORT_H
#define JEX_TRANSPORT_TLS_JEXCSTLSTRANSPORT_H

#include <openssl/ssl.h>

#include "jex/os/jexmutex.h"
#include "jex/os/jextimer.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"

struct JexCsTlsConnection;

// Status codes of the TLS transport; other failures pass the lower
// transport's status through.
#define JEX_CSTLS_STATUS_INTERNAL 0x4000001
#define JEX_CSTLS_STATUS_NO_MEMORY 0x4000002
#define JEX_CSTLS_STATUS_SEMAPHORE 0x4000003
#define JEX_CSTLS_STATUS_FOREIGN_ADDRESS 0x4000004
#define JEX_CSTLS_STATUS_SEND_FAILED 0x4000005
#define JEX_CSTLS_STATUS_CLOSED_BY_PEER 0x4000006
#define JEX_CSTLS_STATUS_HANDSHAKE_FAILED 0x4000007
#define JEX_CSTLS_STATUS_READ_FAILED 0x4000008
#define JEX_CSTLS_STATUS_HOST_MISMATCH 0x4000009
#define JEX_CSTLS_STATUS_CTX_NEW 0x400000a
#define JEX_CSTLS_STATUS_SSL_NEW 0x400000b
#define JEX_CSTLS_STATUS_EX_DATA 0x400000c
#define JEX_CSTLS_STATUS_BIO_NEW 0x400000d
#define JEX_CSTLS_STATUS_BIO_WRITE 0x400000e
#define JEX_CSTLS_STATUS_NO_CIPHERS 0x400000f
#define JEX_CSTLS_STATUS_PSK_HINT 0x4000010
#define JEX_CSTLS_STATUS_TRUST_LOAD 0x4000011
#define JEX_CSTLS_STATUS_NO_TRUST 0x4000012
#define JEX_CSTLS_STATUS_CERTIFICATE 0x4000013
#define JEX_CSTLS_STATUS_PRIVATE_KEY 0x4000014
#define JEX_CSTLS_STATUS_RENEGOTIATION 0x4000015
#define JEX_CSTLS_STATUS_CONNECT_TIMEOUT 0x4000016

// Default connect time-out of outgoing connections, in ns.
#define JEX_CSTLS_DEFAULT_CONNECT_TIMEOUT ((JexTime)30000000000LL)

// The TLS information of a TLS transport address (its plug-in data).
// An empty string means "not set".
struct JexCsTlsAddressInfo {
  JexTransportAddress lowerAddress;  // an address of the lower transport
  JexString certificate;             // PEM file of the own certificate chain
  JexString privateKey;              // PEM file of the private key
  JexString privateKeyPassword;      // its pass phrase (never logged)
  JexString caPem;                   // trusted CA certificates as PEM text
  JexString authorityList;           // PEM file of trusted CA certificates
  bool remoteCertRequiredIncoming;   // server side: the client must present a certificate
  bool remoteCertRequiredOutgoing;   // client side: the server chain must verify (default on)
  bool verifyHostName;               // client side: the server must name the host (default on)
  bool disableOldTls;                // TLS 1.2 and later only (default on)
  bool startTls;                     // client side: starts in the clear until secured (default off)
  JexString hostName;                // SNI and the name checked
  JexString cipherList;              // OpenSSL cipher list; empty: the default
  JexString preSharedKey;            // raw key bytes; empty: no PSK (never logged)
  JexString pskIdentity;
  JexString pskHint;
  JexAllocator* allocator;
};

// What a TLS socket registers as receiver with its lower socket.
struct JexCsTlsReceiverHandOff {
  JexTransportReceiverPlugIn* table;  // first: the TLS receiver table
  struct JexCsTlsTransport* transport;
  JexTransportReceiver upper;  // null until Start
};

struct JexCsTlsSocket {
  JexTransportSocket base;  // first: the TLS socket table
  struct JexCsTlsTransport* transport;
  JexTransportSocket* lowerSocket;
  JexCsTlsReceiverHandOff handOff;
  SSL_CTX* context;
  bool remoteCertRequiredIncoming;
  bool remoteCertRequiredOutgoing;
  bool verifyHostName;
  JexString cipherList;
  JexString preSharedKey;
  JexString pskIdentity;
  JexString pskHint;
  // Whether the context's cipher list is that of outgoing [0] and incoming
  // [1] connections, which then take it without a list of their own.
  bool contextCiphers[2];
  bool closing;  // set by the destruction: no more connections go to the owner
};

struct JexCsTlsTransport {
  JexTransportPlugIn* plugIn;  // first: points at transportTable below
  JexTransportPlugIn transportTable;
  JexTransportSocketPlugIn socketTable;
  JexTransportConnectionPlugIn connectionTable;
  JexTransportReceiverPlugIn receiverTable;
  JexString addressType;
  JexString plugInName;
  JexTransportPlugIn** lower;
  JexCsTlsConnection* acceptFirst;  // incoming connections in their handshake, oldest first
  JexCsTlsConnection* acceptLast;
  JexCriticalSection lock;  // the accept list and destructing
  JexTimerManager* timerManager;
  JexTimer acceptTimer;
  JexTime connectTimeout;          // ns; JEX_TIME_INFINITE: outgoing connects never time out
  JexTimerManager* connectTimers;  // runs the connect time-outs; null until the first one
  bool sharedConnectTimers;        // connectTimers is the shared timer thread
  bool destructing;
  JexAllocator* allocator;
};

// Module JexCsTls: JexUtils, JexOs, JexTransport, JexCsUtils and the
// "JexCsTls" log category.
bool JexCsTlsInitialize(void);
void JexCsTlsUninitialize(void);

// Null (nothing logged) without storage, lower transport or allocator;
// null (logged, nothing left built) on any other failure.
JexCsTlsTransport* JexCsTlsTransportConstruct(JexCsTlsTransport* transport, const char* addressType,
                                              JexTransportPlugIn** lower,
                                              JexTimerManager* timerManager,
                                              JexAllocator* allocator);
void JexCsTlsTransportDestruct(JexCsTlsTransport* transport);
inline JexTransportPlugIn** JexCsTlsTransportGetPlugIn(JexCsTlsTransport* transport) {
  return &transport->plugIn;
}

// Attaches fresh TLS information to address (a lower address copied from
// lowerAddress, or the lower transport's default). False (logged) when
// memory runs out.
bool JexCsTlsTransportAddressCreate(JexTransportAddress* address, JexCsTlsTransport* transport,
                                    const JexTransportAddress* lowerAddress,
                                    JexAllocator* allocator);

// Setters of the TLS information; false (nothing logged) for an address
// that is not a TLS address or carries no TLS information.
bool JexCsTlsTransportAddressSetTlsInfo(JexTransportAddress* address, const JexString* certificate,
                                        const JexString* privateKey,
                                        const JexString* privateKeyPassword,
                                        const JexString* authorityList, const JexString* caPem,
                                        bool remoteCertRequiredIncoming,
                                        bool remoteCertRequiredOutgoing);
bool JexCsTlsTransportAddressSetTlsCipherList(JexTransportAddress* address,
                                              const JexString* cipherList);
bool JexCsTlsTransportAddressSetVerifyHostName(JexTransportAddress* address);
// Turns the checks of the server's chain and of its host name on or off.
bool JexCsTlsTransportAddressSetVerification(JexTransportAddress* address, bool verifyPeer,
                                             bool verifyHostName);
bool JexCsTlsTransportAddressSetDisableOldTls(JexTransportAddress* address, bool disable);
// Outgoing connections to this remote address start in the clear and are
// secured in place by setSecure (STARTTLS, see above).
bool JexCsTlsTransportAddressSetStartTls(JexTransportAddress* address, bool startTls);
// key: base64 text; null clears key, identity and hint.
bool JexCsTlsTransportAddressSetTlsPreSharedKey(JexTransportAddress* address, const JexString* key,
                                                const JexString* identity, const JexString* hint);
bool JexCsTlsTransportAddressSetHostName(JexTransportAddress* address, const JexString* hostName);
const JexString* JexCsTlsTransportAddressGetAuthorityList(const JexTransportAddress* address);
const JexString* JexCsTlsTransportAddressGetCaPem(const JexTransportAddress* address);
const JexString* JexCsTlsTransportAddressGetHostName(const JexTransportAddress* address);

// Table slots (the transport's own tables point at these).
JexTransportSocket* JexCsTlsTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                  const JexTransportAddress* local,
                                                  JexSocketStatus* status);
void JexCsTlsTransportDestroySocket(JexTransportPlugIn** plugIn, JexTransportSocket* socket);
bool JexCsTlsTransportSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver,
                                  JexSocketStatus* status);
void JexCsTlsTransportSocketStop(JexTransportSocket* socket);
bool JexCsTlsTransportSocketGetLocalAddress(JexTransportSocket* socket,
                                            JexTransportAddress* address);
JexTransportConnection JexCsTlsTransportSocketCreateConnection(JexTransportSocket* socket,
                                                               const JexTransportAddress* remote,
                                                               void* userData, int32_t* established,
                                                               JexSocketStatus* status);
void JexCsTlsTransportSocketDestroyConnection(JexTransportSocket* socket,
                                              JexTransportConnection connection);

// Connection queries. The peer certificate (a new reference, free it with
// JexCsTlsCertFree) of a TLS connection past its opening state, with
// OpenSSL's verify result; null otherwise.
X509* JexCsTlsTransportConnectionGetPeerCertificate(JexTransportConnection connection,
                                                    long* verifyResult);
int32_t JexCsTlsTransportConnectionGetState(JexTransportConnection connection);
bool JexCsTlsTransportConnectionSend(JexTransportConnection connection, const void* bytes,
                                     JexSizeT length);
bool JexCsTlsTransportConnectionSendMsg(JexTransportConnection connection,
                                        const JexSocketBuffer* buffers, JexSizeT count);
void JexCsTlsTransportConnectionShutDown(JexTransportConnection connection);

// The connect time-out of outgoing connections created from now on, in ns
// (JEX_TIME_INFINITE: none). False, nothing changed, for a time of 0 or less.
bool JexCsTlsTransportSetConnectTimeout(JexCsTlsTransport* transport, JexTime timeout);

// Incoming connections still in their handshake (for tests and logs).
JexSizeT JexCsTlsTransportGetAcceptListLength(JexCsTlsTransport* transport);
// Runs one expiry pass now: connections accepted more than maximumAge ns
// ago and still in their handshake are destroyed.
void JexCsTlsTransportExpireAccepting(JexCsTlsTransport* transport, JexTime maximumAge);

#endif
