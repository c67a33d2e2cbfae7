/*
 * Connects transport plug-ins to remote entities, which it keeps in a map by URI. An accepted
 * socket becomes a New connection on a list watched by a timer; AttachConnection later ties it to
 * the remote its peer names, or parks it as a candidate while that remote still has an inbound
 * connection. The stack lock guards the map, the list and the connection states, and a remote's
 * lock nests inside it, never the other way round. Socket callbacks pass a guard that Stop closes
 * first. Remotes are counted, and the last release hands them to a delete thread.
 */
#include "jex/protocolstack/jexprotocolstack.h"

#include <string.h>

#include <atomic>

#include "jex/os/jexcleanupthreads.h"
#include "jex/os/jexos.h"
#include "jex/os/jexpoolallocator.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/transport/jextransportplugininline.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

// ---------------------------------------------------------------------------
// Log categories

struct CategorySlot_ {
  const char* name;
  const char* description;
  // JEX_LOGCATEGORY_INVALID until the first use registers the category, and again after
  // ForgetCategories_.
  std::atomic<JexLogCategory> value;
};
// The getters below pick a slot by its index, so the order of the rows is fixed.
CategorySlot_ g_categories[4] = {
    {"JexProtocolStack", "Protocol stack", {JEX_LOGCATEGORY_INVALID}},
    {"JexProtocolStackStats", "Protocol stack transaction statistics", {JEX_LOGCATEGORY_INVALID}},
    {"JexProtocolStackRtt", "Protocol stack round-trip time statistics", {JEX_LOGCATEGORY_INVALID}},
    {"JexProtocolStackObjects", "Protocol stack object tracking", {JEX_LOGCATEGORY_INVALID}},
};
const char kAreas[] = "Signaling,ProtocolStack";
int32_t g_counter = 0;

// Registers on first use and remembers the result without a lock. The acquire load pairs with the
// release store, so a thread that sees the category also sees what was written before it was
// stored. A failed registration leaves the slot invalid, and the next call tries again.
JexLogCategory Category_(CategorySlot_* slot) {
  JexLogCategory c = slot->value.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategoryWithGroups(slot->name, slot->description, kAreas);
  slot->value.store(c, std::memory_order_release);
  return c;
}

// Registers the four categories up front, so that a failure shows when the module is initialized
// and not at the first log line.
bool RegisterCategories_(void) {
  for (CategorySlot_& slot : g_categories)
    if (Category_(&slot) == JEX_LOGCATEGORY_INVALID) return false;
  return true;
}

// A later initialization must register anew instead of using values from before the log module
// went down.
void ForgetCategories_(void) {
  for (CategorySlot_& slot : g_categories) slot.value.store(JEX_LOGCATEGORY_INVALID);
}

// The stack's own row stands last, after the modules it builds on; registering its categories
// needs logging to be up.
const JexInitTableEntry kStackTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&RegisterCategories_, &ForgetCategories_, "JexProtocolStack"},
};

// ---------------------------------------------------------------------------
// Helpers

typedef JexUnorderedMapNode<JexString, JexVoidPtr> RemoteNode_;

JexStackTransportRecord* TransportAt_(JexProtocolStack* s, JexSizeT i) {
  return static_cast<JexStackTransportRecord*>(s->transports.begin[i]);
}
JexStackListenerRecord* ListenerAt_(JexProtocolStack* s, JexSizeT i) {
  return static_cast<JexStackListenerRecord*>(s->listeners.begin[i]);
}

// Both operations are optional in a plug-in; "?" keeps the log lines that use them readable.
const char* TypeName_(JexTransportPlugIn** transport) {
  return (*transport)->getAddressType != nullptr ? (*transport)->getAddressType(transport) : "?";
}
const char* ShortKind_(JexTransportPlugIn** transport) {
  return (*transport)->getName != nullptr ? (*transport)->getName(transport) : "?";
}

// Null is accepted, so callers can pass on whatever they found to destroy. Callers that took the
// stack lock have left it by now, because destructing the connection runs plug-in code.
void FreeConnection_(JexProtocolStack* s, JexStackConnection* c) {
  if (c == nullptr) return;
  JexStackConnectionDestruct(c);
  JexAllocatorDeallocate(s->allocator, c, sizeof *c);
}

// Takes a New connection out of the list (stack lock held).
void Unlink_(JexProtocolStack* s, JexStackConnection* c) {
  // Doing this twice is harmless: the node pointer is cleared with the first removal. It must run
  // before the connection is freed, or the list would keep a pointer to freed memory.
  if (c->newNode != nullptr) {
    JexListVoidPtrErase(&s->newConnections, c->newNode);
    c->newNode = nullptr;
  }
}

// Forgets a New connection that was a remote entity's candidate (stack
// lock held).
void DropCandidate_(JexStackConnection* c) {
  // The link between a candidate and its remote is a pair of bare pointers without a reference, so
  // both sides are cleared here. The comparison leaves a newer candidate in place.
  JexRemoteEntity* r = c->remote;
  if (r == nullptr) return;
  JexCriticalSectionEnter(&r->lock);
  if (r->candidate == c) r->candidate = nullptr;
  JexCriticalSectionLeave(&r->lock);
  c->remote = nullptr;
}

// Makes and maps a remote entity (stack lock held); one reference for the
// caller.
JexRemoteEntity* NewRemote_(JexProtocolStack* s, const char* uri, const char* localName,
                            const JexTransactionTimeouts* timeouts, JexTransportPlugIn** transport,
                            JexTransportSocket* listenerSocket,
                            const JexTransportAddress* address) {
  // The map key is the remote's own URI string, so the entity must be constructed before it is
  // mapped. Callers have searched for the URI under the same lock hold and found nothing. Each
  // failure undoes the steps before it and returns null, with nothing left in the map.
  JexRemoteEntity* r =
      static_cast<JexRemoteEntity*>(JexAllocatorAllocate(s->allocator, sizeof(JexRemoteEntity)));
  if (r == nullptr) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create remote %s", uri);
    return nullptr;
  }
  if (JexRemoteEntityConstruct(r, uri, localName, timeouts, transport, listenerSocket, address,
                               s) == nullptr) {
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create remote %s", uri);
    return nullptr;
  }
  JexVoidPtr value = r;
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted;
  JexUnorderedMapStringInsert(&inserted, &s->remotes, &r->remoteUri, &value);
  if (inserted.node == nullptr) {
    JexRemoteEntityDestruct(r);
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create remote %s", uri);
    return nullptr;
  }
  return r;
}

// Adds no reference: the caller holds the stack lock and must take one before leaving it, or the
// remote could be released in between.
JexRemoteEntity* Find_(JexProtocolStack* s, const char* uri) {
  JexString key;
  JexStringWrapCStrLen(&key, uri, strlen(uri), s->allocator);
  RemoteNode_* n = JexUnorderedMapStringFind(&s->remotes, &key);
  return n == JexUnorderedMapEndNode(&s->remotes) ? nullptr
                                                  : static_cast<JexRemoteEntity*>(n->value);
}

// Makes a remote for an outgoing connection (stack lock held). The listener matters even though we
// connect: the remote takes its local name and its socket, and the time-outs of its transport.
// Without a fitting listener there is no remote.
JexRemoteEntity* JexProtocolStackCreateRemote(JexProtocolStack* s, const char* uri,
                                              JexTransportPlugIn** transport,
                                              const JexTransportAddress* address) {
  JexTransportAddress built;
  if (address == nullptr) {
    // With no address given, the URI itself is read as one. The flag for this case is the pointer:
    // address equals &built only here, which decides the destruct at the end.
    if (JexTransportAddressConstructFromName(&built, transport, uri, strlen(uri)) == nullptr) {
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create address: %s", uri);
      return nullptr;
    }
    address = &built;
  }
  JexStackListenerRecord* chosen = nullptr;
  // Stops at the first listener that fits, so the order of registration decides between two
  // listeners of one transport.
  for (JexSizeT i = 0; i < JexVectorGetSize(&s->listeners) && chosen == nullptr; ++i) {
    JexStackListenerRecord* l = ListenerAt_(s, i);
    JexTransportSocket* socket = l->listenerSocket;
    if (TransportAt_(s, l->transportIndex)->transport != address->plugIn) continue;
    // A plug-in without canConnectTo is taken to reach any address of its transport.
    if (socket->plugIn->canConnectTo == nullptr || socket->plugIn->canConnectTo(socket, address))
      chosen = l;
  }
  JexRemoteEntity* r = nullptr;
  if (chosen == nullptr) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                  "Could not initiate connection. Transport %s (%s) not registered with "
                  "signaling stack.",
                  TypeName_(address->plugIn), ShortKind_(address->plugIn));
  } else {
    r = NewRemote_(s, uri, JexStringGetCStr(&chosen->name),
                   &TransportAt_(s, chosen->transportIndex)->timeouts, address->plugIn,
                   chosen->listenerSocket, address);
  }
  if (address == &built) JexTransportAddressDestruct(&built);
  return r;
}

// Makes a remote that is reached through a tunnel (stack lock held). It has no transport, listener
// socket or address; its name and time-outs come from the first tunnel record.
JexRemoteEntity* JexProtocolStackCreateRemoteByTunnel(JexProtocolStack* s, const char* uri,
                                                      void* context) {
  if (JexVectorIsEmpty(&s->tunnels)) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                  "Could not initiate connection to %s. Tunnel mode not configured.", uri);
    return nullptr;
  }
  JexStackTunnelRecord* t = static_cast<JexStackTunnelRecord*>(s->tunnels.begin[0]);
  JexRemoteEntity* r =
      NewRemote_(s, uri, JexStringGetCStr(&t->name), &t->timeouts, nullptr, nullptr, nullptr);
  if (r == nullptr) return nullptr;
  // The remote exists before its tunnel because the factory receives it as an argument.
  JexStackTunnel** tunnel = t->factory(r, context, s->allocator);
  if (tunnel == nullptr) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create the tunnel to %s", uri);
    // The entry leaves the map first, as its key is read from the remote that is freed next.
    JexUnorderedMapStringEraseKey(&s->remotes, &r->remoteUri);
    JexRemoteEntityDestruct(r);
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
    return nullptr;
  }
  JexRemoteEntitySetTunnel(r, tunnel);
  return r;
}

// ---------------------------------------------------------------------------
// Silent connections

// Closes the accepted connections older than the time-out and schedules
// the next check while any remain.
void JexProtocolStackExpireNewConnections(JexProtocolStack* s) {
  // Closes one connection per round, so that the lock is free while the plug-in destroys the
  // socket. New connections are appended, which puts the oldest at the front: when that one is
  // young enough, the rest need no look.
  for (;;) {
    // With a time-out of 30 s at time 100 s the limit is 70 s. A connection made at 65 s is
    // closed; one made at 90 s has 20 s left and sets the timer to that plus a millisecond.
    JexTime limit = JexTimeGetCurrentMonotonicTime() - s->newConnectionTimeout;
    JexCriticalSectionEnter(&s->lock);
    JexStackConnection* oldest = nullptr;
    if (!JexListIsEmpty(&s->newConnections))
      oldest = static_cast<JexStackConnection*>(
          reinterpret_cast<JexListNode<JexVoidPtr>*>(s->newConnections.sentinel.next)->element);
    if (oldest == nullptr || oldest->creationTime >= limit) {
      if (oldest != nullptr && s->started && !s->expiryScheduled) {
        // The extra millisecond carries the next check past the limit, since a connection whose
        // age equals the time-out is not closed yet. The flag keeps a second timer start from
        // replacing a pending one.
        s->expiryScheduled = JexTimerStart(
            &s->expiryTimer, oldest->creationTime - limit + JEX_TIME_NANOSECONDS_PER_MILLISECOND);
      }
      JexCriticalSectionLeave(&s->lock);
      return;
    }
    // The peer's address is read before the connection is taken apart, and only when the warning
    // will be logged.
    char peer[80] = "?";
    if (JexLogIsEnabled(JEX_LOGLEVEL_WARNING, JexProtocolStackGetLogCategory()) &&
        oldest->socket != nullptr && (*oldest->socket)->getRemoteAddressText != nullptr)
      (*oldest->socket)->getRemoteAddressText(oldest->socket, peer, sizeof peer);
    // Marked under the lock before it is freed outside: from now on AttachConnection returns null
    // for it and the closed callback leaves it alone, so it is not freed twice.
    oldest->state = JEX_STACKCONNECTIONSTATE_Closing;
    Unlink_(s, oldest);
    DropCandidate_(oldest);
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                    "No data received on connection from %s. Closing.", peer);
    FreeConnection_(s, oldest);
  }
}

void OnExpiryTimer_(JexTimer*, void* data) {
  JexProtocolStack* s = static_cast<JexProtocolStack*>(data);
  JexCriticalSectionEnter(&s->lock);
  // Cleared before the check, which could not schedule its successor while the flag still says
  // that one is pending.
  s->expiryScheduled = false;
  JexCriticalSectionLeave(&s->lock);
  JexProtocolStackExpireNewConnections(s);
}

// ---------------------------------------------------------------------------
// Socket callbacks

JexProtocolStack* StackOf_(JexTransportReceiver receiver) {
  // Relies on Start handing the listeners the address of the stack's own receiver; the cast leads
  // back to its stack pointer.
  return reinterpret_cast<JexProtocolStackReceiver*>(receiver)->stack;
}

// Wraps an accepted socket in a New connection and returns it; the later callbacks get it back as
// userData. Null refuses the socket.
void* JexProtocolStackOnNewConnection(JexTransportReceiver receiver,
                                      JexTransportSocket* listenerSocket,
                                      JexTransportConnection socket,
                                      JexTransportPlugIn** transport) {
  JexProtocolStack* s = StackOf_(receiver);
  JexStackConnection* c =
      static_cast<JexStackConnection*>(JexAllocatorAllocate(s->allocator, sizeof *c));
  if (c == nullptr) return nullptr;
  if (JexStackConnectionConstructInbound(c, s, transport, listenerSocket, socket) == nullptr) {
    JexAllocatorDeallocate(s->allocator, c, sizeof *c);
    return nullptr;
  }
  if (!JexCallbackGuardEnter(&s->guard)) return c;  // a stopped stack: never reached again
  // Each arrival also clears out connections that are overdue, without waiting for the timer.
  JexProtocolStackExpireNewConnections(s);
  JexCriticalSectionEnter(&s->lock);
  JexVoidPtr value = c;
  bool ok = JexListVoidPtrPushBack(&s->newConnections, &value);
  if (ok) {
    // The node just appended is the one before the sentinel. Remembering it lets Unlink_ take the
    // connection out without a search, so it must be read before the lock is left.
    c->newNode = reinterpret_cast<JexListNode<JexVoidPtr>*>(s->newConnections.sentinel.prev);
    if (s->started && !s->expiryScheduled)
      s->expiryScheduled = JexTimerStart(
          &s->expiryTimer, s->newConnectionTimeout + JEX_TIME_NANOSECONDS_PER_MILLISECOND);
  }
  JexCriticalSectionLeave(&s->lock);
  JexCallbackGuardLeave(&s->guard);
  if (!ok) {
    // Refused: the plug-in destroys the socket; only the stream goes here.
    (*c->stream)->destruct(c->stream);
    JexAllocatorDeallocate(s->allocator, c, sizeof *c);
    return nullptr;
  }
  return c;
}

// Nothing depends on this event: Start logs a listener that does not come up from its own return
// value.
void OnStartComplete_(JexTransportReceiver, JexTransportSocket*, bool, JexSocketStatus) {}
void OnSocketClosed_(JexTransportReceiver, JexTransportSocket*, JexSocketStatus) {}

// Reports the outcome of an outgoing connect to the remote. A connection marked Detached or
// Closing no longer reaches its remote, so a late event is dropped here.
void JexProtocolStackOnConnectComplete(JexTransportReceiver receiver, JexTransportConnection,
                                       void* userData, bool success, JexSocketStatus) {
  JexProtocolStack* s = StackOf_(receiver);
  JexStackConnection* c = static_cast<JexStackConnection*>(userData);
  if (c == nullptr || !JexCallbackGuardEnter(&s->guard)) return;
  JexCriticalSectionEnter(&s->lock);
  JexRemoteEntity* r = nullptr;
  if (c->state == JEX_STACKCONNECTIONSTATE_Attached && c->remote != nullptr) {
    r = c->remote;
    // Taken under the stack lock, where the remote cannot reach its last release. The reference
    // keeps it alive after the lock is left, until the release below.
    JexRemoteEntityAddReference_(r);
  }
  JexCriticalSectionLeave(&s->lock);
  if (r != nullptr) {
    JexRemoteEntityOnConnectComplete(r, c, success);
    JexProtocolStackReleaseRemote(s, r);
  }
  JexCallbackGuardLeave(&s->guard);
}

// Ends a connection whose socket closed. A New one belongs to the stack and is destroyed here; for
// an attached one the remote decides and gives back what is to be destroyed. In the other states
// somebody else is already taking it apart.
void JexProtocolStackOnConnectionClosed(JexTransportReceiver receiver, JexTransportConnection,
                                        void* userData, JexSocketStatus) {
  JexProtocolStack* s = StackOf_(receiver);
  JexStackConnection* c = static_cast<JexStackConnection*>(userData);
  if (c == nullptr || !JexCallbackGuardEnter(&s->guard)) return;
  JexStackConnection* destroy = nullptr;
  JexRemoteEntity* r = nullptr;
  JexCriticalSectionEnter(&s->lock);
  if (c->state == JEX_STACKCONNECTIONSTATE_New) {
    c->state = JEX_STACKCONNECTIONSTATE_Closing;
    Unlink_(s, c);
    DropCandidate_(c);
    destroy = c;
  } else if (c->state == JEX_STACKCONNECTIONSTATE_Attached && c->remote != nullptr) {
    r = c->remote;
    JexRemoteEntityAddReference_(r);
  }
  JexCriticalSectionLeave(&s->lock);
  if (r != nullptr) {
    // Null means that the remote did not give the connection up; then nothing is freed and no
    // candidate is promoted.
    JexStackConnection* given = JexRemoteEntityDetachConnection(r, c);
    if (given != nullptr) {
      destroy = given;
      // The old inbound connection is gone: a waiting candidate takes over.
      JexCriticalSectionEnter(&r->lock);
      // Read under the remote's lock, but used after it is left. Promotion compares the pointer
      // again under both locks before it looks inside, so a candidate that vanished meanwhile is
      // not touched.
      JexStackConnection* candidate = r->inbound == nullptr ? r->candidate : nullptr;
      JexCriticalSectionLeave(&r->lock);
      if (candidate != nullptr) JexProtocolStackPromoteCandidate_(s, r, candidate);
    }
    JexProtocolStackReleaseRemote(s, r);
  }
  // Runs with no lock held and does nothing when there is no connection to destroy.
  FreeConnection_(s, destroy);
  JexCallbackGuardLeave(&s->guard);
}

void JexProtocolStackOnData(JexTransportReceiver receiver, JexTransportConnection, void* userData,
                            const uint8_t* bytes, JexSizeT length, bool complete,
                            const JexSocketPacketInfo*) {
  JexProtocolStack* s = StackOf_(receiver);
  JexStackConnection* c = static_cast<JexStackConnection*>(userData);
  if (c == nullptr || !JexCallbackGuardEnter(&s->guard)) return;
  // The guard stays entered while the stream works through the bytes, including whatever the
  // protocol does in response.
  JexStackConnectionProcessData(c, bytes, length, complete);
  JexCallbackGuardLeave(&s->guard);
}

// Takes a packet that arrived without a connection. It is logged in redacted form before the
// guard, so it shows in the log even when the stack is stopped and drops it.
void JexProtocolStackProcessPacket(JexTransportReceiver receiver, JexTransportSocket*,
                                   const uint8_t* bytes, JexSizeT length,
                                   JexTransportPlugIn** transport,
                                   const JexTransportAddress* source, const JexSocketPacketInfo*) {
  JexProtocolStack* s = StackOf_(receiver);
  JexProtocolStackLogMessage(JEX_LOGLEVEL_RECEIVED, "", reinterpret_cast<const char*>(bytes),
                             length);
  if (!JexCallbackGuardEnter(&s->guard)) return;
  (*s->protocol)
      ->processPacket(s->protocol, reinterpret_cast<const char*>(bytes), length, s, transport,
                      source, nullptr);
  JexCallbackGuardLeave(&s->guard);
}

// Filled by position: the entries must keep the order of the callback struct.
JexTransportSocketCallbacks g_receiverTable = {&JexProtocolStackOnNewConnection,
                                               &OnStartComplete_,
                                               &OnSocketClosed_,
                                               &JexProtocolStackOnConnectComplete,
                                               &JexProtocolStackOnConnectionClosed,
                                               &JexProtocolStackOnData,
                                               &JexProtocolStackProcessPacket};

// ---------------------------------------------------------------------------
// Delete thread

void* DeleteThread_(JexThread*, void* argument) {
  JexProtocolStack* s = static_cast<JexProtocolStack*>(argument);
  // Runs until the queue is both stopped and empty, so remotes queued before the stop are still
  // deleted. The work is the same as in ReleaseRemote when the queue refuses a remote.
  for (;;) {
    void* item = nullptr;
    JexQueueStatus status = JexQueuePop(&s->deleteQueue, &item);
    if (status == JEX_QUEUESTATUS_StoppedAndEmpty) break;
    JexRemoteEntity* r = static_cast<JexRemoteEntity*>(item);
    // Stopping comes first: destructing expects an entity that no longer does anything.
    JexRemoteEntityStop_(r);
    JexRemoteEntityDestruct(r);
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
  }
  return nullptr;
}

// Marks the entity's attached connections Detached (stack lock held), so
// that no callback reaches the entity through them again.
void DetachAll_(JexRemoteEntity* r) {
  JexCriticalSectionEnter(&r->lock);
  // Only the states change here. The connections stay with the entity, which still has to end
  // them.
  if (r->outbound != nullptr) r->outbound->state = JEX_STACKCONNECTIONSTATE_Detached;
  if (r->inbound != nullptr) r->inbound->state = JEX_STACKCONNECTIONSTATE_Detached;
  JexCriticalSectionLeave(&r->lock);
}

// Tunnels stand alone, but listeners must go before transports: each listener finds the plug-in
// that destroys its socket through its transport's record.
void FreeRecords_(JexProtocolStack* s) {
  for (JexVoidPtr* p = s->tunnels.begin; p != s->tunnels.end; ++p) {
    JexStackTunnelRecord* t = static_cast<JexStackTunnelRecord*>(*p);
    JexStringDestruct(&t->name);
    JexAllocatorDeallocate(s->allocator, t, sizeof *t);
  }
  for (JexVoidPtr* p = s->listeners.begin; p != s->listeners.end; ++p) {
    JexStackListenerRecord* l = static_cast<JexStackListenerRecord*>(*p);
    JexTransportPlugIn** transport = TransportAt_(s, l->transportIndex)->transport;
    (*transport)->destroySocket(transport, l->listenerSocket);
    JexStringDestruct(&l->name);
    JexAllocatorDeallocate(s->allocator, l, sizeof *l);
  }
  for (JexVoidPtr* p = s->transports.begin; p != s->transports.end; ++p)
    JexAllocatorDeallocate(s->allocator, *p, sizeof(JexStackTransportRecord));
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

JexLogCategory JexProtocolStackGetLogCategory(void) { return Category_(&g_categories[0]); }
JexLogCategory JexProtocolStackGetStatsLogCategory(void) { return Category_(&g_categories[1]); }
JexLogCategory JexProtocolStackGetRttLogCategory(void) { return Category_(&g_categories[2]); }
JexLogCategory JexProtocolStackGetObjectsLogCategory(void) { return Category_(&g_categories[3]); }

// Runs the function on a clean-up thread. Threads that have finished are joined first, without
// waiting, so they do not pile up. On false the function did not run and the data is still the
// caller's.
bool JexProtocolStackRunOnCleanUpThread(void (*function)(void*), void* data) {
  JexCleanUpThreadsJoin(false);
  if (JexCleanUpThreadsRun("StackCleanUp", function, data)) return true;
  JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "A call could not be handed to a clean-up thread");
  return false;
}

// Chooses the thread on which a stack is destroyed. Destructing joins the delete thread, so it
// cannot run on that thread. With ownersRelease set, every other thread destroys in place; without
// it, only a thread that JexThreadGetCurrent does not know does so. The rest goes to a clean-up
// thread.
void JexProtocolStackFreeAtLastHold(const JexProtocolStack* stack, bool ownersRelease,
                                    void (*destroy)(void*), void* data, const char* what) {
  const bool inPlace =
      ownersRelease ? !JexProtocolStackIsOwnThread(stack) : JexThreadGetCurrent() == nullptr;
  if (inPlace) {
    destroy(data);
    return;
  }
  if (JexProtocolStackRunOnCleanUpThread(destroy, data)) return;
  // No clean-up thread was to be had. On the stack's own thread, destroying in place would wait
  // for itself forever, so the stack is left undestroyed; on other threads the call below does the
  // work in place.
  if (JexProtocolStackIsOwnThread(stack)) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                  "A %s stack released on its own thread is left to the process", what);
    return;
  }
  destroy(data);
}

JexSizeT JexProtocolStackJoinCleanUps(bool wait) { return JexCleanUpThreadsJoin(wait); }

// The delete thread is the one thread that a stack starts itself.
bool JexProtocolStackIsOwnThread(const JexProtocolStack* s) {
  return JexThreadGetCurrent() == &s->deleteThread;
}

bool JexProtocolStackInitialize(void) {
  return JexInitTableInitializeCounted(kStackTable, sizeof kStackTable / sizeof kStackTable[0],
                                       &g_counter);
}

void JexProtocolStackUninitialize(void) {
  // What a clean-up thread still destructs needs the modules below.
  JexProtocolStackJoinCleanUps(true);
  JexInitTableUninitializeCounted(kStackTable, sizeof kStackTable / sizeof kStackTable[0],
                                  &g_counter);
}

// ---------------------------------------------------------------------------
// Stack connections

JexStackConnection* JexStackConnectionConstructInbound(JexStackConnection* c,
                                                       JexProtocolStack* stack,
                                                       JexTransportPlugIn** transport,
                                                       JexTransportSocket* listenerSocket,
                                                       JexTransportConnection socket) {
  // Zeroing leaves the remote and the list node null: the connection belongs to nobody until it is
  // attached.
  memset(c, 0, sizeof *c);
  c->state = JEX_STACKCONNECTIONSTATE_New;
  c->creationTime = JexTimeGetCurrentMonotonicTime();
  c->stack = stack;
  c->transport = transport;
  c->listenerSocket = listenerSocket;
  c->socket = socket;
  c->stream = (*stack->protocol)->createStream(stack->protocol, c, nullptr);
  // On null the caller frees just the block; the socket is still the plug-in's to destroy.
  return c->stream == nullptr ? nullptr : c;
}

// Makes a connection to a remote that is known from the start. It begins as Attached and is not
// put on the list of New connections, so the silence time-out does not apply to it. On null no
// socket or stream is left behind, and the block is the caller's to free.
JexStackConnection* JexStackConnectionConstructOutbound(
    JexStackConnection* c, JexProtocolStack* stack, JexTransportPlugIn** transport,
    JexTransportSocket* listenerSocket, JexRemoteEntity* remote, const JexTransportAddress* address,
    int32_t* connectStatus) {
  memset(c, 0, sizeof *c);
  c->state = JEX_STACKCONNECTIONSTATE_Attached;
  c->creationTime = JexTimeGetCurrentMonotonicTime();
  c->remote = remote;
  c->stack = stack;
  c->transport = transport;
  c->listenerSocket = listenerSocket;
  // The stream exists before the connection can deliver anything.
  c->stream = (*stack->protocol)->createStream(stack->protocol, c, remote);
  if (c->stream == nullptr) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create connection to %s",
                  JexRemoteEntityGetUri(remote));
    return nullptr;
  }
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  int32_t state = 0;
  // The connection itself goes along as the user data that the callbacks receive, and one may
  // arrive before this call returns.
  c->socket = listenerSocket->plugIn->createConnection(listenerSocket, address, c, &state, &status);
  if (c->socket == nullptr) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not create connection to %s",
                  JexRemoteEntityGetUri(remote));
    (*c->stream)->destruct(c->stream);
    c->stream = nullptr;
    return nullptr;
  }
  *connectStatus = state;
  return c;
}

// The socket goes before the stream, because its callbacks feed the stream until the socket is
// destroyed. The pointers are cleared, so a second call finds nothing to do.
void JexStackConnectionDestruct(JexStackConnection* c) {
  if (c->socket != nullptr)
    c->listenerSocket->plugIn->destroyConnection(c->listenerSocket, c->socket);
  c->socket = nullptr;
  if (c->stream != nullptr) (*c->stream)->destruct(c->stream);
  c->stream = nullptr;
}

void JexStackConnectionProcessData(JexStackConnection* c, const uint8_t* bytes, JexSizeT length,
                                   bool final) {
  (*c->stream)->processData(c->stream, c->transport, final, bytes, length);
}

// False without a socket, as during an outgoing connect whose createConnection has not returned
// yet.
bool JexStackConnectionSend(JexStackConnection* c, const char* text, JexSizeT length) {
  return c->socket != nullptr &&
         (*c->stream)->send(c->stream, c->socket, c->transport, text, length);
}

// Starts the shutdown and frees nothing. The connection stays valid until its owner destructs it.
void JexStackConnectionClose(JexStackConnection* c) {
  if (c->socket != nullptr && (*c->socket)->shutDown != nullptr) (*c->socket)->shutDown(c->socket);
}

// ---------------------------------------------------------------------------
// The stack

JexProtocolStack* JexProtocolStackConstruct(JexProtocolStack* s, JexStackProtocol** protocol,
                                            JexTimerManager* timerManager, void* userData,
                                            JexAllocator* allocator) {
  // Zeroing also gives the flags their start values: not started and no expiry check scheduled.
  memset(s, 0, sizeof *s);
  s->protocol = protocol;
  s->timerManager = timerManager;
  s->userData = userData;
  s->allocator = allocator;
  s->newConnectionTimeout = JEX_PROTOCOLSTACK_NEW_CONNECTION_TIMEOUT;
  s->receiver.table = &g_receiverTable;
  s->receiver.stack = s;
  JexLogCategory log = JexProtocolStackGetLogCategory();
  (void)log;
  // From here on a failure jumps to the label that undoes the steps already done, in reverse
  // order, each label falling through to the next. A new step needs its undo at the mirrored place
  // below.
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  if (JexCallbackGuardConstruct(&s->guard, 0, allocator) == nullptr) goto undoLock;
  JexVectorVoidPtrConstructDefault(&s->transports, allocator);
  JexVectorVoidPtrConstructDefault(&s->listeners, allocator);
  JexVectorVoidPtrConstructDefault(&s->tunnels, allocator);
  if (JexUnorderedMapStringConstruct(&s->remotes, &JexStringHash, 17, allocator, allocator) ==
      nullptr)
    goto undoGuard;
  JexListVoidPtrConstructDefault(&s->newConnections, allocator);
  if (JexQueueConstruct(&s->deleteQueue, JEX_PROTOCOLSTACK_DELETE_QUEUE_CAPACITY, allocator) ==
      nullptr)
    goto undoMap;
  if (JexTimerConstruct(&s->expiryTimer, &OnExpiryTimer_, s, timerManager) == nullptr)
    goto undoQueue;
  if (JexPoolAllocatorConstruct(&s->transactionPool, allocator, allocator, sizeof(JexTransaction),
                                39) == nullptr)
    goto undoTimer;
  // The block size is that of a map node with an integer key and a pointer value, so the pool fits
  // maps of that type only.
  if (JexPoolAllocatorConstruct(&s->nodePool, allocator, allocator,
                                sizeof(JexUnorderedMapNode<int32_t, JexVoidPtr>), 128) == nullptr)
    goto undoTransactionPool;
  // A timer kept behind a pointer is {allocator, timer}.
  if (JexPoolAllocatorConstruct(&s->timerPool, allocator, allocator,
                                sizeof(JexTimer) + 2 * sizeof(void*), 73) == nullptr)
    goto undoNodePool;
  // The thread comes last because DeleteThread_ pops from the queue as soon as it starts; what it
  // uses must stand by then.
  if (JexThreadConstruct(&s->deleteThread, "DeleteRemotes", JexThreadGetNormalPriority(), nullptr,
                         &DeleteThread_, s) == nullptr)
    goto undoTimerPool;
  // A thread that was constructed but not started is destructed without a join.
  if (!JexThreadStart(&s->deleteThread)) goto undoThread;
  return s;
undoThread:
  JexThreadDestruct(&s->deleteThread);
undoTimerPool:
  JexPoolAllocatorDestruct(&s->timerPool);
undoNodePool:
  JexPoolAllocatorDestruct(&s->nodePool);
undoTransactionPool:
  JexPoolAllocatorDestruct(&s->transactionPool);
undoTimer:
  JexTimerDestruct(&s->expiryTimer);
undoQueue:
  JexQueueDestruct(&s->deleteQueue);
undoMap:
  JexListVoidPtrDestruct(&s->newConnections);
  JexUnorderedMapStringDestruct(&s->remotes);
undoGuard:
  JexVectorVoidPtrDestruct(&s->tunnels);
  JexVectorVoidPtrDestruct(&s->listeners);
  JexVectorVoidPtrDestruct(&s->transports);
  JexCallbackGuardDestruct(&s->guard);
undoLock:
  JexCriticalSectionDestruct(&s->lock);
  return nullptr;
}

// Ends the stack in an order that matters: callbacks first, then the timer, then the delete
// thread, and the memory they used at the end. It must not run on the delete thread, which it
// joins.
void JexProtocolStackDestruct(JexProtocolStack* s) {
  if (s->started) JexProtocolStackStop(s);
  JexTimerDestruct(&s->expiryTimer);
  // Stopping the queue is what ends the thread: it works off the remotes still queued and then
  // leaves its loop. Without this the join would not return.
  JexQueueStop(&s->deleteQueue);
  JexThreadJoin(&s->deleteThread);
  JexThreadDestruct(&s->deleteThread);
  // A remote still in the map has a reference that nobody released. It is reported but not
  // destructed, because its holder may still use it.
  if (s->remotes.size != 0)
    JEX_LOG_WARNING(JexProtocolStackGetObjectsLogCategory(), "Remotes not deleted: %u",
                    (unsigned)s->remotes.size);
  // Accepted connections of a stack that never started still wait here.
  while (!JexListIsEmpty(&s->newConnections)) {
    JexListNode<JexVoidPtr>* n =
        reinterpret_cast<JexListNode<JexVoidPtr>*>(s->newConnections.sentinel.next);
    JexStackConnection* c = static_cast<JexStackConnection*>(n->element);
    Unlink_(s, c);
    FreeConnection_(s, c);
  }
  // After the connections, since destroying a connection goes through its listener socket, which
  // is destroyed here.
  FreeRecords_(s);
  JexPoolAllocatorDestruct(&s->timerPool);
  JexPoolAllocatorDestruct(&s->nodePool);
  JexPoolAllocatorDestruct(&s->transactionPool);
  JexQueueDestruct(&s->deleteQueue);
  JexListVoidPtrDestruct(&s->newConnections);
  JexUnorderedMapStringDestruct(&s->remotes);
  JexVectorVoidPtrDestruct(&s->tunnels);
  JexVectorVoidPtrDestruct(&s->listeners);
  JexVectorVoidPtrDestruct(&s->transports);
  JexCallbackGuardDestruct(&s->guard);
  JexCriticalSectionDestruct(&s->lock);
}

void JexProtocolStackSetRequestHandler(JexProtocolStack* s,
                                       JexProtocolStackRequestHandler handler) {
  s->requestHandler = handler;
}

// Applies from the next check on; a timer that is already running keeps its time.
void JexProtocolStackSetNewConnectionTimeout(JexProtocolStack* s, JexTime timeout) {
  s->newConnectionTimeout = timeout;
}

// Accepted before the start only, as the list of transports is extended without the lock. Null
// timeouts mean the defaults.
bool JexProtocolStackRegisterTransport(JexProtocolStack* s, JexTransportPlugIn** transport,
                                       const JexTransactionTimeouts* timeouts) {
  if (s->started || transport == nullptr) return false;
  // An unreliable transport is registered all the same; the warning is the only consequence.
  if ((*transport)->isReliable == nullptr || !(*transport)->isReliable(transport))
    JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                    "Unreliable transport %s registered with protocol stack. This is no longer "
                    "supported.",
                    TypeName_(transport));
  JexStackTransportRecord* record = static_cast<JexStackTransportRecord*>(
      JexAllocatorAllocate(s->allocator, sizeof(JexStackTransportRecord)));
  if (record == nullptr) return false;
  record->transport = transport;
  if (timeouts != nullptr)
    record->timeouts = *timeouts;
  else
    JexTransactionTimeoutsConstructDefault(&record->timeouts);
  JexVoidPtr value = record;
  if (!JexVectorVoidPtrPushBack(&s->transports, &value)) {
    JexAllocatorDeallocate(s->allocator, record, sizeof *record);
    return false;
  }
  return true;
}

// Opens a listener socket that Start will set going. The transport must have been registered
// before, because the record keeps its index; a transport is recognized by its pointer, not by its
// type. Null when the stack is running or a step fails.
JexTransportSocket* JexProtocolStackAddListener(JexProtocolStack* s, const char* name,
                                                JexTransportPlugIn** transport,
                                                const JexTransportAddress* localAddress) {
  if (s->started) return nullptr;
  JexSizeT index = 0;
  while (index < JexVectorGetSize(&s->transports) && TransportAt_(s, index)->transport != transport)
    ++index;
  if (index == JexVectorGetSize(&s->transports)) {
    JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                  "Transport not registered with the protocol stack: %s",
                  transport != nullptr ? TypeName_(transport) : "(none)");
    return nullptr;
  }
  JexStackListenerRecord* record = static_cast<JexStackListenerRecord*>(
      JexAllocatorAllocate(s->allocator, sizeof(JexStackListenerRecord)));
  if (record == nullptr) return nullptr;
  if (JexStringConstructCStr(&record->name, name, s->allocator) == nullptr) {
    JexAllocatorDeallocate(s->allocator, record, sizeof *record);
    return nullptr;
  }
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  JexTransportSocket* socket = (*transport)->createSocket(transport, localAddress, &status);
  JexVoidPtr value = record;
  // The record is appended only when there is a socket. If appending fails, the socket is
  // destroyed here, since no record would be left to do it later.
  if (socket == nullptr || !JexVectorVoidPtrPushBack(&s->listeners, &value)) {
    if (socket == nullptr)
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(),
                    "Could not create a listener socket for %s (status %d)", name, (int)status);
    else
      (*transport)->destroySocket(transport, socket);
    JexStringDestruct(&record->name);
    JexAllocatorDeallocate(s->allocator, record, sizeof *record);
    return nullptr;
  }
  // The list holds a pointer to the record, so filling it in after the append still reaches the
  // listed record.
  record->transportIndex = index;
  record->listenerSocket = socket;
  return socket;
}

// Unlike transports and listeners, a tunnel can be added while the stack runs, which is why the
// append takes the lock.
bool JexProtocolStackAddTunnel(JexProtocolStack* s, const char* name,
                               const JexTransactionTimeouts* timeouts,
                               JexStackTunnelFactory factory) {
  JexStackTunnelRecord* record = static_cast<JexStackTunnelRecord*>(
      JexAllocatorAllocate(s->allocator, sizeof(JexStackTunnelRecord)));
  if (record == nullptr) return false;
  if (JexStringConstructCStr(&record->name, name, s->allocator) == nullptr) {
    JexAllocatorDeallocate(s->allocator, record, sizeof *record);
    return false;
  }
  if (timeouts != nullptr)
    record->timeouts = *timeouts;
  else
    JexTransactionTimeoutsConstructDefault(&record->timeouts);
  // The record is complete before it is appended: another thread may use it as soon as the lock is
  // left.
  record->factory = factory;
  JexVoidPtr value = record;
  JexCriticalSectionEnter(&s->lock);
  bool ok = JexVectorVoidPtrPushBack(&s->tunnels, &value);
  JexCriticalSectionLeave(&s->lock);
  if (!ok) {
    JexStringDestruct(&record->name);
    JexAllocatorDeallocate(s->allocator, record, sizeof *record);
  }
  return ok;
}

// Starts the listeners. One that fails is logged and the others go on, so true means that the
// stack runs, not that each listener does. False only for a stack that was already started.
bool JexProtocolStackStart(JexProtocolStack* s) {
  if (s->started) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(&s->listeners); ++i) {
    JexTransportSocket* socket = ListenerAt_(s, i)->listenerSocket;
    JexSocketStatus status = JEX_SOCKETSTATUS_OK;
    if (socket->plugIn == nullptr) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(), "Invalid socket (%p) plugin.", (void*)socket);
      continue;
    }
    if (!JexTransportSocketStart(socket, reinterpret_cast<JexTransportReceiver>(&s->receiver),
                                 &status))
      JEX_LOG_ERROR(JexProtocolStackGetLogCategory(), "Could not start listener %s (status %d)",
                    JexStringGetCStr(&ListenerAt_(s, i)->name), (int)status);
  }
  JexCriticalSectionEnter(&s->lock);
  s->started = true;
  JexCriticalSectionLeave(&s->lock);
  return true;
}

// Takes the stack down from the outside in: callbacks, timer and listeners first, then the New
// connections, then the remotes. Does nothing when the stack is not started.
void JexProtocolStackStop(JexProtocolStack* s) {
  if (!s->started) return;
  // From here on the socket callbacks return at the guard, so events raised by the steps below no
  // longer change the lists.
  JexCallbackGuardClose(&s->guard);
  JexTimerStop(&s->expiryTimer);
  for (JexSizeT i = 0; i < JexVectorGetSize(&s->listeners); ++i) {
    JexTransportSocket* socket = ListenerAt_(s, i)->listenerSocket;
    if (socket->plugIn != nullptr && socket->plugIn->stop != nullptr) socket->plugIn->stop(socket);
  }
  // Takes one connection per round under the lock and frees it outside, as the expiry check does.
  // Closing, unlinking and dropping the candidate link happen in one lock hold, so no remote keeps
  // a pointer to it.
  for (;;) {
    JexCriticalSectionEnter(&s->lock);
    JexStackConnection* c = nullptr;
    if (!JexListIsEmpty(&s->newConnections)) {
      c = static_cast<JexStackConnection*>(
          reinterpret_cast<JexListNode<JexVoidPtr>*>(s->newConnections.sentinel.next)->element);
      c->state = JEX_STACKCONNECTIONSTATE_Closing;
      Unlink_(s, c);
      DropCandidate_(c);
    }
    JexCriticalSectionLeave(&s->lock);
    if (c == nullptr) break;
    FreeConnection_(s, c);
  }
  // A snapshot of the remotes. Releasing one takes the stack lock and may erase its map node, so
  // it cannot be done while walking the map.
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, s->allocator);
  JexCriticalSectionEnter(&s->lock);
  JexVectorVoidPtrReserve(&held, s->remotes.size);
  for (RemoteNode_* n = JexUnorderedMapBeginNode(&s->remotes);
       n != JexUnorderedMapEndNode(&s->remotes); n = JexUnorderedMapNextNode(n)) {
    JexRemoteEntity* r = static_cast<JexRemoteEntity*>(n->value);
    // The reference is added only after the remote is in the vector, so each entry holds exactly
    // one for the loop below to release.
    if (!JexVectorVoidPtrPushBack(&held, &n->value)) break;
    JexRemoteEntityAddReference_(r);
    DetachAll_(r);
  }
  JexCriticalSectionLeave(&s->lock);
  for (JexVoidPtr* p = held.begin; p != held.end; ++p) {
    JexRemoteEntity* r = static_cast<JexRemoteEntity*>(*p);
    // Runs without the stack lock; the reference from the snapshot keeps the remote alive
    // meanwhile.
    JexRemoteEntityStop_(r);
    JexProtocolStackReleaseRemote(s, r);
  }
  JexVectorVoidPtrDestruct(&held);
  JexCriticalSectionEnter(&s->lock);
  s->started = false;
  JexCriticalSectionLeave(&s->lock);
}

// Finds the remote of a URI or, when asked, makes it. The caller gets one reference and must give
// it back with ReleaseRemote. Search and creation share one lock hold, so two threads asking for
// the same URI get the same remote.
JexRemoteEntity* JexProtocolStackGetRemote(JexProtocolStack* s, const char* uri, bool create,
                                           JexTransportPlugIn** transport,
                                           const JexTransportAddress* address,
                                           void* tunnelContext) {
  if (uri == nullptr) return nullptr;
  JexCriticalSectionEnter(&s->lock);
  JexRemoteEntity* r = Find_(s, uri);
  if (r != nullptr) {
    JexRemoteEntityAddReference_(r);
    JexCriticalSectionLeave(&s->lock);
    // A known remote is told the newer address, after the stack lock is left. Without an address
    // it keeps the one it has.
    if (transport != nullptr && address != nullptr) JexRemoteEntitySetAddress(r, address);
    return r;
  }
  if (create) {
    // The transport decides the kind of remote: with one it is reached by address, with null
    // through a tunnel.
    if (transport != nullptr)
      r = JexProtocolStackCreateRemote(s, uri, transport, address);
    else
      r = JexProtocolStackCreateRemoteByTunnel(s, uri, tunnelContext);
  }
  JexCriticalSectionLeave(&s->lock);
  return r;
}

JexRemoteEntity* JexProtocolStackGetRemoteByAddress(JexProtocolStack* s, const char* uri,
                                                    JexTransportPlugIn** transport,
                                                    const JexTransportAddress* address) {
  return JexProtocolStackGetRemote(s, uri, true, transport, address, nullptr);
}

JexRemoteEntity* JexProtocolStackGetRemoteByTunnel(JexProtocolStack* s, const char* uri,
                                                   void* tunnelContext) {
  return JexProtocolStackGetRemote(s, uri, true, nullptr, nullptr, tunnelContext);
}

// Ties an inbound connection to the remote its peer names and returns that remote with one
// reference. Four cases: a connection that already has a remote returns it; one that is closing,
// detached or without a URI gets null; one for a remote that has an inbound connection waits as
// its candidate; otherwise it is attached at once.
JexRemoteEntity* JexProtocolStackAttachConnection(JexProtocolStack* s, const char* uri,
                                                  JexStackConnection* c) {
  JexCriticalSectionEnter(&s->lock);
  JexRemoteEntity* r = nullptr;
  JexStackConnection* destroy = nullptr;
  if (c->state == JEX_STACKCONNECTIONSTATE_Attached ||
      (c->state == JEX_STACKCONNECTIONSTATE_New && c->remote != nullptr)) {
    // Attached, or a candidate that spoke before.
    r = c->remote;
    if (r != nullptr) JexRemoteEntityAddReference_(r);
    JexCriticalSectionLeave(&s->lock);
    return r;
  }
  if (c->state != JEX_STACKCONNECTIONSTATE_New || uri == nullptr || uri[0] == '\0') {
    JexCriticalSectionLeave(&s->lock);
    return nullptr;
  }
  r = Find_(s, uri);
  if (r != nullptr) {
    JexRemoteEntityAddReference_(r);
  } else {
    // The peer is new, so its remote is built from the listener that accepted the socket. There is
    // no address to give: the peer connected to us.
    for (JexSizeT i = 0; i < JexVectorGetSize(&s->listeners); ++i) {
      JexStackListenerRecord* l = ListenerAt_(s, i);
      if (l->listenerSocket != c->listenerSocket) continue;
      r = NewRemote_(s, uri, JexStringGetCStr(&l->name),
                     &TransportAt_(s, l->transportIndex)->timeouts, c->transport, l->listenerSocket,
                     nullptr);
      break;
    }
  }
  if (r == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    return nullptr;
  }
  JexCriticalSectionEnter(&r->lock);
  // A stopped remote does not count as occupied, so a new connection takes its place without
  // waiting.
  bool occupied = r->inbound != nullptr && !r->stopped;
  JexStackConnection* previousCandidate = nullptr;
  if (occupied) {
    // Another connection claims the identity of a connected peer: it waits
    // until its registration is confirmed, the old one serves meanwhile.
    previousCandidate = r->candidate;
    // One candidate at most: a newer one displaces the one that waited, which is closed below.
    r->candidate = c;
  }
  JexCriticalSectionLeave(&r->lock);
  if (occupied) {
    // The candidate stays New and on the list, so the time-out still closes it if it is not
    // promoted in time. The pointer takes no reference; the one held here goes to the caller.
    c->remote = r;
    if (previousCandidate != nullptr) {
      previousCandidate->state = JEX_STACKCONNECTIONSTATE_Closing;
      Unlink_(s, previousCandidate);
      // Cleared directly and not by DropCandidate_, as the remote already points to the newer
      // candidate.
      previousCandidate->remote = nullptr;
    }
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_INFO(JexProtocolStackGetLogCategory(),
                 "New connection of %s waits for its registration to replace the old one", uri);
    FreeConnection_(s, previousCandidate);
    return r;
  }
  // Off the list first: an attached connection must not be found by the expiry check.
  Unlink_(s, c);
  c->state = JEX_STACKCONNECTIONSTATE_Attached;
  c->remote = r;
  // Returns the inbound connection that had to make room, or null. It is marked under the lock and
  // freed after it, so that its own closed callback does not free it as well.
  destroy = JexRemoteEntityAttachInbound(r, c);
  if (destroy != nullptr) destroy->state = JEX_STACKCONNECTIONSTATE_Closing;
  JexTransactionManagerCountConnection(&r->transactions, true);
  JexCriticalSectionLeave(&s->lock);
  FreeConnection_(s, destroy);
  return r;
}

// Makes a waiting candidate the inbound connection of its remote and closes the one it replaces.
// The caller read the pointer without the stack lock, so it counts for nothing until it is checked
// here.
void JexProtocolStackPromoteCandidate_(JexProtocolStack* s, JexRemoteEntity* r,
                                       JexStackConnection* candidate) {
  JexCriticalSectionEnter(&s->lock);
  JexCriticalSectionEnter(&r->lock);
  // Only compares pointers: the candidate may have been freed since the caller read it. Its state
  // is read below only when the remote still names it, and while the stack lock keeps it from
  // being freed.
  bool current = r->candidate == candidate && candidate != nullptr;
  JexCriticalSectionLeave(&r->lock);
  if (!current || candidate->state != JEX_STACKCONNECTIONSTATE_New) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  Unlink_(s, candidate);
  candidate->state = JEX_STACKCONNECTIONSTATE_Attached;
  JexStackConnection* previous = JexRemoteEntityAttachInbound(r, candidate);
  if (previous != nullptr) previous->state = JEX_STACKCONNECTIONSTATE_Closing;
  JexTransactionManagerCountConnection(&r->transactions, true);
  JexCriticalSectionLeave(&s->lock);
  JEX_LOG_WARNING(JexProtocolStackGetLogCategory(),
                  "Connection of %s replaced by the one that completed its registration",
                  JexRemoteEntityGetUri(r));
  FreeConnection_(s, previous);
}

// Gives back one reference; afterwards the caller must not use the remote. With the last one the
// remote leaves the map in the same lock hold, so no lookup can find it with a count of zero.
void JexProtocolStackReleaseRemote(JexProtocolStack* s, JexRemoteEntity* r) {
  JexCriticalSectionEnter(&s->lock);
  bool last = JexRemoteEntityRemoveReference_(r);
  if (last) {
    RemoteNode_* n = JexUnorderedMapStringFind(&s->remotes, &r->remoteUri);
    // The entry is erased only if it is this remote's: the URI may be missing from the map or
    // belong to another entity.
    if (n != JexUnorderedMapEndNode(&s->remotes) && n->value == r)
      JexUnorderedMapStringEraseNode(&s->remotes, n);
    // Late socket events now find a Detached state and stop there.
    DetachAll_(r);
  }
  JexCriticalSectionLeave(&s->lock);
  if (!last) return;
  // The release may run inside a socket callback for one of this remote's own connections, so the
  // destruct is left to the delete thread.
  if (!JexQueuePush(&s->deleteQueue, r)) {
    // The delete thread has ended: this thread does its work.
    JexRemoteEntityStop_(r);
    JexRemoteEntityDestruct(r);
    JexAllocatorDeallocate(s->allocator, r, sizeof *r);
  }
}

void JexProtocolStackProcessPacketFromTunnel(JexProtocolStack* s, const char* text,
                                             void* tunnelContext) {
  JEX_LOG_DEBUG(JexProtocolStackGetLogCategory(), "Message received over tunnel");
  (*s->protocol)->processPacket(s->protocol, text, 0, s, nullptr, nullptr, tunnelContext);
}

JexSizeT JexProtocolStackGetRemoteCount(JexProtocolStack* s) {
  JexCriticalSectionEnter(&s->lock);
  JexSizeT n = s->remotes.size;
  JexCriticalSectionLeave(&s->lock);
  return n;
}

// Counts by walking the list, so candidates that wait for their registration are included.
JexSizeT JexProtocolStackGetNewConnectionCount(JexProtocolStack* s) {
  JexCriticalSectionEnter(&s->lock);
  JexSizeT n = 0;
  for (JexListLink* l = s->newConnections.sentinel.next; l != &s->newConnections.sentinel;
       l = l->next)
    ++n;
  JexCriticalSectionLeave(&s->lock);
  return n;
}

// ---------------------------------------------------------------------------
// Logging of whole messages

namespace {

// ASCII name characters only; any other byte ends the name.
bool IsNameChar_(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
         ch == '_' || ch == '-' || ch == '.' || ch == ':';
}

// The local name of a tag (after any prefix).
bool LocalNameIs_(const char* name, JexSizeT length, const char* const* list) {
  // A prefix is cut off before comparing: "x:key" with length 5 becomes "key" with length 3.
  // Length and bytes must both match, so "keys" is not taken for "key".
  const char* colon = static_cast<const char*>(memchr(name, ':', length));
  if (colon != nullptr) {
    length -= (JexSizeT)(colon + 1 - name);
    name = colon + 1;
  }
  for (; *list != nullptr; ++list)
    if (strlen(*list) == length && memcmp(*list, name, length) == 0) return true;
  return false;
}

// Elements whose text is secret, in long and short form: the tokens of a
// registration answer and the SRTP master keys of a session description.
const char* const kSecretElements[] = {"accessToken", "atoken", "refreshToken", "rtoken",
                                       "key",         "k",      nullptr};
// Elements whose key attribute is secret: registration credentials.
const char* const kCredentialElements[] = {"credentials", "cred", nullptr};
const char kMask[] = "***";

}  // namespace

// Copies a message with its secrets replaced by the mask, for the log. It scans tags by hand
// instead of parsing, so that broken or cut-off text can be logged too. A key element with the
// text abcd comes out as its start tag, three asterisks and its end tag. On failure the output is
// empty, not half a message.
void JexProtocolStackRedact(const char* text, JexSizeT length, JexString* out) {
  JexStringAssignCStr(out, "");
  JexSizeT i = 0;
  bool ok = true;
  // Each round copies the text up to the next tag and then that tag, with i always standing behind
  // what has been dealt with.
  while (i < length && ok) {
    const char* lt = static_cast<const char*>(memchr(text + i, '<', length - i));
    JexSizeT tagStart = lt == nullptr ? length : (JexSizeT)(lt - text);
    ok = JexStringAppendCStrLen(out, text + i, tagStart - i) != nullptr;
    if (!ok || tagStart == length) break;
    // The tag's name.
    JexSizeT n = tagStart + 1;
    while (n < length && IsNameChar_(text[n])) ++n;
    const char* name = text + tagStart + 1;
    // Zero for an end tag, a comment or a declaration, because the character after the bracket is
    // no name character. Such tags are copied as they are.
    JexSizeT nameLength = n - tagStart - 1;
    const char* gt = static_cast<const char*>(memchr(text + n, '>', length - n));
    // A tag cut off before its closing bracket runs to the end of the text, so its attributes are
    // still examined.
    JexSizeT tagEnd = gt == nullptr ? length : (JexSizeT)(gt - text) + 1;
    if (nameLength > 0 && LocalNameIs_(name, nameLength, kCredentialElements)) {
      // Copy the tag with the value of its key attribute masked.
      JexSizeT j = tagStart;
      while (j < tagEnd && ok) {
        // The name must follow white space, so an attribute that merely ends in "key" is not
        // taken. The length test keeps the comparison inside the tag.
        bool isKey = j + 4 < tagEnd && (text[j] == ' ' || text[j] == '\t' || text[j] == '\n') &&
                     memcmp(text + j + 1, "key", 3) == 0;
        JexSizeT q = j + 4;
        while (isKey && q < tagEnd && (text[q] == ' ' || text[q] == '\t')) ++q;
        // Requires the equals sign right after the name and any blanks, so "keyId" is copied
        // unchanged.
        if (isKey && q + 1 < tagEnd && text[q] == '=') {
          JexSizeT v = q + 1;
          while (v < tagEnd && (text[v] == ' ' || text[v] == '\t')) ++v;
          if (v < tagEnd && (text[v] == '"' || text[v] == '\'')) {
            const char* close =
                static_cast<const char*>(memchr(text + v + 1, text[v], tagEnd - v - 1));
            // A value without its closing quote is masked up to the end of the tag.
            JexSizeT end = close == nullptr ? tagEnd : (JexSizeT)(close - text);
            // Copies from the blank through the opening quote and then writes the mask. If the
            // blank is at 0 and the opening quote at 5, six characters are copied; a value of two
            // characters puts the closing quote at 8, where copying goes on.
            ok = JexStringAppendCStrLen(out, text + j, v + 1 - j) != nullptr &&
                 JexStringAppendCStr(out, kMask) != nullptr;
            j = end;
            continue;
          }
        }
        ok = JexStringAppendChar(out, text[j]) != nullptr;
        ++j;
      }
      i = tagEnd;
      continue;
    }
    ok = JexStringAppendCStrLen(out, text + tagStart, tagEnd - tagStart) != nullptr;
    i = tagEnd;
    // A self-closing element has no text: without this test the text after it, which belongs to
    // its parent, would be masked.
    bool selfClosing = tagEnd >= 2 && text[tagEnd - 2] == '/';
    if (ok && nameLength > 0 && !selfClosing && LocalNameIs_(name, nameLength, kSecretElements)) {
      // Mask the text up to the next tag.
      const char* next = static_cast<const char*>(memchr(text + i, '<', length - i));
      JexSizeT textEnd = next == nullptr ? length : (JexSizeT)(next - text);
      // An element with no text gets no mask, so the log still shows that the value was missing.
      if (textEnd > i) ok = JexStringAppendCStr(out, kMask) != nullptr;
      i = textEnd;
    }
  }
  // A partial copy is dropped, so a caller sees either the whole redacted message or nothing.
  if (!ok) JexStringAssignCStr(out, "");
}

void JexProtocolStackLogMessage(JexLogLevel level, const char* header, const char* text,
                                JexSizeT length) {
  JexLogCategory c = JexProtocolStackGetLogCategory();
  // Tested before redacting, so a message at a disabled level costs neither a scan nor memory.
  if (!JexLogIsEnabled(level, c)) return;
  JexString redacted;
  JexStringConstructDefault(&redacted, JexAllocatorGetDefault());
  JexProtocolStackRedact(text, length, &redacted);
  JEX_LOG(level, c, "%s%s", header, JexStringGetCStr(&redacted));
  JexStringDestruct(&redacted);
}

// Logs a message with the protocol's own redaction when it has one, since it knows its format;
// otherwise the general rules above apply. A null stack also falls back to them.
void JexProtocolStackLogProtocolMessage(JexProtocolStack* stack, JexLogLevel level,
                                        const char* header, const char* text, JexSizeT length) {
  JexStackProtocol** protocol = stack != nullptr ? stack->protocol : nullptr;
  if (protocol == nullptr || (*protocol)->redact == nullptr) {
    JexProtocolStackLogMessage(level, header, text, length);
    return;
  }
  JexLogCategory c = JexProtocolStackGetLogCategory();
  if (!JexLogIsEnabled(level, c)) return;
  JexString redacted;
  JexStringConstructDefault(&redacted, JexAllocatorGetDefault());
  (*protocol)->redact(protocol, text, length, &redacted);
  JEX_LOG(level, c, "%s%s", header, JexStringGetCStr(&redacted));
  JexStringDestruct(&redacted);
}
