/*
 * Carries datagrams over UDP sockets behind the plug-in tables for transports, sockets and
 * connections. Creating a socket binds it to a port from the address's range and ties it to one of
 * the transport's engines; starting it attaches a listener, whose callback reads batches into the
 * engine's slots and hands each datagram to the receiver. Sends go straight to the kernel, or are
 * gathered per thread between a Begin and an End. The transport lock guards the engine statistics
 * and the received byte count; the other counters are atomics. A receiver may stop or destroy its
 * own socket from inside the callback, which then frees it last.
 */
#include "jex/transport/jexudptransport.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacelistener.h"
#include "jex/transport/jextcptransport.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexrandomgenerator.h"

namespace {

// The handle given to callers is the transport's own address, so plugIn must stay the first member
// of JexUdpTransport: callers read the table through it.
JexUdpTransport* Transport_(JexTransportPlugIn** plugIn) {
  return reinterpret_cast<JexUdpTransport*>(plugIn);
}
// Reverses the &s->base handed out by the create functions, so base must stay at the start of
// JexUdpSocket.
JexUdpSocket* Socket_(JexTransportSocket* socket) {
  return reinterpret_cast<JexUdpSocket*>(socket);
}
// Reverses the &c->plugIn that JexUdpSocketCreateConnection returns, so plugIn must stay at the
// start of JexUdpConnection.
JexUdpConnection* Connection_(JexTransportConnection connection) {
  return reinterpret_cast<JexUdpConnection*>(connection);
}

// ---------------------------------------------------------------------------
// Addresses

const char* GetType_(JexTransportPlugIn**) { return "UDP"; }
bool No_(JexTransportPlugIn**) { return false; }
bool Yes_(JexTransportPlugIn**) { return true; }

// One table serves every transport built here, so it can hold nothing that belongs to a single
// transport. Default and socket addresses are built by the IP transport's functions.
JexTransportPlugIn g_transportTable = {
    .createSocket = &JexUdpTransportCreateSocket,
    .createSocketPair = &JexUdpTransportCreateSocketPair,
    .destroySocket = &JexUdpTransportDestroySocket,
    .constructDefaultAddress = &JexIpTransportConstructDefaultAddress,
    .constructAddressFromSocketAddress = &JexIpTransportConstructAddressFromSocketAddress,
    .constructAddressFromString = &JexUdpTransportConstructAddressFromString,
    .getAddressType = &GetType_,
    .getName = &GetType_,
    .isReliable = &No_,
    .isDatagram = &Yes_,
    .isMessageOriented = &Yes_,
    .isRelayed = &No_,
};

// JexUdpSocketStart reports "started" whenever it succeeds, never "pending", so the waiting start
// wrapper does not reach its semaphore for these sockets.
JexTransportSocketPlugIn g_socketTable = {
    // No start: sockets start through startAsync.
    .startAsync = &JexUdpSocketStart,
    .stop = &JexUdpSocketStop,
    .createConnection = &JexUdpSocketCreateConnection,
    .destroyConnection = &JexUdpSocketDestroyConnection,
    .getLocalAddress = &JexUdpSocketGetLocalAddress,
    .getSendBufferSize = &JexUdpSocketGetSendBufferSize,
    .setSendBufferSize = &JexUdpSocketSetSendBufferSize,
    .getReceiveBufferSize = &JexUdpSocketGetReceiveBufferSize,
    .setReceiveBufferSize = &JexUdpSocketSetReceiveBufferSize,
    .getPrecedence = &JexUdpSocketGetTypeOfService,
    .setPrecedence = &JexUdpSocketSetTrafficClass,
};

// There is no receive entry: incoming datagrams go to the socket's receiver together with their
// source address, whichever connection that address belongs to.
JexTransportConnectionPlugIn g_connectionTable = {
    .send = &JexUdpConnectionSend,
    .sendMsg = &JexUdpConnectionSendMsg,
    .getLocalAddress = &JexUdpConnectionGetLocalAddress,
    .getRemoteAddress = &JexUdpConnectionGetRemoteAddress,
    .getRemoteAddressText = &JexUdpConnectionGetRemoteAddressText,
};

// ---------------------------------------------------------------------------
// Send batches

// One thread's kept datagrams, all for one socket.
struct SendBatch_ {
  JexCriticalSection lock;  // the slots: the owning thread, or a socket's destroyer
  SendBatch_* next;         // in the registry, under its lock
  SendBatch_* previous;
  // Remembered so that the thread's end frees the batch with the allocator that made it.
  JexAllocator* allocator;
  JexUdpSocket* socket;  // of the kept datagrams; null when none
  // Slots 0 to count - 1 are filled. Keep_ flushes as soon as the last one fills, so the count is
  // below the limit whenever the lock is free.
  JexSizeT count;
  uint32_t failed;  // refused since the outermost Begin
  // Copies, as are the bytes below: the caller's buffers and the connection itself may go while
  // the datagram is still kept. The socket may not, which is why ForgetSocket_ exists.
  JexSocketAddress remotes[JEX_UDP_SENDBATCH_DATAGRAMS];
  JexSizeT lengths[JEX_UDP_SENDBATCH_DATAGRAMS];
  uint8_t bytes[JEX_UDP_SENDBATCH_DATAGRAMS][JEX_UDP_SENDBATCH_DATAGRAM_BYTES];
};

// Every thread's batch, so that a socket's destroyer can send what is kept
// for it.
struct SendBatchRegistry_ {
  // Taken before a batch's lock when both are needed (ForgetSocket_). Code that holds a batch lock
  // must not take this one, or the two orders can deadlock.
  JexCriticalSection lock;
  SendBatch_* first;
  bool usable;
};

// The language runs a local static's initialiser once, even when several threads arrive together.
// If the lock cannot be made, usable stays false, no batch is ever created, and sends go out one
// by one.
SendBatchRegistry_* Registry_() {
  static SendBatchRegistry_* registry = [] {
    static SendBatchRegistry_ r;
    r.first = nullptr;
    r.usable = JexCriticalSectionConstruct(&r.lock) != nullptr;
    return &r;
  }();
  return registry;
}

// Batch lock held: hands the kept datagrams to the kernel.
void Flush_(SendBatch_* b) {
  // An empty batch has a null socket, so this test must come before the socket is used.
  if (b->count == 0) return;
  JexUdpSocket* s = b->socket;
  JexSocketOutgoingDatagram datagrams[JEX_UDP_SENDBATCH_DATAGRAMS];
  JexSocketStatus statuses[JEX_UDP_SENDBATCH_DATAGRAMS];
  // The descriptors point into the batch's own slots, so the batch lock has to stay held until the
  // kernel has taken them.
  for (JexSizeT i = 0; i < b->count; ++i)
    datagrams[i] = {b->bytes[i], b->lengths[i], &b->remotes[i]};
  JexSizeT sent = JexSocketSendBatch(&s->socket, datagrams, b->count, statuses);
  uint64_t bytes = 0;
  // Only the first refusal is named in the log line; later ones just add to the count.
  JexSocketStatus refused = JEX_SOCKETSTATUS_OK;
  for (JexSizeT i = 0; i < b->count; ++i) {
    if (statuses[i] == JEX_SOCKETSTATUS_OK)
      bytes += b->lengths[i];
    else if (refused == JEX_SOCKETSTATUS_OK)
      refused = statuses[i];
  }
  __atomic_fetch_add(&s->transport->bytesSent, bytes, __ATOMIC_RELAXED);
  // With five datagrams of which two are refused, sent is 3: both the transport's sendFailures and
  // the batch's failed grow by 2, while bytesSent has grown by the three accepted lengths only.
  if (sent != b->count) {
    JexSizeT failed = b->count - sent;
    __atomic_fetch_add(&s->transport->sendFailures, (uint64_t)failed, __ATOMIC_RELAXED);
    b->failed += (uint32_t)failed;
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "Error writing %u of %u datagrams to UDP socket %d: %s (%d)", (unsigned)failed,
                  (unsigned)b->count, s->socket.handle, JexSocketStatusGetName(refused),
                  (int)refused);
  }
  // Emptied after refusals too: a refused datagram is not tried again. Clearing the socket leaves
  // no pointer to it behind once its datagrams are out.
  b->count = 0;
  b->socket = nullptr;
}

// The calling thread's batch and how deep its Begins nest.
struct ThreadSendBatch_ {
  SendBatch_* batch = nullptr;
  // Only the End that brings this back to zero flushes and reports; inner pairs change nothing but
  // the depth.
  int depth = 0;
  // Runs when the thread ends. The batch leaves the list under the registry lock before its own
  // lock and memory go, so a walk over the list cannot meet a dead entry.
  ~ThreadSendBatch_() {
    if (batch == nullptr) return;
    SendBatchRegistry_* r = Registry_();
    JexCriticalSectionEnter(&r->lock);
    if (batch->previous != nullptr)
      batch->previous->next = batch->next;
    else
      r->first = batch->next;
    if (batch->next != nullptr) batch->next->previous = batch->previous;
    JexCriticalSectionLeave(&r->lock);
    Flush_(batch);
    JexCriticalSectionDestruct(&batch->lock);
    jexcontainers::FreeOne(batch->allocator, batch);
  }
};
// A thread starts without a batch. Its first Begin makes one, and later Begins reuse it until the
// thread ends.
thread_local ThreadSendBatch_ t_sendBatch;

// Null when the registry is unusable or when memory or the lock cannot be had; the thread then
// sends unbatched. The memory comes raw, so each header field is set by hand, while the slots stay
// unset because count says which may be read.
SendBatch_* NewBatch_() {
  SendBatchRegistry_* r = Registry_();
  if (!r->usable) return nullptr;
  JexAllocator* a = JexMemoryGetAllocator();
  auto* b = (SendBatch_*)JexAllocatorAllocate(a, sizeof(SendBatch_));
  if (b == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&b->lock) == nullptr) {
    JexAllocatorDeallocate(a, b, sizeof(SendBatch_));
    return nullptr;
  }
  b->allocator = a;
  b->socket = nullptr;
  b->count = 0;
  b->failed = 0;
  b->previous = nullptr;
  // Linked only once it is complete: from here on, a socket's destroyer on another thread may lock
  // and read it.
  JexCriticalSectionEnter(&r->lock);
  b->next = r->first;
  if (r->first != nullptr) r->first->previous = b;
  r->first = b;
  JexCriticalSectionLeave(&r->lock);
  return b;
}

// Keeps the datagram in the thread's open batch: true when kept. False
// without an open batch, or for a datagram too large to keep, after what
// was kept went out (so that it leaves after them).
bool Keep_(JexUdpConnection* c, const JexSocketBuffer* buffers, JexSizeT count) {
  // Both values belong to this thread, so they need no lock. The batch is null inside an open
  // Begin when NewBatch_ failed.
  if (t_sendBatch.depth == 0 || t_sendBatch.batch == nullptr) return false;
  SendBatch_* b = t_sendBatch.batch;
  JexSizeT total = 0;
  for (JexSizeT i = 0; i < count; ++i) total += buffers[i].length;
  JexCriticalSectionEnter(&b->lock);
  // A batch serves one socket at a time. With three datagrams kept for one socket, a datagram for
  // another sends those three first and then takes slot 0.
  if (b->count != 0 && (b->socket != c->socket || total > JEX_UDP_SENDBATCH_DATAGRAM_BYTES))
    Flush_(b);
  bool kept = total <= JEX_UDP_SENDBATCH_DATAGRAM_BYTES;
  if (kept) {
    uint8_t* to = b->bytes[b->count];
    for (JexSizeT i = 0; i < count; ++i) {
      // An empty piece may come with a null pointer, which memcpy must not be given even for zero
      // bytes.
      if (buffers[i].length != 0) memcpy(to, buffers[i].data, buffers[i].length);
      to += buffers[i].length;
    }
    b->lengths[b->count] = total;
    b->remotes[b->count] = c->remote;
    b->socket = c->socket;
    // A full batch leaves at once, so the next datagram always finds a free slot. A refusal in
    // this flush is not seen in the return value; it is added to what the outermost End returns.
    if (++b->count == JEX_UDP_SENDBATCH_DATAGRAMS) Flush_(b);
  }
  JexCriticalSectionLeave(&b->lock);
  return kept;
}

// Sends what any thread keeps for the socket, before it closes.
void ForgetSocket_(JexUdpSocket* s) {
  SendBatchRegistry_* r = Registry_();
  // Without the lock no batch was ever made, so there is nothing to walk.
  if (!r->usable) return;
  // Held for the whole walk, so no thread can unlink and free its batch while it is being looked
  // at.
  JexCriticalSectionEnter(&r->lock);
  for (SendBatch_* b = r->first; b != nullptr; b = b->next) {
    JexCriticalSectionEnter(&b->lock);
    // Has to happen while the socket is still open. Threads that send on the socket must have
    // finished by now, since a datagram kept after this walk would still point at it.
    if (b->socket == s) Flush_(b);
    JexCriticalSectionLeave(&b->lock);
  }
  JexCriticalSectionLeave(&r->lock);
}

// ---------------------------------------------------------------------------
// Engine statistics (under the transport lock)

void Decay_(JexUdpEngine* e, JexTime now) {
  // The counts halve once per full window. Two and a half windows after windowStart, k is 2: a
  // byte count of 8000 becomes 2000 and windowStart moves two windows on, leaving the half window
  // for the next call. A now before windowStart is possible, because a receive passes the time its
  // callback began and another thread may have decayed the engine since.
  if (now <= e->windowStart) return;
  int64_t k = (now - e->windowStart) / JEX_UDPENGINE_DECAY_WINDOW;
  if (k <= 0) return;
  e->windowStart += k * JEX_UDPENGINE_DECAY_WINDOW;
  // Shifting by the width of the type or more is undefined in C++, and after that many halvings
  // nothing would be left anyway.
  e->packetCount = k >= 32 ? 0 : e->packetCount >> k;
  e->byteCount = k >= 64 ? 0 : e->byteCount >> k;
}

// Chooses by weighted chance, the quieter engines being the likelier, and charges the chosen one
// in advance for the traffic the new socket should bring.
JexUdpEngine* PickEngine_(JexUdpTransport* t, JexUdpSocket* s) {
  // With a single engine there is nothing to weigh, so the lock, the decay and the charge are all
  // skipped.
  if (t->engineCount == 1) return &t->engines[0];
  JexCriticalSectionEnter(&t->lock);
  JexTime now = JexTimeGetCurrentMonotonicTime();
  JexSizeT busiest = 0;
  for (JexSizeT i = 0; i < t->engineCount; ++i) {
    JexUdpEngine* e = &t->engines[i];
    Decay_(e, now);
    JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                  "UDP Engine %u: Sockets: %3d. Packets: %5u. Bytes: %7zu.", (unsigned)i,
                  e->socketCount, e->packetCount, (size_t)e->byteCount);
    if (e->byteCount > t->engines[busiest].byteCount) busiest = i;
  }
  // When no engine has a byte to its name, the first is taken without a roll; the charge below
  // then gives later picks something to weigh.
  JexSizeT chosen = 0;
  uint32_t top = (uint32_t)t->engines[busiest].byteCount;
  if (t->engines[busiest].byteCount != 0) {
    // Weights run against the load. With 1000000 and 250000 bytes they are 10000000 / 1000000 = 10
    // and 10000000 / 250000 = 40, so the quieter engine wins four rolls in five. With 1000000 and
    // 0 bytes the divisor becomes 1 and the cap makes the idle engine's weight 1000 against 10,
    // which still leaves the busy one a chance.
    uint32_t total = 0;
    for (JexSizeT i = 0; i < t->engineCount; ++i) {
      uint32_t bytes = (uint32_t)t->engines[i].byteCount;
      uint32_t weight = (uint32_t)(top * 10u) / (bytes > 1 ? bytes : 1u);
      if (weight > 1000) weight = 1000;
      t->engines[i].weight = weight;
      JEX_LOG_DEBUG(JexTransportGetLogCategory(), "UDP Engine %u: Weight: %4u.", (unsigned)i,
                    weight);
      total += weight;
    }
    uint32_t roll = JexRandomGetUniform(JexRandomGetDefault(), total);
    JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Total weight: %u. Roll: %u.", total, roll);
    chosen = t->engineCount - 1;
    // Walks the weights as adjoining stretches. With weights 10 and 40, a roll of 23 is not below
    // 10, drops to 13, and falls below 40, so engine 1 is chosen.
    for (JexSizeT i = 0; i < t->engineCount; ++i) {
      if (roll < t->engines[i].weight) {
        chosen = i;
        break;
      }
      roll -= t->engines[i].weight;
    }
  }
  JexUdpEngine* e = &t->engines[chosen];
  // The charge is an average socket's bytes plus a fixed 10000: an engine with 3 sockets and 90000
  // bytes goes to 130000. Without it, sockets opened in quick succession would all see the same
  // figures and favour the same engine. The new socket itself is counted later, in
  // JexUdpSocketInit.
  uint64_t average = e->socketCount > 0 ? e->byteCount / (uint64_t)e->socketCount : 0;
  e->byteCount += average + 10000;
  // Copied under the lock, because the log line below runs after it is released.
  uint64_t updated = e->byteCount;
  JexCriticalSectionLeave(&t->lock);
  JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                "Socket %d: selected UDP engine %d. Updated byte count to %zu", s->socket.handle,
                (int)chosen, (size_t)updated);
  return e;
}

// Declared early because the receive routine frees a socket that was destroyed inside it.
void FreeSocket_(JexUdpTransport* t, JexUdpSocket* s);

// ---------------------------------------------------------------------------
// Receiving

// An RTP media datagram (version 2; not RTCP, whose packet types 192-223
// fill the second byte): STUN, DTLS, TURN channel data and RTCP always go
// on, as they keep the connection and carry the repairs' asks.
bool IsRtpMedia_(const uint8_t* bytes, JexSizeT length) {
  // The length test comes first, as it makes the two byte reads valid; 12 bytes is the fixed RTP
  // header. A first byte of 0x80 carries version 2 in its top bits. With it, a second byte of 96,
  // or 224 with the marker bit set, is media, while 200 is an RTCP sender report and is not.
  return length >= 12 && (bytes[0] & 0xC0) == 0x80 && !(bytes[1] >= 192 && bytes[1] <= 223);
}

// Counts a stale datagram dropped and tells of them, one line every five
// seconds at most.
void NoteStaleDrop_(JexUdpSocket* s, int64_t waited) {
  JexUdpTransport* t = s->transport;
  __atomic_fetch_add(&t->staleDrops, 1, __ATOMIC_RELAXED);
  // Drops since the last log line. Only this socket's receive routine touches the count, so it
  // needs no atomic, unlike the transport-wide total above.
  ++s->staleUntold;
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  // Zero means nothing has been told yet, so the first drop is logged at once. With drops at 0, 1
  // and 6 seconds, the first line counts 1, the second drop stays silent, and the line at 6
  // seconds counts 2.
  if (s->staleToldAt != 0 && now - s->staleToldAt < 5000000000LL) return;
  JEX_LOG_WARNING(JexTransportGetLogCategory(),
                  "Socket %d: dropped %u media datagrams that waited in the receive buffer over "
                  "%lld ms (this one %lld ms): the receiving thread is behind",
                  s->socket.handle, s->staleUntold, (long long)(t->staleReceiveBound / 1000000),
                  (long long)(waited / 1000000));
  s->staleUntold = 0;
  s->staleToldAt = now;
}

// The listener's callback: reads up to a fixed number of batches so that one busy socket cannot
// hold the engine's thread for good.
void JexUdpSocketReceive(JexSocketListener* listener, const JexSocketPacketInfo* info,
                         void* userData) {
  (void)listener;
  JexUdpSocket* s = static_cast<JexUdpSocket*>(userData);
  JexUdpEngine* e = s->engine;
  JexUdpTransport* t = s->transport;
  JexSocketDatagram datagrams[JEX_UDPENGINE_RECEIVE_BATCH];
  // The receiver may stop or destroy this socket: the flag tells, and only
  // locals are used afterwards.
  bool receiving = true, destroyed = false;
  // The socket points at these locals while the loop runs. EndReceive_ clears the first and
  // JexUdpTransportDestroySocket sets the second, both from within a receiver call further down
  // this same stack.
  s->receiving = &receiving;
  s->destroyedInReceive = &destroyed;
  uint32_t packets = 0;
  uint64_t bytes = 0;
  for (int round = 0; round < JEX_UDPENGINE_RECEIVE_ROUNDS && receiving; ++round) {
    for (JexSizeT i = 0; i < JEX_UDPENGINE_RECEIVE_BATCH; ++i) {
      // The slots belong to the engine and are shared by its sockets, so two receives on one
      // engine must not overlap, and a receiver has to copy what it wants to keep before it
      // returns.
      datagrams[i].buffer = e->receiveSlots + i * JEX_UDPENGINE_RECEIVE_BUFFER_SIZE;
      // One byte of each slot is held back for the zero written after the datagram.
      datagrams[i].size = JEX_UDPENGINE_RECEIVE_BUFFER_SIZE - 1;
    }
    JexSizeT count = 0;
    JexSocketStatus status =
        JexSocketReceiveBatch(&s->socket, datagrams, JEX_UDPENGINE_RECEIVE_BATCH, &count);
    // Would-block means the queue is empty and is not logged. Any failure ends the turn, but
    // datagrams from earlier rounds are still counted at the bottom.
    if (status != JEX_SOCKETSTATUS_OK) {
      if (status == JEX_SOCKETSTATUS_CONNECTION_RESET) {
        JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Normal error receiving packet: %s",
                      JexSocketStatusGetName(status));
      } else if (status != JEX_SOCKETSTATUS_WOULD_BLOCK) {
        JEX_LOG_ERROR(JexTransportGetLogCategory(), "Error receiving packet: %s",
                      JexSocketStatusGetName(status));
      }
      break;
    }
    // Tested before each datagram: once a receiver call has stopped the socket, the rest of the
    // batch is discarded.
    for (JexSizeT i = 0; i < count && receiving; ++i) {
      uint8_t* bytesIn = static_cast<uint8_t*>(datagrams[i].buffer);
      const JexSizeT received = datagrams[i].length;
      bytesIn[received] = 0;
      // Counted before the stale test, so dropped datagrams still weigh on the engine and show in
      // the received bytes.
      packets += 1;
      bytes += received;
      // Read afresh for each datagram, so a new bound works at once; zero turns the test off. With
      // a bound of 200000000 (200 ms), an RTP datagram that waited 250 ms is dropped, while a STUN
      // one of the same age goes on.
      const int64_t bound = __atomic_load_n(&t->staleReceiveBound, __ATOMIC_RELAXED);
      if (bound > 0 && datagrams[i].waited > bound && IsRtpMedia_(bytesIn, received)) {
        NoteStaleDrop_(s, datagrams[i].waited);
        continue;
      }
      JexTransportAddress from;
      if (JexTransportAddressConstructFromSocketAddress(
              &from, reinterpret_cast<JexTransportPlugIn**>(t), &datagrams[i].source) == nullptr) {
        JEX_LOG_ERROR(JexTransportGetLogCategory(), "Error constructing transport address");
        continue;
      }
      JexTransportReceiver receiver = s->receiver;
      JexSocketPacketInfo datagramInfo;
      // The callback's info is shared by the batch, so each datagram gets a copy with its own
      // arrival time. A null info is passed on as null.
      if (info != nullptr) {
        datagramInfo = *info;
        datagramInfo.datagramArrival = datagrams[i].arrival;
      }
      if (receiver != nullptr && (*receiver)->processPacket != nullptr)
        (*receiver)->processPacket(receiver, &s->base, bytesIn, received,
                                   reinterpret_cast<JexTransportPlugIn**>(t), &from,
                                   info != nullptr ? &datagramInfo : nullptr);
      // The source address lives only for the call: a receiver that needs it later must make its
      // own copy. Being a local, it can be destructed even if the socket has just been destroyed.
      JexTransportAddressDestruct(&from);
    }
    // A short batch still reads again: datagrams that came while it was
    // handled are taken without another wait of the loop (a flowing
    // stream's next ones mostly have), and an empty read ends the turn.
    if (count == 0) break;
  }
  // If receiving is false, EndReceive_ has already cleared the pointer, and the socket may be
  // destructed by now.
  if (receiving) s->receiving = nullptr;
  // The destroyer left the memory in place because this routine was still using it. This is the
  // last touch of the socket; the statistics below go through the engine and the transport, which
  // must outlive the callback.
  if (destroyed)
    FreeSocket_(t, s);
  else
    s->destroyedInReceive = nullptr;
  if (packets == 0) return;
  // The totals were gathered in locals so that the lock is taken once per turn and is not held
  // while a receiver runs.
  JexCriticalSectionEnter(&t->lock);
  Decay_(e, info != nullptr ? info->callbackStart : JexTimeGetCurrentMonotonicTime());
  e->packetCount += packets;
  e->byteCount += bytes;
  t->bytesReceived += bytes;
  JexCriticalSectionLeave(&t->lock);
}

// Ends a receive running on this thread (the socket stopped or went from
// inside its own receiver); a receive on another thread has ended before,
// since removing the listener waits for it.
void EndReceive_(JexUdpSocket* s) {
  // The flag lives on the receive routine's stack, so the pointer is dropped as soon as it has
  // been used.
  if (s->receiving != nullptr) *s->receiving = false;
  s->receiving = nullptr;
}

// Reports to the receiver that the interface address has gone, and leaves the socket open and
// attached: stopping it is up to the receiver. Sockets bound to the unspecified address never get
// here, as their start skips this listener.
void JexUdpSocketOnAddressRemoved(JexSharedVoidPtr* listener, const JexSocketAddress* address,
                                  void* userData) {
  (void)listener;
  (void)address;
  JexUdpSocket* s = static_cast<JexUdpSocket*>(userData);
  JexTransportReceiver receiver = s->receiver;
  if (receiver != nullptr && (*receiver)->socketClosed != nullptr)
    (*receiver)->socketClosed(receiver, &s->base, JEX_SOCKETSTATUS_NETWORK_DOWN);
}

// ---------------------------------------------------------------------------
// Opening

// One bind attempt (see the port rules in the header of the algorithm).
bool OpenSocketOnce_(JexUdpSocket* s, const JexSocketAddress* bind, uint32_t* outPort, bool* chosen,
                     uint32_t low, uint32_t high, bool wantParity, bool wantEven,
                     JexSocketStatus* status) {
  JexSocketAddress local = *bind;
  *chosen = false;
  // Set only where the kernel picks the port: it cannot be asked for an even or odd one, so the
  // result is tested after the bind.
  bool checkParity = false;
  uint32_t port;
  // A port in the address wins over the range; a range of one port leaves no choice; the full
  // range is left to the kernel as port 0; any other range gets a random port. The chosen flag
  // marks the last two cases, where trying another port makes sense.
  if (local.port != 0) {
    port = local.port;
  } else if (low == high) {
    port = low;
  } else if (low == 0 && high == 65535) {
    port = 0;
    *chosen = true;
    checkParity = wantParity;
  } else {
    // Port 0 would ask the kernel for any port, so a range starting there begins at 1.
    if (low == 0) low = 1;
    uint16_t random = 0;
    // A zero outPort tells the callers that another port would not help, and they give up.
    if (!JexRandomGetBytes(&random, sizeof(random))) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to get random local port");
      *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
      *outPort = 0;
      return false;
    }
    // In the range 5000 to 5009, a random 12345 gives 5000 + 12345 % 10 = 5005, which becomes 5004
    // when an even port is wanted.
    port = low + (uint32_t)random % (high - low + 1);
    if (wantParity) port = wantEven ? (port & ~1u) : (port | 1u);
    *chosen = true;
  }
  *outPort = port;
  local.port = port;
  if (JexSocketConstructQos(&s->socket, local.family, JEX_SOCKET_TYPE_DATAGRAM,
                            JEX_SOCKET_PROTOCOL_UDP) == nullptr) {
    *status = JexSocketGetLastStatus();
    // A failure must never be reported as OK, even when the system left no reason.
    if (*status == JEX_SOCKETSTATUS_OK) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  // From here on every failure destructs the socket again, so a caller can retry with the same
  // object. A failed bind leaves the tried port in outPort, from which the callers work out the
  // next candidate.
  JexSocketStatus st = JexSocketBind(&s->socket, &local);
  if (st != JEX_SOCKETSTATUS_OK) {
    JexSocketDestruct(&s->socket);
    *status = st;
    return false;
  }
  // Receiving reads until nothing is left, so a blocking socket would hang the engine's thread on
  // the last read.
  st = JexSocketSetNonBlocking(&s->socket);
  if (st != JEX_SOCKETSTATUS_OK) {
    JexSocketDestruct(&s->socket);
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to set socket nonblocking: %s",
                  JexSocketStatusGetName(st));
    *status = st;
    return false;
  }
  // Without the arrival times no datagram counts as stale: every one goes on.
  (void)JexSocketSetReceiveTimes(&s->socket, true);
  // A port picked by the kernel is known only after the bind, so outPort is taken from the socket
  // itself.
  JexSocketAddress bound;
  st = JexSocketGetLocalAddress(&s->socket, &bound);
  if (st != JEX_SOCKETSTATUS_OK) {
    JexSocketDestruct(&s->socket);
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to obtain socket local address: %s",
                  JexSocketStatusGetName(st));
    *outPort = 0;
    *status = st;
    return false;
  }
  *outPort = bound.port;
  // The refused port stays in outPort: after an odd 40001, OpenPair_ goes on with 40002.
  if (checkParity && ((bound.port & 1u) == 0) != wantEven) {
    JexSocketDestruct(&s->socket);
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  *status = JEX_SOCKETSTATUS_OK;
  return true;
}

// A missing limit falls back to 0 or 65535; with both missing the kernel picks the port. A low
// limit of 6000 alone means 6000 to 65535, and a high limit below the low one shrinks the range to
// the low port.
void Range_(const JexTransportAddress* a, uint32_t* low, uint32_t* high) {
  *low = (a->flags & JEX_TRANSPORTADDRESS_PORTLOW) != 0 ? a->portLow : 0;
  *high = (a->flags & JEX_TRANSPORTADDRESS_PORTHIGH) != 0 ? a->portHigh : 65535;
  if (*high < *low) *high = *low;
}

// OpenSocketOnce, then consecutive single ports after a failed random one.
bool OpenWithRetries_(JexUdpSocket* s, const JexSocketAddress* bind, uint32_t low, uint32_t high,
                      JexSocketStatus* status) {
  uint32_t port = 0;
  bool chosen = false;
  if (OpenSocketOnce_(s, bind, &port, &chosen, low, high, false, false, status)) return true;
  // A prescribed port is not replaced by another, and port 0 means the failure did not hang on the
  // port.
  if (!chosen || port == 0) return false;
  uint32_t span = high - low + 1;
  uint32_t attempts = span < 64 ? span : 64;
  for (uint32_t i = 0; i < attempts; ++i) {
    // In the range 5000 to 5003, a failed random 5002 is followed by 5003, 5000, 5001 and 5002
    // again. The wrap avoids port 0, and at most 64 ports are tried.
    port = port + 1 > high ? (low == 0 ? 1 : low) : port + 1;
    bool ignored;
    uint32_t tried = port;
    // The range of one port makes OpenSocketOnce_ take exactly this port, since the bind address
    // has none of its own.
    if (OpenSocketOnce_(s, bind, &tried, &ignored, port, port, false, false, status)) return true;
    if (tried == 0) return false;
  }
  return false;
}

// Needs a socket that is already open and bound. On null the caller still owns that socket and
// must destruct it. The listeners get the socket's address as user data, so the object must not
// move afterwards.
JexUdpSocket* JexUdpSocketInit(JexUdpSocket* s, JexUdpEngine* e, JexUdpTransport* t) {
  JexSocketListenerConstruct(&s->listener, &s->socket);
  if (!JexSocketListenerSetCallbackWithPacketInfo(&s->listener, &JexUdpSocketReceive,
                                                  JEX_SOCKETLISTENER_CONDITION_READABLE, s))
    return nullptr;
  if (JexNetworkInterfaceListenerConstruct(&s->interfaceListener, &t->listenerManager,
                                           &JexUdpSocketOnAddressRemoved, s,
                                           t->allocator) == nullptr)
    return nullptr;
  if (JexTransportSocketConstructBase(&s->base, &g_socketTable) == nullptr) {
    JexSharedVoidPtrDestruct(&s->interfaceListener);
    return nullptr;
  }
  s->receiver = nullptr;
  s->engine = e;
  s->transport = t;
  s->receiving = nullptr;
  s->destroyedInReceive = nullptr;
  s->listenerAdded = false;
  s->staleUntold = 0;
  s->staleToldAt = 0;
  // Counted as the last step, so a failed construction has nothing to take back;
  // JexUdpSocketDestruct does the matching subtraction.
  JexCriticalSectionEnter(&t->lock);
  e->socketCount += 1;
  JexCriticalSectionLeave(&t->lock);
  return s;
}

// Closes everything the socket holds but leaves its memory, because a receive running further up
// the stack may still need it.
void JexUdpSocketDestruct(JexUdpSocket* s) {
  JexUdpTransport* t = s->transport;
  JexCriticalSectionEnter(&t->lock);
  s->engine->socketCount -= 1;
  JexCriticalSectionLeave(&t->lock);
  // Done without the transport lock: the removal waits for a receive on another thread, and that
  // receive takes the lock at its end. It also comes before the socket closes, so no callback
  // reads from a closed one.
  if (s->listenerAdded) JexSocketEngineRemoveListener(s->engine->engine, &s->listener);
  s->listenerAdded = false;
  EndReceive_(s);
  JexNetworkInterfaceListenerStop(&s->interfaceListener);
  JexSharedVoidPtrDestruct(&s->interfaceListener);
  JexSocketDestruct(&s->socket);
  JexTransportSocketDestructBase(&s->base);
}

// Zeroed and marked invalid, so the object is in a known state before anything is opened. Null
// when memory runs out.
JexUdpSocket* NewSocket_(JexUdpTransport* t) {
  JexUdpSocket* s = jexcontainers::AllocateOne<JexUdpSocket>(t->allocator);
  if (s != nullptr) {
    memset((void*)s, 0, sizeof(*s));
    JexSocketConstructInvalid(&s->socket);
  }
  return s;
}

// Releases the memory only: whatever the socket had open must have been destructed before.
void FreeSocket_(JexUdpTransport* t, JexUdpSocket* s) { jexcontainers::FreeOne(t->allocator, s); }

// The RTP/RTCP pair search over [low, high]; the second address is given.
bool OpenPair_(JexUdpSocket* s1, JexUdpSocket* s2, const JexSocketAddress* first,
               const JexSocketAddress* second, uint32_t low, uint32_t high,
               JexSocketStatus* status1, JexSocketStatus* status2, bool* exhausted) {
  *exhausted = false;
  // With a port given for either address there is no even/odd search: the two sockets open
  // independently, and exhausted stays false, so the caller does not try a second range.
  if (first->port != 0 || second->port != 0) {
    if (!OpenWithRetries_(s1, first, low, high, status1)) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to open receive socket 1.");
      return false;
    }
    if (!OpenWithRetries_(s2, second, low, high, status2)) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to open receive socket 2.");
      JexSocketDestruct(&s1->socket);
      return false;
    }
    JexSocketAddress a, b;
    JexSocketGetLocalAddress(&s1->socket, &a);
    JexSocketGetLocalAddress(&s2->socket, &b);
    JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Selected port pair: {%u, %u}", a.port, b.port);
    return true;
  }
  // Trims the range to whole pairs, an even port and the odd one after it. The range 5001 to 5010
  // becomes 5002 to 5009, which holds (5009 - 5002 + 1) / 2 = 4 pairs.
  uint32_t evenLow = (low + 1) & ~1u;
  uint32_t oddHigh = (high & 1u) != 0 ? high : high - 1;
  // A high of 0 would wrap round in the subtraction above, so it is tested by itself. A range such
  // as 5001 to 5002 holds no pair either: its even low is 5002 and its odd high 5001.
  if (high == 0 || evenLow > oddHigh) {
    *exhausted = true;
    return false;
  }
  uint32_t pairs = (oddHigh - evenLow + 1) / 2;
  uint32_t attempts = pairs < 64 ? pairs : 64;
  uint32_t candidate = 0;
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    uint32_t port = 0;
    bool chosen = false;
    // The first attempt takes a random even port, or the kernel's choice in the full range; later
    // ones try exactly the candidate worked out from the attempt before.
    bool opened = attempt == 0 ? OpenSocketOnce_(s1, first, &port, &chosen, evenLow, oddHigh, true,
                                                 true, status1)
                               : OpenSocketOnce_(s1, first, &port, &chosen, candidate, candidate,
                                                 false, false, status1);
    if (!opened) {
      if (port == 0) {
        JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to open receive socket 1: %s.",
                      JexSocketStatusGetName(*status1));
        return false;
      }
      // The kernel's odd port is no failure of the range: the even port right after it is the next
      // candidate. In the other cases the step is a whole pair.
      if (attempt == 0 && chosen && (port & 1u) != 0 && evenLow == 0 && oddHigh == 65535) {
        JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Rejecting odd port %d for receive socket 1.",
                      (int)port);
        candidate = port + 1;
      } else {
        JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                      "Unable to open receive socket 1 on port %d: %s.", (int)port,
                      JexSocketStatusGetName(*status1));
        candidate = port + 2;
      }
      // Past the end the search wraps to the lowest pair, but not to port 0, which would mean any
      // port.
      if (candidate > oddHigh) candidate = evenLow;
      if (candidate == 0) candidate = 2;
      continue;
    }
    // The second address keeps its host part and gets the port after the first one's.
    JexSocketAddress at = *second;
    at.port = port + 1;
    uint32_t port2 = 0;
    bool chosen2 = false;
    if (OpenSocketOnce_(s2, &at, &port2, &chosen2, port + 1, port + 1, false, false, status2)) {
      JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Selected port pair: {%u, %u}", port, port + 1);
      *status1 = JEX_SOCKETSTATUS_OK;
      return true;
    }
    if (port2 == 0) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to open receive socket 2: %s.",
                    JexSocketStatusGetName(*status2));
      JexSocketDestruct(&s1->socket);
      return false;
    }
    JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Unable to open receive socket 2 on port %d: %s.",
                  (int)port2, JexSocketStatusGetName(*status2));
    // The first socket is given up with the pair: its object is opened again on the next
    // candidate, and the RTCP port has to be the direct neighbour.
    JexSocketDestruct(&s1->socket);
    candidate = port + 2;
    if (candidate > oddHigh) candidate = evenLow == 0 ? 2 : evenLow;
  }
  *exhausted = true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transport

namespace {

// Copes with a half-built transport, provided every receiveSlots was set to null before the first
// allocation. The socket engines themselves are not touched.
void FreeEngines_(JexUdpTransport* t) {
  for (JexSizeT i = 0; i < t->engineCount; ++i) {
    if (t->engines[i].receiveSlots != nullptr)
      JexAllocatorDeallocate(
          t->allocator, t->engines[i].receiveSlots,
          (JexSizeT)JEX_UDPENGINE_RECEIVE_BATCH * JEX_UDPENGINE_RECEIVE_BUFFER_SIZE);
  }
  jexcontainers::FreeArray(t->allocator, t->engines, t->engineCount);
  t->engines = nullptr;
}

}  // namespace

// On failure returns null and undoes what was made, in reverse order. The engines are borrowed:
// their pointers are copied, so the array may go after the call, but the engines must outlive the
// transport.
JexUdpTransport* JexUdpTransportConstruct(JexUdpTransport* transport, JexSocketEngine** engines,
                                          JexSizeT count, JexAllocator* allocator) {
  // Starts every counter at zero.
  memset((void*)transport, 0, sizeof(*transport));
  if (count == 0 || engines == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "UDP transport needs at least one socket engine");
    return nullptr;
  }
  transport->plugIn = &g_transportTable;
  transport->allocator = allocator;
  transport->staleReceiveBound = JEX_UDP_STALE_RECEIVE_BOUND;
  transport->engineCount = count;
  if (JexCriticalSectionConstruct(&transport->lock) == nullptr) return nullptr;
  if (JexNetworkInterfaceListenerManagerConstruct(&transport->listenerManager, allocator) ==
      nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "UDP transport: could not make the interface listener manager");
    goto undo_lock;
  }
  transport->engines = jexcontainers::AllocateArray<JexUdpEngine>(allocator, count);
  if (transport->engines == nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "UDP transport: could not allocate the engine records");
    goto undo_listeners;
  }
  {
    // The enclosing braces keep now out of scope at the labels below, since C++ forbids a goto
    // that jumps into the scope of an initialised variable.
    JexTime now = JexTimeGetCurrentMonotonicTime();
    // All records are filled before any slots are allocated, so FreeEngines_ can run whichever
    // allocation fails.
    for (JexSizeT i = 0; i < count; ++i) {
      JexUdpEngine* e = &transport->engines[i];
      e->engine = engines[i];
      e->socketCount = 0;
      e->packetCount = 0;
      e->byteCount = 0;
      e->windowStart = now;
      e->weight = 0;
      e->receiveSlots = nullptr;
    }
    for (JexSizeT i = 0; i < count; ++i) {
      JexUdpEngine* e = &transport->engines[i];
      e->receiveSlots = static_cast<uint8_t*>(JexAllocatorAllocate(
          allocator, (JexSizeT)JEX_UDPENGINE_RECEIVE_BATCH * JEX_UDPENGINE_RECEIVE_BUFFER_SIZE));
      if (e->receiveSlots == nullptr) {
        JEX_LOG_ERROR(JexTransportGetLogCategory(),
                      "UDP transport: could not allocate the receive slots");
        goto undo_engines;
      }
    }
  }
  return transport;

// The labels fall through, each undoing one step and everything built before it.
undo_engines:
  FreeEngines_(transport);
undo_listeners:
  JexNetworkInterfaceListenerManagerStop(&transport->listenerManager);
  JexSharedVoidPtrDestruct(&transport->listenerManager);
undo_lock:
  JexCriticalSectionDestruct(&transport->lock);
  return nullptr;
}

// All sockets must be destroyed first: they point at this transport, use its lock and hold
// pointers into its engine records.
void JexUdpTransportDestruct(JexUdpTransport* transport) {
  JexNetworkInterfaceListenerManagerRelease(&transport->listenerManager);
  FreeEngines_(transport);
  JexCriticalSectionDestruct(&transport->lock);
}

// Counts datagrams refused in batches only. A failed direct send is reported by the send's own
// return value and is not added here.
uint64_t JexUdpTransportGetSendFailures(JexUdpTransport* transport) {
  return __atomic_load_n(&transport->sendFailures, __ATOMIC_RELAXED);
}

// Acts on the calling thread alone, so the matching End has to run on the same thread. If no batch
// can be made the depth still rises, which keeps the pairs matched, and a later outermost Begin
// tries again.
void JexUdpTransportBeginSendBatch(void) {
  if (t_sendBatch.depth++ == 0 && t_sendBatch.batch == nullptr) t_sendBatch.batch = NewBatch_();
}

// Sends what is kept without closing the batch, at whatever depth. Refusals stay in the batch's
// count until the outermost End.
void JexUdpTransportFlushSendBatch(void) {
  SendBatch_* b = t_sendBatch.batch;
  if (t_sendBatch.depth == 0 || b == nullptr) return;
  JexCriticalSectionEnter(&b->lock);
  Flush_(b);
  JexCriticalSectionLeave(&b->lock);
}

uint32_t JexUdpTransportEndSendBatch(void) {
  // An End without a Begin and an inner End both return 0. After Begin, Begin, send, the first End
  // does nothing and the second flushes and returns the refusals.
  if (t_sendBatch.depth == 0 || --t_sendBatch.depth != 0) return 0;
  SendBatch_* b = t_sendBatch.batch;
  if (b == nullptr) return 0;
  JexCriticalSectionEnter(&b->lock);
  Flush_(b);
  // Read under the lock, since a socket's destroyer on another thread may flush this batch and add
  // to it. The reset gives the next outermost Begin a fresh count.
  uint32_t failed = b->failed;
  b->failed = 0;
  JexCriticalSectionLeave(&b->lock);
  return failed;
}

// Payload bytes the kernel has accepted; a datagram still kept in a batch is not in it yet.
uint64_t JexUdpTransportGetBytesSent(JexUdpTransport* transport) {
  return __atomic_load_n(&transport->bytesSent, __ATOMIC_RELAXED);
}

// The bound is in nanoseconds. A negative value is stored as zero, which turns the dropping off.
void JexUdpTransportSetStaleReceiveBound(JexUdpTransport* transport, int64_t bound) {
  __atomic_store_n(&transport->staleReceiveBound, bound < 0 ? 0 : bound, __ATOMIC_RELAXED);
}

uint64_t JexUdpTransportGetStaleDrops(JexUdpTransport* transport) {
  return __atomic_load_n(&transport->staleDrops, __ATOMIC_RELAXED);
}

// Grows once per receive turn under the lock, not once per datagram, so a running turn is not in
// it yet.
uint64_t JexUdpTransportGetBytesReceived(JexUdpTransport* transport) {
  JexCriticalSectionEnter(&transport->lock);
  uint64_t n = transport->bytesReceived;
  JexCriticalSectionLeave(&transport->lock);
  return n;
}

JexTransportSocket* JexUdpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                const JexTransportAddress* local,
                                                JexSocketStatus* status) {
  JexUdpTransport* t = Transport_(plugIn);
  JexSocketStatus ignored;
  if (status == nullptr) status = &ignored;
  if (local == nullptr || (local->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return nullptr;
  }
  JexUdpSocket* s = NewSocket_(t);
  if (s == nullptr) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  uint32_t low, high;
  Range_(local, &low, &high);
  // A failed open has already closed its socket, so only the memory is left to free.
  if (!OpenWithRetries_(s, &local->socketAddress, low, high, status)) {
    FreeSocket_(t, s);
    return nullptr;
  }
  // Picked after the bind, so an address that cannot be opened does not charge any engine.
  JexUdpEngine* e = PickEngine_(t, s);
  if (JexUdpSocketInit(s, e, t) == nullptr) {
    // JexUdpSocketInit leaves the open socket to its caller on failure, so it is closed here
    // before the memory goes.
    JexSocketDestruct(&s->socket);
    FreeSocket_(t, s);
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return nullptr;
  }
  *status = JEX_SOCKETSTATUS_OK;
  return &s->base;
}

bool JexUdpTransportCreateSocketPair(JexTransportPlugIn** plugIn, const JexTransportAddress* first,
                                     const JexTransportAddress* second,
                                     JexTransportSocket** socket1, JexTransportSocket** socket2,
                                     JexSocketStatus* status1, JexSocketStatus* status2) {
  JexUdpTransport* t = Transport_(plugIn);
  JexSocketStatus ignored1, ignored2;
  if (status1 == nullptr) status1 = &ignored1;
  if (status2 == nullptr) status2 = &ignored2;
  *status1 = *status2 = JEX_SOCKETSTATUS_OK;
  *socket1 = *socket2 = nullptr;
  if (first == nullptr || (first->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
    *status1 = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  JexUdpSocket* s1 = NewSocket_(t);
  JexUdpSocket* s2 = NewSocket_(t);
  if (s1 == nullptr || s2 == nullptr) {
    if (s1 == nullptr)
      *status1 = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    else
      FreeSocket_(t, s1);
    if (s2 == nullptr)
      *status2 = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    else
      FreeSocket_(t, s2);
    return false;
  }
  uint32_t low, high;
  Range_(first, &low, &high);
  JexSocketAddress a = first->socketAddress;
  JexSocketAddress b;
  // The second address is derived when it is missing or holds no socket address, or when the first
  // names a port and the second does not. A first port of 5004 then gives 5005; a first port of 0
  // leaves both at 0 for the search.
  bool madeSecond = second == nullptr ||
                    (second->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0 ||
                    (a.port != 0 && second->socketAddress.port == 0);
  if (madeSecond) {
    b = a;
    b.port = a.port != 0 ? a.port + 1 : 0;
  } else {
    b = second->socketAddress;
  }
  if (a.port == 0 && b.port == 0) b = a;  // the search binds both to the first address
  bool exhausted = false;
  bool ok = OpenPair_(s1, s2, &a, &b, low, high, status1, status2, &exhausted);
  // Only the default full range gets a second search, in the dynamic ports 49152 to 65535. A range
  // set by the caller is never left.
  if (!ok && exhausted && low == 0 && high == 65535) {
    ok = OpenPair_(s1, s2, &a, &b, 49152, 65535, status1, status2, &exhausted);
  }
  if (!ok) {
    if (exhausted) {
      JexSocketStatus shown = *status1 != JEX_SOCKETSTATUS_OK ? *status1 : *status2;
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to assign local port pair: %s.",
                    JexSocketStatusGetName(shown));
    }
    // Both statuses end up as failures, even if only one of the sockets could not be opened.
    if (*status1 == JEX_SOCKETSTATUS_OK) *status1 = JEX_SOCKETSTATUS_MISCELLANEOUS;
    if (*status2 == JEX_SOCKETSTATUS_OK) *status2 = JEX_SOCKETSTATUS_MISCELLANEOUS;
    FreeSocket_(t, s1);
    FreeSocket_(t, s2);
    return false;
  }
  // One pick serves both sockets, so the pair shares an engine and is charged as a single socket.
  JexUdpEngine* e = PickEngine_(t, s1);
  if (JexUdpSocketInit(s1, e, t) == nullptr) {
    JexSocketDestruct(&s1->socket);
    JexSocketDestruct(&s2->socket);
    ok = false;
  } else if (JexUdpSocketInit(s2, e, t) == nullptr) {
    // The first socket is fully built by now and needs the whole teardown, which also closes it;
    // the second has only its open socket.
    JexUdpSocketDestruct(s1);
    JexSocketDestruct(&s2->socket);
    ok = false;
  }
  if (!ok) {
    FreeSocket_(t, s1);
    FreeSocket_(t, s2);
    if (*status1 == JEX_SOCKETSTATUS_OK) *status1 = JEX_SOCKETSTATUS_MISCELLANEOUS;
    if (*status2 == JEX_SOCKETSTATUS_OK) *status2 = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  *socket1 = &s1->base;
  *socket2 = &s2->base;
  return true;
}

void JexUdpTransportDestroySocket(JexTransportPlugIn** plugIn, JexTransportSocket* socket) {
  if (socket == nullptr) return;
  JexUdpSocket* s = Socket_(socket);
  // Must come before the teardown, as the kept datagrams need the socket still open.
  ForgetSocket_(s);
  JexUdpSocketDestruct(s);  // a receive on another thread has ended here
  // Non-null here only when the call comes from within the socket's own receiver. The teardown
  // leaves the memory valid, so the field can still be read.
  if (s->destroyedInReceive != nullptr)
    *s->destroyedInReceive = true;  // inside its own receive: freed when it returns
  else
    FreeSocket_(Transport_(plugIn), s);
}

JexTransportAddress* JexUdpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                               JexTransportAddress* address,
                                                               const char* text, JexSizeT length) {
  return JexIpTransportConstructAddressFromName(plugIn, address, text, length);
}

// ---------------------------------------------------------------------------
// Sockets

bool JexUdpSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver, int32_t* state,
                       JexSocketStatus* status) {
  JexUdpSocket* s = Socket_(socket);
  JexSocketStatus ignored;
  if (status == nullptr) status = &ignored;
  // Stored before the listener is attached, because the first datagram may arrive during the
  // attaching.
  s->receiver = receiver;
  JexSocketAddress local;
  JexSocketStatus st = JexSocketGetLocalAddress(&s->socket, &local);
  bool ok = st == JEX_SOCKETSTATUS_OK;
  if (!ok) {
    *status = st;
  } else {
    // The unspecified address belongs to no single interface, so there is no removal to watch for.
    if (!JexSocketAddressIsUnspecified(&local) &&
        !JexNetworkInterfaceListenerStart(&s->interfaceListener, &local))
      ok = false;
    if (ok) {
      // Marked before the listener is attached: its first callback may run
      // (and stop the socket) before this call returns.
      s->listenerAdded = true;
      if (!JexSocketEngineAddListener(s->engine->engine, &s->listener)) {
        s->listenerAdded = false;
        ok = false;
      }
    }
    if (!ok) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  }
  if (!ok) {
    // Also undoes an interface listener that did start before the engine refused the socket.
    JexNetworkInterfaceListenerStop(&s->interfaceListener);
    s->receiver = nullptr;
    return false;
  }
  if (state != nullptr) *state = JEX_TRANSPORT_STARTSTATE_STARTED;
  *status = JEX_SOCKETSTATUS_OK;
  return true;
}

// May be called from inside the receiver. The socket stays open and bound; the receiver is cleared
// only after the listener is removed, when no other thread is still delivering to it.
void JexUdpSocketStop(JexTransportSocket* socket) {
  JexUdpSocket* s = Socket_(socket);
  JexNetworkInterfaceListenerStop(&s->interfaceListener);
  if (s->listenerAdded) JexSocketEngineRemoveListener(s->engine->engine, &s->listener);
  s->listenerAdded = false;
  EndReceive_(s);
  s->receiver = nullptr;
}

// Sends nothing: a UDP connection is just a remote address bound to a socket, so it counts as
// connected at once. It points at the socket and must be destroyed before it.
JexTransportConnection JexUdpSocketCreateConnection(JexTransportSocket* socket,
                                                    const JexTransportAddress* remote,
                                                    void* userData, int32_t* connectState,
                                                    JexSocketStatus* status) {
  (void)userData;
  JexUdpSocket* s = Socket_(socket);
  JexSocketStatus ignored;
  if (status == nullptr) status = &ignored;
  if (remote == nullptr || (remote->flags & JEX_TRANSPORTADDRESS_SOCKETADDRESS) == 0) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return nullptr;
  }
  JexUdpConnection* c = jexcontainers::AllocateOne<JexUdpConnection>(s->transport->allocator);
  if (c == nullptr) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  c->plugIn = &g_connectionTable;
  c->remote = remote->socketAddress;
  c->socket = s;
  if (connectState != nullptr) *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
  *status = JEX_SOCKETSTATUS_OK;
  return &c->plugIn;
}

// The memory goes back to the allocator of the socket's transport, so pass the socket the
// connection was made on. Datagrams still kept in a batch are unaffected, as they hold their own
// copy of the remote address.
void JexUdpSocketDestroyConnection(JexTransportSocket* socket, JexTransportConnection connection) {
  if (connection == nullptr) return;
  jexcontainers::FreeOne(Socket_(socket)->transport->allocator, Connection_(connection));
}

// Asks the system each time, so it reports the port actually bound even when none was asked for.
bool JexUdpSocketGetLocalAddress(JexTransportSocket* socket, JexTransportAddress* address) {
  JexUdpSocket* s = Socket_(socket);
  JexSocketAddress local;
  if (JexSocketGetLocalAddress(&s->socket, &local) != JEX_SOCKETSTATUS_OK) return false;
  return JexTransportAddressConstructFromSocketAddress(
             address, reinterpret_cast<JexTransportPlugIn**>(s->transport), &local) != nullptr;
}

bool JexUdpSocketGetSendBufferSize(JexTransportSocket* socket, uint32_t* size) {
  return JexSocketGetSendBufferSize(&Socket_(socket)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool JexUdpSocketSetSendBufferSize(JexTransportSocket* socket, uint32_t size) {
  return JexSocketSetSendBufferSize(&Socket_(socket)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool JexUdpSocketGetReceiveBufferSize(JexTransportSocket* socket, uint32_t* size) {
  return JexSocketGetReceiveBufferSize(&Socket_(socket)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool JexUdpSocketSetReceiveBufferSize(JexTransportSocket* socket, uint32_t size) {
  return JexSocketSetReceiveBufferSize(&Socket_(socket)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool JexUdpSocketGetTypeOfService(JexTransportSocket* socket, int32_t* value) {
  return JexSocketGetTypeOfService(&Socket_(socket)->socket, value) == JEX_SOCKETSTATUS_OK;
}
bool JexUdpSocketSetTrafficClass(JexTransportSocket* socket, int32_t dscpClass) {
  return JexSocketSetPrecedence(&Socket_(socket)->socket, dscpClass) == JEX_SOCKETSTATUS_OK;
}

// ---------------------------------------------------------------------------
// Connections

bool JexUdpConnectionSend(JexTransportConnection connection, const void* bytes, JexSizeT length) {
  JexUdpConnection* c = Connection_(connection);
  JexSocketBuffer buffer = {bytes, length};
  // True here means stored, not sent: the kernel's refusal, if any, shows only in the count from
  // the outermost End.
  if (Keep_(c, &buffer, 1)) return true;
  JexSizeT sent = 0;
  JexSocketStatus st = JexSocketSendTo(&c->socket->socket, bytes, length, 0, &sent, &c->remote);
  if (st != JEX_SOCKETSTATUS_OK) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Error writing to UDP socket %d: %s (%d)",
                  c->socket->socket.handle, JexSocketStatusGetName(st), (int)st);
    return false;
  }
  __atomic_fetch_add(&c->socket->transport->bytesSent, (uint64_t)length, __ATOMIC_RELAXED);
  return true;
}

bool JexUdpConnectionSendMsg(JexTransportConnection connection, const JexSocketBuffer* buffers,
                             JexSizeT count) {
  JexUdpConnection* c = Connection_(connection);
  // A list with more pieces than the limit bypasses the batch, so JexSocketSendMsg itself decides
  // on it and the caller gets its answer directly.
  if (count <= JEX_SOCKET_SENDMSG_MAX_BUFFERS && Keep_(c, buffers, count)) return true;
  JexSizeT sent = 0;
  JexSocketStatus st = JexSocketSendMsg(&c->socket->socket, buffers, count, 0, &sent, &c->remote);
  if (st != JEX_SOCKETSTATUS_OK) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Error writing to UDP socket %d: %s (%d)",
                  c->socket->socket.handle, JexSocketStatusGetName(st), (int)st);
    return false;
  }
  // Added up from the pieces after the send, so a failed one leaves bytesSent alone.
  uint64_t total = 0;
  for (JexSizeT i = 0; i < count; ++i) total += buffers[i].length;
  __atomic_fetch_add(&c->socket->transport->bytesSent, total, __ATOMIC_RELAXED);
  return true;
}

bool JexUdpConnectionGetLocalAddress(JexTransportConnection connection,
                                     JexTransportAddress* address) {
  return JexUdpSocketGetLocalAddress(&Connection_(connection)->socket->base, address);
}

bool JexUdpConnectionGetRemoteAddress(JexTransportConnection connection,
                                      JexTransportAddress* address) {
  JexUdpConnection* c = Connection_(connection);
  return JexTransportAddressConstructFromSocketAddress(
             address, reinterpret_cast<JexTransportPlugIn**>(c->socket->transport), &c->remote) !=
         nullptr;
}

JexSizeT JexUdpConnectionGetRemoteAddressText(JexTransportConnection connection, char* buffer,
                                              JexSizeT size) {
  return JexSocketAddressToString(&Connection_(connection)->remote, buffer, size);
}
