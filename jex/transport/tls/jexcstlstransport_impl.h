// Inside the TLS transport: the connection record and what the transport
// and connection units share.
#ifndef JEX_TRANSPORT_TLS_JEXCSTLSTRANSPORT_IMPL_H
#define JEX_TRANSPORT_TLS_JEXCSTLSTRANSPORT_IMPL_H

#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/transport/jexasyncsender.h"

#define JEX_CSTLS_STATE_OPENING 0
#define JEX_CSTLS_STATE_CONNECTING 1
#define JEX_CSTLS_STATE_ACCEPTING 2
#define JEX_CSTLS_STATE_OPEN 3
#define JEX_CSTLS_STATE_CLOSED 4
// Connected in the clear (STARTTLS), until setSecure starts the handshake.
#define JEX_CSTLS_STATE_PLAIN 5

// Bound of a connection's send queue: that of the TCP sender below.
#define JEX_CSTLS_MAX_QUEUED_BYTES JEX_ASYNCSENDER_DEFAULT_MAX_BUFFER_SIZE

// Largest body a TLS record header may announce (TLS 1.2's bound for
// ciphertext); a larger one makes the stream no TLS stream.
#define JEX_CSTLS_MAX_RECORD_LENGTH ((JexSizeT)(16384 + 2048))

// Record boundaries of a received TLS stream, followed byte by byte without
// decrypting: a record is a 5-byte header whose last two bytes give the
// length of the body that follows. Zeroed: at the start of a stream.
struct JexCsTlsRecordScanner {
  uint8_t header[5];
  uint8_t headerFill;  // header bytes seen; 5 while inside a body
  JexSizeT left;       // body bytes still to come
  bool lost;           // a header announced more than a record holds
};

// Advances over length bytes of the stream; true when a record ended in
// them or the scanner is (or became) lost.
bool JexCsTlsRecordScannerAdvance(JexCsTlsRecordScanner* scanner, const uint8_t* bytes,
                                  JexSizeT length);

// One block of plaintext waiting to be written, bytes follow the header.
struct JexCsTlsQueuedBlock {
  JexCsTlsQueuedBlock* next;
  JexSizeT length;
  JexSizeT offset;  // bytes already written
};

struct JexCsTlsConnection {
  JexTransportConnectionPlugIn* plugIn;  // first: the TLS connection table
  JexCsTlsTransport* transport;
  JexCsTlsSocket* socket;
  JexTransportConnection lower;
  bool verifyHostName;
  bool startTls;   // outgoing, in the clear until secured in place
  bool upgrading;  // secured in place: the connect was reported, a failed handshake closes
  JexString hostName;
  JexTime creationTime;
  void* userData;
  JexAllocator* allocator;
  JexCriticalSection lock;
  int32_t state;
  SSL* ssl;
  // OpenSSL reads the lower connection's bytes and writes its records
  // through these, which copy nothing themselves: a record written goes to
  // the lower connection's send at once, and the bytes the lower
  // connection delivers are read where they lie (the chunk, lent for one
  // delivery); what OpenSSL has not read of a chunk by the end of its
  // delivery is held for the next read.
  BIO* input;
  BIO* output;
  const uint8_t* chunk;  // the delivery being read, chunkLength bytes left
  JexSizeT chunkLength;
  uint8_t* held;  // bytes kept from earlier deliveries: [heldOffset, heldLength)
  JexSizeT heldOffset;
  JexSizeT heldLength;
  JexSizeT heldCapacity;
  JexSizeT written;  // record bytes handed to the lower connection since the last flush
  // While one write of the owner seals more than a record, the sealed
  // records gather in batch and go to the lower connection together;
  // otherwise a record goes out alone, straight from OpenSSL's buffer.
  bool batching;
  uint8_t* batch;  // made at the first batch, kept until the connection goes
  JexSizeT batchLength;
  JexSizeT batchCapacity;
  bool writeFailed;  // the lower connection refused a record: the connection fails
  bool initialNegotiation;
  bool renegotiationDetected;
  bool destroyed;
  bool* callbackMarker;
  JexCsTlsQueuedBlock* queueFirst;
  JexCsTlsQueuedBlock* queueLast;
  JexSizeT queuedBytes;    // unwritten bytes in the queue, at most JEX_CSTLS_MAX_QUEUED_BYTES
  JexTime connectTimeout;  // outgoing: the transport's at creation
  JexTimer connectTimer;   // outgoing, with a connect time-out: fails a connect still pending
  JexTime connectDeadline;  // monotonic time of the latest start of connectTimer
  bool connectTimerBuilt;
  JexCsTlsRecordScanner records;  // of the received stream
  bool inputDrained;              // the last read found nothing more: OpenSSL waits for bytes
  bool inAcceptList;
  bool announcing;  // handed to the owner right now; stays in the accept list until that returns
  JexCsTlsConnection* acceptPrevious;
  JexCsTlsConnection* acceptNext;
};

// The socket's upper receiver: set by its start, cleared by its stop on
// the owner's thread while the lower socket may still be delivering.
inline JexTransportReceiver JexCsTlsSocketGetUpper(JexCsTlsSocket* socket) {
  return __atomic_load_n(&socket->handOff.upper, __ATOMIC_ACQUIRE);
}

int JexCsTlsGetConnectionIndex(void);
// The timer manager of the connect time-outs (the transport's own, or the
// shared timer thread, started on first use); null (logged) when the
// shared one cannot be started.
JexTimerManager* JexCsTlsTransportGetConnectTimers(JexCsTlsTransport* transport);

// The cipher list of the socket's connections in one direction: the
// application's, or the default, without NULL encryption and, while that
// direction verifies its peer, without anonymous suites. Constructs list;
// false when memory runs out.
bool JexCsTlsTransportBuildCipherList(const JexCsTlsSocket* socket, bool incoming, JexString* list,
                                      JexAllocator* allocator);

// Connection unit.
JexCsTlsConnection* JexCsTlsTransportConnectionCreate(JexCsTlsTransport* transport,
                                                      JexCsTlsSocket* socket,
                                                      JexTransportConnection lower, void* userData,
                                                      JexSocketStatus* status);
void JexCsTlsTransportConnectionDestroy(JexCsTlsConnection* connection);
void JexCsTlsTransportAcceptListRemove(JexCsTlsTransport* transport,
                                       JexCsTlsConnection* connection);
void JexCsTlsTransportFillConnectionTable(JexTransportConnectionPlugIn* table);
void JexCsTlsTransportFillReceiverTable(JexTransportReceiverPlugIn* table);
// The last error of OpenSSL's queue as text (each queued error logged).
const char* JexCsTlsTransportOpenSslGetLastErrStr(char* buffer, JexSizeT size);
void JexCsTlsLogRawSentOrReceiveMsg(bool sent, const void* bytes, JexSizeT length,
                                    JexAllocator* allocator);

#endif
