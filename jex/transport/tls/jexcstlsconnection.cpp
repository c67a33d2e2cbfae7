// TLS connections: handshakes, data both ways through the lower
// connection's BIOs, the send queue, closing and pre-shared keys.
//
// Costs. OpenSSL's per-thread state (error queue, random generators) stays
// with the threads that use it: the socket-timer loops live as long as
// their transports, and OpenSSL frees a thread's state itself when the
// thread ends. Releasing it after each call would rebuild it on the next
// one, a few allocations per record and fresh random generators for every
// handshake step. Received bytes are scanned for TLS record boundaries, so
// that OpenSSL is asked for plaintext only once a record is complete rather
// than for every piece the lower connection delivers. The BIOs copy
// nothing: OpenSSL seals a record in its own buffer, which goes to the
// lower connection's send (the one copy its sender makes), and opens it in
// its own buffer, read straight from the bytes the lower connection
// delivered, as over a socket; no memory BIO stands between them. Only
// where one write of the owner (a block, or a list of them) seals several
// records are they gathered, sealed, into one send of up to four full
// records: a send to a socket costs mostly per call (a copy of 64 KiB
// costs less than three more sends and the wake-ups of the reader they bring).
#include <openssl/err.h>
#include <openssl/evp.h>
#include <stddef.h>
#include <string.h>

#include "jex/transport/tls/jexcstlscert.h"
#include "jex/transport/tls/jexcstlstransport_impl.h"
#include "jex/os/jextime.h"

namespace {

// Plaintext is read and handed up a whole record at a time (the largest a
// record holds), so that a record costs one read and one upper callback.
const JexSizeT kReadBlock = 16384;

// A connection handle is the address of the plugIn member, and this cast applies no offset. It
// inverts Handle_ only while plugIn is the first member of JexCsTlsConnection, so nothing may be
// placed before it.
JexCsTlsConnection* Conn_(JexTransportConnection c) { return (JexCsTlsConnection*)c; }
JexTransportConnection Handle_(JexCsTlsConnection* c) { return (JexTransportConnection)&c->plugIn; }
// The lower transport knows the TLS socket only by the address of its embedded handOff member.
// Subtracting that member's offset gives the socket back, so the member may sit anywhere in
// JexCsTlsSocket but must be embedded, not pointed to.
JexCsTlsSocket* SocketOf_(JexCsTlsReceiverHandOff* h) {
  return (JexCsTlsSocket*)((char*)h - offsetof(JexCsTlsSocket, handOff));
}
JexLogCategory Cat_() { return JexCsTlsGetLogCategory(); }

// Callers have left the connection's lock before this call, because the owner may send on the
// connection or destroy it from inside the callback. Unless a callback marker was entered first
// (see ReportConnected_), c may be gone on return and must not be touched.
void UpperConnectComplete_(JexCsTlsConnection* c, bool success, JexSocketStatus status) {
  JexTransportReceiver upper = JexCsTlsSocketGetUpper(c->socket);
  if (upper != nullptr && (*upper)->connectComplete != nullptr)
    (*upper)->connectComplete(upper, Handle_(c), c->userData, success, status);
}

// A failure reported with status 0 by the layer below still fails: the
// owner gets the given fallback instead.
JexSocketStatus FailureStatus_(JexSocketStatus status, JexSocketStatus fallback) {
  return status != JEX_SOCKETSTATUS_OK ? status : fallback;
}

// The status goes up as the lower layer gave it, without the fallback that connect failures get,
// so an orderly close can reach the owner as JEX_SOCKETSTATUS_OK. As with the connect report, the
// lock is not held and c may be destroyed by the time this returns.
void UpperConnectionClosed_(JexCsTlsConnection* c, JexSocketStatus status) {
  JexTransportReceiver upper = JexCsTlsSocketGetUpper(c->socket);
  if (upper != nullptr && (*upper)->connectionClosed != nullptr)
    (*upper)->connectionClosed(upper, Handle_(c), c->userData, status);
}

// A handshake that did not complete: the connect fails, or, for a
// connection secured in place whose connect was reported long ago, the
// connection closes.
void UpperHandshakeFailed_(JexCsTlsConnection* c, JexSocketStatus status) {
  // upgrading is set only by SetSecure_, on a connection whose connect ended when TCP came up. A
  // second connectComplete would break the owner's one-report expectation, so the failure is told
  // as a close.
  if (c->upgrading)
    UpperConnectionClosed_(c, status);
  else
    UpperConnectComplete_(c, false, status);
}

// Bytes pass through unchanged (STARTTLS before the owner secures it).
bool PlainThrough_(JexCsTlsConnection* c) { return c->state == JEX_CSTLS_STATE_PLAIN; }
// Connected as far as the owner is concerned: open, in the clear, or
// being secured in place.
bool Connected_(JexCsTlsConnection* c) {
  // Counting the in-place handshake as connected keeps the addresses and the state query answering
  // from the lower connection during it. A first-time handshake is in CONNECTING too, but without
  // upgrading, and stays unconnected.
  return c->state == JEX_CSTLS_STATE_OPEN || c->state == JEX_CSTLS_STATE_PLAIN ||
         (c->upgrading && c->state == JEX_CSTLS_STATE_CONNECTING);
}

// Marks the start of an application callback; false when one is running.
bool JexCsTlsTransportConnectionEnterCallback(JexCsTlsConnection* c, bool* flag) {
  // Called with the lock held. The flag lives on the caller's stack, and
  // JexCsTlsTransportConnectionDestroy sets it through callbackMarker when the connection dies
  // during the callback. The caller must test the flag before it touches c again, and otherwise
  // clear callbackMarker under the lock before its stack frame ends, or a later destroy would
  // write to a dead variable.
  if (c->callbackMarker != nullptr) {
    JEX_LOG_FATAL(
        Cat_(),
        "TlsTransportConnectionEnterCallback: Simultaneous callbacks not supported. TLS connections will "
        "not function properly.");
    return false;
  }
  *flag = false;
  c->callbackMarker = flag;
  return true;
}

// --- the lower connection's BIOs -------------------------------------------

JexCsTlsConnection* BioConn_(BIO* b) { return (JexCsTlsConnection*)BIO_get_data(b); }

// Full records a batch holds before it goes out (with room for a short
// one after them): about 64 KiB, what the loopback and segmentation
// offloads take in one piece.
const JexSizeT kBatchRecords = 4;
// This is 4 * (16384 + 256) = 66560 bytes. A full TLS 1.3 record with a 16-byte tag takes 16384 +
// 5 + 1 + 16 = 16406 bytes, so four of them use 65624 and leave 936 for a short last record.
const JexSizeT kBatchCapacity = kBatchRecords * (kReadBlock + 256);

// Sends bytes to the lower connection; false (and the connection's writes
// fail) when it refuses them, or after a renegotiation attempt.
bool LowerSend_(JexCsTlsConnection* c, const void* bytes, JexSizeT length) {
  if (c->renegotiationDetected || c->writeFailed || c->lower == nullptr ||
      !(**c->lower).send(c->lower, bytes, length)) {
    // A refused send stops all later ones, since a gap in the record stream could not be decrypted
    // by the peer. Refusal after a renegotiation attempt is kept out of writeFailed, so that
    // JexCsTlsTransportOpenSslFlushOutputBuf can tell the two causes apart.
    c->writeFailed = !c->renegotiationDetected;
    return false;
  }
  // Counts what went down since the last JexCsTlsTransportOpenSslFlushOutputBuf, which hands the
  // number out and resets it. The handshake, read and write loops use it to see whether another
  // try can make progress.
  c->written += length;
  return true;
}

// The gathered records go to the lower connection; false when it refused
// them. Nothing gathered: nothing to do.
bool FlushBatch_(JexCsTlsConnection* c) {
  JexSizeT n = c->batchLength;
  // Emptied before the send, so a refused batch is never offered again: by then the connection's
  // writes have failed for good. The buffer itself stays for the next batch.
  c->batchLength = 0;
  return n == 0 || LowerSend_(c, c->batch, n);
}

// A record (or a handshake flight's piece) for the lower connection: sent
// at once, or gathered while batching (the gathered ones first when it
// does not fit beside them); refused after a renegotiation attempt or a
// failed send.
int LowerWrite_(BIO* b, const char* data, int length) {
  JexCsTlsConnection* c = BioConn_(b);
  // With the retry flags cleared, a result of -1 below reads as a hard error to OpenSSL and not as
  // a request to try again. The callers learn the cause from
  // JexCsTlsTransportOpenSslFlushOutputBuf.
  BIO_clear_retry_flags(b);
  if (length <= 0) return 0;
  const JexSizeT n = (JexSizeT)length;
  if (c->batching && n <= kBatchCapacity) {
    // The batch buffer is made on the first batched write and kept until the connection is
    // destroyed, so a connection that sends only single small blocks never pays for it. If the
    // allocation fails, batching merely falls away and each record is sent by itself.
    if (c->batch == nullptr) {
      c->batch = (uint8_t*)JexAllocatorAllocate(c->allocator, kBatchCapacity);
      if (c->batch != nullptr) c->batchCapacity = kBatchCapacity;
    }
    if (c->batch != nullptr) {
      // Room is made by sending what is gathered. Since n is at most kBatchCapacity, the piece
      // fits the emptied buffer. With four records of 16406 bytes gathered, 936 bytes are free, so
      // a fifth full record first pushes the four out and then starts a new batch.
      if (c->batchCapacity - c->batchLength < n && !FlushBatch_(c)) return -1;
      memcpy(c->batch + c->batchLength, data, n);
      c->batchLength += n;
      return length;
    }
    // No room could be had: the record goes out alone.
  }
  // Gathered records go first, because the peer must receive records in the order they were
  // sealed. When nothing is gathered the flush does nothing and the data goes straight down.
  if (!FlushBatch_(c) || !LowerSend_(c, data, n)) return -1;
  return length;
}

// Ciphertext that OpenSSL has not taken yet: the unread part of the held buffer plus the rest of
// the chunk being delivered. Both ends of the held range are needed, as reading moves heldOffset
// and leaves heldLength alone.
JexSizeT InputLeft_(const JexCsTlsConnection* c) {
  return c->heldLength - c->heldOffset + c->chunkLength;
}

// Bytes of the stream: the held ones first, then the chunk being
// delivered; none (try again) once both are read.
int LowerRead_(BIO* b, char* out, int size) {
  JexCsTlsConnection* c = BioConn_(b);
  BIO_clear_retry_flags(b);
  if (size <= 0) return 0;
  JexSizeT want = (JexSizeT)size, n = 0;
  // Held bytes arrived before the chunk, so they must be read first to keep the stream in order.
  // One call may draw from both: with 3 bytes held, a chunk of 10 and a size of 5, it takes 3 held
  // bytes and 2 of the chunk and leaves 8.
  if (c->heldOffset < c->heldLength) {
    n = c->heldLength - c->heldOffset < want ? c->heldLength - c->heldOffset : want;
    memcpy(out, c->held + c->heldOffset, n);
    c->heldOffset += n;
    // Going back to the start of the buffer once it is read out lets the next HoldChunk_ append
    // without moving anything.
    if (c->heldOffset == c->heldLength) c->heldOffset = c->heldLength = 0;
  }
  if (n < want && c->chunkLength > 0) {
    JexSizeT m = c->chunkLength < want - n ? c->chunkLength : want - n;
    memcpy(out + n, c->chunk, m);
    c->chunk += m;
    c->chunkLength -= m;
    n += m;
  }
  if (n == 0) {
    // The retry flag turns an empty input into SSL_ERROR_WANT_READ. Without it OpenSSL would take
    // the -1 for a broken connection, and every handshake that waits for its peer would fail.
    BIO_set_retry_read(b);
    return -1;
  }
  return (int)n;
}

long LowerCtrl_(BIO* b, int command, long, void*) {
  // OpenSSL flushes the write BIO at the end of a handshake flight and treats anything but success
  // as a failure, so FLUSH must return 1 although there is nothing to do here. Commands not listed
  // return 0, which means unsupported.
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return (long)InputLeft_(BioConn_(b));
    default:
      return 0;
  }
}

int LowerCreate_(BIO* b) {
  // OpenSSL refuses reads and writes on a BIO that is not marked as initialised. There is nothing
  // else to set up: the connection is attached later with BIO_set_data.
  BIO_set_init(b, 1);
  return 1;
}

const BIO_METHOD* LowerMethod_() {
  // The method table is built once, on first use, under C++'s guarantee for local statics, and
  // shared by all connections for the life of the process. A failure is remembered as well: null
  // stays null, and each later connection then fails with JEX_CSTLS_STATUS_BIO_NEW.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "lower connection");
    if (m != nullptr &&
        (BIO_meth_set_write(m, &LowerWrite_) != 1 || BIO_meth_set_read(m, &LowerRead_) != 1 ||
         BIO_meth_set_ctrl(m, &LowerCtrl_) != 1 || BIO_meth_set_create(m, &LowerCreate_) != 1)) {
      BIO_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

// Lets the chunk being delivered go unread (the connection closes).
void DropChunk_(JexCsTlsConnection* c) {
  // The bytes belong to the lower connection, so there is nothing to free here. Only the pointer
  // is forgotten, which keeps a later LowerRead_ from reading memory whose delivery has ended.
  c->chunk = nullptr;
  c->chunkLength = 0;
}

// Keeps what OpenSSL has not read of the chunk being delivered, which is
// the lower connection's until its delivery returns; false when it cannot
// be kept (the chunk is let go all the same).
bool HoldChunk_(JexCsTlsConnection* c) {
  // The chunk is detached before anything can fail, so c->chunk is null on every way out. On false
  // those bytes are lost from the middle of the TLS stream, which is why both callers then close
  // the connection.
  JexSizeT n = c->chunkLength;
  const uint8_t* bytes = c->chunk;
  c->chunk = nullptr;
  c->chunkLength = 0;
  if (n == 0) return true;
  // The part already read is squeezed out first, so that its room is used again before the buffer
  // grows. The two ranges may overlap, hence memmove.
  if (c->heldOffset > 0) {
    memmove(c->held, c->held + c->heldOffset, c->heldLength - c->heldOffset);
    c->heldLength -= c->heldOffset;
    c->heldOffset = 0;
  }
  if (c->heldCapacity - c->heldLength < n) {
    JexSizeT capacity = c->heldLength + n;
    // Growing to at least twice the old capacity keeps many small pieces from copying the buffer
    // each time. With 100 of 100 bytes in use and 50 to add, 150 are needed and 200 are allocated;
    // the first allocation, from capacity 0, is exactly as large as the chunk.
    if (capacity < 2 * c->heldCapacity) capacity = 2 * c->heldCapacity;
    uint8_t* grown = (uint8_t*)JexAllocatorAllocate(c->allocator, capacity);
    if (grown == nullptr) return false;
    if (c->heldLength > 0) memcpy(grown, c->held, c->heldLength);
    if (c->held != nullptr) JexAllocatorDeallocate(c->allocator, c->held, c->heldCapacity);
    c->held = grown;
    c->heldCapacity = capacity;
  }
  memcpy(c->held + c->heldLength, bytes, n);
  c->heldLength += n;
  return true;
}

}  // namespace

// Sends nothing itself. LowerWrite_ has already passed the bytes on; this collects the outcome:
// false if a send was refused or a renegotiation was seen, otherwise the number of bytes sent
// since the last call. Each call into OpenSSL that may write is followed by one of these, because
// a failed send is only a general error in OpenSSL's own result.
bool JexCsTlsTransportOpenSslFlushOutputBuf(JexCsTlsConnection* c, JexSizeT* sent) {
  *sent = 0;
  if (c->renegotiationDetected) {
    JEX_LOG_WARNING(
        Cat_(),
        "TLS Connection %p (base %p) FlushOutputBuf - forcing fail due to renegotiation attempt",
        (void*)c, (void*)c->socket);
    return false;
  }
  if (c->writeFailed) {
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) FlushOutputBuf - ConnectionSend failed",
                  (void*)c, (void*)c->socket);
    return false;
  }
  *sent = c->written;
  c->written = 0;
  return true;
}

namespace {

// One handshake step (client or server); *complete when done.
bool Handshake_(JexCsTlsConnection* c, bool client, bool* complete, JexSocketStatus* status) {
  *complete = false;
  bool ok = true;
  for (;;) {
    int result = client ? SSL_connect(c->ssl) : SSL_accept(c->ssl);
    JexSizeT sent = 0;
    // Checked before the result of the step, so that a refused send is reported as SEND_FAILED and
    // not as a failed handshake. It also catches a step that OpenSSL calls complete although its
    // last flight did not get out.
    if (!JexCsTlsTransportOpenSslFlushOutputBuf(c, &sent)) {
      JEX_LOG_INFO(
          Cat_(),
          client
              ? "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting connection attempt"
              : "TLS Connection %p (base %p) OpenSslFlushOutputBuf failed, aborting accept attempt",
          (void*)c, (void*)c->socket);
      *status = JEX_CSTLS_STATUS_SEND_FAILED;
      ok = false;
      break;
    }
    if (result == 1) {
      *complete = true;
      // On the server side this flag is cleared by JexCsTlsTransportOpenSslServerInfoCb when the
      // handshake is done; that callback is not installed for outgoing connections, so the client
      // clears it here.
      if (client) c->initialNegotiation = false;
      break;
    }
    int error = SSL_get_error(c->ssl, result);
    // The usual end of a step: the peer has to answer first. The result is true with *complete
    // false, and the handshake is resumed by JexCsTlsReceiverProcessData when more bytes arrive.
    if (error == SSL_ERROR_WANT_READ) break;
    // Another try makes sense only when bytes went out since the last one. Without progress the
    // loop would spin with the lock held, so that case fails just below.
    if (error == SSL_ERROR_WANT_WRITE && sent > 0) continue;
    if (error == SSL_ERROR_WANT_WRITE) {
      JEX_LOG_INFO(
          Cat_(),
          client
              ? "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting connection attempt"
              : "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting accept attempt",
          (void*)c, (void*)c->socket);
      *status = JEX_CSTLS_STATUS_SEND_FAILED;
      ok = false;
      break;
    }
    char text[256];
    // Besides fetching the text this empties the thread's OpenSSL error queue. The queue is shared
    // by all connections the thread serves, and an entry left in it would distort the next
    // SSL_get_error.
    JexCsTlsTransportOpenSslGetLastErrStr(text, sizeof(text));
    JEX_LOG_INFO(
        Cat_(),
        client
            ? "TLS Connection %p (base %p) - connection attempt failed (connectResult:%d, sslErr=%d, err:%s)"
            : "TLS Connection %p (base %p) - accept attempt failed (acceptResult:%d, sslErr=%d, err:%s)",
        (void*)c, (void*)c->socket, result, error, text);
    *status = JEX_CSTLS_STATUS_HANDSHAKE_FAILED;
    ok = false;
    break;
  }
  return ok;
}

bool JexCsTlsTransportOpenSslConnect(JexCsTlsConnection* c, bool* complete,
                                     JexSocketStatus* status) {
  return Handshake_(c, true, complete, status);
}

bool JexCsTlsTransportOpenSslAccept(JexCsTlsConnection* c, bool* complete,
                                    JexSocketStatus* status) {
  return Handshake_(c, false, complete, status);
}

// Writes one block; *taken is what OpenSSL accepted (0: try again later).
// A block of more than a record's plaintext goes out in batches of
// records (see LowerWrite_), as do the blocks of a list while its caller
// batches; a batch that cannot be sent fails the connection's writes.
bool JexCsTlsTransportOpenSslSendData(JexCsTlsConnection* c, const void* bytes, JexSizeT length,
                                      JexSizeT* taken) {
  *taken = 0;
  bool ok = true;
  // An empty block counts as sent without a call to OpenSSL, whose SSL_write is not meant for zero
  // bytes. *taken is 0 in this case too, so callers compare it with the length before they read it
  // as try again.
  if (length == 0) return true;
  // SSL_write takes an int, so one call offers at most 1 GiB. The remainder comes back to the
  // caller through *taken, as with any partial write.
  int n = length > 0x40000000 ? 0x40000000 : (int)length;
  // When batching is already on, JexCsTlsTransportConnectionSendMsg owns the batch and flushes it
  // after its last block. This function then leaves both the flag and the gathered records alone.
  const bool outer = c->batching;
  for (;;) {
    // A block of 16384 bytes fits one record and is sent directly; one byte more makes two
    // records, which are then gathered into one send.
    if (!outer) c->batching = length > kReadBlock;
    int result = SSL_write(c->ssl, bytes, n);
    if (!outer) {
      c->batching = false;
      // The result can be ignored: a refused send is noted in the connection, and the check that
      // follows reads it from there. The flush has to come before that check, or the batch's bytes
      // would be missing from sent.
      FlushBatch_(c);
    }
    JexSizeT sent = 0;
    if (!JexCsTlsTransportOpenSslFlushOutputBuf(c, &sent)) {
      JEX_LOG_ERROR(Cat_(),
                    "TLS Connection %p (base %p) OpenSslSendData - OpenSslFlushOutputBuf failed",
                    (void*)c, (void*)c->socket);
      ok = false;
      break;
    }
    if (result > 0) {
      *taken = (JexSizeT)result;
      break;
    }
    int error = SSL_get_error(c->ssl, result);
    if (error == SSL_ERROR_WANT_WRITE && sent > 0) continue;
    if (error == SSL_ERROR_WANT_WRITE) {
      JEX_LOG_INFO(
          Cat_(),
          "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting write attempt",
          (void*)c, (void*)c->socket);
      ok = false;
      break;
    }
    // OpenSSL needs input from the peer before it can write. This is not a failure: *taken stays 0
    // and the caller keeps the bytes in the send queue until a later event.
    if (error == SSL_ERROR_WANT_READ) break;
    char text[256];
    JexCsTlsTransportOpenSslGetLastErrStr(text, sizeof(text));
    JEX_LOG_INFO(
        Cat_(),
        "TLS Connection %p (base %p) - write attempt failed (writeResult:%d, sslErr=%d, err:%s)",
        (void*)c, (void*)c->socket, result, error, text);
    ok = false;
    break;
  }
  return ok;
}

// Whether length more bytes fit into the send queue; logs the refusal.
bool QueueFits_(JexCsTlsConnection* c, JexSizeT length) {
  // Written as a subtraction so that a huge length cannot wrap the sum. It relies on queuedBytes
  // never exceeding the bound, which holds because bytes are added only after this check. With 10
  // bytes of room left, a length of 10 passes and 11 is refused.
  if (length <= JEX_CSTLS_MAX_QUEUED_BYTES - c->queuedBytes) return true;
  JEX_LOG_WARNING(Cat_(),
                  "TLS connection %p (base %p) send of %lu bytes refused: %lu already queued, "
                  "at most %lu",
                  (void*)c, (void*)c->socket, (unsigned long)length, (unsigned long)c->queuedBytes,
                  (unsigned long)JEX_CSTLS_MAX_QUEUED_BYTES);
  return false;
}

bool JexCsTlsTransportConnectionMsgQueueAdd(JexCsTlsConnection* c, const void* bytes,
                                            JexSizeT length, bool atHead) {
  if (!QueueFits_(c, length)) return false;
  // Block header and payload share one allocation, the payload starting right behind the header at
  // b + 1. The bytes are copied, so the caller's buffer is free again on return. On false the
  // queue and its byte count are unchanged.
  JexCsTlsQueuedBlock* b = (JexCsTlsQueuedBlock*)JexAllocatorAllocate(
      c->allocator, sizeof(JexCsTlsQueuedBlock) + length);
  if (b == nullptr) return false;
  b->next = nullptr;
  b->length = length;
  b->offset = 0;
  if (length > 0) memcpy(b + 1, bytes, length);
  c->queuedBytes += length;
  // Putting a block in front touches queueLast only when the queue was empty; first and last are
  // either both null or both set.
  if (atHead) {
    b->next = c->queueFirst;
    c->queueFirst = b;
    if (c->queueLast == nullptr) c->queueLast = b;
  } else {
    if (c->queueLast != nullptr)
      c->queueLast->next = b;
    else
      c->queueFirst = b;
    c->queueLast = b;
  }
  return true;
}

void FreeBlock_(JexCsTlsConnection* c, JexCsTlsQueuedBlock* b) {
  // The size must equal the one allocated. That works because sending moves offset only and leaves
  // length as it was when the block was made.
  JexAllocatorDeallocate(c->allocator, b, sizeof(JexCsTlsQueuedBlock) + b->length);
}

// Sends blocks oldest first, with the lock held, until the queue is empty or OpenSSL takes no
// more. True therefore does not mean that the queue is empty. A block leaves the queue only when
// its last byte was taken, so a partial write goes on at the right place.
bool JexCsTlsTransportConnectionSendQueuedData(JexCsTlsConnection* c) {
  while (c->queueFirst != nullptr) {
    JexCsTlsQueuedBlock* b = c->queueFirst;
    JexSizeT taken = 0;
    if (!JexCsTlsTransportOpenSslSendData(c, (const uint8_t*)(b + 1) + b->offset,
                                          b->length - b->offset, &taken)) {
      c->state = JEX_CSTLS_STATE_CLOSED;
      JEX_LOG_WARNING(Cat_(),
                      "ConnectionSendQueuedData: OpenSslSendData failed, connection failed.");
      return false;
    }
    // The length test lets an empty block through: it also yields taken == 0, but it has to be
    // freed and must not stall the queue. For a block of 100 bytes with 60 taken, offset becomes
    // 60, queuedBytes drops by 60 and the loop offers the remaining 40.
    if (b->length > b->offset && taken == 0) return true;  // retried on the next event
    b->offset += taken;
    c->queuedBytes -= taken;
    if (b->offset < b->length) continue;
    c->queueFirst = b->next;
    if (c->queueFirst == nullptr) c->queueLast = nullptr;
    FreeBlock_(c, b);
  }
  return true;
}

namespace {

// The connect is complete: reported to the upper connection (when notify)
// inside the callback marker, so that a destroy during the report is seen.
// Entered with the lock held, leaves it. False when the connection went
// meanwhile or its callback could not be entered.
bool ReportConnected_(JexCsTlsConnection* c, bool notify, bool logCompleted) {
  // Without notify the connect is still running in its caller's frame, and the owner learns the
  // result from the return value of that call instead of a callback.
  if (!notify) {
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  bool destroyed = false;
  if (!JexCsTlsTransportConnectionEnterCallback(c, &destroyed)) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  if (logCompleted)
    JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) completed", (void*)c, (void*)c->socket);
  JexCriticalSectionLeave(&c->lock);
  UpperConnectComplete_(c, true, JEX_SOCKETSTATUS_OK);
  // The connection's memory has been freed, lock included, so not even the marker may be cleared.
  // Callers take false to mean that c must not be used any more.
  if (destroyed) return false;
  JexCriticalSectionEnter(&c->lock);
  c->callbackMarker = nullptr;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

}  // namespace

// Client handshake step; entered with the lock held, leaves it.
bool JexCsTlsTransportConnectionTlsConnect(JexCsTlsConnection* c, bool notify, bool* complete,
                                           JexSocketStatus* status) {
  *complete = false;
  bool done = false;
  if (!JexCsTlsTransportOpenSslConnect(c, &done, status)) {
    // Closed while the lock is still held: the time-out and a close from below both look at the
    // state under this lock, so neither reports the same failure a second time.
    c->state = JEX_CSTLS_STATE_CLOSED;
    JEX_LOG_ERROR(
        Cat_(),
        "TLS connection %p (base %p) TLS handshake failed, ConnectionTlsConnect failed (statusCode=%d)",
        (void*)c, (void*)c->socket, (int)*status);
    JexCriticalSectionLeave(&c->lock);
    if (notify) UpperHandshakeFailed_(c, *status);
    return false;
  }
  if (!done) {
    // The state stays CONNECTING, and the next delivery of bytes calls this function again for the
    // following step.
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  if (c->verifyHostName || c->socket->remoteCertRequiredOutgoing) {
    // Verification asked for needs a certificate to verify: only a
    // pre-shared key authenticates a server that presents none.
    X509* peer = SSL_get1_peer_certificate(c->ssl);
    JexSocketStatus failure = JEX_SOCKETSTATUS_OK;
    if (peer == nullptr && JexStringIsEmpty(&c->socket->preSharedKey)) {
      failure = JEX_CSTLS_STATUS_HANDSHAKE_FAILED;
      JEX_LOG_WARNING(Cat_(),
                      "TLS connection %p (base %p) failed because the server presented no "
                      "certificate while verification is on.",
                      (void*)c, (void*)c->socket);
    } else if (peer != nullptr && c->verifyHostName &&
               !JexCsTlsCertVerifyHostName(peer, &c->hostName)) {
      failure = JEX_CSTLS_STATUS_HOST_MISMATCH;
      JEX_LOG_WARNING(
          Cat_(),
          "TLS connection %p (base %p) failed because destination host name (%s) did not verify against "
          "server's certificate.",
          (void*)c, (void*)c->socket, JexStringGetCStr(&c->hostName));
    }
    // SSL_get1_peer_certificate hands out a reference of its own, which has to be given back on
    // the passing and the failing path alike. Null, as with a pre-shared key and no certificate,
    // is accepted by X509_free.
    X509_free(peer);
    if (failure != JEX_SOCKETSTATUS_OK) {
      c->state = JEX_CSTLS_STATE_CLOSED;
      *status = failure;
      JexCriticalSectionLeave(&c->lock);
      if (notify) UpperHandshakeFailed_(c, *status);
      return false;
    }
  }
  // Reached only after the certificate check. Data the owner sent during the handshake is still in
  // the queue until here, so none of it goes to a server whose host name did not match.
  c->state = JEX_CSTLS_STATE_OPEN;
  if (!JexCsTlsTransportConnectionSendQueuedData(c)) {
    c->state = JEX_CSTLS_STATE_CLOSED;
    *status = JEX_CSTLS_STATUS_SEND_FAILED;
    JEX_LOG_ERROR(Cat_(),
                  "TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsConnect failed",
                  (void*)c, (void*)c->socket);
    JexCriticalSectionLeave(&c->lock);
    if (notify) UpperHandshakeFailed_(c, *status);
    return false;
  }
  *complete = true;
  // The owner was told of this connection when TCP came up in EnterPlain_, so no second
  // connectComplete is sent; completion is only logged.
  if (c->upgrading) {
    JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) secured in place", (void*)c,
                 (void*)c->socket);
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  return ReportConnected_(c, notify, true);
}

// TCP is up on a STARTTLS connection: what was sent while it connected goes
// out as it is, and the connect is complete (reported when notify). Entered
// with the lock held, leaves it. False when the connection failed.
bool EnterPlain_(JexCsTlsConnection* c, bool notify, JexSocketStatus* status) {
  // The queue holds what JexCsTlsTransportConnectionSend took while TCP was connecting. It must be
  // empty before the lock is left: in the PLAIN state sends go directly to the lower connection
  // and would otherwise overtake the older bytes.
  c->state = JEX_CSTLS_STATE_PLAIN;
  while (c->queueFirst != nullptr) {
    JexCsTlsQueuedBlock* b = c->queueFirst;
    if (c->lower == nullptr ||
        !(**c->lower).send(c->lower, (const uint8_t*)(b + 1) + b->offset, b->length - b->offset)) {
      c->state = JEX_CSTLS_STATE_CLOSED;
      *status = JEX_CSTLS_STATUS_SEND_FAILED;
      JEX_LOG_ERROR(Cat_(), "TLS connection %p (base %p) could not send what waited for TCP",
                    (void*)c, (void*)c->socket);
      JexCriticalSectionLeave(&c->lock);
      if (notify) UpperConnectComplete_(c, false, *status);
      return false;
    }
    // Only the unsent part of the block is still counted in queuedBytes, hence the offset is taken
    // off. The lower send takes a block whole or fails, so there is no partial case in this loop.
    c->queuedBytes -= b->length - b->offset;
    c->queueFirst = b->next;
    if (c->queueFirst == nullptr) c->queueLast = nullptr;
    FreeBlock_(c, b);
  }
  JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) connected in the clear until secured",
               (void*)c, (void*)c->socket);
  return ReportConnected_(c, notify, false);
}

// Server handshake step; entered with the lock held, leaves it. False when
// the connection failed (and, outside fromNew, was destroyed).
bool JexCsTlsTransportConnectionTlsAccept(JexCsTlsConnection* c, bool* complete, bool fromNew) {
  *complete = false;
  JexCsTlsTransport* t = c->transport;
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  bool done = false;
  // The common failure path. The connection's lock is left before the transport's is taken, so the
  // two are never held together here, and the connection comes off the accept list before it is
  // destroyed. The owner has not heard of it yet, so nothing is reported upward and c is gone when
  // this returns.
  auto fail = [&](const char* message) {
    c->state = JEX_CSTLS_STATE_CLOSED;
    if (fromNew) c->lower = nullptr;  // the lower transport destroys it
    JEX_LOG_ERROR(Cat_(), message, (void*)c, (void*)c->socket);
    JexCriticalSectionLeave(&c->lock);
    JexCriticalSectionEnter(&t->lock);
    JexCsTlsTransportAcceptListRemove(t, c);
    JexCriticalSectionLeave(&t->lock);
    JexCsTlsTransportConnectionDestroy(c);
    return false;
  };
  if (!JexCsTlsTransportOpenSslAccept(c, &done, &status))
    return fail("TLS connection %p (base %p) TLS handshake failed, ConnectionTlsAccept failed");
  if (!done) {
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  // From here on the connection could serve data, but the owner does not know it yet. Anything
  // that arrived with the client's last handshake bytes is read only after newConnection has
  // returned, when JexCsTlsReceiverProcessData goes on to its read loop.
  c->state = JEX_CSTLS_STATE_OPEN;
  if (!JexCsTlsTransportConnectionSendQueuedData(c))
    return fail("TLS connection %p (base %p) SendQueuedData failed, ConnectionTlsAccept failed");
  // The marker is entered while the lock is still held from the handshake. A destruction that
  // starts after the lock is left thus finds it and sets destroyed.
  bool destroyed = false;
  if (!JexCsTlsTransportConnectionEnterCallback(c, &destroyed)) {
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  JexCriticalSectionLeave(&c->lock);
  // Whoever takes a connection out of the accept list destroys it. While
  // the socket goes away its connections no longer reach the owner: the
  // destruction takes them (or this thread does, when it finds the socket
  // closing first).
  JexCriticalSectionEnter(&t->lock);
  // Both flags are read under the transport's lock, which also guards the list, so exactly one
  // side ends up responsible for the connection. When it is listed and the socket stays,
  // announcing marks it as being shown to the owner until the call has returned.
  bool listed = c->inAcceptList;
  bool closing = c->socket->closing;
  if (listed && closing)
    JexCsTlsTransportAcceptListRemove(t, c);
  else if (listed)
    c->announcing = true;
  JexCriticalSectionLeave(&t->lock);
  if (!listed) {
    // taken by a destruction waiting for this callback to end
    JexCriticalSectionEnter(&c->lock);
    c->callbackMarker = nullptr;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  if (closing) {
    JexCriticalSectionEnter(&c->lock);
    c->callbackMarker = nullptr;
    c->state = JEX_CSTLS_STATE_CLOSED;
    if (fromNew) c->lower = nullptr;  // the lower transport destroys it
    JEX_LOG_INFO(Cat_(), "TLS connection %p accepted while its socket closes, dropped", (void*)c);
    JexCriticalSectionLeave(&c->lock);
    JexCsTlsTransportConnectionDestroy(c);
    return false;
  }
  JEX_LOG_INFO(Cat_(), "TLS connection %p accepted, notifying app", (void*)c);
  JexTransportReceiver upper = JexCsTlsSocketGetUpper(c->socket);
  void* userData = nullptr;
  if (upper != nullptr && (*upper)->newConnection != nullptr)
    userData =
        (*upper)->newConnection(upper, &c->socket->base, Handle_(c), JexCsTlsTransportGetPlugIn(t));
  if (destroyed) return false;  // the destruction left the list itself
  // The owner has seen the connection, so the announcement ends and the connection leaves the list
  // in one step under the transport's lock. From now on its life is in the owner's hands, or it is
  // destroyed below if the owner declined.
  JexCriticalSectionEnter(&t->lock);
  c->announcing = false;
  JexCsTlsTransportAcceptListRemove(t, c);
  JexCriticalSectionLeave(&t->lock);
  JexCriticalSectionEnter(&c->lock);
  c->callbackMarker = nullptr;
  // The pointer the owner returns is its acceptance and comes back to it as userData in every
  // later callback. Null means the connection is declined.
  if (userData != nullptr) {
    c->userData = userData;
    *complete = true;
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  c->state = JEX_CSTLS_STATE_CLOSED;
  // Inside JexCsTlsReceiverNewConnection the lower transport still owns its connection and
  // disposes of it when it gets null back. On a later delivery lower stays set, and the
  // destruction below ends it through the lower socket.
  if (fromNew) c->lower = nullptr;
  JEX_LOG_WARNING(Cat_(), "TransportReceiverNewConnection rejected new TLS connection %p.",
                  (void*)c);
  JexCriticalSectionLeave(&c->lock);
  JexCsTlsTransportConnectionDestroy(c);
  return false;
}

// Reads up to size plaintext bytes; *closed when the peer closed.
bool JexCsTlsTransportOpenSslReadData(JexCsTlsConnection* c, uint8_t* buffer, JexSizeT size,
                                      JexSizeT* length, bool* closed, JexSocketStatus* status) {
  *length = 0;
  *closed = false;
  bool ok = true;
  for (;;) {
    int result = SSL_read(c->ssl, buffer, (int)size);
    // Asked for right after SSL_read, since SSL_get_error looks at the thread's error queue and
    // any other OpenSSL call in between could change the answer.
    int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(c->ssl, result);
    if (error == SSL_ERROR_ZERO_RETURN) {
      JEX_LOG_DEBUG(
          Cat_(),
          "TLS Connection %p (base %p) OpenSslReadData - Open SSL connection closed normally",
          (void*)c, (void*)c->socket);
    } else if (result <= 0 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      JEX_LOG_ERROR(
          Cat_(),
          "TLS Connection %p (base %p) OpenSslReadData - SSL_read was not successful, err:%d",
          (void*)c, (void*)c->socket, error);
    }
    JexSizeT sent = 0;
    // A read can write as well, for instance an alert or the answer to a key update, so output is
    // checked here just as after a write. This comes before the plaintext is handed out: with a
    // failed send underneath, the read counts as failed.
    if (!JexCsTlsTransportOpenSslFlushOutputBuf(c, &sent)) {
      JEX_LOG_ERROR(Cat_(),
                    "TLS Connection %p (base %p) OpenSslReadData - OpenSslFlushOutputBuf failed",
                    (void*)c, (void*)c->socket);
      *status = JEX_CSTLS_STATUS_SEND_FAILED;
      ok = false;
      break;
    }
    if (result > 0) {
      *length = (JexSizeT)result;
      break;
    }
    if (error == SSL_ERROR_WANT_WRITE && sent > 0) continue;
    if (error == SSL_ERROR_WANT_WRITE) {
      JEX_LOG_INFO(
          Cat_(),
          "TLS Connection %p (base %p) - TLS waiting to write but nothing was sent, aborting read attempt",
          (void*)c, (void*)c->socket);
      *status = JEX_CSTLS_STATUS_SEND_FAILED;
      ok = false;
      break;
    }
    // Two signs of the peer's close: this call met the close-notify, or the connection had already
    // received one and now returns some other error. Either way it is a regular end and not a read
    // failure.
    if (error == SSL_ERROR_ZERO_RETURN || (SSL_get_shutdown(c->ssl) & SSL_RECEIVED_SHUTDOWN) != 0) {
      *closed = true;
      break;
    }
    // No complete record is left. The result is true with *length 0 and *closed false, from which
    // the caller's loop concludes that the input is drained.
    if (error == SSL_ERROR_WANT_READ) break;
    char text[256];
    JexCsTlsTransportOpenSslGetLastErrStr(text, sizeof(text));
    *status = JEX_CSTLS_STATUS_READ_FAILED;
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) - read attempt failed (readResult:%d, sslErr=%d, err:%s)",
        (void*)c, (void*)c->socket, result, error, text);
    ok = false;
    break;
  }
  return ok;
}

unsigned int JexCsTlsTransportOpenSslPskClientCallback(SSL* ssl, const char* hint, char* identity,
                                                       unsigned int identitySize,
                                                       unsigned char* key, unsigned int keySize) {
  // Runs inside SSL_connect. The return value is the length of the key in bytes, and 0 makes
  // OpenSSL fail the handshake, so each check below only has to log its reason and return 0.
  JexCsTlsConnection* c = (JexCsTlsConnection*)SSL_get_ex_data(ssl, JexCsTlsGetConnectionIndex());
  if (c == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "OpenSslPskClientCallback - no connection app data in SSL object, failed");
    return 0;
  }
  JexCsTlsSocket* s = c->socket;
  // The hint is compared only when the server sent one and the socket has one configured. A
  // missing hint on either side is no reason to refuse.
  if (hint != nullptr && !JexStringIsEmpty(&s->pskHint) &&
      strcmp(hint, JexStringGetCStr(&s->pskHint)) != 0) {
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslPskClientCallback - server hint (%s) did not match ours (%s), failed",
        (void*)c, (void*)s, hint, JexStringGetCStr(&s->pskHint));
    return 0;
  }
  JexSizeT idLength = JexStringGetLength(&s->pskIdentity);
  // Equality is refused too, because the terminating NUL needs a byte: with an identitySize of
  // 128, an identity of 127 characters passes and one of 128 does not.
  if (idLength >= identitySize) {
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslPskClientCallback - identity too long (%u) for OpenSSL buffer (%u), failed",
        (void*)c, (void*)s, (unsigned)(idLength + 1), identitySize);
    return 0;
  }
  JexSizeT keyLength = JexStringGetLength(&s->preSharedKey);
  if (keyLength == 0) {
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) OpenSslPskClientCallback - no key", (void*)c,
                  (void*)s);
    return 0;
  }
  if (keyLength > keySize) {
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslPskClientCallback - key too big (%u) for OpenSSL buffer (%d)",
        (void*)c, (void*)s, (unsigned)keyLength, (int)keySize);
    return 0;
  }
  memcpy(identity, JexStringGetCStr(&s->pskIdentity), idLength);
  identity[idLength] = 0;
  // The key string is used byte for byte, without any decoding, and its stored length counts, so
  // it may contain NUL bytes. The identity copied above, in contrast, is read by OpenSSL up to its
  // first NUL.
  memcpy(key, JexStringGetCStr(&s->preSharedKey), keyLength);
  return (unsigned int)keyLength;
}

unsigned int JexCsTlsTransportOpenSslPskServerCallback(SSL* ssl, const char* identity,
                                                       unsigned char* key, unsigned int keySize) {
  JexCsTlsConnection* c = (JexCsTlsConnection*)SSL_get_ex_data(ssl, JexCsTlsGetConnectionIndex());
  if (c == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "OpenSslPskServerCallback - no connection app data in SSL object, failed");
    return 0;
  }
  JexCsTlsSocket* s = c->socket;
  if (identity == nullptr) {
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslPskServerCallback - client did not send indentity, failed",
        (void*)c, (void*)s);
    return 0;
  }
  // Lengths are compared first, so memcmp never runs past the end of the client's text. The
  // client's identity ends at its first NUL, which means a configured identity with a NUL inside
  // cannot match.
  if (strlen(identity) != JexStringGetLength(&s->pskIdentity) ||
      memcmp(identity, JexStringGetCStr(&s->pskIdentity), JexStringGetLength(&s->pskIdentity)) !=
          0) {
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslPskServerCallback - client indentity (%s) did not match ours (%s), failed",
        (void*)c, (void*)s, identity, JexStringGetCStr(&s->pskIdentity));
    return 0;
  }
  JexSizeT keyLength = JexStringGetLength(&s->preSharedKey);
  if (keyLength == 0) {
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) OpenSslPskServerCallback - no key", (void*)c,
                  (void*)s);
    return 0;
  }
  if (keyLength > keySize) {
    JEX_LOG_ERROR(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslPskServerCallback - key too big (%u) for OpenSSL buffer (%d)",
        (void*)c, (void*)s, (unsigned)keyLength, (int)keySize);
    return 0;
  }
  memcpy(key, JexStringGetCStr(&s->preSharedKey), keyLength);
  return (unsigned int)keyLength;
}

void JexCsTlsTransportOpenSslServerInfoCb(const SSL* ssl, int where, int value) {
  // OpenSSL calls this from within its handshake, read and write functions, which are entered with
  // the connection's lock held. The fields below can therefore be set without taking it.
  JexCsTlsConnection* c = (JexCsTlsConnection*)SSL_get_ex_data(ssl, JexCsTlsGetConnectionIndex());
  OSSL_HANDSHAKE_STATE state = SSL_get_state(ssl);
  JEX_LOG_DEBUG(Cat_(), "InfoCb: tlsConnection=%p, where=%x, ret=%x(%s:%s), state=%x(%s)", (void*)c,
                where, value, SSL_alert_type_string_long(value), SSL_alert_desc_string_long(value),
                (int)state, SSL_state_string_long(ssl));
  if (c == nullptr) {
    JEX_LOG_ERROR(
        Cat_(),
        "JexCsTlsTransportOpenSslServerInfoCb - no connection app data in SSL object, failed");
    return;
  }
  if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
    JEX_LOG_DEBUG(Cat_(), "InfoCb: Initial negotiation complete");
    c->initialNegotiation = false;
  } else if ((where & SSL_CB_ACCEPT_LOOP) != 0 && state == TLS_ST_SR_CLNT_HELLO &&
             !c->initialNegotiation) {
    JEX_LOG_DEBUG(Cat_(), "InfoCb: Client hello rejected as a client initiated renegotiation");
    c->renegotiationDetected = true;
  }
}

bool JexCsTlsTransportOpenSslConnectionCreate(JexCsTlsConnection* c, bool incoming,
                                              JexSocketStatus* status) {
  JexCsTlsSocket* s = c->socket;
  char text[256];
  // Once the BIOs are attached, SSL_free releases them too, and it accepts null. Clearing c->ssl
  // keeps the pointer from being used after a failure.
  auto fail = [&](JexSocketStatus code) {
    *status = code;
    SSL_free(c->ssl);
    c->ssl = nullptr;
    return false;
  };
  c->ssl = SSL_new(s->context);
  if (c->ssl == nullptr) {
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) SSL_new failed (err:%s)", (void*)c, (void*)s,
                  JexCsTlsTransportOpenSslGetLastErrStr(text, sizeof(text)));
    return fail(JEX_CSTLS_STATUS_SSL_NEW);
  }
  // This link back to the connection is what the pre-shared-key and info callbacks use to find it,
  // so it has to be in place before the first handshake step.
  if (SSL_set_ex_data(c->ssl, JexCsTlsGetConnectionIndex(), c) != 1) {
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) SSL_set_ex_data failed", (void*)c, (void*)s);
    return fail(JEX_CSTLS_STATUS_EX_DATA);
  }
  const BIO_METHOD* method = LowerMethod_();
  // Each step needs the one before it, so output is null if the method or either BIO could not be
  // made. In that case the SSL object does not own input yet, and it must be freed by hand.
  BIO* input = method != nullptr ? BIO_new(method) : nullptr;
  BIO* output = input != nullptr ? BIO_new(method) : nullptr;
  if (output == nullptr) {
    BIO_free(input);
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) BIO_new failed (err:%s)", (void*)c, (void*)s,
                  JexCsTlsTransportOpenSslGetLastErrStr(text, sizeof(text)));
    return fail(JEX_CSTLS_STATUS_BIO_NEW);
  }
  BIO_set_data(input, c);
  BIO_set_data(output, c);
  // Ownership of both BIOs passes to the SSL object here. c->input and c->output are plain
  // references from now on and must not be freed separately.
  SSL_set_bio(c->ssl, input, output);
  c->input = input;
  c->output = output;
  // A server that requires certificates also fails clients that send none. A client only sets
  // SSL_VERIFY_PEER, as the other flags have no meaning there; the case of a server without a
  // certificate is handled after the handshake in JexCsTlsTransportConnectionTlsConnect.
  int mode = SSL_VERIFY_NONE;
  if (incoming && s->remoteCertRequiredIncoming)
    mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT | SSL_VERIFY_CLIENT_ONCE;
  if (!incoming && s->remoteCertRequiredOutgoing) mode = SSL_VERIFY_PEER;
  SSL_set_verify(c->ssl, mode, &JexCsTlsTransportOpenSslVerifyCb);
  SSL_set_verify_depth(c->ssl, JEX_CSTLS_VERIFY_DEPTH);
  // The socket's context carries the list when it serves this direction.
  if (!s->contextCiphers[incoming ? 1 : 0]) {
    JexString list;
    if (!JexCsTlsTransportBuildCipherList(s, incoming, &list, c->allocator))
      return fail(JEX_CSTLS_STATUS_INTERNAL);
    // OpenSSL fails this call when no usable suite is left in the list. The setting covers TLS 1.2
    // and older; TLS 1.3 suites are configured separately in OpenSSL.
    int listOk = SSL_set_cipher_list(c->ssl, JexStringGetCStr(&list));
    if (listOk != 1) {
      ERR_clear_error();
      JEX_LOG_ERROR(Cat_(), "SSL_set_cipher_list of %s resulted in no available ciphers",
                    JexStringGetCStr(&list));
    }
    JexStringDestruct(&list);
    if (listOk != 1) return fail(JEX_CSTLS_STATUS_NO_CIPHERS);
  }
  const bool psk = !JexStringIsEmpty(&s->preSharedKey);
  if (psk) {
    // The hint travels from server to client only. The server announces it here, and the client
    // compares it in its callback if both sides have one.
    if (!incoming) {
      SSL_set_psk_client_callback(c->ssl, &JexCsTlsTransportOpenSslPskClientCallback);
    } else {
      if (!JexStringIsEmpty(&s->pskHint) &&
          SSL_use_psk_identity_hint(c->ssl, JexStringGetCStr(&s->pskHint)) != 1) {
        JEX_LOG_ERROR(Cat_(), "SSL_use_psk_identity_hint of %s failed",
                      JexStringGetCStr(&s->pskHint));
        return fail(JEX_CSTLS_STATUS_PSK_HINT);
      }
      SSL_set_psk_server_callback(c->ssl, &JexCsTlsTransportOpenSslPskServerCallback);
    }
  }
  SSL_set_options(c->ssl, SSL_OP_NO_COMPRESSION);
  if (incoming) {
    if (SSL_set_dh_auto(c->ssl, 1) != 1)
      JEX_LOG_ERROR(Cat_(), "Failed to set default built-in DH parameters for the SSL_CTX ");
    SSL_set_info_callback(c->ssl, &JexCsTlsTransportOpenSslServerInfoCb);
  }
  return true;
}

// The connect time-out: a connect still pending fails. Runs on a timer
// thread; the owner may destroy the connection from its callback.
void ConnectTimerExpired_(JexTimer*, void* data) {
  JexCsTlsConnection* c = (JexCsTlsConnection*)data;
  JexCriticalSectionEnter(&c->lock);
  // A connection that is open, in the clear or already closed has nothing to time out. Times are
  // in nanoseconds, so the deadline test below allows 1 ms. With a 5 s limit, a connect begun at 0
  // s and secured in place at 4.9 s has its deadline moved to 9.9 s, and an old expiry at 5 s is
  // ignored.
  bool pending = !c->destroyed &&
                 (c->state == JEX_CSTLS_STATE_OPENING || c->state == JEX_CSTLS_STATE_CONNECTING);
  // An expiry of the connect's start that raced with a later start (the
  // handshake of a connection secured in place) is not this one's.
  if (pending && JexTimeGetCurrentMonotonicTime() + 1000000 < c->connectDeadline) pending = false;
  if (pending) {
    // The state changes under the lock, so a handshake step finishing at the same moment either
    // got here first and is no longer pending, or finds the connection closed. Only one of them
    // reports.
    c->state = JEX_CSTLS_STATE_CLOSED;
    JEX_LOG_WARNING(Cat_(), "TLS connection %p (base %p) not open after %lld ms, connect failed",
                    (void*)c, (void*)c->socket, (long long)(c->connectTimeout / 1000000));
  }
  JexCriticalSectionLeave(&c->lock);
  if (pending) UpperHandshakeFailed_(c, JEX_CSTLS_STATUS_CONNECT_TIMEOUT);
}

// Closing by the lower connection or a path above.
void JexCsTlsTransportConnectionClosed(JexCsTlsConnection* c, JexSocketStatus status) {
  JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) closed (statusCode=%d)", (void*)c,
               (void*)c->socket, (int)status);
  JexCriticalSectionEnter(&c->lock);
  // Reading the old state and closing in one locked step makes this function act once per
  // connection: a second close finds CLOSED and falls to the default. The old state then decides
  // who has to be told and how.
  int32_t old = c->state;
  c->state = JEX_CSTLS_STATE_CLOSED;
  JexCriticalSectionLeave(&c->lock);
  switch (old) {
    case JEX_CSTLS_STATE_OPENING:
      JEX_LOG_ERROR(
          Cat_(),
          "TlsReceiverConnectionClosed: Received close on connection which has not yet completed.");
      UpperConnectComplete_(c, false, FailureStatus_(status, JEX_CSTLS_STATUS_CLOSED_BY_PEER));
      break;
    case JEX_CSTLS_STATE_CONNECTING:
      UpperHandshakeFailed_(c, FailureStatus_(status, JEX_CSTLS_STATUS_CLOSED_BY_PEER));
      break;
    // The owner was never shown this connection, so there is no one to report to and no one else
    // to destroy it. It leaves the accept list first and is gone after this case.
    case JEX_CSTLS_STATE_ACCEPTING:
      JexCriticalSectionEnter(&c->transport->lock);
      JexCsTlsTransportAcceptListRemove(c->transport, c);
      JexCriticalSectionLeave(&c->transport->lock);
      JexCsTlsTransportConnectionDestroy(c);
      break;
    case JEX_CSTLS_STATE_OPEN:
    case JEX_CSTLS_STATE_PLAIN:
      UpperConnectionClosed_(c, status);
      break;
    default:
      break;
  }
}

// --- receiver table ------------------------------------------------------

void* JexCsTlsReceiverNewConnection(JexTransportReceiver receiver, JexTransportSocket*,
                                    JexTransportConnection lower, JexTransportPlugIn**) {
  // The pointer returned here comes back as userData in the lower transport's later callbacks, and
  // those cast it straight to JexCsTlsConnection. Null tells the lower transport to drop its
  // connection.
  JexCsTlsReceiverHandOff* h = (JexCsTlsReceiverHandOff*)receiver;
  JexCsTlsSocket* s = SocketOf_(h);
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  JexCsTlsConnection* c =
      JexCsTlsTransportConnectionCreate(h->transport, s, lower, nullptr, &status);
  if (c == nullptr) {
    JEX_LOG_ERROR(Cat_(),
                  "TlsReceiverNewConnection: TlsTransportConnectionCreate failed (statusCode=%d).",
                  (int)status);
    return nullptr;
  }
  JEX_LOG_INFO(
      Cat_(),
      "TlsReceiverNewConnection: New incoming connection %p (base %p) created from socket %p",
      (void*)c, (void*)&c->plugIn, (void*)s);
  JexCriticalSectionEnter(&c->lock);
  bool complete = false;
  // The first accept step runs at once. As a rule it finds no input and ends waiting for the
  // client hello, and the connection stays in ACCEPTING. On false c has been destroyed, or its
  // destruction is under way elsewhere, so it must not be returned.
  return JexCsTlsTransportConnectionTlsAccept(c, &complete, true) ? c : nullptr;
}

void ReceiverStartComplete_(JexTransportReceiver, JexTransportSocket*, bool, JexSocketStatus) {}
void ReceiverSocketClosed_(JexTransportReceiver, JexTransportSocket*, JexSocketStatus) {}
void ReceiverProcessPacket_(JexTransportReceiver, JexTransportSocket*, const uint8_t*, JexSizeT,
                            JexTransportPlugIn**, const JexTransportAddress*,
                            const JexSocketPacketInfo*) {}

void JexCsTlsReceiverConnectComplete(JexTransportReceiver, JexTransportConnection, void* userData,
                                     bool success, JexSocketStatus status) {
  JexCsTlsConnection* c = (JexCsTlsConnection*)userData;
  if (c == nullptr) return;
  JexCriticalSectionEnter(&c->lock);
  // The connect is no longer awaited, for instance because the time-out has closed it and told the
  // owner. Nothing is reported again; the late TCP result is only logged.
  if (c->state != JEX_CSTLS_STATE_OPENING) {
    c->state = JEX_CSTLS_STATE_CLOSED;
    JEX_LOG_INFO(
        Cat_(),
        "TLS connection %p (base %p) completed TCP connect (success = %d) but wasn't in opening state, aborting connection",
        (void*)c, (void*)c->socket, success ? 1 : 0);
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  if (success && c->startTls) {
    JexSocketStatus plainStatus = JEX_SOCKETSTATUS_OK;
    // EnterPlain_ leaves the lock and reports success or failure itself, so its result is not
    // needed, and c may be gone afterwards. The same goes for the handshake step below.
    EnterPlain_(c, true, &plainStatus);
    return;
  }
  if (success) {
    c->state = JEX_CSTLS_STATE_CONNECTING;
    JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) completed TCP connect", (void*)c,
                 (void*)c->socket);
    bool complete = false;
    JexSocketStatus tlsStatus = JEX_SOCKETSTATUS_OK;
    JexCsTlsTransportConnectionTlsConnect(c, true, &complete, &tlsStatus);
    return;
  }
  JEX_LOG_INFO(Cat_(),
               "TLS connection %p (base %p) failed, TCP connect unsuccessful (statusCode=%d)",
               (void*)c, (void*)c->socket, (int)status);
  // Closed now, so that neither a later close nor the time-out reports again.
  c->state = JEX_CSTLS_STATE_CLOSED;
  JexCriticalSectionLeave(&c->lock);
  UpperConnectComplete_(c, false, FailureStatus_(status, JEX_CSTLS_STATUS_INTERNAL));
}

void JexCsTlsReceiverConnectionClosed(JexTransportReceiver, JexTransportConnection, void* userData,
                                      JexSocketStatus status) {
  JexCsTlsConnection* c = (JexCsTlsConnection*)userData;
  if (c != nullptr) JexCsTlsTransportConnectionClosed(c, status);
}

void JexCsTlsReceiverProcessData(JexTransportReceiver, JexTransportConnection, void* userData,
                                 const uint8_t* bytes, JexSizeT length, bool,
                                 const JexSocketPacketInfo* packetInfo) {
  JexCsTlsConnection* c = (JexCsTlsConnection*)userData;
  if (c == nullptr) return;
  JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) received data", (void*)c, (void*)c->socket);
  JexCsTlsLogRawSentOrReceiveMsg(false, bytes, length, c->allocator);
  JexCriticalSectionEnter(&c->lock);
  // Before the TCP connect is complete there is no TLS stream to add to, and after the close
  // nobody reads it. The bytes are dropped in both cases.
  if (c->state == JEX_CSTLS_STATE_OPENING || c->state == JEX_CSTLS_STATE_CLOSED) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  if (PlainThrough_(c)) {
    // In the clear: the block goes up whole. Should the owner secure the
    // connection while it reads it, what it has not read of it is its own
    // to drop; every later byte goes to TLS.
    bool destroyed = false;
    if (!JexCsTlsTransportConnectionEnterCallback(c, &destroyed)) {
      JexCriticalSectionLeave(&c->lock);
      return;
    }
    JexCriticalSectionLeave(&c->lock);
    JexTransportReceiver upper = JexCsTlsSocketGetUpper(c->socket);
    if (upper != nullptr && (*upper)->processData != nullptr)
      (*upper)->processData(upper, Handle_(c), c->userData, bytes, length, false, packetInfo);
    if (destroyed) return;
    JexCriticalSectionEnter(&c->lock);
    c->callbackMarker = nullptr;
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  if (c->renegotiationDetected) {
    JEX_LOG_WARNING(
        Cat_(),
        "TLS Connection %p (base %p) OpenSslProcessData - forcing fail due to renegotiation attempt",
        (void*)c, (void*)c->socket);
    JEX_LOG_ERROR(
        Cat_(),
        "TlsReceiverProcessData: OpenSslProcessData failed, closing connection (statusCode=%d).",
        JEX_CSTLS_STATUS_RENEGOTIATION);
    JexCriticalSectionLeave(&c->lock);
    JexCsTlsTransportConnectionClosed(c, JEX_CSTLS_STATUS_RENEGOTIATION);
    return;
  }
  // The scanner has to see every byte of the TLS stream exactly once, handshake included, or it
  // would take its lengths from the wrong place. Bytes received in the clear returned above, so
  // the first byte it sees after STARTTLS is the start of a record.
  const bool recordEnded = JexCsTlsRecordScannerAdvance(&c->records, bytes, length);
  // Read where the bytes lie; what is left of them when this delivery
  // ends is held (HoldChunk_).
  c->chunk = bytes;
  c->chunkLength = length;
  // The limit applies to bytes left from earlier deliveries; the new chunk is not counted yet. It
  // bounds memory when input keeps arriving but cannot be read, as while another callback of the
  // connection is still running.
  if (c->heldLength - c->heldOffset > JEX_CSTLS_MAX_QUEUED_BYTES) {
    DropChunk_(c);
    JEX_LOG_ERROR(Cat_(), "TLS Connection %p (base %p) OpenSslProcessData - %lu bytes held unread",
                  (void*)c, (void*)c->socket, (unsigned long)(c->heldLength - c->heldOffset));
    JEX_LOG_ERROR(
        Cat_(),
        "TlsReceiverProcessData: OpenSslProcessData failed, closing connection (statusCode=%d).",
        JEX_CSTLS_STATUS_BIO_WRITE);
    JexCriticalSectionLeave(&c->lock);
    JexCsTlsTransportConnectionClosed(c, JEX_CSTLS_STATUS_BIO_WRITE);
    return;
  }
  if (c->state == JEX_CSTLS_STATE_CONNECTING || c->state == JEX_CSTLS_STATE_ACCEPTING) {
    bool complete = false;
    bool ok;
    if (c->state == JEX_CSTLS_STATE_CONNECTING) {
      JexSocketStatus status = JEX_SOCKETSTATUS_OK;
      ok = JexCsTlsTransportConnectionTlsConnect(c, true, &complete, &status);
    } else {
      ok = JexCsTlsTransportConnectionTlsAccept(c, &complete, false);
    }
    // A handshake step reads until OpenSSL waits for more: nothing of the
    // chunk is left unless the handshake completed.
    if (!ok || !complete) return;
    // The handshake step gave up the lock and may have called the owner, so the state is read
    // anew. What is left of the chunk can already be application data, such as a request sent
    // together with the client's last handshake message, and the loop below decrypts it now.
    JexCriticalSectionEnter(&c->lock);
    if (c->state != JEX_CSTLS_STATE_OPEN) {
      DropChunk_(c);
      JexCriticalSectionLeave(&c->lock);
      return;
    }
  }
  // An open connection that had read all it could and received no whole
  // record since has nothing to decrypt yet: the bytes are held.
  if (c->state == JEX_CSTLS_STATE_OPEN && c->inputDrained && !recordEnded) {
    // The chunk is copied because its memory belongs to the lower connection once this call
    // returns. A 16 KiB record arriving in ten pieces thus costs nine copies and a single round of
    // reads, instead of ten attempts to decrypt.
    bool held = HoldChunk_(c);
    JexCriticalSectionLeave(&c->lock);
    if (!held) {
      JEX_LOG_ERROR(Cat_(), "TlsReceiverProcessData: connection %p cannot hold %lu bytes", (void*)c,
                    (unsigned long)length);
      JexCsTlsTransportConnectionClosed(c, JEX_CSTLS_STATUS_BIO_WRITE);
    }
    return;
  }
  // Cleared until a read has shown that nothing is left. If the loop ends early, the next delivery
  // tries OpenSSL even when no record ended in it, since a complete record may already be waiting
  // among the held bytes.
  c->inputDrained = false;
  // The plaintext buffer is on this thread's stack because the owner reads it while the lock is
  // released. The bytes are valid only during its processData call.
  uint8_t buffer[kReadBlock];
  // The lock is held at each test and at every call into OpenSSL, and given up only around the
  // owner's callback. A close or shutdown from another thread is therefore noticed before the next
  // read.
  while (c->state == JEX_CSTLS_STATE_OPEN) {
    JexSizeT n = 0;
    bool closed = false;
    JexSocketStatus status = JEX_SOCKETSTATUS_OK;
    if (!JexCsTlsTransportOpenSslReadData(c, buffer, sizeof(buffer), &n, &closed, &status)) {
      DropChunk_(c);
      JexCriticalSectionLeave(&c->lock);
      JEX_LOG_ERROR(
          Cat_(),
          "TlsReceiverProcessData: OpenSslReadData error causing connection %p to close (statusCode=%d).",
          (void*)c, (int)status);
      JexCsTlsTransportConnectionClosed(c, status);
      return;
    }
    if (closed) {
      DropChunk_(c);
      JexCriticalSectionLeave(&c->lock);
      JEX_LOG_INFO(Cat_(), "TlsReceiverProcessData: Connection %p closed by remote end.", (void*)c);
      JexCsTlsTransportConnectionClosed(c, JEX_CSTLS_STATUS_CLOSED_BY_PEER);
      return;
    }
    // Input may have been just what a waiting write needed, so queued blocks are tried after every
    // read. This stands before the test for n == 0, so that a read which yields no plaintext still
    // gives the queue its turn.
    if (c->queueFirst != nullptr && !JexCsTlsTransportConnectionSendQueuedData(c)) {
      DropChunk_(c);
      JexCriticalSectionLeave(&c->lock);
      JEX_LOG_ERROR(
          Cat_(), "TlsReceiverProcessData: ConnectionSendQueuedData failed connection %p to close.",
          (void*)c);
      JexCsTlsTransportConnectionClosed(c, JEX_CSTLS_STATUS_SEND_FAILED);
      return;
    }
    if (n == 0) {
      c->inputDrained = true;
      break;
    }
    bool destroyed = false;
    // Another callback of this connection is still running. The plaintext loop stops with
    // inputDrained false, and the unread ciphertext is kept below.
    if (!JexCsTlsTransportConnectionEnterCallback(c, &destroyed)) break;
    JexCriticalSectionLeave(&c->lock);
    JexTransportReceiver upper = JexCsTlsSocketGetUpper(c->socket);
    if (upper != nullptr && (*upper)->processData != nullptr)
      (*upper)->processData(upper, Handle_(c), c->userData, buffer, n, false, packetInfo);
    // The connection was destroyed inside the callback, and with it the lock and the held bytes.
    // The chunk needs no cleaning up, as it belongs to the lower connection.
    if (destroyed) return;
    JexCriticalSectionEnter(&c->lock);
    c->callbackMarker = nullptr;
  }
  // Left early (another callback running, or closed meanwhile): what is
  // unread is held for the next read while the connection is open.
  bool held = c->state != JEX_CSTLS_STATE_OPEN || HoldChunk_(c);
  // HoldChunk_ has already cleared the chunk while the connection is open; this covers the
  // connection that is not. In both cases c no longer points into the lower connection's buffer
  // when the delivery returns.
  DropChunk_(c);
  JexCriticalSectionLeave(&c->lock);
  if (!held) JexCsTlsTransportConnectionClosed(c, JEX_CSTLS_STATUS_BIO_WRITE);
}

// --- connection table ----------------------------------------------------

void ShutDown_(JexTransportConnection connection) {
  JexCsTlsTransportConnectionShutDown(connection);
}

bool GetAddress_(JexCsTlsConnection* c, JexTransportAddress* address, bool local) {
  JexCriticalSectionEnter(&c->lock);
  // Taken under the lock, which is left again before the lower connection is asked.
  bool open = Connected_(c) && c->lower != nullptr;
  JexCriticalSectionLeave(&c->lock);
  if (!open || address == nullptr) return false;
  JexCsTlsTransport* t = c->transport;
  JexTransportAddress lower;
  if (JexTransportAddressConstructDefault(&lower, t->lower) == nullptr) return false;
  JexTransportConnectionGetAddressFunc get = local ? (**c->lower).getLocalAddress
                                                   : (**c->lower).getRemoteAddress;
  if (get == nullptr || !get(c->lower, &lower)) {
    JexTransportAddressDestruct(&lower);
    return false;
  }
  if (JexTransportAddressConstructDefault(address, JexCsTlsTransportGetPlugIn(t)) == nullptr) {
    JexTransportAddressDestruct(&lower);
    return false;
  }
  JexCsTlsAddressInfo* info = (JexCsTlsAddressInfo*)address->plugInData;
  // The new address comes with a default lower address inside, which is destructed before it is
  // replaced. The plain assignment then moves the contents of lower into place, so lower itself
  // must not be destructed after it; only the earlier error paths do that.
  JexTransportAddressDestruct(&info->lowerAddress);
  info->lowerAddress = lower;
  if ((lower.flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) != 0)
    JexTransportAddressSetSocketAddress(address, &lower.socketAddress);
  return true;
}

bool GetLocalAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  return GetAddress_(Conn_(connection), address, true);
}
bool GetRemoteAddress_(JexTransportConnection connection, JexTransportAddress* address) {
  return GetAddress_(Conn_(connection), address, false);
}

JexSizeT GetRemoteAddressText_(JexTransportConnection connection, char* buffer, JexSizeT size) {
  JexCsTlsConnection* c = Conn_(connection);
  if (!Connected_(c) || c->lower == nullptr || (**c->lower).getRemoteAddressText == nullptr) {
    if (size > 0) {
      // Cuts the text to the buffer and always ends it with a NUL: a size of 4 or more gives
      // "N/A", a size of 3 gives "N/". The return value is 0 all the same, which tells the
      // placeholder from a real address.
      JexSizeT n = size - 1 < 3 ? size - 1 : 3;
      memcpy(buffer, "N/A", n);
      buffer[n] = 0;
    }
    return 0;
  }
  return (**c->lower).getRemoteAddressText(c->lower, buffer, size);
}

// Shared guard for options that TLS does not interpret: they go to the lower connection, and the
// answer is false once the connection is closed or has no lower one. The function passed in checks
// whether the lower table offers the option at all.
template <typename F>
bool Forward_(JexCsTlsConnection* c, F f) {
  if (c->state == JEX_CSTLS_STATE_CLOSED || c->lower == nullptr) return false;
  return f(c->lower);
}

bool GetSendBufferSize_(JexTransportConnection x, uint32_t* v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).getSendBufferSize != nullptr && (**l).getSendBufferSize(l, v);
  });
}
bool SetSendBufferSize_(JexTransportConnection x, uint32_t v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).setSendBufferSize != nullptr && (**l).setSendBufferSize(l, v);
  });
}
bool GetReceiveBufferSize_(JexTransportConnection x, uint32_t* v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).getReceiveBufferSize != nullptr && (**l).getReceiveBufferSize(l, v);
  });
}
bool SetReceiveBufferSize_(JexTransportConnection x, uint32_t v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).setReceiveBufferSize != nullptr && (**l).setReceiveBufferSize(l, v);
  });
}
bool GetPrecedence_(JexTransportConnection x, int32_t* v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).getPrecedence != nullptr && (**l).getPrecedence(l, v);
  });
}
bool SetPrecedence_(JexTransportConnection x, int32_t v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).setPrecedence != nullptr && (**l).setPrecedence(l, v);
  });
}
bool GetCloseOnExec_(JexTransportConnection x, bool* v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).getCloseOnExec != nullptr && (**l).getCloseOnExec(l, v);
  });
}
bool SetCloseOnExec_(JexTransportConnection x, bool v) {
  return Forward_(Conn_(x), [&](JexTransportConnection l) {
    return (**l).setCloseOnExec != nullptr && (**l).setCloseOnExec(l, v);
  });
}
// Secure unless still in the clear (a connection being secured sends
// nothing before its handshake has ended).
bool GetSecure_(JexTransportConnection x, bool* v) {
  JexCsTlsConnection* c = Conn_(x);
  JexCriticalSectionEnter(&c->lock);
  if (v != nullptr) *v = !PlainThrough_(c);
  JexCriticalSectionLeave(&c->lock);
  return true;
}

// true: a connection in the clear starts its client handshake in place
// (STARTTLS); any other that is not closed is secure already. false: stays
// in the clear, so only a connection that is.
bool SetSecure_(JexTransportConnection x, bool v) {
  JexCsTlsConnection* c = Conn_(x);
  JexCriticalSectionEnter(&c->lock);
  // Every case but the upgrade ends here. Asking for true succeeds on an open or connecting
  // connection and fails on a closed one; asking for false succeeds only in the clear, because TLS
  // cannot be taken off again.
  if (!v || !PlainThrough_(c)) {
    const bool ok = v ? c->state != JEX_CSTLS_STATE_CLOSED : PlainThrough_(c);
    JexCriticalSectionLeave(&c->lock);
    return ok;
  }
  // Flag and state change under the same lock that JexCsTlsReceiverProcessData takes, so every
  // delivery goes either to the owner in the clear or to TLS. From this moment sends are queued
  // until the handshake has completed.
  c->upgrading = true;
  c->state = JEX_CSTLS_STATE_CONNECTING;
  if (c->connectTimerBuilt) {
    // The deadline moves before the timer is started again. An expiry left over from the first
    // connect then sees a deadline well ahead and does nothing.
    c->connectDeadline = JexTimeGetCurrentMonotonicTime() + c->connectTimeout;
    if (!JexTimerStart(&c->connectTimer, c->connectTimeout)) {
      c->state = JEX_CSTLS_STATE_CLOSED;
      JEX_LOG_ERROR(Cat_(), "TLS connection %p (base %p): no time-out for its handshake, closed",
                    (void*)c, (void*)c->socket);
      JexCriticalSectionLeave(&c->lock);
      return false;
    }
  }
  // OpenSSL is called directly and not through JexCsTlsTransportConnectionTlsConnect, so a failure
  // here is told by the return value without a callback. The step can only send the client hello,
  // since no TLS bytes of the server have arrived yet; done therefore needs no look.
  bool done = false;
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  if (!JexCsTlsTransportOpenSslConnect(c, &done, &status)) {
    c->state = JEX_CSTLS_STATE_CLOSED;
    JEX_LOG_ERROR(Cat_(), "TLS connection %p (base %p) could not start TLS (statusCode=%d)",
                  (void*)c, (void*)c->socket, (int)status);
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) securing in place", (void*)c,
               (void*)c->socket);
  JexCriticalSectionLeave(&c->lock);
  return true;
}

bool JexCsTlsTransportConnectionConnect(JexCsTlsConnection* c, const JexCsTlsAddressInfo* remote,
                                        int32_t* established, JexSocketStatus* status) {
  // The lock is held across the whole setup. EnterPlain_ and JexCsTlsTransportConnectionTlsConnect
  // leave it themselves, so after either of them it must not be left again.
  JexCriticalSectionEnter(&c->lock);
  // The certificate check below still takes the host name as given (an IP
  // literal against the iPAddress entries); the server name sent is only
  // ever a DNS name.
  char serverName[256];
  if (JexCsTlsCertServerName(&remote->hostName, serverName, sizeof(serverName)) &&
      SSL_set_tlsext_host_name(c->ssl, serverName) != 1) {
    // The connect goes on without a server name, so the error is taken off the thread's queue,
    // where it would disturb the handshake's SSL_get_error.
    ERR_clear_error();
    JEX_LOG_WARNING(Cat_(), "TLS connection %p: server name %s could not be set", (void*)c,
                    serverName);
  }
  if (c->verifyHostName && JexStringAssign(&c->hostName, &remote->hostName) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "TlsTransportConnectionConnect: JexStringAssign of host name failed.");
    *status = JEX_CSTLS_STATUS_INTERNAL;
    *established = 0;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  if (c->verifyHostName && JexStringIsEmpty(&c->hostName)) {
    // Nothing to check against: the address text names no host. Fail closed.
    JEX_LOG_ERROR(
        Cat_(),
        "TlsTransportConnectionConnect: host-name verification asked for without a host name.");
    *status = JEX_CSTLS_STATUS_HOST_MISMATCH;
    *established = 0;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  c->startTls = remote->startTls;
  c->connectDeadline = JexTimeGetCurrentMonotonicTime() + c->connectTimeout;
  // Held lock: the time-out cannot fire before this call has returned.
  if (c->connectTimerBuilt && !JexTimerStart(&c->connectTimer, c->connectTimeout)) {
    JEX_LOG_ERROR(Cat_(), "TlsTransportConnectionConnect: the connect timer could not be started.");
    *status = JEX_CSTLS_STATUS_NO_MEMORY;
    *established = 0;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  JexTransportSocket* lowerSocket = c->socket->lowerSocket;
  int32_t lowerState = 0;
  // The connection is passed as userData while its lock is held. A callback arriving on another
  // thread waits for the lock and then finds c->lower set.
  c->lower = lowerSocket->plugIn->createConnection(lowerSocket, &remote->lowerAddress, c,
                                                   &lowerState, status);
  if (c->lower == nullptr || lowerState == 0) {
    JEX_LOG_ERROR(
        Cat_(),
        "TlsTransportConnectionConnect: SocketCreateConnection of TCP socket failed (statusCode=%d).",
        (int)*status);
    c->lower = nullptr;
    *established = 0;
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  // The state stays OPENING, and JexCsTlsReceiverConnectComplete goes on from there with TLS or in
  // the clear, reporting to the owner when it is done.
  if (lowerState == JEX_TRANSPORT_CONNECTSTATE_CONNECTING) {
    JEX_LOG_INFO(Cat_(), "TLS connection %p in progress", (void*)c);
    *established = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
    JexCriticalSectionLeave(&c->lock);
    return true;
  }
  if (c->startTls) {
    // Called without notify: the owner is still inside its create call and reads the outcome from
    // *established. The direct handshake below does the same.
    if (!EnterPlain_(c, false, status)) {
      *established = 0;
      return false;
    }
    *established = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    return true;
  }
  *established = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
  JEX_LOG_INFO(Cat_(),
               "TCP connection for TLS connection %p completed immediately, starting TLS connect",
               (void*)c);
  c->state = JEX_CSTLS_STATE_CONNECTING;
  bool complete = false;
  if (!JexCsTlsTransportConnectionTlsConnect(c, false, &complete, status)) {
    *established = 0;
    JEX_LOG_ERROR(
        Cat_(),
        "TlsTransportConnectionConnect: TLS connection attempt could not be started (statusCode=%d).",
        (int)*status);
    return false;
  }
  // If the handshake did not finish in this call, which is the normal case as the server has to
  // answer, *established stays CONNECTING and the owner gets connectComplete later from the
  // receive path.
  if (complete) {
    *established = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    JEX_LOG_INFO(Cat_(), "TLS connection %p completed immediately", (void*)c);
  }
  return true;
}

}  // namespace

// Follows the record structure without decrypting and returns true when at least one record ended
// within these bytes. For a record of 32 bytes the header ends in 00 20; a first piece of 20 bytes
// fills the 5 header bytes and takes 15 of the body, leaving 17 and returning false. The next
// piece of 17 bytes returns true.
bool JexCsTlsRecordScannerAdvance(JexCsTlsRecordScanner* r, const uint8_t* bytes, JexSizeT length) {
  bool ended = r->lost;
  while (length > 0 && !r->lost) {
    if (r->headerFill < 5) {
      r->header[r->headerFill++] = *bytes++;
      --length;
      if (r->headerFill < 5) continue;
      // The last two of the five header bytes hold the body length, high byte first. The header
      // may arrive spread over several deliveries, which is why its bytes are collected in the
      // scanner.
      r->left = (JexSizeT)r->header[3] << 8 | r->header[4];
      if (r->left > JEX_CSTLS_MAX_RECORD_LENGTH) {
        // A length beyond the limit means that this is not a record stream the scanner can follow.
        // It gives up for good and returns true from then on, so OpenSSL is asked on every
        // delivery and judges the bytes itself.
        r->lost = ended = true;
        break;
      }
    } else {
      JexSizeT take = length < r->left ? length : r->left;
      bytes += take;
      length -= take;
      r->left -= take;
    }
    // Also true right after the header of a record with an empty body, which therefore ends
    // without a further byte.
    if (r->left == 0) {
      r->headerFill = 0;
      ended = true;
    }
  }
  return ended;
}

bool JexCsTlsTransportBuildCipherList(const JexCsTlsSocket* s, bool incoming, JexString* list,
                                      JexAllocator* allocator) {
  // NULL encryption is never offered, whatever list the application gives;
  // nor are anonymous suites while the peer is to be verified.
  const bool verifying = incoming ? s->remoteCertRequiredIncoming
                                  : s->remoteCertRequiredOutgoing || s->verifyHostName;
  // The application's own list wins, then the pre-shared-key default, then the general one. With a
  // key, no list and no verification the result is "PSK+AES:!eNULL"; with neither key nor list
  // while verifying it is "HIGH+AES256:!aNULL:!eNULL:!aNULL". The repetition does no harm, and a
  // suite excluded with "!" cannot be brought back by another part of the list.
  const char* base = !JexStringIsEmpty(&s->cipherList)     ? JexStringGetCStr(&s->cipherList)
                     : !JexStringIsEmpty(&s->preSharedKey) ? "PSK+AES"
                                                           : "HIGH+AES256:!aNULL";
  return JexStringConstructFormatted(list, allocator, "%s:!eNULL%s", base,
                                     verifying ? ":!aNULL" : "") != nullptr;
}

const char* JexCsTlsTransportOpenSslGetLastErrStr(char* buffer, JexSizeT size) {
  if (size == 0) return buffer;
  buffer[0] = 0;
  unsigned long error;
  // The oldest error comes first, so the buffer ends up with the newest one while each of them is
  // logged. The queue is empty afterwards. With no error pending the buffer is an empty string,
  // and it is returned so that the call can stand directly among the arguments of a log line.
  while ((error = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(error, text, sizeof(text));
    JEX_LOG_ERROR(Cat_(), "Additional error in stack %s", text);
    ERR_error_string_n(error, buffer, size);
  }
  return buffer;
}

void JexCsTlsLogRawSentOrReceiveMsg(bool sent, const void* bytes, JexSizeT length,
                                    JexAllocator* allocator) {
  JexLogLevel level = sent ? JEX_LOGLEVEL_SENT : JEX_LOGLEVEL_RECEIVED;
  JexLogCategory category = Cat_();
  // The level is tested before anything is allocated, as this runs for each delivery. The cap of
  // 256 MiB keeps the length and its base64 form, a third longer, within the int that
  // EVP_EncodeBlock works with.
  if (!JexLogIsEnabled(level, category) || length > 0x10000000) return;
  // Base64 makes 4 characters of every 3 bytes begun, plus the NUL that EVP_EncodeBlock writes: 10
  // bytes give (10 + 2) / 3 = 4 groups, so 16 characters and a capacity of 17.
  JexSizeT capacity = (length + 2) / 3 * 4 + 1;
  char* text = (char*)JexAllocatorAllocate(allocator, capacity);
  if (text == nullptr) {
    JEX_LOG(level, category, "JexStringReserve of encoded buffer failed.");
    return;
  }
  EVP_EncodeBlock((unsigned char*)text, (const unsigned char*)bytes, (int)length);
  JEX_LOG(level, category, "%s", text);
  JexAllocatorDeallocate(allocator, text, capacity);
}

void JexCsTlsTransportAcceptListRemove(JexCsTlsTransport* t, JexCsTlsConnection* c) {
  // Callers hold the transport's lock. Being off the list already is fine, so the several paths
  // that end an incoming connection can each call this without knowing who came first.
  if (!c->inAcceptList) return;
  if (c->acceptPrevious != nullptr)
    c->acceptPrevious->acceptNext = c->acceptNext;
  else
    t->acceptFirst = c->acceptNext;
  if (c->acceptNext != nullptr)
    c->acceptNext->acceptPrevious = c->acceptPrevious;
  else
    t->acceptLast = c->acceptPrevious;
  c->acceptPrevious = c->acceptNext = nullptr;
  c->inAcceptList = false;
}

JexCsTlsConnection* JexCsTlsTransportConnectionCreate(JexCsTlsTransport* t, JexCsTlsSocket* s,
                                                      JexTransportConnection lower, void* userData,
                                                      JexSocketStatus* status) {
  // The lower connection tells the direction: an accepted one exists already, while an outgoing
  // one is created later in JexCsTlsTransportConnectionConnect.
  const bool incoming = lower != nullptr;
  // Declared up here because C++ does not allow a goto to jump over an initialisation that is in
  // scope at its label.
  JexTimerManager* timers = nullptr;
  JexCsTlsConnection* c =
      (JexCsTlsConnection*)JexAllocatorAllocate(t->allocator, sizeof(JexCsTlsConnection));
  if (c == nullptr) {
    JEX_LOG_ERROR(Cat_(), "TlsTransportConnectionCreate: JexAllocatorAllocate failed.");
    *status = JEX_CSTLS_STATUS_NO_MEMORY;
    return nullptr;
  }
  // Zero is the right start for most fields: empty queue, no held bytes or batch, no marker, and a
  // record scanner waiting for the first header byte. Only what differs is set below.
  memset((void*)c, 0, sizeof(*c));
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "TlsTransportConnectionCreate: MutexConstruct failed.");
    *status = JEX_CSTLS_STATUS_INTERNAL;
    goto noLock;
  }
  c->plugIn = &t->connectionTable;
  if (JexStringConstructDefault(&c->hostName, t->allocator) == nullptr) {
    JEX_LOG_ERROR(Cat_(), "TlsTransportConnectionCreate: StringConstructDefault failed.");
    *status = JEX_CSTLS_STATUS_INTERNAL;
    goto noHostName;
  }
  c->transport = t;
  c->socket = s;
  c->lower = lower;
  c->userData = userData;
  c->allocator = t->allocator;
  c->verifyHostName = s->verifyHostName && !incoming;
  c->creationTime = JexTimeGetCurrentMonotonicTime();
  c->initialNegotiation = true;
  c->state = incoming ? JEX_CSTLS_STATE_ACCEPTING : JEX_CSTLS_STATE_OPENING;
  if (!incoming) {
    JexCriticalSectionEnter(&t->lock);
    // The time-out is copied under the transport's lock, so a later change there does not affect
    // this connection. Incoming connections get no timer.
    c->connectTimeout = t->connectTimeout;
    JexCriticalSectionLeave(&t->lock);
    if (c->connectTimeout != JEX_TIME_INFINITE &&
        (timers = JexCsTlsTransportGetConnectTimers(t)) == nullptr) {
      *status = JEX_CSTLS_STATUS_INTERNAL;
      goto noTimer;
    }
  }
  if (!JexCsTlsTransportOpenSslConnectionCreate(c, incoming, status)) {
    JEX_LOG_ERROR(Cat_(),
                  "TlsTransportConnectionCreate: OpenSslConnectionCreate failed (statusCode=%d).",
                  (int)*status);
    goto noSsl;
  }
  // Last: from here on nothing fails, so nothing needs the timer undone.
  if (timers != nullptr) {
    // Only built here; it is started with the connect, and again when the connection is secured in
    // place. connectTimerBuilt tells those places and the destruction whether there is a timer at
    // all.
    JexTimerConstruct(&c->connectTimer, &ConnectTimerExpired_, c, timers);
    c->connectTimerBuilt = true;
  }
  if (incoming) {
    // Incoming connections are listed from here until the owner takes them, they fail, or they are
    // destroyed. The list is the transport's, and so is the lock.
    JexCriticalSectionEnter(&t->lock);
    c->acceptPrevious = t->acceptLast;
    if (t->acceptLast != nullptr)
      t->acceptLast->acceptNext = c;
    else
      t->acceptFirst = c;
    t->acceptLast = c;
    c->inAcceptList = true;
    JexCriticalSectionLeave(&t->lock);
  }
  JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) created, incoming=%d", (void*)c, (void*)s,
               incoming ? 1 : 0);
  return c;

// The labels undo the construction in reverse order, each falling through to the next. A lower
// connection that was passed in is left alone, because the caller's lower transport still owns it.
noSsl:
noTimer:
  JexStringDestruct(&c->hostName);
noHostName:
  JexCriticalSectionDestruct(&c->lock);
noLock:
  JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
  return nullptr;
}

void JexCsTlsTransportConnectionDestroy(JexCsTlsConnection* c) {
  JEX_LOG_INFO(Cat_(), "Destroying TLS connection %p (base %p)", (void*)c, (void*)c->socket);
  JexCriticalSectionEnter(&c->lock);
  // The first call does the work. A second one that comes while it is under way, for example from
  // a callback it triggers, finds the flag and returns.
  if (c->destroyed) {
    JexCriticalSectionLeave(&c->lock);
    return;
  }
  c->destroyed = true;
  c->state = JEX_CSTLS_STATE_CLOSED;
  // The lower connection is taken out under the lock but destroyed after the lock is left. The
  // timer and receiver callbacks need that lock, so waiting for them while holding it would never
  // end.
  JexTransportConnection lower = c->lower;
  c->lower = nullptr;
  JexCriticalSectionLeave(&c->lock);
  // Waits for a time-out running on another thread; it finds the
  // connection destroyed. From inside that time-out's own callback, the
  // callback touches nothing after the owner's.
  if (c->connectTimerBuilt) JexTimerDestruct(&c->connectTimer);
  // The lower connection goes before the SSL object and the buffers, because its deliveries use
  // both.
  if (lower != nullptr) {
    JexTransportSocket* lowerSocket = c->socket->lowerSocket;
    lowerSocket->plugIn->destroyConnection(lowerSocket, lower);
  }
  JexCriticalSectionEnter(&c->lock);
  // Also frees the two BIOs attached to it. No close-notify is sent here; an owner that wants one
  // calls the shutdown first.
  SSL_free(c->ssl);
  if (c->held != nullptr) JexAllocatorDeallocate(c->allocator, c->held, c->heldCapacity);
  if (c->batch != nullptr) JexAllocatorDeallocate(c->allocator, c->batch, c->batchCapacity);
  while (c->queueFirst != nullptr) {
    JexCsTlsQueuedBlock* b = c->queueFirst;
    c->queueFirst = b->next;
    FreeBlock_(c, b);
  }
  // Tells a callback still on some stack that the connection is gone. It is the last thing done
  // under the lock, and the code behind that callback returns without touching c.
  if (c->callbackMarker != nullptr) *c->callbackMarker = true;
  JexCriticalSectionLeave(&c->lock);
  if (c->inAcceptList) {
    JexCriticalSectionEnter(&c->transport->lock);
    JexCsTlsTransportAcceptListRemove(c->transport, c);
    JexCriticalSectionLeave(&c->transport->lock);
  }
  JexStringDestruct(&c->hostName);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(c->allocator, c, sizeof(*c));
}

void JexCsTlsTransportFillConnectionTable(JexTransportConnectionPlugIn* table) {
  // The order of the arguments is the order of the table's entries, and several neighbours have
  // the same type, so an exchange would compile unnoticed. The send entry also serves as a mark:
  // JexCsTlsTransportConnectionGetPeerCertificate recognises TLS connections by it.
  JexTransportConnectionPlugInConstruct(
      table, &JexCsTlsTransportConnectionGetState, &ShutDown_, &JexCsTlsTransportConnectionSend,
      &JexCsTlsTransportConnectionSendMsg, &GetLocalAddress_, &GetRemoteAddress_,
      &GetRemoteAddressText_, &GetSendBufferSize_, &SetSendBufferSize_, &GetReceiveBufferSize_,
      &SetReceiveBufferSize_, &GetPrecedence_, &SetPrecedence_, &GetCloseOnExec_, &SetCloseOnExec_,
      &GetSecure_, &SetSecure_);
}

void JexCsTlsTransportFillReceiverTable(JexTransportReceiverPlugIn* table) {
  JexTransportReceiverPlugInConstruct(
      table, &JexCsTlsReceiverNewConnection, &ReceiverStartComplete_, &ReceiverSocketClosed_,
      &JexCsTlsReceiverConnectComplete, &JexCsTlsReceiverConnectionClosed,
      &JexCsTlsReceiverProcessData, &ReceiverProcessPacket_);
}

JexTransportConnection JexCsTlsTransportSocketCreateConnection(JexTransportSocket* socket,
                                                               const JexTransportAddress* remote,
                                                               void* userData, int32_t* established,
                                                               JexSocketStatus* status) {
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  int32_t localEstablished = 0;
  // Both results are optional for the caller. Pointing them at locals lets the code below write
  // them without a test each time.
  if (status == nullptr) status = &localStatus;
  if (established == nullptr) established = &localEstablished;
  *established = 0;
  JexCsTlsSocket* s = (JexCsTlsSocket*)socket;
  // The address's plug-in data is read as JexCsTlsAddressInfo further down, so an address made by
  // another transport, or one without such data, has to be turned away before that cast.
  if (remote == nullptr || remote->plugIn != JexCsTlsTransportGetPlugIn(s->transport) ||
      (remote->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) == 0 || remote->plugInData == nullptr) {
    *status = JEX_CSTLS_STATUS_FOREIGN_ADDRESS;
    return nullptr;
  }
  JexCsTlsConnection* c =
      JexCsTlsTransportConnectionCreate(s->transport, s, nullptr, userData, status);
  if (c == nullptr) {
    JEX_LOG_ERROR(
        Cat_(),
        "TlsTransportSocketCreateConnection: TlsTransportConnectionCreate failed (statusCode=%d).",
        (int)*status);
    return nullptr;
  }
  JEX_LOG_INFO(Cat_(), "TLS socket %p (base %p) creating outgoing connection %p", (void*)s,
               (void*)socket, (void*)c);
  if (!JexCsTlsTransportConnectionConnect(c, (const JexCsTlsAddressInfo*)remote->plugInData,
                                          established, status)) {
    JEX_LOG_ERROR(
        Cat_(),
        "TlsTransportSocketCreateConnection: TlsTransportConnectionConnect failed (statusCode=%d).",
        (int)*status);
    // The owner gets null and no callback, since the connect ran without notify. The connection
    // was never handed out, so it is destroyed here.
    JexCsTlsTransportConnectionDestroy(c);
    return nullptr;
  }
  return Handle_(c);
}

void JexCsTlsTransportSocketDestroyConnection(JexTransportSocket* socket,
                                              JexTransportConnection connection) {
  if (connection == nullptr) return;
  JEX_LOG_INFO(Cat_(), "TLS socket %p (base %p) destroying connection %p", (void*)socket,
               (void*)socket, (void*)connection);
  JexCsTlsTransportConnectionDestroy(Conn_(connection));
}

int32_t JexCsTlsTransportConnectionGetState(JexTransportConnection connection) {
  JexCsTlsConnection* c = Conn_(connection);
  // Closed comes first. While connected in the owner's sense the lower connection's own state is
  // returned, so a half-closed socket shows through; everything else, accepting included, counts
  // as connecting.
  if (c->state == JEX_CSTLS_STATE_CLOSED) return JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  if (Connected_(c)) {
    if (c->lower != nullptr && (**c->lower).getState != nullptr)
      return (**c->lower).getState(c->lower);
    return JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
  }
  return JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
}

void JexCsTlsTransportConnectionShutDown(JexTransportConnection connection) {
  JexCsTlsConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  // In the clear there is no TLS session to end, so only the lower connection is shut down. In the
  // states before the connection is open, and once it is closed, the call does nothing.
  if (PlainThrough_(c) && c->lower != nullptr) {
    if ((**c->lower).shutDown != nullptr) (**c->lower).shutDown(c->lower);
  } else if (c->state == JEX_CSTLS_STATE_OPEN && c->lower != nullptr) {
    JEX_LOG_INFO(Cat_(), "TLS connection %p (base %p) shutting down", (void*)c, (void*)c->socket);
    // A close-notify first, so the peer can tell the end from a truncation.
    SSL_shutdown(c->ssl);
    JexSizeT sent = 0;
    // Only settles the count of sent bytes. Whether the close-notify got out makes no difference,
    // as the lower connection is shut down in any case.
    JexCsTlsTransportOpenSslFlushOutputBuf(c, &sent);
    // SSL_shutdown can leave errors on the thread's queue, where the next connection served by
    // this thread would take them for its own.
    ERR_clear_error();
    if ((**c->lower).shutDown != nullptr) (**c->lower).shutDown(c->lower);
  }
  JexCriticalSectionLeave(&c->lock);
}

bool JexCsTlsTransportConnectionSend(JexTransportConnection connection, const void* bytes,
                                     JexSizeT length) {
  JexCsTlsConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  bool ok;
  if (c->state == JEX_CSTLS_STATE_CLOSED) {
    ok = false;
  } else if (PlainThrough_(c)) {
    ok = c->lower != nullptr && (**c->lower).send(c->lower, bytes, length);
  } else if (c->state == JEX_CSTLS_STATE_OPEN && c->queueFirst == nullptr) {
    JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) sending message", (void*)c,
                  (void*)c->socket);
    JexSizeT taken = 0;
    ok = JexCsTlsTransportOpenSslSendData(c, bytes, length, &taken);
    // OpenSSL took less than everything, possibly nothing, and the rest is copied to the queue.
    // The direct path is used only with an empty queue, so these bytes keep their place in the
    // stream. A result of true means accepted, not yet sent.
    if (ok && taken < length) {
      JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) queuing partial message", (void*)c,
                    (void*)c->socket);
      ok = JexCsTlsTransportConnectionMsgQueueAdd(c, (const uint8_t*)bytes + taken, length - taken,
                                                  false);
    }
  } else {
    JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) queuing message", (void*)c,
                  (void*)c->socket);
    // Taken while the handshake is still running or while older data waits. Sending directly here
    // would put these bytes ahead of the queued ones.
    ok = JexCsTlsTransportConnectionMsgQueueAdd(c, bytes, length, false);
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

bool JexCsTlsTransportConnectionSendMsg(JexTransportConnection connection,
                                        const JexSocketBuffer* buffers, JexSizeT count) {
  JexCsTlsConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  bool ok = c->state != JEX_CSTLS_STATE_CLOSED && count > 0 && buffers != nullptr;
  if (ok && PlainThrough_(c)) {
    ok = c->lower != nullptr && (**c->lower).sendMsg != nullptr &&
         (**c->lower).sendMsg(c->lower, buffers, count);
    JexCriticalSectionLeave(&c->lock);
    return ok;
  }
  if (ok && (c->state != JEX_CSTLS_STATE_OPEN || c->queueFirst != nullptr)) {
    // Everything goes into the queue: all of it fits, or none is taken. The
    // sum stops just above the bound.
    const JexSizeT bound = JEX_CSTLS_MAX_QUEUED_BYTES;
    JexSizeT total = 0;
    // The sum cannot wrap. With a bound of 100 and lengths 60 and 50, the total is 60 and then, as
    // 50 exceeds the 40 left, 101, where it stays for all further blocks. QueueFits_ refuses 101
    // even when the queue is empty.
    for (JexSizeT i = 0; i < count; ++i)
      total = total <= bound && buffers[i].length <= bound - total ? total + buffers[i].length
                                                                   : bound + 1;
    ok = QueueFits_(c, total);
  }
  // The records of the list's blocks go out together.
  c->batching = ok && count > 1;
  for (JexSizeT i = 0; ok && i < count; ++i) {
    // Tested anew for each block: as soon as one had to be queued, even in part, all later ones
    // follow it into the queue, so the list keeps its order.
    if (c->state != JEX_CSTLS_STATE_OPEN || c->queueFirst != nullptr) {
      JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) queuing message %lu from list", (void*)c,
                    (void*)c->socket, (unsigned long)i);
      ok = JexCsTlsTransportConnectionMsgQueueAdd(c, buffers[i].data, buffers[i].length, false);
    } else {
      JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) sending message %lu from list", (void*)c,
                    (void*)c->socket, (unsigned long)i);
      JexSizeT taken = 0;
      ok = JexCsTlsTransportOpenSslSendData(c, buffers[i].data, buffers[i].length, &taken);
      if (ok && taken < buffers[i].length) {
        JEX_LOG_DEBUG(Cat_(), "TLS connection %p (base %p) queuing partial message %lu from list",
                      (void*)c, (void*)c->socket, (unsigned long)i);
        ok = JexCsTlsTransportConnectionMsgQueueAdd(c, (const uint8_t*)buffers[i].data + taken,
                                                    buffers[i].length - taken, false);
      }
    }
  }
  if (c->batching) {
    c->batching = false;
    // The flush comes first in the expression so that it runs even after a block has failed.
    // Records already sealed have used up their sequence numbers, and leaving them out would make
    // every later record undecipherable for the peer.
    ok = FlushBatch_(c) && ok;
  }
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

X509* JexCsTlsTransportConnectionGetPeerCertificate(JexTransportConnection connection,
                                                    long* verifyResult) {
  if (verifyResult != nullptr) *verifyResult = 0;
  // Handles of other transports can be passed in. Only a table whose send entry is this file's
  // function belongs to a TLS connection, and only then may the handle be cast.
  if (connection == nullptr || *connection == nullptr ||
      (*connection)->send != &JexCsTlsTransportConnectionSend)
    return nullptr;
  JexCsTlsConnection* c = Conn_(connection);
  JexCriticalSectionEnter(&c->lock);
  X509* peer = nullptr;
  // There is no certificate to ask for before TLS has started: while TCP connects, in the clear,
  // or during a handshake in place. The returned certificate carries its own reference, which the
  // caller gives back with JexCsTlsCertFree. Since *verifyResult is also 0 when there is no
  // certificate, it says something only together with a non-null result.
  if (c->state != JEX_CSTLS_STATE_OPENING && !PlainThrough_(c) &&
      !(c->upgrading && c->state == JEX_CSTLS_STATE_CONNECTING) && c->ssl != nullptr &&
      !c->destroyed) {
    peer = SSL_get1_peer_certificate(c->ssl);
    if (verifyResult != nullptr && peer != nullptr) *verifyResult = SSL_get_verify_result(c->ssl);
  }
  JexCriticalSectionLeave(&c->lock);
  return peer;
}
