/*
 * Carries byte streams over TCP: sockets accept or open connections, and a connection is tied to
 * one of the transport's engines, picked by recent receive load. Received bytes go from the
 * engine's readable callback to the receiver's processData; sends go through the connection's
 * asynchronous sender. A connection ends in steps that may finish on different threads, tracked by
 * wait flags, pins and a callback guard; the step that completes the set frees the record, or else
 * expiry does after a grace period. A connection's lock is taken before the list lock, not inside
 * it.
 */
#include "jex/transport/jextcptransport.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jexhost.h"
#include "jex/transport/jexnetworkinterfacelistener.h"
#include "jex/transport/jextcptransport_impl.h"
#include "jex/utils/jexrandomgenerator.h"

namespace {

const JexTime kDecayWindow = 5000000000;  // 5 s
// Bounds the further ports tried after a randomly chosen one could not be opened, so a large
// occupied range cannot hold up socket creation for long.
const uint32_t kMaxPortAttempts = 64;
// One read per readable event: large enough that a burst of small messages
// costs few passes of the socket engine.
const JexSizeT kReceiveSize = 65536;
// Reads of one readable event at most, each after a read that filled the
// buffer.
const uint32_t kReadsPerReadable = 4;

// The function that starts outgoing connects. It is atomic because it can be replaced while other
// threads are creating connections.
std::atomic<JexTcpTransportConnectFunc> g_connect{&JexSocketConnect};

// ---------------------------------------------------------------------------
// Tables

const char* AddressType_(JexTransportPlugIn**) { return "TCP"; }
bool Yes_(JexTransportPlugIn**) { return true; }
bool No_(JexTransportPlugIn**) { return false; }

JexTcpConnection* Connection_(JexTransportConnection connection) {
  return (JexTcpConnection*)connection;
}
// Sockets are handed out as the address of their base member and cast back here, so base has to
// stay at the start of JexTcpSocket.
JexTcpSocket* Socket_(JexTransportSocket* socket) { return (JexTcpSocket*)socket; }

bool ConnectionAddress_(JexTcpConnection* c, JexTransportAddress* address, bool local) {
  if (address == nullptr) return false;
  JexSocketAddress s;
  // The local address is asked of the system, since for an outgoing connection the system may have
  // chosen it. The remote one was stored when the record was made and needs no system call.
  if (local) {
    if (JexSocketGetLocalAddress(&c->socket, &s) != JEX_SOCKETSTATUS_OK) return false;
  } else {
    s = c->remote;
  }
  return JexTransportAddressConstructFromSocketAddress(address, &c->transport->plugIn, &s) !=
         nullptr;
}
bool GetLocal_(JexTransportConnection c, JexTransportAddress* a) {
  return ConnectionAddress_(Connection_(c), a, true);
}
bool GetRemote_(JexTransportConnection c, JexTransportAddress* a) {
  return ConnectionAddress_(Connection_(c), a, false);
}
JexSizeT RemoteText_(JexTransportConnection c, char* buffer, JexSizeT size) {
  return JexSocketAddressToString(&Connection_(c)->remote, buffer, size);
}
// This and the following accessors fold the socket's status into a bool, so a caller learns that
// the call failed but not why.
bool GetSendSize_(JexTransportConnection c, uint32_t* size) {
  return JexSocketGetSendBufferSize(&Connection_(c)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool SetSendSize_(JexTransportConnection c, uint32_t size) {
  return JexSocketSetSendBufferSize(&Connection_(c)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool GetReceiveSize_(JexTransportConnection c, uint32_t* size) {
  return JexSocketGetReceiveBufferSize(&Connection_(c)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool SetReceiveSize_(JexTransportConnection c, uint32_t size) {
  return JexSocketSetReceiveBufferSize(&Connection_(c)->socket, size) == JEX_SOCKETSTATUS_OK;
}
bool GetTypeOfService_(JexTransportConnection c, int32_t* value) {
  return JexSocketGetTypeOfService(&Connection_(c)->socket, value) == JEX_SOCKETSTATUS_OK;
}
bool SetPrecedence_(JexTransportConnection c, int32_t dscpClass) {
  return JexSocketSetPrecedence(&Connection_(c)->socket, dscpClass) == JEX_SOCKETSTATUS_OK;
}
bool GetCloseOnExec_(JexTransportConnection c, bool* value) {
  return JexSocketGetCloseOnExec(&Connection_(c)->socket, value) == JEX_SOCKETSTATUS_OK;
}
bool SetCloseOnExec_(JexTransportConnection c, bool value) {
  return JexSocketSetCloseOnExec(&Connection_(c)->socket, value) == JEX_SOCKETSTATUS_OK;
}

// The answers describe a plain byte stream: reliable, but without message boundaries, so a
// receiver has to find the ends of its messages itself. One function serves both as address type
// and as name.
JexTransportPlugIn g_transportTable = {
    .createSocket = &JexTcpTransportCreateSocket,
    .destroySocket = &JexTcpTransportDestroySocket,
    .constructDefaultAddress = &JexIpTransportConstructDefaultAddress,
    .constructAddressFromSocketAddress = &JexIpTransportConstructAddressFromSocketAddress,
    .constructAddressFromString = &JexTcpTransportConstructAddressFromString,
    .getAddressType = &AddressType_,
    .getName = &AddressType_,
    .isReliable = &Yes_,
    .isDatagram = &No_,
    .isMessageOriented = &No_,
    .isRelayed = &No_};

JexTransportSocketPlugIn g_socketTable = {.startAsync = &JexTcpSocketStart,
                                          .stop = &JexTcpSocketStop,
                                          .createConnection = &JexTcpSocketCreateConnection,
                                          .destroyConnection = &JexTcpSocketDestroyConnection,
                                          .getLocalAddress = &JexTcpSocketGetLocalAddress,
                                          .getPrecedence = &JexTcpSocketGetPrecedence,
                                          .setPrecedence = &JexTcpSocketSetPrecedence,
                                          .canConnectTo = &JexTcpSocketCanConnectTo};

// Construct_ stores the address of this table in the plugIn field of a connection, which is how
// calls on a connection handle reach the functions here.
JexTransportConnectionPlugIn g_connectionTable = {
    .getState = &JexTcpConnectionGetState,
    .shutDown = &JexTcpConnectionShutDown,
    .send = &JexTcpConnectionSend,
    .sendMsg = &JexTcpConnectionSendMsg,
    .getLocalAddress = &GetLocal_,
    .getRemoteAddress = &GetRemote_,
    .getRemoteAddressText = &RemoteText_,
    .getSendBufferSize = &GetSendSize_,
    .setSendBufferSize = &SetSendSize_,
    .getReceiveBufferSize = &GetReceiveSize_,
    .setReceiveBufferSize = &SetReceiveSize_,
    .getPrecedence = &GetTypeOfService_,
    .setPrecedence = &SetPrecedence_,
    .getCloseOnExec = &GetCloseOnExec_,
    .setCloseOnExec = &SetCloseOnExec_,
};

// ---------------------------------------------------------------------------
// Engines and load

// Statistics lock held.
void Decay_(JexTcpEngine* e, JexTime now) {
  // A time at or before the window's start must stop here: the difference is converted to unsigned
  // below, and a negative one would turn into a huge number of windows.
  if (now <= e->windowStart) return;
  // Both counters halve once per full window. If 12 s have passed since windowStart, k is 2 and
  // 800 bytes become 200.
  uint64_t k = (uint64_t)((now - e->windowStart) / kDecayWindow);
  if (k == 0) return;
  // The start moves by whole windows and not to now, so the remainder counts towards the next
  // halving: after 12 s it moves by 10 s and 2 s are carried over.
  e->windowStart += (JexTime)k * kDecayWindow;
  // Shifting by the full width of a type or more is undefined in C++, so long idle periods are set
  // to 0 explicitly.
  e->packets = k >= 32 ? 0 : e->packets >> k;
  e->bytes = k >= 64 ? 0 : e->bytes >> k;
}

// Chooses the engine for a new connection or listening socket by a weighted random roll in which
// engines with fewer recent bytes get more weight. The handle serves the log alone. With a single
// engine there is nothing to choose, and its load figures stay untouched.
JexTcpEngine* PickEngine_(JexTcpTransport* t, int32_t handle) {
  if (t->engineCount == 1) return &t->engines[0];
  JexCriticalSectionEnter(&t->statisticsLock);
  JexTime now = JexTimeGetCurrentMonotonicTime();
  uint64_t maximum = 0;
  for (uint32_t i = 0; i < t->engineCount; ++i) {
    JexTcpEngine* e = &t->engines[i];
    // The counters are brought up to date before they are compared; otherwise an engine that went
    // idle would still look as loaded as when its last bytes arrived.
    Decay_(e, now);
    JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                  "TCP Engine %u: Listeners: %2d. Connections: %3d. Packets: %5u. Bytes: %7zu.", i,
                  e->listeners, e->connections, e->packets, (size_t)e->bytes);
    if (e->bytes > maximum) maximum = e->bytes;
  }
  uint32_t chosen = 0;
  // With no bytes recorded on any engine the first one is taken without a roll. The charge added
  // below makes its count non-zero, so the next pick is a weighted one unless the charge has
  // decayed away.
  if (maximum != 0) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < t->engineCount; ++i) {
      JexTcpEngine* e = &t->engines[i];
      uint32_t low = (uint32_t)e->bytes;
      // The weight is ten times the ratio of the busiest engine's bytes to this one's. With 100000
      // and 20000 bytes the weights are 10 and 50. A count of 0 is treated as 1 to avoid dividing
      // by zero.
      uint32_t weight = (uint32_t)(10u * (uint32_t)maximum) / (low > 1 ? low : 1u);
      // The cap limits the pull of an idle engine: against a maximum of 100000 bytes it would
      // otherwise weigh 1000000 and take practically every new connection.
      if (weight > 1000) weight = 1000;
      e->weight = weight;
      JEX_LOG_DEBUG(JexTransportGetLogCategory(), "TCP Engine %u: Weight: %4u.", i, weight);
      total += weight;
    }
    uint32_t roll = total > 0 ? JexRandomGetUniform(JexRandomGetDefault(), total) : 0;
    JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Total weight: %u. Roll: %u.", total, roll);
    // The last engine is the fallback in case the walk below ends without a match.
    chosen = t->engineCount - 1;
    // The weights are laid end to end and the roll is located among them. With weights 10 and 50,
    // a roll of 7 picks engine 0; a roll of 25 fails the first test, becomes 15 and picks engine
    // 1.
    for (uint32_t i = 0; i < t->engineCount; ++i) {
      if (roll < t->engines[i].weight) {
        chosen = i;
        break;
      }
      roll -= t->engines[i].weight;
    }
  }
  JexTcpEngine* e = &t->engines[chosen];
  // The chosen engine is charged in advance for the expected traffic: its average per connection
  // plus 10000. With 60000 bytes on 3 connections the count rises to 90000. Without this, a burst
  // of new connections would see the same figures again and again and crowd onto one engine before
  // their first bytes arrive.
  e->bytes += (e->connections > 0 ? e->bytes / (uint64_t)e->connections : 0) + 10000;
  JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                "Socket %d: selected TCP engine %d. Updated byte count to %zu", handle, (int)chosen,
                (size_t)e->bytes);
  JexCriticalSectionLeave(&t->statisticsLock);
  return e;
}

// Keeps the divisor that PickEngine_ uses for its average. Construct_ adds one for a finished
// connection and Free_ takes it away, so the two have to stay paired.
void CountConnection_(JexTcpTransport* t, JexTcpEngine* e, int32_t delta) {
  JexCriticalSectionEnter(&t->statisticsLock);
  e->connections += delta;
  JexCriticalSectionLeave(&t->statisticsLock);
}

// A receiver is a pointer to its table pointer. A null receiver, as found on a stopped socket,
// yields a null table; callers test the table and then the slot, so a callback that is not
// supplied is skipped.
JexTransportReceiverPlugIn* ReceiverTable_(JexTransportReceiver receiver) {
  return receiver != nullptr ? *receiver : nullptr;
}

// ---------------------------------------------------------------------------
// Connection records

void JexTcpConnectionOnReadable(JexSocketListener* listener, void* data);
void JexTcpConnectionOnConnectComplete(JexSocketListener* listener, void* data);
void JexTcpConnectionOnSenderClose(JexAsyncSender* sender, JexSocketStatus status, void* owner);

void OnConnectionAddressRemoved_(JexSharedVoidPtr*, const JexSocketAddress*, void* userData) {
  JexTcpConnectionAddressRemoved((JexTcpConnection*)userData);
}
void OnSocketAddressRemoved_(JexSharedVoidPtr*, const JexSocketAddress*, void* userData) {
  JexTcpSocketOnAddressRemoved((JexTcpSocket*)userData);
}

// Watches the connection's own local address (the one the system chose for
// an outgoing connection); true when there is nothing to watch.
bool StartInterfaceListener_(JexTcpConnection* c) {
  JexSocketAddress local;
  if (JexSocketGetLocalAddress(&c->socket, &local) != JEX_SOCKETSTATUS_OK) return false;
  // A wildcard address belongs to no particular interface, so there is no removal to wait for.
  if (JexSocketAddressIsUnspecified(&local)) return true;
  // Interfaces carry addresses without ports, so the port is cleared before the address is handed
  // over for watching.
  local.port = 0;
  return JexNetworkInterfaceListenerStart(&c->interfaceListener, &local);
}

// Releases everything of a connection; no lock held. The transport waits
// at its destruction for frees under way on other threads: a record the
// owner destroyed is counted from that call on (the decision to free it may
// be taken on an engine thread after the owner went on), any other from here.
void Free_(JexTcpConnection* c) {
  // Kept in a local because the transport is still needed after the record's memory has been
  // returned.
  JexTcpTransport* t = c->transport;
  if (!c->counted) __atomic_add_fetch(&t->freeing, 1, __ATOMIC_ACQ_REL);
  // first off the engine: that waits for a callback of the connection (or
  // of its sender) running on the loop
  if (c->listenerAdded) JexSocketEngineRemoveListener(c->engine->engine, &c->listener);
  // The users of the socket go before the socket itself: the engine listener, then the interface
  // listener, then the sender. The condition goes before the lock it was built on.
  JexNetworkInterfaceListenerStop(&c->interfaceListener);
  JexSharedVoidPtrDestruct(&c->interfaceListener);
  JexAsyncSenderDestruct(&c->sender);
  CountConnection_(t, c->engine, -1);
  JexSocketDestruct(&c->socket);
  JexConditionDestruct(&c->condition);
  JexCriticalSectionDestruct(&c->lock);
  JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
  // This has to stay the last step. Once the count reaches zero, JexTcpTransportDestruct may tear
  // down the locks and the engine array, so nothing of the transport may be touched afterwards.
  __atomic_sub_fetch(&t->freeing, 1, __ATOMIC_ACQ_REL);
}

// Connection lock held: whether the record may go now; unlinks it from the
// destroyed list when it waited there.
bool Releasable_(JexTcpConnection* c) {
  // Three things hold a record: an engine or interface callback still on some stack (pins), a
  // thread inside the owner's callbacks, and an ending step that has not reported its wait flag
  // yet.
  if (c->pins > 0 || c->inCallback || c->waitFlags != JEX_TCPCONNECTION_WAIT_ALL) return false;
  // Only a record parked by EnterList_ is released here. While a destroy call is still under way,
  // or was made inside a callback, JexTcpSocketDestroyConnection or Leave_ decides instead, so
  // that two threads do not both free the record.
  if (c->destroyState != JEX_TCPCONNECTION_IN_DESTROYED_LIST) return false;
  JexTcpTransport* t = c->transport;
  JexCriticalSectionEnter(&t->listLock);
  // the expiry takes records out under the list lock and frees them itself
  if (c->expired) {
    JexCriticalSectionLeave(&t->listLock);
    return false;
  }
  // Unlinking happens under both locks, so expiry can no longer find the record. A caller that
  // gets true is the one that must call Free_, after leaving the connection lock, because Free_
  // destroys that lock.
  if (c->inList) {
    if (c->previous != nullptr)
      c->previous->next = c->next;
    else
      t->destroyedFirst = c->next;
    if (c->next != nullptr)
      c->next->previous = c->previous;
    else
      t->destroyedLast = c->previous;
    c->previous = c->next = nullptr;
    c->inList = false;
  }
  JexCriticalSectionLeave(&t->listLock);
  return true;
}

// Connection lock held: into the destroyed list.
void EnterList_(JexTcpConnection* c) {
  JexTcpTransport* t = c->transport;
  c->destroyState = JEX_TCPCONNECTION_IN_DESTROYED_LIST;
  // Records are stamped on entry and appended at the tail, which keeps the oldest at the head;
  // expiry relies on this when it stops at the first record that is still young.
  c->destroyedAt = JexTimeGetCurrentMonotonicTime();
  JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                "TCP connection %p: waitFlags=%d, adding to destroyed connections list", (void*)c,
                (int)c->waitFlags);
  JexCriticalSectionEnter(&t->listLock);
  c->previous = t->destroyedLast;
  c->next = nullptr;
  if (t->destroyedLast != nullptr)
    t->destroyedLast->next = c;
  else
    t->destroyedFirst = c;
  t->destroyedLast = c;
  c->inList = true;
  JexCriticalSectionLeave(&t->listLock);
}

// Returns true when the record was freed (the caller must not touch it).
bool SetWaitFlag_(JexTcpConnection* c, uint32_t flag) {
  // Marks one ending step as done. Setting a flag twice is harmless, which matters because the
  // connect step can be marked both by a destroy call and by the callback it overtook.
  JexCriticalSectionEnter(&c->lock);
  if ((c->waitFlags & flag) == 0) c->waitFlags |= flag;
  // Once the sender has closed nothing more can be sent, so the connection stops counting as
  // connected even if bytes may still come in.
  if (flag == JEX_TCPCONNECTION_WAIT_SENDER) c->state = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  bool release = Releasable_(c);
  JexCriticalSectionLeave(&c->lock);
  // Decided under the lock but carried out after it, since freeing destroys the lock.
  if (release) Free_(c);
  return release;
}

// Keeps the record while an engine callback of the connection runs.
void Pin_(JexTcpConnection* c) {
  // Pins are counted, not just flagged, because a readable callback on the loop and an address
  // removal on the interface thread can overlap on one connection.
  JexCriticalSectionEnter(&c->lock);
  ++c->pins;
  JexCriticalSectionLeave(&c->lock);
}
void Unpin_(JexTcpConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  --c->pins;
  // Completes what was put off while the callback ran. If the owner destroys the connection inside
  // processData, Leave_ sees the pin and parks the record in the list; if the wait flags are
  // complete by now, this call unlinks and frees it.
  bool release = Releasable_(c);
  JexCriticalSectionLeave(&c->lock);
  if (release) Free_(c);
}

// The callback guard: one thread at a time inside the owner's callbacks of
// a connection (the same thread may enter again); refused once the
// connection is being destroyed.
bool Enter_(JexTcpConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  // A thread already inside may pass, so a callback that leads to another callback on the same
  // connection does not wait for itself. Other threads wait until the guard is free or a destroy
  // call changes the state.
  while (c->destroyState == JEX_TCPCONNECTION_ALIVE && c->inCallback &&
         !JexThreadIdIsCurrent(c->callbackThread)) {
    ++c->waiters;
    JexConditionWait(&c->condition);
    --c->waiters;
  }
  if (c->destroyState != JEX_TCPCONNECTION_ALIVE) {
    // A destroy call may be waiting for the number of waiters to drop to zero. The thread turned
    // away here has just lowered it, so it has to wake that caller.
    JexConditionNotifyAll(&c->condition);
    JexCriticalSectionLeave(&c->lock);
    return false;
  }
  if (!c->inCallback) {
    c->inCallback = true;
    c->callbackThread = JexThreadGetCurrentId();
  }
  // Counts nested entries; the guard opens again when the outermost one leaves. A refused Enter_
  // must not be matched by a Leave_, as it did not count.
  ++c->recursion;
  JexCriticalSectionLeave(&c->lock);
  return true;
}

// Returns true when the record was freed. The last leave finishes a
// destruction that happened inside the callback.
bool Leave_(JexTcpConnection* c) {
  JexCriticalSectionEnter(&c->lock);
  bool release = false;
  // An inner leave changes nothing but the depth, so a destroy made in a nested callback is
  // completed when the outermost callback returns.
  if (--c->recursion == 0) {
    c->inCallback = false;
    JexConditionNotifyAll(&c->condition);
    if (c->destroyState == JEX_TCPCONNECTION_DESTROYED_IN_CALLBACK) {
      // With the other steps done and no pin left, the record goes at once. Otherwise it is
      // parked, and whichever of SetWaitFlag_, Unpin_ or expiry comes next to complete it takes
      // over.
      if (c->waitFlags == JEX_TCPCONNECTION_WAIT_ALL && c->pins == 0)
        release = true;
      else
        EnterList_(c);
    }
  }
  JexCriticalSectionLeave(&c->lock);
  if (release) Free_(c);
  return release;
}

// Both callbacks of the listener that concern receiving go.
void StopReceiving_(JexTcpConnection* c) {
  // The connect callback goes as well as the readable one, so that a connect completing afterwards
  // cannot report a second result.
  JexSocketListenerSetCallback(&c->listener, nullptr, JEX_SOCKETLISTENER_CONDITION_READABLE,
                               nullptr);
  JexSocketListenerSetCallback(&c->listener, nullptr, JEX_SOCKETLISTENER_CONDITION_CONNECTED,
                               nullptr);
}

// Allocates a zeroed record; the rest is built by Construct_.
JexTcpConnection* Allocate_(JexTcpTransport* t) {
  // Sizes above the allocator's limit are refused before the allocation is tried.
  if (t->allocator->maximumSize < sizeof(JexTcpConnection)) return nullptr;
  JexTcpConnection* c =
      (JexTcpConnection*)JexAllocatorAllocate(t->allocator, sizeof(JexTcpConnection));
  if (c != nullptr) {
    memset(c, 0, sizeof(*c));
    c->transport = t;
    // The record starts with an explicitly invalid socket. Until Construct_ has succeeded, callers
    // return the bare memory themselves and do not use Free_, which expects the locks, the sender
    // and the listeners to exist.
    JexSocketConstructInvalid(&c->socket);
  }
  return c;
}

}  // namespace

// Builds a connection around an open socket (owned by the record from now
// on, closed on failure). Not the record's memory.
static bool JexTcpConnectionConstruct_(JexTcpConnection* c, JexTcpSocket* s, bool inbound) {
  JexTcpTransport* t = c->transport;
  c->plugIn = &g_connectionTable;
  c->tcpSocket = s;
  c->engine = PickEngine_(t, c->socket.handle);
  // Without delay, small messages leave at once and are not held back to be merged. Non-blocking
  // mode is essential: the read loop ends on WOULD_BLOCK, and a blocking read would stall the loop
  // thread with all its other sockets.
  if (JexSocketSetNoDelay(&c->socket, true) != JEX_SOCKETSTATUS_OK ||
      JexSocketSetNonBlocking(&c->socket) != JEX_SOCKETSTATUS_OK ||
      JexSocketSetKeepAlive(&c->socket, true) != JEX_SOCKETSTATUS_OK)
    goto noOptions;
  if (JexCriticalSectionConstruct(&c->lock) == nullptr) goto noOptions;
  if (JexConditionConstruct(&c->condition, &c->lock) == nullptr) goto noCondition;
  JexSocketListenerConstruct(&c->listener, &c->socket);
  // An accepted socket can send from the start, so its sender gets the listener now. An outgoing
  // one gets it in FinishConnect_, once the connect has succeeded.
  if (JexAsyncSenderConstruct(&c->sender, inbound ? &c->listener : nullptr,
                              &JexTcpConnectionOnSenderClose, c, t->allocator) == nullptr)
    goto noSender;
  if (JexNetworkInterfaceListenerConstruct(&c->interfaceListener, &t->listenerManager,
                                           &OnConnectionAddressRemoved_, c,
                                           t->allocator) == nullptr)
    goto noInterfaceListener;
  // Setting the callback here starts nothing yet: the listener joins its engine later, after the
  // caller has filled in what the callback needs.
  if (inbound) {
    c->state = JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
    JexSocketListenerSetCallback(&c->listener, &JexTcpConnectionOnReadable,
                                 JEX_SOCKETLISTENER_CONDITION_READABLE, c);
  } else {
    c->state = JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
  }
  // A negative precedence means none was set. Failing to apply one is logged but does not cost the
  // connection.
  if (s->precedence >= 0) {
    JexSocketStatus status = JexSocketSetPrecedence(&c->socket, s->precedence);
    if (status != JEX_SOCKETSTATUS_OK)
      JEX_LOG_WARNING(JexTransportGetLogCategory(),
                      "Unable to set precedence %d on new %s socket: %s", s->precedence,
                      inbound ? "inbound" : "outbound", JexSocketStatusGetName(status));
  }
  // Counted after the last step that can fail, so the undo path below has no count to take back.
  CountConnection_(t, c->engine, 1);
  c->destroyState = JEX_TCPCONNECTION_ALIVE;
  // A set bit means that step needs no more waiting for. An accepted connection has no connect
  // phase, so that bit is set; an outgoing one is not receiving yet, so its receiver bit is set
  // until FinishConnect_ clears it.
  c->waitFlags = inbound ? JEX_TCPCONNECTION_WAIT_CONNECT : JEX_TCPCONNECTION_WAIT_RECEIVER;
  // The connection keeps its own copy of the receiver. Stopping the socket later clears the
  // socket's pointer, but connections made before go on reporting to the receiver they started
  // with.
  c->receiver = (JexTransportReceiver)__atomic_load_n(&s->receiver, __ATOMIC_ACQUIRE);
  return true;

noInterfaceListener:
  JexAsyncSenderDestruct(&c->sender);
noSender:
  JexConditionDestruct(&c->condition);
noCondition:
  JexCriticalSectionDestruct(&c->lock);
noOptions:
  JexSocketDestruct(&c->socket);
  return false;
}

namespace {

void JexTcpConnectionOnSenderClose(JexAsyncSender*, JexSocketStatus status, void* owner) {
  JexTcpConnection* c = (JexTcpConnection*)owner;
  JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: Async sender closed: %s", (void*)c,
               JexSocketStatusGetName(status));
  // Closes just the sending half: the peer sees the end of the stream, while this side goes on
  // reading until the peer closes too.
  JexSocketShutdown(&c->socket, JEX_SOCKET_SHUTDOWN_SEND);
  // May free the record, so nothing of it may be used after this call.
  SetWaitFlag_(c, JEX_TCPCONNECTION_WAIT_SENDER);
}

// Reports the end of receiving once; returns true when the record was freed.
bool ReportClosed_(JexTcpConnection* c, JexSocketStatus status) {
  // The flag is claimed under the lock because the loop and an address removal on the interface
  // thread can both discover the end. Whoever sets it first reports; the other backs off.
  JexCriticalSectionEnter(&c->lock);
  bool reported = c->closeReported;
  c->closeReported = true;
  JexCriticalSectionLeave(&c->lock);
  if (reported) return false;
  // A socket at the end of its stream stays readable, so leaving the callback in place would make
  // the engine call it over and over.
  JexSocketListenerSetCallback(&c->listener, nullptr, JEX_SOCKETLISTENER_CONDITION_READABLE,
                               nullptr);
  JexNetworkInterfaceListenerStop(&c->interfaceListener);
  // After a destroy call the guard refuses entry and the owner hears nothing more, but the
  // receiving step still has to be marked below or the record would stay until it expires.
  if (Enter_(c)) {
    JexTransportReceiverPlugIn* r = ReceiverTable_(c->receiver);
    if (r != nullptr && r->connectionClosed != nullptr)
      r->connectionClosed(c->receiver, (JexTransportConnection)c, c->userData, status);
    if (Leave_(c)) return true;
  }
  return SetWaitFlag_(c, JEX_TCPCONNECTION_WAIT_RECEIVER);
}

void JexTcpConnectionOnReadable(JexSocketListener*, void* data) {
  JexTcpConnection* c = (JexTcpConnection*)data;
  // The owner may destroy the connection from inside processData. The pin keeps that from freeing
  // the record while this loop still uses it.
  Pin_(c);
  uint8_t buffer[kReceiveSize];
  // With 200000 bytes waiting and reads that fill the buffer where they can, three rounds take
  // 65536 each and the fourth takes the remaining 3392 and ends the loop. With more than four
  // buffers waiting, the rest is left for the next readable event.
  for (uint32_t round = 1;; ++round) {
    JexSizeT received = 0;
    JexSocketStatus status = JexSocketReceive(&c->socket, buffer, sizeof(buffer), 0, &received);
    if (status == JEX_SOCKETSTATUS_WOULD_BLOCK) break;
    // A successful read of 0 bytes is the peer's orderly end of stream. It falls through to the
    // close report below with status OK, unlike a connection that broke.
    if (status == JEX_SOCKETSTATUS_OK && received > 0) {
      // Refused once the connection is being destroyed. The bytes read are then dropped, though
      // still counted, and the loop ends; reading goes on at later events so that the peer's end
      // of stream is noticed.
      bool delivered = Enter_(c);
      if (delivered) {
        JexTransportReceiverPlugIn* r = ReceiverTable_(c->receiver);
        if (r != nullptr && r->processData != nullptr)
          r->processData(c->receiver, (JexTransportConnection)c, c->userData, buffer, received,
                         false, nullptr);
        Leave_(c);  // pinned: not freed here
      }
      JexTcpTransport* t = c->transport;
      JexCriticalSectionEnter(&t->statisticsLock);
      // Decay comes before the new bytes are added, so that they are not halved for time that
      // passed before they arrived.
      Decay_(c->engine, JexTimeGetCurrentMonotonicTime());
      ++c->engine->packets;
      c->engine->bytes += received;
      t->bytesReceived += received;
      JexCriticalSectionLeave(&t->statisticsLock);
      // A full buffer leaves more bytes waiting: read them now instead of
      // after another poll, a few times at most so that the engine's other
      // sockets get their turn.
      if (!delivered || received < sizeof(buffer) || round >= kReadsPerReadable) break;
      continue;
    }
    JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: Connection closed: %s", (void*)c,
                 JexSocketStatusGetName(status));
    ReportClosed_(c, status);
    break;
  }
  // May free the record, hence the last statement.
  Unpin_(c);
}

// The end of the connect phase: success opens receiving and sending.
void FinishConnect_(JexTcpConnection* c, bool success, JexSocketStatus status, bool report) {
  if (success) {
    JexCriticalSectionEnter(&c->lock);
    // Only a connection still in its connect phase moves on. A shutdown or destroy in the meantime
    // has already set NOTCONNECTED, and a late success must not bring the connection back.
    if (c->state == JEX_TRANSPORTCONNECTIONSTATE_CONNECTING)
      c->state = JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
    // Cleared before the readable callback is installed. In the other order the loop could see the
    // end of the stream and set the bit first; clearing it then would leave the record waiting for
    // an event that has already passed.
    c->waitFlags &= ~JEX_TCPCONNECTION_WAIT_RECEIVER;
    JexCriticalSectionLeave(&c->lock);
    if (!JexSocketListenerSetCallback(&c->listener, &JexTcpConnectionOnReadable,
                                      JEX_SOCKETLISTENER_CONDITION_READABLE, c) ||
        !JexAsyncSenderSetSocketListener(&c->sender, &c->listener)) {
      // Without both the readable callback and the sender's listener the connection is of no use,
      // so the success is turned into a failure. The receiver bit is set again below because no
      // receiving will ever end it.
      success = false;
      status = JEX_SOCKETSTATUS_OK;
      JexSocketListenerSetCallback(&c->listener, nullptr, JEX_SOCKETLISTENER_CONDITION_READABLE,
                                   nullptr);
      JexCriticalSectionEnter(&c->lock);
      c->waitFlags |= JEX_TCPCONNECTION_WAIT_RECEIVER;
      JexCriticalSectionLeave(&c->lock);
    }
  }
  if (!success) {
    JexCriticalSectionEnter(&c->lock);
    c->state = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
    JexCriticalSectionLeave(&c->lock);
    JexNetworkInterfaceListenerStop(&c->interfaceListener);
    JexAsyncSenderCloseNow(&c->sender);
  }
  // The report is left out when the connect finished inside JexTcpSocketCreateConnection, which
  // returns the result itself.
  if (report && Enter_(c)) {
    JexTransportReceiverPlugIn* r = ReceiverTable_(c->receiver);
    if (r != nullptr && r->connectComplete != nullptr)
      r->connectComplete(c->receiver, (JexTransportConnection)c, c->userData, success, status);
    Leave_(c);
  }
  // The connect step is marked after the owner's callback. If that callback destroyed the
  // connection, Leave_ has parked it for want of this bit, and it becomes complete here. In the
  // call from JexTcpSocketCreateConnection the record is still alive to its owner, so it is not
  // freed.
  SetWaitFlag_(c, JEX_TCPCONNECTION_WAIT_CONNECT);
}

void JexTcpConnectionOnConnectComplete(JexSocketListener*, void* data) {
  JexTcpConnection* c = (JexTcpConnection*)data;
  Pin_(c);
  // The engine's signal says that the connect is over, not how it went; the result has to be
  // fetched from the socket.
  JexSocketStatus status = JexSocketGetError(&c->socket);
  JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: Connect completed: %s", (void*)c,
               JexSocketStatusGetName(status));
  // The connect result is reported once, so its callback goes before the readable one is
  // installed.
  JexSocketListenerSetCallback(&c->listener, nullptr, JEX_SOCKETLISTENER_CONDITION_CONNECTED,
                               nullptr);
  FinishConnect_(c, status == JEX_SOCKETSTATUS_OK, status, true);
  Unpin_(c);
}

void OnAccept_(JexSocketListener*, void* data);

// One attempt to open the listening socket on a port.
bool OpenTcpServerSocketOnce_(JexTcpSocket* s, uint32_t port, JexSocketStatus* status) {
  // Works on a copy, so trying several ports leaves the socket's requested address as it was.
  JexSocketAddress a = s->local;
  a.port = port;
  return JexSocketConstructTcpServerReuse(&s->listening, &a,
                                          __atomic_load_n(&s->transport->reuseAddress, __ATOMIC_RELAXED),
                                          status) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transport

JexTcpTransport* JexTcpTransportConstruct(JexTcpTransport* transport, JexSocketEngine** engines,
                                          uint32_t count, JexAllocator* allocator) {
  if (transport == nullptr || engines == nullptr || count == 0 || allocator == nullptr)
    return nullptr;
  memset(transport, 0, sizeof(*transport));
  transport->plugIn = &g_transportTable;
  // The zeroed record leaves the engine array null, which JexTcpTransportDestruct takes as having
  // nothing to release. That holds for the failures up to and including the array's allocation.
  transport->allocator = allocator;
  transport->engineCount = count;
  transport->reuseAddress = true;
  // Dividing the limit, and not multiplying the count, keeps a very large count from overflowing
  // into a small allocation.
  if (count > allocator->maximumSize / sizeof(JexTcpEngine)) return nullptr;
  transport->engines = (JexTcpEngine*)JexAllocatorAllocate(allocator, count * sizeof(JexTcpEngine));
  if (transport->engines == nullptr) return nullptr;
  JexTime now = JexTimeGetCurrentMonotonicTime();
  for (uint32_t i = 0; i < count; ++i) {
    memset(&transport->engines[i], 0, sizeof(JexTcpEngine));
    // The pointers are copied into the transport's own array, so the caller's array may go
    // afterwards. The engines themselves stay the caller's: destruction releases the array, not
    // the engines, which have to outlive the connections using them.
    transport->engines[i].engine = engines[i];
    transport->engines[i].windowStart = now;
  }
  if (JexCriticalSectionConstruct(&transport->listLock) == nullptr) goto noListLock;
  if (JexCriticalSectionConstruct(&transport->statisticsLock) == nullptr) goto noStatisticsLock;
  if (JexNetworkInterfaceListenerManagerConstruct(&transport->listenerManager, allocator) ==
      nullptr)
    goto noListenerManager;
  return transport;

noListenerManager:
  JexCriticalSectionDestruct(&transport->statisticsLock);
noStatisticsLock:
  JexCriticalSectionDestruct(&transport->listLock);
noListLock:
  JexAllocatorDeallocate(allocator, transport->engines, count * sizeof(JexTcpEngine));
  return nullptr;
}

void JexTcpTransportDestruct(JexTcpTransport* transport) {
  // The array pointer is cleared on the way out, so a second call returns here.
  if (transport == nullptr || transport->engines == nullptr) return;
  // Takes the records waiting in the destroyed list without regard to their age. Connections the
  // owner has not destroyed are neither in that list nor in the count below, so they have to be
  // destroyed before this call.
  JexTcpTransportExpireConnections(transport, true);
  // a connection destroyed inside its own callback goes when that callback
  // returns on the loop; bounded, so that a callback that never returns
  // leaves the transport's parts behind instead of hanging here
  JexTime deadline = JexTimeGetCurrentMonotonicTime() + JEX_TCPTRANSPORT_DESTRUCT_WAIT;
  // The count covers a record from the destroy call to the end of Free_, including one in no list
  // because its destroy call came from inside its own callback.
  while (__atomic_load_n(&transport->freeing, __ATOMIC_ACQUIRE) > 0) {
    if (JexTimeGetCurrentMonotonicTime() > deadline) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "TCP transport %p: %d connections still going away; leaving its engines "
                    "and locks to them",
                    (void*)transport, (int)__atomic_load_n(&transport->freeing, __ATOMIC_ACQUIRE));
      transport->engines = nullptr;
      return;
    }
    // One millisecond between looks at the count; the threads doing the freeing send no signal.
    JexThreadSleep(1000000);
  }
  JexNetworkInterfaceListenerManagerRelease(&transport->listenerManager);
  JexCriticalSectionDestruct(&transport->statisticsLock);
  JexCriticalSectionDestruct(&transport->listLock);
  JexAllocatorDeallocate(transport->allocator, transport->engines,
                         transport->engineCount * sizeof(JexTcpEngine));
  transport->engines = nullptr;
}

uint64_t JexTcpTransportGetBytesSent(JexTcpTransport* transport) {
  JexCriticalSectionEnter(&transport->statisticsLock);
  // Counts what the senders accepted, which may be ahead of what has left the machine.
  uint64_t n = transport->bytesSent;
  JexCriticalSectionLeave(&transport->statisticsLock);
  return n;
}

uint64_t JexTcpTransportGetBytesReceived(JexTcpTransport* transport) {
  JexCriticalSectionEnter(&transport->statisticsLock);
  uint64_t n = transport->bytesReceived;
  JexCriticalSectionLeave(&transport->statisticsLock);
  return n;
}

void JexTcpTransportSetReservedListenFlag(JexTcpTransport* transport, bool on) {
  transport->reservedListenFlag = on;
}

void JexTcpTransportSetReuseAddress(JexTcpTransport* transport, bool on) {
  // Relaxed order is enough for a flag that guards no other data. The value is read each time a
  // listening port is tried, so sockets already open are not affected.
  if (transport != nullptr) __atomic_store_n(&transport->reuseAddress, on, __ATOMIC_RELAXED);
}

void JexTcpTransportExpireConnections(JexTcpTransport* transport, bool all) {
  // Works in two phases: due records are moved to a private list under the list lock and freed
  // after it is released. Locking a connection while holding the list lock would invert the order
  // used by Releasable_ and EnterList_ and could deadlock with them.
  JexTime now = JexTimeGetCurrentMonotonicTime();
  JexTcpConnection* taken = nullptr;
  JexCriticalSectionEnter(&transport->listLock);
  while (transport->destroyedFirst != nullptr &&
         (all ||
          now - transport->destroyedFirst->destroyedAt > JEX_TCPTRANSPORT_GRACEFUL_CLOSE_TIME)) {
    JexTcpConnection* c = transport->destroyedFirst;
    transport->destroyedFirst = c->next;
    if (c->next != nullptr)
      c->next->previous = nullptr;
    else
      transport->destroyedLast = nullptr;
    c->inList = false;
    // Tells a thread that completes the last step at this moment to keep away: Releasable_ sees
    // the mark under the list lock and leaves the freeing to this function.
    c->expired = true;
    c->previous = nullptr;
    // The link field is reused for the private list, which is possible because the record has
    // already left the shared one.
    c->next = taken;
    taken = c;
  }
  JexCriticalSectionLeave(&transport->listLock);
  while (taken != nullptr) {
    JexTcpConnection* c = taken;
    taken = c->next;
    // A record can be found here while the thread that parked it still holds its connection lock.
    // Taking the lock waits for that thread to be done before the record is freed.
    JexCriticalSectionEnter(&c->lock);
    // Forced removal at the transport's destruction is expected and stays silent. On a timeout the
    // flags tell the two cases apart: if the sender has finished, the peer did not close its side;
    // otherwise data could not be sent.
    if (!all) {
      char text[64];
      JexSocketAddressToString(&c->remote, text, sizeof(text));
      JEX_LOG_WARNING(JexTransportGetLogCategory(),
                      "Graceful shutdown with %s failed. %s. Closing connection %p.", text,
                      (c->waitFlags & JEX_TCPCONNECTION_WAIT_SENDER) != 0 ? "Remote end left open"
                                                                          : "Send blocked",
                      (void*)c);
    }
    c->destroyState = JEX_TCPCONNECTION_EXPIRED;
    JexCriticalSectionLeave(&c->lock);
    Free_(c);
  }
}

JexTransportAddress* JexIpTransportConstructDefaultAddress(JexTransportPlugIn**,
                                                           JexTransportAddress* address) {
  // Sets the port range to the full 0 to 65535, which JexTcpTransportCreateSocket treats as no
  // restriction. The flags are added to those already there, so the address has to be initialized
  // beforehand.
  address->flags |= JEX_TRANSPORTADDRESS_PORTLOW | JEX_TRANSPORTADDRESS_PORTHIGH;
  address->portLow = 0;
  address->portHigh = 65535;
  return address;
}

JexTransportAddress* JexIpTransportConstructAddressFromSocketAddress(
    JexTransportPlugIn** plugIn, JexTransportAddress* address,
    const JexSocketAddress* socketAddress) {
  JexIpTransportConstructDefaultAddress(plugIn, address);
  JexTransportAddressSetSocketAddress(address, socketAddress);
  return address;
}

JexTransportAddress* JexIpTransportConstructAddressFromName(JexTransportPlugIn** plugIn,
                                                            JexTransportAddress* address,
                                                            const char* text, JexSizeT length) {
  // The length bounds the text even when a NUL follows later: a caller's
  // buffer is never read past it.
  JexSizeT n = text != nullptr ? strnlen(text, length) : 0;
  // The copy gives the resolver a terminated string, which the caller's text need not be.
  JexString name;
  if (JexStringConstructCStrLen(&name, text != nullptr ? text : "", n, JexMemoryGetAllocator()) ==
      nullptr) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Error resolving address %.*s: %s",
                  (int)(n < 256 ? n : 256), text,
                  JexHostResultGetName(JEX_HOSTRESULT_OTHERFAILURE));
    return nullptr;
  }
  JexHost host;
  JexHostResult result = JEX_HOSTRESULT_OTHERFAILURE;
  if (JexHostConstructFromAddressString(&host, name.text, JexMemoryGetAllocator(), &result) ==
          nullptr ||
      JexHostGetSize(&host) == 0) {
    // A result of OK here means the host was built but holds no address, so it has to be
    // destructed and the result replaced by one that names the failure. In the other case there is
    // no host to destruct.
    if (result == JEX_HOSTRESULT_OK) {
      JexHostDestruct(&host);
      result = JEX_HOSTRESULT_NOADDRESSES;
    }
    JEX_LOG_ERROR(JexTransportGetLogCategory(), "Error resolving address %s: %s", name.text,
                  JexHostResultGetName(result));
    JexStringDestruct(&name);
    return nullptr;
  }
  // A name may resolve to several addresses; the first is used and the others are not tried.
  JexIpTransportConstructAddressFromSocketAddress(plugIn, address, JexHostGetAt(&host, 0));
  JexHostDestruct(&host);
  JexStringDestruct(&name);
  return address;
}

JexTransportAddress* JexTcpTransportConstructAddressFromString(JexTransportPlugIn** plugIn,
                                                               JexTransportAddress* address,
                                                               const char* text, JexSizeT length) {
  return JexIpTransportConstructAddressFromName(plugIn, address, text, length);
}

JexTransportSocket* JexTcpTransportCreateSocket(JexTransportPlugIn** plugIn,
                                                const JexTransportAddress* local,
                                                JexSocketStatus* status) {
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  // Pointing at a local lets the rest of the function set the status without testing for null at
  // every exit.
  if (status == nullptr) status = &localStatus;
  JexTcpTransport* t = (JexTcpTransport*)plugIn;
  if (t == nullptr || local == nullptr) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return nullptr;
  }
  if (t->allocator->maximumSize < sizeof(JexTcpSocket)) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  JexTcpSocket* s = (JexTcpSocket*)JexAllocatorAllocate(t->allocator, sizeof(JexTcpSocket));
  if (s == nullptr) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  memset(s, 0, sizeof(*s));
  s->transport = t;
  // Minus one stands for no precedence set, since 0 is a valid value that Construct_ would apply.
  s->precedence = -1;
  JexSocketConstructInvalid(&s->listening);
  if (JexTransportSocketConstructBase(&s->base, &g_socketTable) == nullptr) {
    JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  const JexSocketAddress* a = JexTransportAddressGetSocketAddress(local);
  const int32_t* mode = JexTransportAddressGetConnectionMode(local);
  // Without a socket address there is nothing to listen on, so the socket can only open
  // connections. The active mode asks for the same, but with a local address to bind to.
  if (a == nullptr) {
    s->connectOnly = true;
  } else {
    s->local = *a;
    s->hasLocal = true;
    s->connectOnly = mode != nullptr && *mode == JEX_TRANSPORTCONNECTIONMODE_ACTIVE;
    if (JexNetworkInterfaceListenerConstruct(&s->interfaceListener, &t->listenerManager,
                                             &OnSocketAddressRemoved_, s,
                                             t->allocator) == nullptr) {
      JexTransportSocketDestructBase(&s->base);
      JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
      *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    s->hasInterfaceListener = true;
  }
  if (s->connectOnly) {
    // Outgoing connections bind to the address; the system picks the port.
    s->local.port = 0;
    *status = JEX_SOCKETSTATUS_OK;
    // Such a socket has no engine, no accept listener and no open listening socket, which is why
    // later functions test connectOnly before they touch those.
    return &s->base;
  }
  // A bound counts only if its flag is set; otherwise the widest value stands in. An inverted
  // range shrinks to its lower bound.
  uint32_t low = (local->flags & JEX_TRANSPORTADDRESS_PORTLOW) != 0 ? local->portLow : 0;
  uint32_t high = (local->flags & JEX_TRANSPORTADDRESS_PORTHIGH) != 0 ? local->portHigh : 65535;
  if (high < low) high = low;
  uint32_t port = 0;
  bool random = false;
  bool opened = false;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  // The port comes from the first rule that fits: the address's own port, a range of one port, a
  // random port from a restricted range, or 0, which lets the system choose.
  if (a->port != 0) {
    port = a->port;
  } else if (low == high) {
    port = low;
  } else if (low != 0 || high != 65535) {
    uint8_t r[2];
    if (!JexRandomGetBytes(r, 2)) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Unable to get random local port");
      goto failed;
    }
    // Port 0 is kept out of the random choice because opening it would mean any port, possibly one
    // outside the range.
    uint32_t start = low == 0 ? 1 : low;
    // Two random bytes cover the 16-bit port space. For the range 5000 to 5009 and the bytes 0x12
    // and 0x37 the number is 4663, its remainder by 10 is 3, and the port is 5003.
    port = start + ((uint32_t)r[0] << 8 | r[1]) % (high - start + 1);
    random = true;
  }
  opened = OpenTcpServerSocketOnce_(s, port, status);
  // Only a randomly chosen port is replaced when it cannot be opened; a port the caller asked for
  // fails right away. From 5003 in the range 5000 to 5009 the search goes up to 5009 and on from
  // 5000, at most 10 tries.
  if (!opened && random) {
    uint32_t attempts = high - low + 1 < kMaxPortAttempts ? high - low + 1 : kMaxPortAttempts;
    for (uint32_t i = 0; i < attempts && !opened; ++i) {
      port = port >= high ? low : port + 1;
      if (port == 0) break;
      opened = OpenTcpServerSocketOnce_(s, port, status);
    }
  }
  if (!opened) goto failed;
  // The listener is prepared here but joins the engine in JexTcpSocketStart, so no connection is
  // accepted before there is a receiver to hand it to.
  JexSocketListenerConstruct(&s->acceptListener, &s->listening);
  JexSocketListenerSetCallback(&s->acceptListener, &OnAccept_,
                               JEX_SOCKETLISTENER_CONDITION_ACCEPTING, s);
  s->engine = PickEngine_(t, s->listening.handle);
  JexCriticalSectionEnter(&t->statisticsLock);
  ++s->engine->listeners;
  JexCriticalSectionLeave(&t->statisticsLock);
  *status = JEX_SOCKETSTATUS_OK;
  return &s->base;

failed:
  // A failure must not be returned together with a status of OK.
  if (*status == JEX_SOCKETSTATUS_OK) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  if (s->hasInterfaceListener) JexSharedVoidPtrDestruct(&s->interfaceListener);
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
  return nullptr;
}

void JexTcpTransportDestroySocket(JexTransportPlugIn**, JexTransportSocket* socket) {
  JexTcpSocket* s = Socket_(socket);
  if (s == nullptr) return;
  JexTcpTransport* t = s->transport;
  // Stopping comes first: it takes the accept listener off the engine, so the accept callback no
  // longer runs while the socket's parts are released.
  JexTcpSocketStop(socket);
  if (!s->connectOnly) {
    JexCriticalSectionEnter(&t->statisticsLock);
    --s->engine->listeners;
    JexCriticalSectionLeave(&t->statisticsLock);
    JexSocketDestruct(&s->listening);
  }
  if (s->hasInterfaceListener) JexSharedVoidPtrDestruct(&s->interfaceListener);
  JexTransportSocketDestructBase(&s->base);
  JexAllocatorDeallocate(t->allocator, s, sizeof(*s));
}

bool JexTcpSocketStart(JexTransportSocket* socket, JexTransportReceiver receiver, int32_t* state,
                       JexSocketStatus* status) {
  JexTcpSocket* s = Socket_(socket);
  // Stored before the accept listener joins the engine. The first connection may be accepted on
  // the loop at once, and its record copies this pointer.
  __atomic_store_n(&s->receiver, receiver, __ATOMIC_RELEASE);
  // the local address is watched from now on (a wildcard one is not)
  bool ok = !s->hasInterfaceListener || JexSocketAddressIsUnspecified(&s->local) ||
            JexNetworkInterfaceListenerIsStarted(&s->interfaceListener) ||
            JexNetworkInterfaceListenerStart(&s->interfaceListener, &s->local);
  // A repeated start replaces the receiver but does not add the listener a second time.
  if (ok && !s->connectOnly && !s->acceptListenerAdded) {
    ok = JexSocketEngineAddListener(s->engine->engine, &s->acceptListener);
    s->acceptListenerAdded = ok;
  }
  if (!ok) {
    // A failed start is rolled back, so that no address removal is reported to a receiver whose
    // start did not succeed.
    if (s->hasInterfaceListener) JexNetworkInterfaceListenerStop(&s->interfaceListener);
    __atomic_store_n(&s->receiver, (JexTransportReceiver) nullptr, __ATOMIC_RELEASE);
    if (status != nullptr) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  if (state != nullptr) *state = JEX_TRANSPORT_STARTSTATE_STARTED;
  if (status != nullptr) *status = JEX_SOCKETSTATUS_OK;
  return true;
}

void JexTcpSocketStop(JexTransportSocket* socket) {
  JexTcpSocket* s = Socket_(socket);
  if (s->hasInterfaceListener) JexNetworkInterfaceListenerStop(&s->interfaceListener);
  if (s->acceptListenerAdded) {
    JexSocketEngineRemoveListener(s->engine->engine, &s->acceptListener);
    s->acceptListenerAdded = false;
  }
  // Cleared after the accept listener has left the engine, so connections accepted up to then
  // still find their receiver. The listening socket stays open, and the socket can be started
  // again.
  __atomic_store_n(&s->receiver, (JexTransportReceiver) nullptr, __ATOMIC_RELEASE);
}

bool JexTcpSocketGetLocalAddress(JexTransportSocket* socket, JexTransportAddress* address) {
  JexTcpSocket* s = Socket_(socket);
  if (address == nullptr) return false;
  if (!s->connectOnly) {
    JexSocketAddress bound;
    // The bound address is read from the system because the requested port may have been 0 or only
    // a range.
    if (JexSocketGetLocalAddress(&s->listening, &bound) != JEX_SOCKETSTATUS_OK) return false;
    return JexTransportAddressConstructFromSocketAddress(address, &s->transport->plugIn, &bound) !=
           nullptr;
  }
  JexTransportAddress* r =
      s->hasLocal
          ? JexTransportAddressConstructFromSocketAddress(address, &s->transport->plugIn, &s->local)
          : JexTransportAddressConstructDefault(address, &s->transport->plugIn);
  if (r == nullptr) return false;
  // The mode makes the result usable as input: a socket created from this address is again one
  // that only opens connections.
  JexTransportAddressSetConnectionMode(address, JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
  return true;
}

bool JexTcpSocketGetPrecedence(JexTransportSocket* socket, int32_t* value) {
  JexTcpSocket* s = Socket_(socket);
  if (value == nullptr) return false;
  if (s->precedence >= 0) {
    *value = s->precedence;
    return true;
  }
  // Without a value set and without a listening socket there is nothing to read the precedence
  // from.
  if (s->connectOnly) return false;
  return JexSocketGetTypeOfService(&s->listening, value) == JEX_SOCKETSTATUS_OK;
}

bool JexTcpSocketSetPrecedence(JexTransportSocket* socket, int32_t dscpClass) {
  JexTcpSocket* s = Socket_(socket);
  // Remembered only if the listening socket accepts it, so a failed call leaves the earlier value
  // in force. The remembered value goes to connections made later; existing ones keep theirs.
  if (!s->connectOnly && JexSocketSetPrecedence(&s->listening, dscpClass) != JEX_SOCKETSTATUS_OK)
    return false;
  s->precedence = dscpClass;
  return true;
}

bool JexTcpSocketCanConnectTo(JexTransportSocket* socket, const JexTransportAddress* remote) {
  JexTcpSocket* s = Socket_(socket);
  const JexSocketAddress* r = remote != nullptr ? JexTransportAddressGetSocketAddress(remote)
                                                : nullptr;
  if (r == nullptr) return false;
  // Compares address families and nothing more; it does not check whether the peer can be reached.
  // Without a local address either family will do, since the socket is then created in the remote
  // address's family.
  return !s->hasLocal || s->local.family == r->family;
}

// ---------------------------------------------------------------------------
// Connections

void JexTcpTransportSetConnectFunction_(JexTcpTransportConnectFunc function) {
  // Null restores the default, so the pointer can be called without a test.
  g_connect.store(function != nullptr ? function : &JexSocketConnect);
}

JexTransportConnection JexTcpSocketCreateConnection(JexTransportSocket* socket,
                                                    const JexTransportAddress* remote,
                                                    void* userData, int32_t* connectState,
                                                    JexSocketStatus* status) {
  JexSocketStatus localStatus = JEX_SOCKETSTATUS_OK;
  int32_t localState = 0;
  if (status == nullptr) status = &localStatus;
  if (connectState == nullptr) connectState = &localState;
  JexTcpSocket* s = Socket_(socket);
  const JexSocketAddress* r = remote != nullptr ? JexTransportAddressGetSocketAddress(remote)
                                                : nullptr;
  if (s == nullptr || r == nullptr) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    return nullptr;
  }
  JexTcpTransport* t = s->transport;
  JexTcpConnection* c = Allocate_(t);
  if (c == nullptr) {
    *status = JEX_SOCKETSTATUS_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  // Creating and accepting connections are the occasions on which this code clears out destroyed
  // records whose grace period has passed.
  JexTcpTransportExpireConnections(t, false);
  c->remote = *r;
  JexSocket* made = s->hasLocal ? JexSocketConstructTcpBound(&c->socket, &s->local, status)
                                : JexSocketConstructTcp(&c->socket, r->family);
  if (made == nullptr) {
    // The unbound constructor takes no status argument, so the reason has to be fetched
    // separately, before another socket call can replace it.
    if (!s->hasLocal) *status = JexSocketGetLastStatus();
    if (*status == JEX_SOCKETSTATUS_OK) *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
    return nullptr;
  }
  if (!JexTcpConnectionConstruct_(c, s, false)) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    // Construct_ has already closed the socket and undone its parts, so the memory is what
    // remains. From here on the record is fully built and failures go through Free_.
    JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
    return nullptr;
  }
  // Set before the listener joins the engine, so that a callback on the loop finds it in place.
  c->userData = userData;
  if (!JexSocketEngineAddListener(c->engine->engine, &c->listener)) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
    Free_(c);
    return nullptr;
  }
  c->listenerAdded = true;
  JexSocketStatus connected = g_connect.load()(&c->socket, &c->remote);
  JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: Connect initiated: %s", (void*)c,
               JexSocketStatusGetName(connected));
  // A non-blocking connect normally reports that it is still in progress, so those statuses are
  // not failures. Anything else but OK ends the attempt, with the socket's own pending error
  // preferred as the more precise reason.
  if (connected != JEX_SOCKETSTATUS_OK && connected != JEX_SOCKETSTATUS_WOULD_BLOCK &&
      connected != JEX_SOCKETSTATUS_IN_PROGRESS) {
    JexSocketStatus pending = JexSocketGetError(&c->socket);
    *status = pending != JEX_SOCKETSTATUS_OK ? pending : connected;
    c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
    Free_(c);
    return nullptr;
  }
  // Done after the connect has been initiated, since before that an unbound socket has no local
  // address to watch.
  if (!StartInterfaceListener_(c)) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
    Free_(c);
    return nullptr;
  }
  if (connected == JEX_SOCKETSTATUS_OK) {
    // Connected at once: the connect state says so and no ConnectComplete
    // follows (a late one would read as a second, contradicting result).
    *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTED;
    FinishConnect_(c, true, JEX_SOCKETSTATUS_OK, false);
    // FinishConnect_ returns nothing; a failure to set up receiving or sending shows in the state
    // it leaves behind.
    JexCriticalSectionEnter(&c->lock);
    bool ok = c->state == JEX_TRANSPORTCONNECTIONSTATE_CONNECTED;
    JexCriticalSectionLeave(&c->lock);
    if (!ok) {
      *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
      c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
      Free_(c);
      return nullptr;
    }
    *status = JEX_SOCKETSTATUS_OK;
    return (JexTransportConnection)c;
  }
  *connectState = JEX_TRANSPORT_CONNECTSTATE_CONNECTING;
  // From here on the result may arrive on the loop thread, even before this function has returned
  // the handle to its caller. Nothing of the record is touched after a successful call.
  if (!JexSocketListenerSetCallback(&c->listener, &JexTcpConnectionOnConnectComplete,
                                    JEX_SOCKETLISTENER_CONDITION_CONNECTED, c)) {
    *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
    c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
    Free_(c);
    return nullptr;
  }
  *status = JEX_SOCKETSTATUS_OK;
  return (JexTransportConnection)c;
}

// The accepting callback of a listening socket.
void JexTcpConnectionConstructPassive(JexSocketListener*, void* data) {
  JexTcpSocket* s = (JexTcpSocket*)data;
  JexTcpTransport* t = s->transport;
  // Allocated before the accept, so that when memory runs out the connection stays in the system's
  // queue and is not taken only to be dropped.
  JexTcpConnection* c = Allocate_(t);
  if (c == nullptr) return;
  JexTcpTransportExpireConnections(t, false);
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  if (JexSocketConstructAccept(&c->socket, &s->listening, &c->remote, &status) == nullptr) {
    // Finding nothing to accept is normal, for instance when the peer gave up between the event
    // and this call, so it is not logged as an error.
    if (status != JEX_SOCKETSTATUS_WOULD_BLOCK)
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Accept failed. %s",
                    JexSocketStatusGetName(status));
    JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
    return;
  }
  if (!JexTcpConnectionConstruct_(c, s, true)) {
    JexAllocatorDeallocate(t->allocator, c, sizeof(*c));
    return;
  }
  // The listener joins its engine before the owner sees the connection, so
  // that a destroy right after newConnection (on any thread) finds it fully
  // built. The owner's callback runs inside the callback guard: a readable
  // callback on another engine thread waits until userData is in place.
  if (!JexSocketEngineAddListener(c->engine->engine, &c->listener)) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "TCP connection %p: cannot add the accepted socket to its socket engine",
                  (void*)c);
    c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
    Free_(c);
    return;
  }
  c->listenerAdded = true;
  Enter_(c);  // cannot be refused: nobody else knows the connection yet
  JexTransportReceiverPlugIn* r = ReceiverTable_(c->receiver);
  // The value returned becomes the connection's userData, and null refuses the connection. A
  // missing receiver or callback therefore refuses it as well.
  void* userData =
      r != nullptr && r->newConnection != nullptr
          ? r->newConnection(c->receiver, &s->base, (JexTransportConnection)c, &t->plugIn)
          : nullptr;
  JexCriticalSectionEnter(&c->lock);
  if (userData == nullptr) {
    // refused: callbacks waiting for the guard are turned away and the
    // last leave frees the record
    c->state = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
    c->destroyState = JEX_TCPCONNECTION_DESTROYED_IN_CALLBACK;
    c->waitFlags = JEX_TCPCONNECTION_WAIT_ALL;
  } else {
    c->userData = userData;
  }
  // The owner may have destroyed the connection inside newConnection although it returned a value;
  // its address is then not watched.
  bool alive = c->destroyState == JEX_TCPCONNECTION_ALIVE;
  JexCriticalSectionLeave(&c->lock);
  // The result is not used: an accepted connection goes on even if its address cannot be watched.
  if (alive) StartInterfaceListener_(c);
  Leave_(c);
}

namespace {

void OnAccept_(JexSocketListener* listener, void* data) {
  JexTcpConnectionConstructPassive(listener, data);
}

}  // namespace

void JexTcpSocketDestroyConnection(JexTransportSocket*, JexTransportConnection connection) {
  // Called outside the connection's callbacks, this returns after other threads have left them,
  // and the owner is not called again. Called inside one, it returns with that callback still on
  // the stack, and the outermost Leave_ completes the destruction.
  JexTcpConnection* c = Connection_(connection);
  if (c == nullptr) return;
  JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: destroying", (void*)c);
  JexSocketListenerSetCallback(&c->listener, nullptr, JEX_SOCKETLISTENER_CONDITION_CONNECTED,
                               nullptr);
  JexCriticalSectionEnter(&c->lock);
  if (!c->counted) {
    c->counted = true;
    __atomic_add_fetch(&c->transport->freeing, 1, __ATOMIC_ACQ_REL);
  }
  // Waiting for the guard while holding it would never end, so a call from inside the owner's own
  // callback has to be recognized before any waiting.
  bool inOwnCallback = c->inCallback && JexThreadIdIsCurrent(c->callbackThread);
  int32_t state = c->state;
  c->state = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  // Leaving the ALIVE state makes Enter_ refuse newcomers; the notification below wakes those
  // already waiting so that they are turned away too.
  c->destroyState = JEX_TCPCONNECTION_DESTROYING;
  // With the connect callback removed nobody else may mark this step. Inside a callback it is left
  // alone, because that callback may be connectComplete, after which FinishConnect_ still uses the
  // record and marks the step itself.
  if (!inOwnCallback) c->waitFlags |= JEX_TCPCONNECTION_WAIT_CONNECT;
  JexConditionNotifyAll(&c->condition);
  JexCriticalSectionLeave(&c->lock);
  // Uses the state from before this call: after a shutdown or a failed connect the sender has been
  // closed already. It runs outside the lock because the sender's close callback takes that lock.
  if (state != JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED) JexAsyncSenderClose(&c->sender);
  // waits for a removal callback under way on the interface thread
  JexNetworkInterfaceListenerStop(&c->interfaceListener);
  JexCriticalSectionEnter(&c->lock);
  // Waiters count as well as the thread inside: they still have to take the lock to find out that
  // they were refused, so the record must not go before they have.
  while ((c->inCallback && !JexThreadIdIsCurrent(c->callbackThread)) || c->waiters > 0)
    JexConditionWait(&c->condition);
  // The owner's step is marked last, after the waiting, so the set of flags cannot become complete
  // while the steps above still use the record.
  c->waitFlags |= JEX_TCPCONNECTION_WAIT_OWNER;
  bool freeNow = false;
  if (inOwnCallback) {
    c->destroyState = JEX_TCPCONNECTION_DESTROYED_IN_CALLBACK;
  } else if (c->waitFlags == JEX_TCPCONNECTION_WAIT_ALL && c->pins == 0) {
    freeNow = true;
  } else {
    // The usual case for a live connection: the sender may finish soon, but the receiver bit is
    // missing until the peer closes. Meanwhile incoming bytes are read and dropped. The end of the
    // stream then releases the record, or expiry does if the peer keeps its side open.
    EnterList_(c);
  }
  JexCriticalSectionLeave(&c->lock);
  if (freeNow) Free_(c);
}

int32_t JexTcpConnectionGetState(JexTransportConnection connection) {
  JexTcpConnection* c = Connection_(connection);
  JexCriticalSectionEnter(&c->lock);
  int32_t state = c->state;
  JexCriticalSectionLeave(&c->lock);
  return state;
}

void JexTcpConnectionShutDown(JexTransportConnection connection) {
  JexTcpConnection* c = Connection_(connection);
  JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: Shutting down.", (void*)c);
  JexCriticalSectionEnter(&c->lock);
  // Set before the sender is closed, so a later destroy call finds the state NOTCONNECTED and does
  // not close the sender again. The connection itself stays until it is destroyed, and receiving
  // goes on.
  c->state = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  JexCriticalSectionLeave(&c->lock);
  JexAsyncSenderClose(&c->sender);
}

bool JexTcpConnectionSend(JexTransportConnection connection, const void* bytes, JexSizeT length) {
  JexSocketBuffer b = {bytes, length};
  return JexTcpConnectionSendMsg(connection, &b, 1);
}

bool JexTcpConnectionSendMsg(JexTransportConnection connection, const JexSocketBuffer* buffers,
                             JexSizeT count) {
  JexTcpConnection* c = Connection_(connection);
  // If the sender refuses the message nothing is counted and the caller gets false.
  if (c == nullptr || !JexAsyncSenderSendMsg(&c->sender, buffers, count)) return false;
  uint64_t total = 0;
  for (JexSizeT i = 0; i < count; ++i) total += buffers[i].length;
  JexCriticalSectionEnter(&c->transport->statisticsLock);
  // Sent bytes go into the transport's total only; the load figures by which PickEngine_ chooses
  // are fed by received bytes.
  c->transport->bytesSent += total;
  JexCriticalSectionLeave(&c->transport->statisticsLock);
  return true;
}

void JexTcpSocketOnAddressRemoved(JexTcpSocket* socket) {
  // Loaded once, so that the test and the call use the same receiver even if the socket is stopped
  // in between. After a stop it is null and nothing is reported.
  JexTransportReceiver receiver =
      (JexTransportReceiver)__atomic_load_n(&socket->receiver, __ATOMIC_ACQUIRE);
  JexTransportReceiverPlugIn* r = ReceiverTable_(receiver);
  // The removal is only reported here; the socket stays as it is until its owner stops or destroys
  // it.
  if (r != nullptr && r->socketClosed != nullptr)
    r->socketClosed(receiver, &socket->base, JEX_SOCKETSTATUS_NETWORK_DOWN);
}

void JexTcpConnectionAddressRemoved(JexTcpConnection* c) {
  JEX_LOG_INFO(JexTransportGetLogCategory(), "TCP connection %p: Address removed", (void*)c);
  // A connected stream whose address the machine still holds, and which
  // still reaches the peer from it over another link, goes on (the system
  // carries it there). It is no longer watched: should its path go too, its
  // owner's keep-alive finds it dead.
  JexSocketAddress local;
  JexCriticalSectionEnter(&c->lock);
  // The state is copied under the lock and the address checks follow outside it, so system calls
  // do not hold up the loop thread.
  const bool connected = c->state == JEX_TRANSPORTCONNECTIONSTATE_CONNECTED && !c->closeReported;
  JexCriticalSectionLeave(&c->lock);
  if (connected && JexSocketGetLocalAddress(&c->socket, &local) == JEX_SOCKETSTATUS_OK &&
      JexSocketAddressStillReaches(&local, &c->remote)) {
    char from[64], to[64];
    JexSocketAddressToString(&local, from, sizeof from);
    JexSocketAddressToString(&c->remote, to, sizeof to);
    JEX_LOG_INFO(
        JexTransportGetLogCategory(),
        "TCP connection %p: its link went down, but %s still reaches %s over another: kept",
        (void*)c, from, to);
    return;
  }
  // This does not run as one of the connection's engine callbacks, so the loop or a destroy call
  // may complete the ending steps meanwhile; the pin keeps the record until the end of this
  // function.
  Pin_(c);
  JexCriticalSectionEnter(&c->lock);
  // The same flag that ReportClosed_ claims. If the loop has seen the end of the stream first,
  // nothing is reported here. The phase is read under the same lock, so that it matches the claim.
  bool reported = c->closeReported;
  c->closeReported = true;
  bool connecting = c->state == JEX_TRANSPORTCONNECTIONSTATE_CONNECTING;
  bool receivingDone = (c->waitFlags & JEX_TCPCONNECTION_WAIT_RECEIVER) != 0;
  if (!reported && connecting) c->state = JEX_TRANSPORTCONNECTIONSTATE_NOTCONNECTED;
  JexCriticalSectionLeave(&c->lock);
  if (!reported) {
    StopReceiving_(c);
    JexNetworkInterfaceListenerStop(&c->interfaceListener);
    // An owner still waiting for its connect gets a failed connectComplete and not
    // connectionClosed, since it was never told that the connection existed.
    if (connecting) {
      JexAsyncSenderCloseNow(&c->sender);
      if (Enter_(c)) {
        JexTransportReceiverPlugIn* r = ReceiverTable_(c->receiver);
        if (r != nullptr && r->connectComplete != nullptr)
          r->connectComplete(c->receiver, (JexTransportConnection)c, c->userData, false,
                             JEX_SOCKETSTATUS_NETWORK_DOWN);
        Leave_(c);
      }
      // Marked after the callback, as in FinishConnect_, so that a destroy from within
      // connectComplete is completed here or at the unpin.
      SetWaitFlag_(c, JEX_TCPCONNECTION_WAIT_CONNECT);
    } else if (!receivingDone) {
      // Reached when receiving was open and its end had not been reported. The receiving step is
      // marked below whether or not the guard let the report through.
      if (Enter_(c)) {
        JexTransportReceiverPlugIn* r = ReceiverTable_(c->receiver);
        if (r != nullptr && r->connectionClosed != nullptr)
          r->connectionClosed(c->receiver, (JexTransportConnection)c, c->userData,
                              JEX_SOCKETSTATUS_NETWORK_DOWN);
        Leave_(c);
      }
      SetWaitFlag_(c, JEX_TCPCONNECTION_WAIT_RECEIVER);
    }
  }
  Unpin_(c);
}
