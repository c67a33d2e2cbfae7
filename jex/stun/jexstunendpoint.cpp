// STUN endpoint: transactions, retransmission, matching and receiving.
#include "jex/stun/jexstunendpoint.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextime.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexhashmap.h"

namespace {

// Runs STUN over a transport socket: it sends requests and resends them by timer, pairs incoming
// responses with them, and hands messages or plain data to the owner's callbacks. Incoming bytes
// become whole packets, through a framer on stream transports, and are parsed and matched under
// the endpoint lock. The usual receive path calls the owner after that lock is released. A
// transaction belongs to the table until one path marks it stopping and unlinks it under the lock;
// that path alone frees it. Callback guards keep endpoint and connections alive while transport or
// timer callbacks run.
const JexTime kMillisecond = 1000000;

// Holds the endpoint's lock for the enclosing scope, so early returns release it too. The inner
// braces in the functions below end that scope before frees and callbacks that must run unlocked.
struct Locked {
  JexCriticalSection* section;
  explicit Locked(JexStunEndpoint* e) : section(&e->lock) { JexCriticalSectionEnter(section); }
  ~Locked() { JexCriticalSectionLeave(section); }
};

// Keeps the printable transaction ID in its own array, so the text lasts as long as the object and
// logging it needs no allocation.
struct TransactionIdText {
  char text[JEX_STUN_TRANSACTION_ID_TEXT_SIZE];
  explicit TransactionIdText(const JexDataBuffer* header) {
    JexStunTransactionIdToString(header, text, sizeof text);
  }
};

// Reverses the cast in Receiver_, which passes the address of the receiver field as the handle.
// This holds only while receiver is the first field of JexStunEndpoint.
JexStunEndpoint* FromReceiver_(JexTransportReceiver receiver) {
  return reinterpret_cast<JexStunEndpoint*>(receiver);
}

// A transport that lacks the isReliable entry counts as unreliable, so its requests get the full
// resend schedule.
bool IsReliable_(JexStunEndpoint* e) {
  return e->transport != nullptr && *e->transport != nullptr &&
         (*e->transport)->isReliable != nullptr && (*e->transport)->isReliable(e->transport);
}

// UNKNOWN stands for a byte stream: the transport keeps no packet bounds, so the connection needs
// a framer before it can carry anything. The datagram test comes first and wins when a transport
// answers yes to both.
int32_t ModeOf_(JexTransportPlugIn** transport) {
  if (transport == nullptr || *transport == nullptr) return JEX_STUNCONNECTION_MODE_UNKNOWN;
  const JexTransportPlugIn* t = *transport;
  if (t->isDatagram != nullptr && t->isDatagram(transport)) return JEX_STUNCONNECTION_MODE_DATAGRAM;
  if (t->isMessageOriented != nullptr && t->isMessageOriented(transport))
    return JEX_STUNCONNECTION_MODE_MESSAGE;
  return JEX_STUNCONNECTION_MODE_UNKNOWN;
}

// Transaction table.

uint64_t Hash_(const uint8_t* key) {
  // XORs the key's four big-endian 32-bit words, so the key must have 16 readable bytes. Words 1,
  // 2, 3 and 4 give 1^2^3^4 = 4.
  uint32_t h = 0;
  for (int i = 0; i < 16; i += 4)
    h ^= (uint32_t)key[i] << 24 | (uint32_t)key[i + 1] << 16 | (uint32_t)key[i + 2] << 8 |
         key[i + 3];
  return h;
}

// Returns the address of the pointer that leads to the matching transaction, or of the null
// pointer ending its chain. Writing through it unlinks or appends without a special case for the
// bucket head. The result goes stale once MakeRoom_ replaces the buckets.
JexStunTransaction** Slot_(JexStunEndpoint* e, const uint8_t* key) {
  JexStunTransaction** slot = &e->buckets[Hash_(key) % e->bucketCount];
  while (*slot != nullptr && memcmp((*slot)->key.data, key, 16) != 0) slot = &(*slot)->next;
  return slot;
}

JexStunTransaction* Find_(JexStunEndpoint* e, const JexDataBuffer* header) {
  // Hash_ and memcmp read 16 bytes unconditionally, so a header of another length is turned away
  // here and counts as not found.
  if (header->length != JEX_STUN_TRANSACTION_HEADER_SIZE) return nullptr;
  return *Slot_(e, header->data);
}

// Does nothing for a transaction that is not in the table, so the count falls only with a real
// unlink. The lock must be held.
void Remove_(JexStunEndpoint* e, JexStunTransaction* t) {
  JexStunTransaction** slot = Slot_(e, t->key.data);
  if (*slot == t) {
    *slot = t->next;
    t->next = nullptr;
    --e->transactionCount;
  }
}

bool AllocateBuckets_(JexAllocator* allocator, JexSizeT count, JexStunTransaction*** buckets) {
  *buckets =
      static_cast<JexStunTransaction**>(JexAllocatorAllocateArray(allocator, count, sizeof(void*)));
  if (*buckets == nullptr) return false;
  // Chains end at a null pointer, so the buckets must start out zeroed.
  memset(*buckets, 0, count * sizeof(void*));
  return true;
}

// Grows the table when one more transaction would exceed the bucket count.
bool MakeRoom_(JexStunEndpoint* e) {
  // Keeps at most one transaction per bucket on average. With 17 buckets and 17 transactions, the
  // next one asks for a prime count from 17 * 2 + 1 = 35.
  if (e->transactionCount + 1 <= e->bucketCount) return true;
  JexSizeT count = (JexSizeT)JexUnorderedMapGetPrimeBucketCount(e->bucketCount * 2 + 1);
  JexStunTransaction** buckets;
  // The old table is untouched up to here, so running out of memory refuses the new transaction
  // and leaves the outstanding ones findable.
  if (!AllocateBuckets_(e->allocator, count, &buckets)) return false;
  for (JexSizeT i = 0; i < e->bucketCount; ++i) {
    for (JexStunTransaction* t = e->buckets[i]; t != nullptr;) {
      // The nodes themselves are relinked, not copied, which overwrites next; it has to be read
      // first.
      JexStunTransaction* next = t->next;
      JexStunTransaction** slot = &buckets[Hash_(t->key.data) % count];
      t->next = *slot;
      *slot = t;
      t = next;
    }
  }
  JexAllocatorDeallocate(e->allocator, e->buckets, e->bucketCount * sizeof(void*));
  e->buckets = buckets;
  e->bucketCount = count;
  return true;
}

// Frees a transaction that has left the table; its timer is stopped here
// (waits for a running timer callback unless it is the caller).
void FreeTransaction_(JexStunTransaction* t) {
  // Read first because t is gone by the time the allocator is needed. Call this function with the
  // lock released: the timer callback takes the lock, so waiting for that callback while holding
  // it would deadlock.
  JexAllocator* allocator = t->endpoint->allocator;
  JexTimerDestruct(&t->timer);
  JexStringDestruct(&t->integrityKey);
  JexDataBufferDestruct(&t->request);
  JexDataBufferDestruct(&t->header);
  JexDataBufferDestruct(&t->key);
  JexAllocatorDeallocate(allocator, t, sizeof *t);
}

// Sending.

bool SendRaw_(JexStunConnection* c, const JexSocketBuffer* buffers, JexSizeT count);

// The framer's way out: sendData is the transport connection that SendRaw_ passed in, and the
// framed buffers go to it in one sendMsg call. A transport without sendMsg makes the send fail.
bool SinkSend_(JexStreamFramer*, const JexSocketBuffer* buffers, JexSizeT count, void* sendData) {
  JexTransportConnection connection = static_cast<JexTransportConnection>(sendData);
  return (*connection)->sendMsg != nullptr && (*connection)->sendMsg(connection, buffers, count);
}

// Lock held. Gives a connection without a mode the endpoint's framer.
bool EnsureMode_(JexStunConnection* c, JexAllocator* allocator) {
  // True does not promise a usable connection: a CLOSED one passes here as well and is refused
  // later by SendRaw_.
  if (c->mode != JEX_STUNCONNECTION_MODE_UNKNOWN) return true;
  if (JexStunStreamFramerConstruct(&c->ownFramer, allocator) == nullptr) return false;
  c->framer = &c->ownFramer.framer;
  c->mode = JEX_STUNCONNECTION_MODE_STUNFRAMER;
  return true;
}

bool SendRaw_(JexStunConnection* c, const JexSocketBuffer* buffers, JexSizeT count) {
  JexTransportConnection connection = c->connection;
  // JexStunEndpointCloseConnection clears the connection pointer under the lock, so later sends on
  // it end here.
  if (connection == nullptr || *connection == nullptr) return false;
  switch (c->mode) {
    case JEX_STUNCONNECTION_MODE_DATAGRAM:
    case JEX_STUNCONNECTION_MODE_MESSAGE:
      // A single buffer takes the plain send entry where the transport has one; several buffers,
      // or a transport without send, go through sendMsg.
      if (count == 1 && (*connection)->send != nullptr)
        return (*connection)->send(connection, buffers[0].data, buffers[0].length);
      return (*connection)->sendMsg != nullptr &&
             (*connection)->sendMsg(connection, buffers, count);
    case JEX_STUNCONNECTION_MODE_CALLERFRAMER:
    case JEX_STUNCONNECTION_MODE_STUNFRAMER:
      return JexStreamFramerFrame(c->framer, buffers, count, true, &SinkSend_, connection);
    // CLOSED lands here, as does UNKNOWN when a caller has not gone through EnsureMode_.
    default:
      return false;
  }
}

// Lock held. Every STUN message leaves through here.
bool TransmitMessage_(JexStunEndpoint* e, const JexDataBuffer* bytes, JexStunConnection* c) {
  if (c == nullptr || !EnsureMode_(c, e->allocator)) return false;
  JexSocketBuffer buffer = {bytes->data, bytes->length};
  bool sent = SendRaw_(c, &buffer, 1);
  // The header text is built only after a successful send, with the log level enabled and a full
  // STUN header present, because the lines below read its fixed offsets.
  if (sent && JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexStunGetLogCategory()) &&
      bytes->length >= JEX_STUN_HEADER_SIZE) {
    JexDataBuffer header = *bytes;
    // Skips the 2-byte message type and 2-byte length, leaving the magic cookie and transaction
    // ID, the same 16 bytes that key the table.
    header.data += 4;
    header.length = JEX_STUN_TRANSACTION_HEADER_SIZE;
    TransactionIdText id(&header);
    // In a STUN message type the class sits in bits 0x100 and 0x010, among the method bits. Type
    // 0x0101 gives 0x100, a success response; 0x0111 gives 0x110, an error response.
    JexStunMessageClass cls = (JexStunMessageClass)((bytes->data[0] << 8 | bytes->data[1]) & 0x110);
    JEX_LOG_SENT(
        JexStunGetLogCategory(),
        "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin connection %s.",
        (void*)e, (unsigned long)bytes->length, JexStunMessageClassGetName(cls), " transaction ID ",
        id.text, "", "", "");
  }
  return sent;
}

// Shared by indications and responses, which are sent once and leave no transaction behind.
// Serialising happens before the lock is taken, so only the send itself holds up other threads.
bool SerializeAndTransmit_(JexStunEndpoint* e, const JexStunMessage* m, JexStunConnection* c) {
  JexDataBuffer wire;
  JexDataBufferConstructDefault(&wire);
  bool ok = JexStunMessageSerialize(m, &wire, e->allocator);
  if (ok) {
    Locked lock(e);
    ok = TransmitMessage_(e, &wire, c);
  }
  JexDataBufferDestruct(&wire);
  return ok;
}

// Lock held. Sends the stored request and moves the deadline on.
bool TransmitAndSchedule_(JexStunEndpoint* e, JexStunTransaction* t) {
  bool reliable = IsReliable_(e);
  // The wait depends on the sends made before this one. Unreliable transports wait 100, 200, 400,
  // 800, 1600 and 3200 ms after the first six sends and 1600 ms after the seventh; reliable ones
  // send once and wait 7900 ms. Both add up to 7.9 seconds before the timeout.
  JexTime wait = t->sendCount == (reliable ? 0 : 6) ? (reliable ? 7900 : 1600) * kMillisecond
                                                    : ((JexTime)100 << t->sendCount) * kMillisecond;
  // A failed send leaves count, deadline and timer as they were; the caller has to end the
  // transaction.
  if (!TransmitMessage_(e, &t->request, t->connection)) return false;
  ++t->sendCount;
  // Added to the previous deadline, not to the current time, so a timer that fires late does not
  // stretch the whole schedule.
  t->deadline += wait;
  JexTimerStartAbsolute(&t->timer, t->deadline);
  return true;
}

// Fires when a wait has run out, and either sends again or ends the transaction. Once the guard
// refuses entry the transaction is left alone, for the code that is shutting the endpoint down to
// free.
void TransactionTimer_(JexTimer*, void* data) {
  auto* t = static_cast<JexStunTransaction*>(data);
  JexStunEndpoint* e = t->endpoint;
  if (!JexCallbackGuardEnter(&e->guard)) return;
  // Negative means the transaction lives on; the failure codes are tested as zero or above.
  int32_t status = -1;
  {
    Locked lock(e);
    // A set flag means another thread has already claimed the transaction and may be waiting in
    // JexTimerDestruct for this callback, so it must neither send nor free.
    if (!t->stopping) {
      // The last wait has passed without a response: after one send on a reliable transport, after
      // seven otherwise.
      if (t->sendCount == (IsReliable_(e) ? 1 : 7))
        status = JEX_STUNENDPOINT_FAILURE_TIMEOUT;
      else if (!TransmitAndSchedule_(e, t))
        status = JEX_STUNENDPOINT_FAILURE_SEND;
      if (status >= 0) {
        // Marking and unlinking in the same locked step as the decision keeps a response or a stop
        // call from ending the transaction a second time.
        t->stopping = true;
        Remove_(e, t);
      }
    }
  }
  if (status >= 0) {
    // Saved because the transaction is freed before the owner hears of the failure.
    void* userData = t->userData;
    FreeTransaction_(t);  // from inside its own timer: the timer is only forgotten
    if (e->requestFailed != nullptr) e->requestFailed(e, status, userData);
  }
  JexCallbackGuardLeave(&e->guard);
}

// Connections.

JexStunConnection* NewConnection_(JexStunEndpoint* e, int32_t mode, void* userData) {
  auto* c = static_cast<JexStunConnection*>(
      JexAllocatorAllocate(e->allocator, sizeof(JexStunConnection)));
  if (c == nullptr) return nullptr;
  // The zeroes matter: no transport connection, no framer, no running callbacks and not deleted
  // are the starting state that the other functions rely on.
  memset(static_cast<void*>(c), 0, sizeof *c);
  if (JexCallbackGuardConstruct(&c->guard, 1, e->allocator) == nullptr) {
    JexAllocatorDeallocate(e->allocator, c, sizeof *c);
    return nullptr;
  }
  JexDataBufferConstructDefault(&c->receiveBuffer);
  c->mode = mode;
  c->userData = userData;
  c->endpoint = e;
  return c;
}

void FreeConnection_(JexStunEndpoint* e, JexStunConnection* c) {
  // ownFramer is constructed only in STUNFRAMER mode, and the code that destructs it early also
  // changes the mode, so it is destructed once. A caller's framer stays the caller's to free.
  if (c->mode == JEX_STUNCONNECTION_MODE_STUNFRAMER) JexStunStreamFramerDestruct(&c->ownFramer);
  JexDataBufferDestruct(&c->receiveBuffer);
  JexCallbackGuardDestruct(&c->guard);
  JexAllocatorDeallocate(e->allocator, c, sizeof *c);
}

// A callback of the connection enters and leaves; the last one to leave a
// deleted connection frees it.
bool EnterConnection_(JexStunConnection* c) {
  if (!JexCallbackGuardEnter(&c->guard)) return false;
  Locked lock(c->endpoint);
  // The guard bars new callbacks after a close, while this count tells who frees the connection;
  // it is changed under the endpoint lock so that it can be weighed together with deleted.
  ++c->running;
  return true;
}

void LeaveConnection_(JexStunConnection* c) {
  JexStunEndpoint* e = c->endpoint;
  bool free;
  {
    Locked lock(e);
    // Dropping the count and reading deleted is one locked step here, and setting deleted and
    // reading the count is one in JexStunEndpointCloseConnection. So exactly one side sees both
    // conditions met and frees.
    free = --c->running == 0 && c->deleted;
  }
  if (free) {
    // The guard is destructed along with the connection, so this path must not leave it
    // afterwards. Callers must not touch the connection once LeaveConnection_ has returned.
    FreeConnection_(e, c);
    return;
  }
  JexCallbackGuardLeave(&c->guard);
}

// Receiving.

struct Delivery {
  // Holds a constructed message only while isMessage is true; Deliver_ destructs it in that case
  // alone.
  JexStunMessage message;
  bool isMessage = false;
  void* transactionUserData = nullptr;
  // Set when the packet is finished with, answered or dropped. With neither this nor isMessage
  // set, the bytes are not STUN for this endpoint and go to dataReceived.
  bool consumed = false;
};

void DescribeMismatch_(JexStunEndpoint* e, const JexStunMessage* m, const char* what) {
  if (!JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexStunGetLogCategory())) return;
  TransactionIdText id(&m->header);
  JEX_LOG_DEBUG(
      JexStunGetLogCategory(),
      "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s %s.",
      (void*)e, "peer", "", "", id.text, what);
}

// The packet step: parses, answers malformed requests, matches responses.
// Runs under the lock; the caller hands the result to the owner after it.
void PacketReceived_(JexStunEndpoint* e, const JexDataBuffer* packet, JexStunConnection* c,
                     Delivery* d, JexStunTransaction** ended) {
  *ended = nullptr;
  // Set by the parser when the packet was a malformed request; message then holds the error
  // response to send back, not what was received.
  bool errorResponse = false;
  if (c->dataOnly || JexStunMessageConstructFromBuffer(&d->message, packet, e->requireMagicCookie,
                                                       &errorResponse, e->allocator) == nullptr)
    return;
  if (errorResponse) {
    d->consumed = true;
    TransactionIdText id(&d->message.header);
    JEX_LOG_INFO(
        JexStunGetLogCategory(),
        "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with transaction ID %s; "
        "sending error response.",
        (void*)e, (unsigned long)packet->length, "", "", "peer", id.text);
    // Integrity goes in before the fingerprint, since in STUN the fingerprint must be the last
    // attribute. An empty endpoint key means responses carry no integrity attribute.
    bool ok = e->key.length == 0 || JexStunMessageAddMessageIntegrity(&d->message, e->key.text,
                                                                      e->key.length, e->allocator);
    ok = ok && (!e->addFingerprint || JexStunMessageAddFingerprint(&d->message, e->allocator));
    JexDataBuffer wire;
    JexDataBufferConstructDefault(&wire);
    ok = ok && JexStunMessageSerialize(&d->message, &wire, e->allocator) &&
         TransmitMessage_(e, &wire, c);
    JexDataBufferDestruct(&wire);
    if (!ok) JEX_LOG_ERROR(JexStunGetLogCategory(), "Error sending STUN parse error response");
    // The response is destructed here and isMessage stays false, so the owner sees nothing of a
    // malformed request.
    JexStunMessageDestruct(&d->message);
    return;
  }
  d->isMessage = true;
  JexStunMessageClass cls = JexStunMessageGetClass(&d->message);
  if (JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexStunGetLogCategory())) {
    TransactionIdText id(&d->message.header);
    JEX_LOG_RECEIVED(
        JexStunGetLogCategory(),
        "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s from %s.",
        (void*)e, (unsigned long)packet->length, JexStunMessageClassGetName(cls), id.text, "", "",
        "peer");
  }
  // Requests and indications answer nothing sent from here, so they skip the table and reach the
  // owner with a null transaction user data.
  if (cls == JEX_STUNMESSAGECLASS_Request || cls == JEX_STUNMESSAGECLASS_Indication) return;
  JexStunTransaction* t = Find_(e, &d->message.header);
  bool drop = false;
  if (t == nullptr) {
    DescribeMismatch_(e, &d->message, "does not match any outstanding requests");
    drop = true;
  } else if (t->stopping) {
    drop = true;
  } else if (t->integrityKey.length != 0) {
    // Checked against the raw packet with the key given to JexStunEndpointSendRequest. A failure
    // drops only this packet: the transaction stays in the table, resending goes on, and a later
    // response can still match.
    if (!JexStunMessageCheckMessageIntegrity(&d->message, packet, t->integrityKey.text,
                                             t->integrityKey.length,
                                             t->acceptUnauthenticatedErrorResponse)) {
      DescribeMismatch_(e, &d->message, "failed HMAC validation");
      drop = true;
    } else {
      // Attributes behind the integrity attribute are not covered by its HMAC, so the owner does
      // not get to see them.
      JexStunMessageDropAttributesAfterIntegrity(&d->message);
    }
  }
  if (drop) {
    JexStunMessageDestruct(&d->message);
    d->isMessage = false;
    // Marks a dropped response as dealt with; otherwise Deliver_ would pass its bytes to the owner
    // as plain data.
    d->consumed = true;
    return;
  }
  // From here the transaction belongs to this call. It is handed back through ended, not freed,
  // because freeing may wait for a timer callback that needs the lock held now.
  t->stopping = true;
  Remove_(e, t);
  d->transactionUserData = t->userData;
  *ended = t;
}

// Runs the packet step and calls the owner (lock released).
void Deliver_(JexStunEndpoint* e, const JexDataBuffer* packet, JexStunConnection* c,
              void* connectionUserData, const JexSocketPacketInfo* info) {
  Delivery d;
  JexStunTransaction* ended;
  {
    Locked lock(e);
    PacketReceived_(e, packet, c, &d, &ended);
  }
  // Done before the owner is called; the user data was copied into d, so the callback does not
  // depend on the transaction.
  if (ended != nullptr) FreeTransaction_(ended);
  if (d.isMessage) {
    if (e->messageReceived != nullptr)
      e->messageReceived(e, &d.message, packet, c, connectionUserData, d.transactionUserData, info);
    // The owner's view of the message ends with the callback: it is destructed here, and the
    // caller releases the packet soon after.
    JexStunMessageDestruct(&d.message);
  } else if (!d.consumed && e->dataReceived != nullptr) {
    e->dataReceived(e, packet->data, packet->length, c, connectionUserData, info);
  }
}

// One framed unit (or a piece of it) of a connection.
void ProcessFramedData_(JexStunEndpoint* e, JexStunConnection* c, const uint8_t* bytes,
                        JexSizeT length, bool complete, const JexSocketPacketInfo* info) {
  JexDataBuffer* b = &c->receiveBuffer;
  // An empty piece adds nothing but may still complete a unit. Pieces of 12 and 8 bytes, the
  // second marked complete, are delivered as one packet of 20.
  if (length != 0) {
    if (!JexDataBufferReserve(b, b->length + length, e->allocator)) {
      JEX_LOG_ERROR(JexStunGetLogCategory(), "Error constructing buffer for received packet");
      return;
    }
    memcpy(b->data + b->length, bytes, length);
    b->length += length;
  }
  JEX_LOG_RECEIVED(
      JexStunGetLogCategory(),
      "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s (%s).",
      (void*)e, (unsigned long)length, "", "", "", complete ? "complete" : "incomplete");
  if (!complete) return;
  JexDataBuffer packet = *b;  // the unit moves out; the connection starts a new one
  JexDataBufferConstructDefault(b);
  Deliver_(e, &packet, c, c->userData, info);
  JexDataBufferDestruct(&packet);
}

// Carries endpoint and connection through the framer's single context pointer; it lives on the
// caller's stack for the length of one parse call.
struct FramerContext {
  JexStunEndpoint* endpoint;
  JexStunConnection* connection;
};

void FramedUnit_(JexStreamFramer*, const uint8_t* data, JexSizeT length, bool complete, uint32_t,
                 void* context) {
  auto* f = static_cast<FramerContext*>(context);
  // Units cut out of a stream have no packet info of their own, so the owner gets null for it.
  ProcessFramedData_(f->endpoint, f->connection, data, length, complete, nullptr);
}

// Receiver table.

void* EndpointTransportNewConnection(JexTransportReceiver receiver, JexTransportSocket* socket,
                                     JexTransportConnection connection,
                                     JexTransportPlugIn** plugIn) {
  JexStunEndpoint* e = FromReceiver_(receiver);
  if (!JexCallbackGuardEnter(&e->guard)) return nullptr;
  JEX_LOG_RECEIVED(JexStunGetLogCategory(),
                   "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.",
                   (void*)e, "", "", "");
  (void)socket;
  // The mode comes from the plug-in the connection arrived on, and from the endpoint's own
  // transport only when none is named.
  JexStunConnection* c =
      NewConnection_(e, ModeOf_(plugIn != nullptr ? plugIn : e->transport), nullptr);
  void* result = nullptr;
  if (c != nullptr) {
    c->connection = connection;
    // The owner may refuse the connection by returning null. Without a newConnection callback the
    // endpoint itself serves as user data, which is not null, so the connection is accepted.
    c->userData = e->newConnection != nullptr ? e->newConnection(e, c) : e;
    if (c->userData == nullptr) {
      FreeConnection_(e, c);
    } else {
      bool framed;
      {
        Locked lock(e);
        // Comes after newConnection so that the owner can install a framer of its own from that
        // callback; the endpoint's framer fills in only if the mode is still unknown.
        framed = EnsureMode_(c, e->allocator);
      }
      if (!framed) {
        // The owner has already accepted this connection, so it is told of the end before the
        // memory goes; the null result then reports failure to the transport.
        if (e->connectionClosed != nullptr)
          e->connectionClosed(e, c, c->userData, (JexSocketStatus)-1);
        FreeConnection_(e, c);
      } else {
        // The transport receives the connection as its user data, which the connection callbacks
        // below cast back.
        result = c;
      }
    }
  }
  JexCallbackGuardLeave(&e->guard);
  return result;
}

void EndpointTransportStartComplete(JexTransportReceiver receiver, JexTransportSocket*,
                                    bool success, JexSocketStatus status) {
  JexStunEndpoint* e = FromReceiver_(receiver);
  if (!JexCallbackGuardEnter(&e->guard)) return;
  JEX_LOG_RECEIVED(JexStunGetLogCategory(),
                   "STUN endpoint %p: socket %s %s start %s: status code %d.", (void*)e, "", "",
                   success ? "complete" : "failed", (int)status);
  if (e->startComplete != nullptr) e->startComplete(e, success, status);
  JexCallbackGuardLeave(&e->guard);
}

void EndpointTransportSocketClosed(JexTransportReceiver receiver, JexTransportSocket*,
                                   JexSocketStatus status) {
  JexStunEndpoint* e = FromReceiver_(receiver);
  if (!JexCallbackGuardEnter(&e->guard)) return;
  JEX_LOG_RECEIVED(JexStunGetLogCategory(), "STUN endpoint %p: socket %s %s closed, status %d.",
                   (void*)e, "", "", (int)status);
  if (e->socketClosed != nullptr) e->socketClosed(e, status);
  JexCallbackGuardLeave(&e->guard);
}

void EndpointTransportConnectComplete(JexTransportReceiver receiver, JexTransportConnection,
                                      void* userData, bool success, JexSocketStatus status) {
  JexStunEndpoint* e = FromReceiver_(receiver);
  auto* c = static_cast<JexStunConnection*>(userData);
  // Connections made for single datagrams in EndpointTransportProcessPacket carry null user data,
  // so there is no STUN connection to report on and the event is ignored.
  if (c == nullptr || !JexCallbackGuardEnter(&e->guard)) return;
  if (EnterConnection_(c)) {
    JEX_LOG_RECEIVED(
        JexStunGetLogCategory(),
        "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s: status %d.",
        (void*)e, "", "", "", success ? "succeeded" : "failed", (int)status);
    // Runs inside both guards, so the owner may close this very connection from the callback;
    // LeaveConnection_ then frees it.
    if (e->connectComplete != nullptr) e->connectComplete(e, c, c->userData, success, status);
    LeaveConnection_(c);
  }
  JexCallbackGuardLeave(&e->guard);
}

void EndpointTransportConnectionClosed(JexTransportReceiver receiver, JexTransportConnection,
                                       void* userData, JexSocketStatus status) {
  JexStunEndpoint* e = FromReceiver_(receiver);
  auto* c = static_cast<JexStunConnection*>(userData);
  if (c == nullptr || !JexCallbackGuardEnter(&e->guard)) return;
  if (EnterConnection_(c)) {
    JEX_LOG_RECEIVED(
        JexStunGetLogCategory(),
        "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.", (void*)e,
        "", "", "");
    {
      Locked lock(e);
      // The framer goes and the mode turns CLOSED in one locked step, so that a send on another
      // thread finds either a working framer or a refusal.
      if (c->mode == JEX_STUNCONNECTION_MODE_STUNFRAMER) JexStunStreamFramerDestruct(&c->ownFramer);
      c->framer = nullptr;
      c->mode = JEX_STUNCONNECTION_MODE_CLOSED;
    }
    // The connection object outlives the transport's close and stays allocated until the owner
    // calls JexStunEndpointCloseConnection.
    if (e->connectionClosed != nullptr) e->connectionClosed(e, c, c->userData, status);
    LeaveConnection_(c);
  }
  JexCallbackGuardLeave(&e->guard);
}

void EndpointTransportProcessData(JexTransportReceiver receiver, JexTransportConnection,
                                  void* userData, const uint8_t* bytes, JexSizeT length,
                                  bool complete, const JexSocketPacketInfo* packetInfo) {
  JexStunEndpoint* e = FromReceiver_(receiver);
  auto* c = static_cast<JexStunConnection*>(userData);
  if (c == nullptr || !JexCallbackGuardEnter(&e->guard)) return;
  if (EnterConnection_(c)) {
    int32_t mode;
    {
      Locked lock(e);
      mode = c->mode;
    }
    // Only packet transports use the transport's own complete flag; on a stream the framer decides
    // where a unit ends. Data for a CLOSED connection matches neither branch and is dropped.
    if (mode == JEX_STUNCONNECTION_MODE_DATAGRAM || mode == JEX_STUNCONNECTION_MODE_MESSAGE) {
      ProcessFramedData_(e, c, bytes, length, complete, packetInfo);
    } else if (mode == JEX_STUNCONNECTION_MODE_CALLERFRAMER ||
               mode == JEX_STUNCONNECTION_MODE_STUNFRAMER) {
      FramerContext context = {e, c};
      // A framing error means the next unit's start in the stream is no longer known, so the
      // connection is closed for good and not resumed.
      if (!JexStreamFramerParse(c->framer, bytes, length, packetInfo, &FramedUnit_, &context)) {
        JEX_LOG_WARNING(JexStunGetLogCategory(), "Error unframing received data");
        {
          Locked lock(e);
          // Looks at the current mode, not at the copy read before parsing, because an owner
          // callback during the parse may have switched framers.
          if (c->mode == JEX_STUNCONNECTION_MODE_STUNFRAMER)
            JexStunStreamFramerDestruct(&c->ownFramer);
          c->framer = nullptr;
          c->mode = JEX_STUNCONNECTION_MODE_CLOSED;
        }
        if (e->connectionClosed != nullptr)
          e->connectionClosed(e, c, c->userData, (JexSocketStatus)-1);
      }
    }
    LeaveConnection_(c);
  }
  JexCallbackGuardLeave(&e->guard);
}

// Whether the kept connection leads to source: a plain socket address with
// nothing else of the plug-in's, as datagram sockets report their sources.
bool KeptConnectionMatches_(const JexStunEndpoint* e, const JexTransportAddress* source) {
  // With nothing kept there is no match, so the first datagram creates its connection.
  return e->packetConnection != nullptr && source->plugIn == e->packetSourcePlugIn &&
         source->flags == e->packetSourceFlags && source->plugInData == nullptr &&
         JexStringIsEmpty(&source->host) &&
         JexSocketAddressEqual(&source->socketAddress, &e->packetSource);
}

// Accepts null, so callers need not check; it also serves to destroy opened connections, not just
// those made for datagrams.
void DestroyPacketConnection_(JexTransportSocket* socket, JexTransportConnection connection) {
  if (connection != nullptr && socket->plugIn->destroyConnection != nullptr)
    socket->plugIn->destroyConnection(socket, connection);
}

void EndpointTransportProcessPacket(JexTransportReceiver receiver, JexTransportSocket* socket,
                                    const uint8_t* bytes, JexSizeT length,
                                    JexTransportPlugIn** plugIn, const JexTransportAddress* source,
                                    const JexSocketPacketInfo* packetInfo) {
  (void)plugIn;
  JexStunEndpoint* e = FromReceiver_(receiver);
  if (!JexCallbackGuardEnter(&e->guard)) return;
  // Stands in for a connection while one datagram is delivered. The owner can answer on it from
  // the callback, but it lives on this stack and has no guard, so its pointer must neither be kept
  // nor closed.
  JexStunConnection temporary;
  memset(static_cast<void*>(&temporary), 0, sizeof temporary);
  temporary.mode = JEX_STUNCONNECTION_MODE_DATAGRAM;
  temporary.endpoint = e;
  JexDataBufferConstructDefault(&temporary.receiveBuffer);
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  int32_t state = 0;
  // The endpoint's own socket keeps the connection to a source for its next
  // datagrams; a datagram from another source replaces it.
  bool kept = socket == e->socket && source != nullptr &&
              __atomic_exchange_n(&e->packetConnectionBusy, 1, __ATOMIC_ACQUIRE) == 0;
  // The busy flag works as a try-lock: a datagram arriving while another is being delivered gets
  // kept = false and uses a connection of its own, without waiting.
  if (kept && KeptConnectionMatches_(e, source)) {
    temporary.connection = e->packetConnection;
  } else {
    if (kept) {
      DestroyPacketConnection_(socket, e->packetConnection);
      // Cleared before the new connection is tried, so that a failed creation leaves nothing stale
      // behind and the next datagram starts afresh.
      e->packetConnection = nullptr;
    }
    temporary.connection =
        JexTransportSocketCreateConnection(socket, source, nullptr, &state, &status);
    // Records the source fields that KeptConnectionMatches_ compares, together with the connection
    // they belong to.
    if (kept && temporary.connection != nullptr) {
      e->packetConnection = temporary.connection;
      e->packetSourcePlugIn = source->plugIn;
      e->packetSourceFlags = source->flags;
      e->packetSource = source->socketAddress;
    }
  }
  if (temporary.connection == nullptr) {
    JEX_LOG_ERROR(
        JexStunGetLogCategory(),
        "STUN endpoint %p: transport=%p, socket=%p, address=%p: JexTransportSocketCreateConnection failed: "
        "statusCode %d.",
        (void*)e, (void*)e->transport, (void*)socket, (const void*)source, (int)status);
  } else {
    // In the kept block unless the owner still holds the last one.
    JexDataBuffer packet;
    bool taken = false;
    if (!JexDataBufferKeeperOpen(&e->packetKeeper, &packet, bytes, length, 1, e->allocator,
                                 &taken)) {
      JEX_LOG_ERROR(JexStunGetLogCategory(), "Error constructing received packet");
    } else {
      Deliver_(e, &packet, &temporary, nullptr, packetInfo);
      // Gives back what the keeper opened, along with the taken flag it set, once the owner's
      // callback is over.
      JexDataBufferKeeperClose(&e->packetKeeper, &packet, taken);
    }
    // A connection that is not kept served this datagram alone; the kept one survives for the
    // next.
    if (!kept) DestroyPacketConnection_(socket, temporary.connection);
  }
  // Comes after the last use of the kept connection. The release pairs with the acquire above and
  // with the wait in JexStunEndpointDestruct, which destroys that connection.
  if (kept) __atomic_store_n(&e->packetConnectionBusy, 0, __ATOMIC_RELEASE);
  JexCallbackGuardLeave(&e->guard);
}

// One table serves all endpoints, as it holds no state; the receiver handle tells the functions
// which endpoint is meant.
JexTransportReceiverPlugIn g_receiver = {
    .newConnection = &EndpointTransportNewConnection,
    .startComplete = &EndpointTransportStartComplete,
    .socketClosed = &EndpointTransportSocketClosed,
    .connectComplete = &EndpointTransportConnectComplete,
    .connectionClosed = &EndpointTransportConnectionClosed,
    .processData = &EndpointTransportProcessData,
    .processPacket = &EndpointTransportProcessPacket,
};

JexTransportReceiver Receiver_(JexStunEndpoint* e) {
  return reinterpret_cast<JexTransportReceiver>(&e->receiver);
}

void StopSocket_(JexStunEndpoint* e) {
  if (e->socket != nullptr && e->socket->plugIn != nullptr && e->socket->plugIn->stop != nullptr)
    e->socket->plugIn->stop(e->socket);
}

}  // namespace

JexStunEndpoint* JexStunEndpointConstruct(
    JexStunEndpoint* endpoint, JexTransportPlugIn** transport, JexTransportSocket* socket,
    bool requireMagicCookie, const void* key, JexSizeT keyLength, bool addFingerprint,
    JexStunEndpointMessageReceivedFunc messageReceived,
    JexStunEndpointDataReceivedFunc dataReceived, JexStunEndpointRequestFailedFunc requestFailed,
    JexStunEndpointStartCompleteFunc startComplete, JexStunEndpointSocketClosedFunc socketClosed,
    JexStunEndpointNewConnectionFunc newConnection,
    JexStunEndpointConnectCompleteFunc connectComplete,
    JexStunEndpointConnectionClosedFunc connectionClosed, JexTimerManager* timerManager,
    void* userData, JexAllocator* allocator) {
  JexStunEndpoint* e = endpoint;
  // Starts the endpoint with null pointers, zero counts and false flags, among them stopped, the
  // busy flag and the kept connection.
  memset(static_cast<void*>(e), 0, sizeof *e);
  e->receiver = &g_receiver;
  e->transport = transport;
  e->socket = socket;
  e->requireMagicCookie = requireMagicCookie;
  e->addFingerprint = addFingerprint;
  e->messageReceived = messageReceived;
  e->dataReceived = dataReceived;
  e->requestFailed = requestFailed;
  e->startComplete = startComplete;
  e->socketClosed = socketClosed;
  e->newConnection = newConnection;
  e->connectComplete = connectComplete;
  e->connectionClosed = connectionClosed;
  e->timerManager = timerManager;
  e->userData = userData;
  e->allocator = allocator;
  e->bucketCount = (JexSizeT)JexUnorderedMapGetPrimeBucketCount(16);
  JexDataBufferKeeperConstruct(&e->packetKeeper);
  if (JexCriticalSectionConstruct(&e->lock) == nullptr) return nullptr;
  if (!AllocateBuckets_(allocator, e->bucketCount, &e->buckets)) goto noBuckets;
  if (JexCallbackGuardConstruct(&e->guard, 1, allocator) == nullptr) goto noGuard;
  if (JexStringConstructDefault(&e->key, allocator) == nullptr) goto noKey;
  // A null or empty key leaves the stored key empty, which turns off the integrity attribute on
  // parse error responses.
  if (key != nullptr && keyLength != 0 &&
      JexStringAppendCStrLen(&e->key, static_cast<const char*>(key), keyLength) == nullptr)
    goto noKeyCopy;
  return e;
// The labels fall through, undoing the finished steps in reverse; a new construction step needs
// its label at the matching place.
noKeyCopy:
  JexStringDestruct(&e->key);
noKey:
  JexCallbackGuardDestruct(&e->guard);
noGuard:
  JexAllocatorDeallocate(allocator, e->buckets, e->bucketCount * sizeof(void*));
noBuckets:
  JexCriticalSectionDestruct(&e->lock);
  return nullptr;
}

void JexStunEndpointDestruct(JexStunEndpoint* endpoint) {
  JexStunEndpoint* e = endpoint;
  // Closed first, so that transport and timer callbacks are turned away before anything they use
  // is taken down.
  JexCallbackGuardClose(&e->guard);
  bool stop;
  {
    Locked lock(e);
    // The stopped flag is shared with JexStunEndpointStop, so the socket is stopped once however
    // the two are combined.
    stop = !e->stopped;
    e->stopped = true;
  }
  if (stop) StopSocket_(e);
  // No datagram's callback runs any more (the socket outlives the
  // endpoint), but one the owner stopped the endpoint from may still hold
  // the kept connection: it is taken first.
  while (__atomic_exchange_n(&e->packetConnectionBusy, 1, __ATOMIC_ACQUIRE) != 0)
    JexThreadSleep(100000);
  if (e->socket != nullptr) DestroyPacketConnection_(e->socket, e->packetConnection);
  e->packetConnection = nullptr;
  for (JexSizeT i = 0; i < e->bucketCount; ++i) {
    for (JexStunTransaction* t = e->buckets[i]; t != nullptr;) {
      JexStunTransaction* next = t->next;
      // Requests still outstanding are freed without a requestFailed call; an owner that wants to
      // hear of them must stop the endpoint or its requests first.
      FreeTransaction_(t);
      t = next;
    }
  }
  JexAllocatorDeallocate(e->allocator, e->buckets, e->bucketCount * sizeof(void*));
  JexStringDestruct(&e->key);
  // Guard and lock go after the transactions, because a timer callback still running during
  // FreeTransaction_ uses them.
  JexCallbackGuardDestruct(&e->guard);
  JexCriticalSectionDestruct(&e->lock);
  JexDataBufferKeeperDestruct(&e->packetKeeper);
}

bool JexStunEndpointStart(JexStunEndpoint* endpoint, bool* started, JexSocketStatus* status) {
  JexSocketStatus local = JEX_SOCKETSTATUS_OK;
  if (status == nullptr) status = &local;
  *status = JEX_SOCKETSTATUS_OK;
  {
    Locked lock(endpoint);
    // Stopping is final: nothing clears the flag, so a stopped endpoint cannot be started again.
    if (endpoint->stopped) return false;
  }
  // An asynchronous start needs both a startComplete callback to report the outcome and a started
  // pointer to tell whether it is already up; otherwise the synchronous start is used.
  if (endpoint->startComplete != nullptr && started != nullptr)
    return JexTransportSocketStartAsync(endpoint->socket, Receiver_(endpoint), started, status);
  bool ok = JexTransportSocketStart(endpoint->socket, Receiver_(endpoint), status);
  if (started != nullptr) *started = ok;
  return ok;
}

void JexStunEndpointStop(JexStunEndpoint* endpoint) {
  // Ends outstanding requests first, with the owner told STOPPED for them, before callbacks are
  // shut out and the socket is stopped.
  JexStunEndpointStopAllRequests(endpoint);
  JexCallbackGuardClose(&endpoint->guard);
  bool stop;
  {
    Locked lock(endpoint);
    stop = !endpoint->stopped;
    endpoint->stopped = true;
  }
  if (stop) StopSocket_(endpoint);
}

JexStunConnection* JexStunEndpointOpenConnection(JexStunEndpoint* endpoint,
                                                 const JexTransportAddress* address,
                                                 JexStreamFramer* framer, void* userData,
                                                 int32_t* connectState, JexSocketStatus* status) {
  JexStunEndpoint* e = endpoint;
  {
    Locked lock(e);
    if (e->stopped) return nullptr;
  }
  // An address from another plug-in is accepted when both name the same address type. A foreign
  // plug-in that cannot name its type is refused.
  if (address->plugIn != nullptr && address->plugIn != e->transport) {
    const JexTransportPlugIn* mine = *e->transport;
    const JexTransportPlugIn* theirs = *address->plugIn;
    const char* a = mine->getAddressType != nullptr ? mine->getAddressType(e->transport) : "";
    const char* b = theirs != nullptr && theirs->getAddressType != nullptr
                        ? theirs->getAddressType(address->plugIn)
                        : nullptr;
    if (b == nullptr || strcmp(a, b) != 0) return nullptr;
  }
  int32_t mode = ModeOf_(e->transport);
  JexStunConnection* c = NewConnection_(e, mode, userData);
  if (c == nullptr) {
    JEX_LOG_DEBUG(JexStunGetLogCategory(), "STUN connection open failed");
    return nullptr;
  }
  if (mode == JEX_STUNCONNECTION_MODE_UNKNOWN) {
    // A caller's framer counts only on stream transports; datagram and message transports ignore
    // it, and a stream without one gets the endpoint's own.
    if (framer != nullptr) {
      c->framer = framer;
      c->mode = JEX_STUNCONNECTION_MODE_CALLERFRAMER;
    } else if (!EnsureMode_(c, e->allocator)) {
      FreeConnection_(e, c);
      JEX_LOG_DEBUG(JexStunGetLogCategory(), "STUN connection open failed");
      return nullptr;
    }
  }
  int32_t state = 0;
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  // The STUN connection is passed as the transport's user data, so its mode and framer must be
  // settled before this call, which may lead to callbacks.
  c->connection = JexTransportSocketCreateConnection(e->socket, address, c, &state, &localStatus);
  // Written for a failed creation too, but the earlier returns leave both outputs untouched.
  if (connectState != nullptr) *connectState = state;
  if (status != nullptr) *status = localStatus;
  if (c->connection == nullptr) {
    JEX_LOG_DEBUG(JexStunGetLogCategory(), "STUN connection open failed");
    FreeConnection_(e, c);
    return nullptr;
  }
  JEX_LOG_DEBUG(JexStunGetLogCategory(),
                "STUN connection %p open succeeded, transport connection=%p, status=%d", (void*)c,
                (void*)c->connection, (int)state);
  return c;
}

void JexStunEndpointCloseConnection(JexStunEndpoint* endpoint, JexStunConnection* connection) {
  JexStunEndpoint* e = endpoint;
  JexStunConnection* c = connection;
  // No new callback of this connection starts after this. Transactions keep the bare connection
  // pointer for resending, so requests sent on it must have ended before the close.
  JexCallbackGuardClose(&c->guard);
  JexTransportConnection transportConnection;
  {
    Locked lock(e);
    transportConnection = c->connection;
    // Taken out under the lock, so sends fail from now on and the transport connection can be
    // destroyed with the lock released.
    c->connection = nullptr;
  }
  if (e->socket != nullptr) DestroyPacketConnection_(e->socket, transportConnection);
  bool free;
  {
    Locked lock(e);
    c->deleted = true;
    // Still running means that the close comes from inside one of the connection's own callbacks;
    // LeaveConnection_ frees it when that callback is done.
    free = c->running == 0;
  }
  if (free) FreeConnection_(e, c);
}

bool JexStunEndpointSendRequest(JexStunEndpoint* endpoint, const JexStunMessage* request,
                                JexStunConnection* connection, const void* key, JexSizeT keyLength,
                                bool acceptUnauthenticatedErrorResponse, void* userData,
                                int32_t* status) {
  JexStunEndpoint* e = endpoint;
  int32_t localStatus = 0;
  // The status is meaningful only when the call returns false: REFUSED if nothing was sent, or
  // FAILURE_SEND if the first transmission failed.
  if (status == nullptr) status = &localStatus;
  *status = JEX_STUNENDPOINT_SEND_REFUSED;
  if (JexStunMessageGetClass(request) != JEX_STUNMESSAGECLASS_Request ||
      request->header.length != JEX_STUN_TRANSACTION_HEADER_SIZE || e->timerManager == nullptr)
    return false;
  auto* t = static_cast<JexStunTransaction*>(
      JexAllocatorAllocate(e->allocator, sizeof(JexStunTransaction)));
  if (t == nullptr) return false;
  // FreeTransaction_ destructs every member, so a half-built transaction must hold zeroes where
  // nothing was constructed yet.
  memset(static_cast<void*>(t), 0, sizeof *t);
  JexDataBufferConstructCopy(&t->key, &request->header);
  JexDataBufferConstructCopy(&t->header, &request->header);
  JexDataBufferConstructDefault(&t->request);
  JexTimerConstruct(&t->timer, &TransactionTimer_, t, e->timerManager);
  t->endpoint = e;
  t->connection = connection;
  t->userData = userData;
  t->acceptUnauthenticatedErrorResponse = acceptUnauthenticatedErrorResponse;
  // The base to which the waits are added; the first resend on an unreliable transport falls 100
  // ms after this moment.
  t->deadline = JexTimeGetCurrentMonotonicTime();
  bool ok = JexStringConstructDefault(&t->integrityKey, e->allocator) != nullptr;
  // This key serves only to check the response. The request is serialised as given, so any
  // integrity attribute of its own must already be in it.
  if (ok && key != nullptr && keyLength != 0)
    ok = JexStringAppendCStrLen(&t->integrityKey, static_cast<const char*>(key), keyLength) !=
         nullptr;
  ok = ok && JexStunMessageSerialize(request, &t->request, e->allocator);
  if (!ok) {
    FreeTransaction_(t);
    return false;
  }
  {
    Locked lock(e);
    JexStunTransaction** slot = Slot_(e, t->key.data);
    // A transaction ID that is still outstanding is refused, since a response could not tell the
    // two requests apart.
    if (*slot != nullptr || !MakeRoom_(e)) {
      ok = false;
    } else {
      // Looked up again because MakeRoom_ may have replaced the buckets that the first slot
      // pointed into.
      slot = Slot_(e, t->key.data);
      *slot = t;
      ++e->transactionCount;
      // The lock is held from insertion through sending, so a quick response cannot be looked up
      // before its transaction is in the table.
      if (!TransmitAndSchedule_(e, t)) {
        JEX_LOG_INFO(JexStunGetLogCategory(),
                     "STUN endpoint %p: request transmission failed, status=%d", (void*)e, 1);
        // A failed first send is reported by the return value and status alone; requestFailed is
        // not called.
        Remove_(e, t);
        t->stopping = true;
        *status = JEX_STUNENDPOINT_FAILURE_SEND;
        ok = false;
      }
    }
  }
  if (!ok) FreeTransaction_(t);
  return ok;
}

bool JexStunEndpointRetransmitRequest(JexStunEndpoint* endpoint, const JexDataBuffer* header) {
  JexStunEndpoint* e = endpoint;
  TransactionIdText id(header);
  Locked lock(e);
  JexStunTransaction* t = Find_(e, header);
  if (t == nullptr) {
    JEX_LOG_DEBUG(JexStunGetLogCategory(),
                  "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                  (void*)e, id.text);
    return false;
  }
  if (t->stopping) {
    JEX_LOG_DEBUG(
        JexStunGetLogCategory(),
        "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.",
        (void*)e, id.text);
    return false;
  }
  // The limit is shared with the timer, so a reliable transport, which sends once, gets no extra
  // transmission.
  if (t->sendCount >= (IsReliable_(e) ? 1 : 7)) {
    JEX_LOG_DEBUG(
        JexStunGetLogCategory(),
        "STUN endpoint %p: max retransmission count reached, not retransmitting transaction ID %s.",
        (void*)e, id.text);
    return false;
  }
  JEX_LOG_DEBUG(JexStunGetLogCategory(), "STUN endpoint %p: retransmitting transaction ID %s.",
                (void*)e, id.text);
  if (!TransmitMessage_(e, &t->request, t->connection)) return false;
  // Uses up one step of the schedule without moving the timer. Called right after the first send,
  // it raises the count to 2; the timer still fires at 100 ms and then waits 400 ms, skipping the
  // 200 ms step.
  ++t->sendCount;
  return true;
}

bool JexStunEndpointStopRequest(JexStunEndpoint* endpoint, const JexDataBuffer* header) {
  JexStunEndpoint* e = endpoint;
  TransactionIdText id(header);
  JexStunTransaction* t;
  {
    Locked lock(e);
    t = Find_(e, header);
    if (t == nullptr) {
      JEX_LOG_DEBUG(JexStunGetLogCategory(),
                    "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                    (void*)e, id.text);
      return false;
    }
    if (t->stopping) {
      JEX_LOG_DEBUG(JexStunGetLogCategory(),
                    "STUN endpoint %p: transaction ID %s is already stopping.", (void*)e, id.text);
      return false;
    }
    JEX_LOG_DEBUG(JexStunGetLogCategory(), "STUN endpoint %p: stopping transaction ID %s.",
                  (void*)e, id.text);
    // Claims the transaction, so that a timer callback waiting for the lock backs off and a late
    // response finds no match.
    t->stopping = true;
    Remove_(e, t);
  }
  void* userData = t->userData;
  FreeTransaction_(t);
  // The owner is called on this thread before the function returns, with the lock released, so it
  // may send a new request from the callback.
  if (e->requestFailed != nullptr) e->requestFailed(e, JEX_STUNENDPOINT_FAILURE_STOPPED, userData);
  return true;
}

bool JexStunEndpointStopAllRequests(JexStunEndpoint* endpoint) {
  JexStunEndpoint* e = endpoint;
  // The table empties in place into one chain, so stopping needs no memory.
  JexStunTransaction* all = nullptr;
  {
    Locked lock(e);
    if (e->transactionCount == 0) return false;
    for (JexSizeT i = 0; i < e->bucketCount; ++i) {
      for (JexStunTransaction* t = e->buckets[i]; t != nullptr;) {
        JexStunTransaction* next = t->next;
        // Set for the whole table under one lock, so no timer can resend or time out a transaction
        // that is waiting in the chain.
        t->stopping = true;
        t->next = all;
        all = t;
        t = next;
      }
      e->buckets[i] = nullptr;
    }
    e->transactionCount = 0;
  }
  while (all != nullptr) {
    JexStunTransaction* t = all;
    // Moves on before the transaction is freed, as the chain runs through its next field.
    all = t->next;
    if (JexLogIsEnabled(JEX_LOGLEVEL_DEBUG, JexStunGetLogCategory())) {
      TransactionIdText id(&t->header);
      JEX_LOG_DEBUG(JexStunGetLogCategory(), "STUN endpoint %p: stopping transaction ID %s.",
                    (void*)e, id.text);
    }
    void* userData = t->userData;
    FreeTransaction_(t);
    // The table was emptied beforehand, so a request sent from this callback is a new entry and is
    // not stopped by this call.
    if (e->requestFailed != nullptr)
      e->requestFailed(e, JEX_STUNENDPOINT_FAILURE_STOPPED, userData);
  }
  return true;
}

bool JexStunEndpointSendIndication(JexStunEndpoint* endpoint, const JexStunMessage* indication,
                                   JexStunConnection* connection) {
  // Indications get no response, so nothing is stored and a lost one is not sent again.
  if (JexStunMessageGetClass(indication) != JEX_STUNMESSAGECLASS_Indication) return false;
  return SerializeAndTransmit_(endpoint, indication, connection);
}

bool JexStunEndpointSendResponse(JexStunEndpoint* endpoint, const JexStunMessage* response,
                                 JexStunConnection* connection) {
  JexStunMessageClass cls = JexStunMessageGetClass(response);
  // Sent as it is: integrity and fingerprint attributes are not added here, so the owner has to
  // put them in beforehand.
  if (cls != JEX_STUNMESSAGECLASS_SuccessResponse && cls != JEX_STUNMESSAGECLASS_ErrorResponse)
    return false;
  return SerializeAndTransmit_(endpoint, response, connection);
}

bool JexStunEndpointSendDataVector(JexStunEndpoint* endpoint, const JexSocketBuffer* buffers,
                                   JexSizeT count, JexStunConnection* connection) {
  Locked lock(endpoint);
  int32_t mode = connection->mode;
  // A stream on the endpoint's own framer refuses plain data; the owner has to set a framer with
  // JexStunEndpointSetConnectionFramer first. The lock keeps mode and framer from changing during
  // the send.
  if (mode != JEX_STUNCONNECTION_MODE_DATAGRAM && mode != JEX_STUNCONNECTION_MODE_MESSAGE &&
      mode != JEX_STUNCONNECTION_MODE_CALLERFRAMER)
    return false;
  return SendRaw_(connection, buffers, count);
}

bool JexStunEndpointSendData(JexStunEndpoint* endpoint, const void* bytes, JexSizeT length,
                             JexStunConnection* connection) {
  JexSocketBuffer buffer = {bytes, length};
  return JexStunEndpointSendDataVector(endpoint, &buffer, 1, connection);
}

bool JexStunEndpointSetConnectionFramer(JexStunEndpoint* endpoint, JexStunConnection* connection,
                                        JexStreamFramer* framer) {
  JexStunEndpoint* e = endpoint;
  JexStunConnection* c = connection;
  Locked lock(e);
  // These transports keep packet bounds themselves, so the framer is ignored and the call counts
  // as a success.
  if (c->mode == JEX_STUNCONNECTION_MODE_DATAGRAM || c->mode == JEX_STUNCONNECTION_MODE_MESSAGE)
    return true;
  if (framer != nullptr && framer == c->framer) return true;
  // A null framer asks for the endpoint's own, which is already in place.
  if (framer == nullptr && c->mode == JEX_STUNCONNECTION_MODE_STUNFRAMER) return true;
  if (c->framer != nullptr) {
    FramerContext context = {e, c};
    // The old framer is run once more with no bytes before it is let go; units it hands out take
    // the usual path to the owner.
    JexStreamFramerParse(c->framer, nullptr, 0, nullptr, &FramedUnit_, &context);
  }
  bool hadMode = c->mode != JEX_STUNCONNECTION_MODE_UNKNOWN;
  if (c->mode == JEX_STUNCONNECTION_MODE_STUNFRAMER) JexStunStreamFramerDestruct(&c->ownFramer);
  c->framer = nullptr;
  if (framer != nullptr) {
    c->framer = framer;
    c->mode = JEX_STUNCONNECTION_MODE_CALLERFRAMER;
    return true;
  }
  // Reset so that EnsureMode_ builds a new framer; with any other mode it would return at once and
  // leave the connection without one.
  c->mode = JEX_STUNCONNECTION_MODE_UNKNOWN;
  if (EnsureMode_(c, e->allocator)) return true;
  // The old framer is already gone, so a connection that had a mode ends up CLOSED. One that never
  // had a mode stays UNKNOWN, and a later send tries again to build a framer.
  c->mode = hadMode ? JEX_STUNCONNECTION_MODE_CLOSED : JEX_STUNCONNECTION_MODE_UNKNOWN;
  return false;
}

void JexStunEndpointSetConnectionDataOnly(JexStunEndpoint* endpoint, JexStunConnection* connection,
                                          bool flag) {
  Locked lock(endpoint);
  // Takes effect with the next packet, as PacketReceived_ reads the flag under the same lock.
  // While it is set, responses also go to dataReceived unparsed, so outstanding requests are not
  // matched by them.
  connection->dataOnly = flag;
}
