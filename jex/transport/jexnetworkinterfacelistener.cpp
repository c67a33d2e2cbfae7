/*
 * Groups started listeners by IP address and calls them back when an address once listed on a
 * running interface drops out of an interface report. Starting a listener adds a node to its
 * address's entry, and the start that finds no client subscribes one to the interface manager.
 * That manager's thread then delivers reports, from which a pass flags the vanished entries, calls
 * their listeners and frees the entries. Starts, stops and passes share the entry list under one
 * lock, which is released around callbacks and before a client is stopped.
 */
#include "jex/transport/jexnetworkinterfacelistener.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jexthread.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

struct Node_ {
  JexWeakVoidPtr listener;  // empty once its listener stopped while the entry was being removed
  Node_* previous;
  Node_* next;
};

// The listeners of one watched IP address.
struct Entry_ {
  JexIpAddress ip;
  Node_* first;
  Node_* last;
  bool removed;  // the address left the interfaces; callbacks are being made
  // An interface report has listed the address on an operational interface.
  // Only such an address can leave: one watched while its interface is not
  // yet running (a link whose carrier is still coming up, as a connection
  // may already be made over it) is not taken for one that went.
  bool seen;
  Entry_* previous;
  Entry_* next;
  Entry_* collected;  // a removal pass's chain
};

struct JexNetworkInterfaceListenerManager {
  JexNetworkInterfaceManagerClient* client;  // null while no address is watched
  bool clientPending;                        // a start is making the client
  Entry_* first;
  Entry_* last;
  JexCriticalSection lock;
  // Weak, because a strong reference to itself would keep the manager from ever being freed. A
  // removal pass turns it into a strong one for its own duration.
  JexWeakVoidPtr self;
  bool stopped;
  JexAllocator* allocator;
};

struct Listener_ {
  JexNetworkInterfaceListenerCallback callback;
  void* userData;
  JexSharedVoidPtr manager;
  // Entry and node are set exactly while started is true; the three change together under the
  // manager's lock.
  Entry_* entry;
  Node_* node;
  JexRwLock guard;  // read: a removal callback runs; write: Stop
  bool started;
  JexAllocator* allocator;
};

JexNetworkInterfaceListenerManager* Manager_(JexSharedVoidPtr* handle) {
  return static_cast<JexNetworkInterfaceListenerManager*>(JexSharedVoidPtrGet(handle));
}

// The families must match first, so an IPv4 address never equals its IPv4-mapped IPv6 form. IPv4
// compares the first 4 bytes; the rest of the array takes no part.
bool SameIp_(const JexIpAddress* ip, const JexSocketAddress* a) {
  if (ip->family != a->family) return false;
  return memcmp(ip->address, a->address, a->family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16) == 0;
}

// The zeroed record gives port 0. All 16 bytes are copied for either family; in an IPv4 entry the
// last 12 are zero, because a start clears the entry and copies 4.
JexSocketAddress SocketAddressOf_(const JexIpAddress* ip) {
  JexSocketAddress a;
  memset(&a, 0, sizeof(a));
  a.family = ip->family;
  memcpy(a.address, ip->address, 16);
  return a;
}

void IpAddressText_(const JexIpAddress* ip, char* buffer, JexSizeT size) {
  JexSocketAddress a = SocketAddressOf_(ip);
  JexSocketAddressHostToString(&a, buffer, size);
}

Entry_* FindEntry_(JexNetworkInterfaceListenerManager* lm, const JexSocketAddress* a) {
  for (Entry_* e = lm->first; e != nullptr; e = e->next)
    if (SameIp_(&e->ip, a)) return e;
  return nullptr;
}

// Under the lock.
void EraseEntry_(JexNetworkInterfaceListenerManager* lm, Entry_* e) {
  for (Node_* n = e->first; n != nullptr;) {
    Node_* next = n->next;
    JexWeakVoidPtrDestruct(&n->listener);
    jexcontainers::FreeOne(lm->allocator, n);
    n = next;
  }
  if (e->previous != nullptr)
    e->previous->next = e->next;
  else
    lm->first = e->next;
  if (e->next != nullptr)
    e->next->previous = e->previous;
  else
    lm->last = e->previous;
  jexcontainers::FreeOne(lm->allocator, e);
}

void UnlinkNode_(Entry_* e, Node_* n) {
  if (n->previous != nullptr)
    n->previous->next = n->next;
  else
    e->first = n->next;
  if (n->next != nullptr)
    n->next->previous = n->previous;
  else
    e->last = n->previous;
}

// Under the lock: the client, taken out when no entry is left.
JexNetworkInterfaceManagerClient* TakeClientIfIdle_(JexNetworkInterfaceListenerManager* lm) {
  // The client is handed back instead of being stopped here, because stopping it can wait for a
  // removal pass, and that pass needs the lock the caller holds.
  if (lm->first != nullptr) return nullptr;
  JexNetworkInterfaceManagerClient* c = lm->client;
  lm->client = nullptr;
  return c;
}

void FinishClient_(JexNetworkInterfaceListenerManager* lm,
                   JexNetworkInterfaceManagerClient* client) {
  if (client == nullptr) return;
  JexNetworkInterfaceManagerClientStop(client);
  JexNetworkInterfaceManagerClientDestruct(client);
  jexcontainers::FreeOne(lm->allocator, client);
}

// True when the interface is operational and carries the address.
bool Carries_(const JexNetworkInterface* i, const JexIpAddress* ip) {
  return (i->up & JEX_NETWORKINTERFACE_UP) != 0 && SameIp_(ip, &i->address);
}

// True when the address is on an operational interface of the list.
bool Listed_(const JexVector<JexNetworkInterface>* interfaces, const JexIpAddress* ip) {
  for (const JexNetworkInterface* i = interfaces->begin; i != interfaces->end; ++i)
    if (Carries_(i, ip)) return true;
  return false;
}

// Whether the interface manager's current snapshot lists the address (for
// an address first watched while the manager is subscribed: no report may
// come until something changes). Read in place: nothing can fail.
bool ListedNow_(JexNetworkInterfaceManagerClient* client, const JexIpAddress* ip) {
  return JexNetworkInterfaceManagerClientFindInterface(
      client,
      [](const JexNetworkInterface* i, void* context) {
        return Carries_(i, static_cast<const JexIpAddress*>(context));
      },
      const_cast<JexIpAddress*>(ip));
}

void ProcessRemovedAddress(JexNetworkInterfaceManagerClient* client,
                           const JexVector<JexNetworkInterface>* interfaces, void* userData) {
  (void)client;
  JexNetworkInterfaceListenerManager* lm =
      static_cast<JexNetworkInterfaceListenerManager*>(userData);
  JexSharedVoidPtr keep;
  // A strong reference keeps the lock, the entries and the allocator alive while callbacks release
  // handles. If the last strong reference is already gone the manager is being deleted, and the
  // pass does nothing.
  if (JexSharedVoidPtrConstructFromWeakPtr(&keep, &lm->self) == nullptr) return;
  JexCriticalSectionEnter(&lm->lock);
  Entry_* collected = nullptr;
  Entry_** tail = &collected;
  // With entries A, B and C, where A and B have been seen and C has not, a report listing A alone
  // collects B: A stays, and C is passed over. The whole set is fixed before the first callback
  // runs.
  for (Entry_* e = lm->first; e != nullptr; e = e->next) {
    if (e->removed) continue;
    if (Listed_(interfaces, &e->ip)) {
      e->seen = true;
      continue;
    }
    if (!e->seen) continue;
    // Set for the entire chain before the lock is first released, so a callback for one vanished
    // address can't start a listener on another one collected in the same pass.
    e->removed = true;
    e->collected = nullptr;
    *tail = e;
    tail = &e->collected;
  }
  for (Entry_* e = collected; e != nullptr; e = e->collected) {
    char text[64];
    IpAddressText_(&e->ip, text, sizeof(text));
    JEX_LOG_INFO(JexTransportGetLogCategory(),
                 "Monitored address %s not in interface list; calling removal callbacks", text);
    JexSocketAddress address = SocketAddressOf_(&e->ip);
    // The entry is flagged removed: starts refuse it and stops leave its
    // list in place, so the walk may drop the lock around each callback.
    for (Node_* n = e->first; n != nullptr; n = n->next) {
      JexSharedVoidPtr handle;
      if (JexSharedVoidPtrConstructFromWeakPtr(&handle, &n->listener) == nullptr) continue;
      Listener_* l = static_cast<Listener_*>(JexSharedVoidPtrGet(&handle));
      // Only a try, because the lock order puts the guard before the manager's lock, which is
      // already held. Blocking here could deadlock with a stop that has the guard and is waiting
      // for that lock.
      if (JexRwLockTryReadLock(&l->guard)) {
        if (l->started && l->node == n) {
          // Cleared before the call, so the callback sees a stopped listener and may start it on
          // another address. This same address stays refused until the pass has erased its entry.
          l->started = false;
          l->entry = nullptr;
          l->node = nullptr;
          JexCriticalSectionLeave(&lm->lock);
          l->callback(&handle, &address, l->userData);
          JexCriticalSectionEnter(&lm->lock);
        }
        // Released before the handle, since dropping the last handle deletes the listener, and
        // deletion takes the write side of this guard.
        JexRwLockReadUnlock(&l->guard);
      }
      JexSharedVoidPtrDestruct(&handle);
    }
  }
  // Erasing waits until the callbacks are done, as a removed entry must stay findable for starts
  // to be refused. The chain link sits in the entry itself, so it is read before the entry is
  // freed.
  while (collected != nullptr) {
    Entry_* next = collected->collected;
    EraseEntry_(lm, collected);
    collected = next;
  }
  JexNetworkInterfaceManagerClient* idle = TakeClientIfIdle_(lm);
  JexCriticalSectionLeave(&lm->lock);
  // This runs inside the client's own callback. The client's stop detects the manager thread and
  // doesn't wait for the callback to end.
  FinishClient_(lm, idle);
  JexSharedVoidPtrDestruct(&keep);
}

// Stops a listener given its record (the handle may be gone already).
void JexNetworkInterfaceListenerImplStop(Listener_* l) {
  JexNetworkInterfaceListenerManager* lm = Manager_(&l->manager);
  // Waits until a callback holding the read side on another thread has returned. Taking it before
  // the manager's lock keeps the lock order.
  JexRwLockWriteLock(&l->guard);
  JexNetworkInterfaceManagerClient* idle = nullptr;
  JexCriticalSectionEnter(&lm->lock);
  if (l->started) {
    Entry_* e = l->entry;
    Node_* n = l->node;
    char text[64];
    IpAddressText_(&e->ip, text, sizeof(text));
    if (e->removed) {
      JEX_LOG_DEBUG(
          JexTransportGetLogCategory(),
          "Resetting entry for listener %p from list for address %s: address being removed",
          (void*)l, text);
      // A pass may be standing on this node with the lock released, so the node has to stay
      // linked. Emptying its weak reference makes the pass skip it, and the pass frees it with the
      // entry.
      JexWeakVoidPtrDestruct(&n->listener);
      JexWeakVoidPtrConstructDefault(&n->listener);
    } else {
      JEX_LOG_DEBUG(JexTransportGetLogCategory(), "Removing listener %p from list for address %s",
                    (void*)l, text);
      UnlinkNode_(e, n);
      JexWeakVoidPtrDestruct(&n->listener);
      jexcontainers::FreeOne(lm->allocator, n);
      if (e->first == nullptr) EraseEntry_(lm, e);
      idle = TakeClientIfIdle_(lm);
    }
    l->started = false;
    l->entry = nullptr;
    l->node = nullptr;
  }
  JexCriticalSectionLeave(&lm->lock);
  // The guard is still held for writing, yet this can wait for a pass on another thread, because a
  // pass tries the read side instead of blocking on it.
  FinishClient_(lm, idle);
  JexRwLockWriteUnlock(&l->guard);
}

// Runs when the last handle goes. The stop comes first because it needs the guard and the
// manager's lock; releasing the manager reference may in turn delete the manager.
void DeleteListener_(void* object, JexAllocator* allocator) {
  Listener_* l = static_cast<Listener_*>(object);
  JexNetworkInterfaceListenerImplStop(l);
  JexSharedVoidPtrDestruct(&l->manager);
  JexRwLockDestruct(&l->guard);
  jexcontainers::FreeOne(allocator, l);
}

void StopManager_(JexNetworkInterfaceListenerManager* lm) {
  JexCriticalSectionEnter(&lm->lock);
  lm->stopped = true;
  JexNetworkInterfaceManagerClient* c = lm->client;
  lm->client = nullptr;
  JexCriticalSectionLeave(&lm->lock);
  FinishClient_(lm, c);
}

void DeleteManager_(void* object, JexAllocator* allocator) {
  JexNetworkInterfaceListenerManager* lm = static_cast<JexNetworkInterfaceListenerManager*>(object);
  // Every listener holds a strong reference to the manager, so none is left by now to point into
  // the entries freed below. The client is stopped first, so its callback can't walk them
  // meanwhile.
  StopManager_(lm);
  while (lm->first != nullptr) EraseEntry_(lm, lm->first);
  JexWeakVoidPtrDestruct(&lm->self);
  JexCriticalSectionDestruct(&lm->lock);
  jexcontainers::FreeOne(allocator, lm);
}

}  // namespace

JexSharedVoidPtr* JexNetworkInterfaceListenerManagerConstruct(JexSharedVoidPtr* handle,
                                                              JexAllocator* allocator) {
  JexNetworkInterfaceListenerManager* lm =
      jexcontainers::AllocateOne<JexNetworkInterfaceListenerManager>(allocator);
  if (lm == nullptr) return nullptr;
  memset((void*)lm, 0, sizeof(*lm));
  lm->allocator = allocator;
  JexWeakVoidPtrConstructDefault(&lm->self);
  if (JexCriticalSectionConstruct(&lm->lock) == nullptr) {
    jexcontainers::FreeOne(allocator, lm);
    return nullptr;
  }
  if (JexSharedVoidPtrConstruct(handle, lm, allocator, &DeleteManager_) == nullptr) {
    JexCriticalSectionDestruct(&lm->lock);
    jexcontainers::FreeOne(allocator, lm);
    return nullptr;
  }
  JexWeakVoidPtrConstructFromShared(&lm->self, handle);
  return handle;
}

void JexNetworkInterfaceListenerManagerStop(JexSharedVoidPtr* manager) {
  JexNetworkInterfaceListenerManager* lm = Manager_(manager);
  if (lm != nullptr) StopManager_(lm);
}

void JexNetworkInterfaceListenerManagerRelease(JexSharedVoidPtr* manager) {
  JexNetworkInterfaceListenerManagerStop(manager);
  // One reference is the caller's own. A pass in progress holds another, making the count 2, and
  // the loop sleeps until it is back to 1. A listener still alive also holds one and would keep
  // this waiting.
  while (manager->refCount != nullptr &&
         __atomic_load_n(&manager->refCount->useCount, __ATOMIC_ACQUIRE) > 1)
    JexThreadSleep(1000000);
  JexSharedVoidPtrDestruct(manager);
}

JexSharedVoidPtr* JexNetworkInterfaceListenerConstruct(JexSharedVoidPtr* handle,
                                                       JexSharedVoidPtr* manager,
                                                       JexNetworkInterfaceListenerCallback callback,
                                                       void* userData, JexAllocator* allocator) {
  JexNetworkInterfaceListenerManager* lm = Manager_(manager);
  if (lm == nullptr || callback == nullptr) return nullptr;
  JexCriticalSectionEnter(&lm->lock);
  bool stopped = lm->stopped;
  JexCriticalSectionLeave(&lm->lock);
  if (stopped) return nullptr;
  Listener_* l = jexcontainers::AllocateOne<Listener_>(allocator);
  if (l == nullptr) return nullptr;
  memset((void*)l, 0, sizeof(*l));
  l->callback = callback;
  l->userData = userData;
  l->allocator = allocator;
  if (JexRwLockConstruct(&l->guard, allocator) == nullptr) {
    jexcontainers::FreeOne(allocator, l);
    return nullptr;
  }
  JexSharedVoidPtrConstructCopy(&l->manager, manager);
  // Before this succeeds DeleteListener_ can't run, so a failure releases the manager reference,
  // guard and record here.
  if (JexSharedVoidPtrConstruct(handle, l, allocator, &DeleteListener_) == nullptr) {
    JexSharedVoidPtrDestruct(&l->manager);
    JexRwLockDestruct(&l->guard);
    jexcontainers::FreeOne(allocator, l);
    return nullptr;
  }
  return handle;
}

bool JexNetworkInterfaceListenerStart(JexSharedVoidPtr* listener, const JexSocketAddress* address) {
  Listener_* l = static_cast<Listener_*>(JexSharedVoidPtrGet(listener));
  if (l == nullptr || address == nullptr) return false;
  if (address->family != JEX_SOCKETADDRESS_FAMILY_IPV4 &&
      address->family != JEX_SOCKETADDRESS_FAMILY_IPV6)
    return false;
  JexNetworkInterfaceListenerManager* lm = Manager_(&l->manager);
  JexCriticalSectionEnter(&lm->lock);
  if (l->started || lm->stopped) {
    JexCriticalSectionLeave(&lm->lock);
    return false;
  }
  Entry_* e = FindEntry_(lm, address);
  bool made = false;
  // The address is in the middle of a removal pass; adding a node now would tie the listener to an
  // entry about to be freed.
  if (e != nullptr && e->removed) {
    JexCriticalSectionLeave(&lm->lock);
    return false;
  }
  if (e == nullptr) {
    e = jexcontainers::AllocateOne<Entry_>(lm->allocator);
    if (e == nullptr) {
      JexCriticalSectionLeave(&lm->lock);
      return false;
    }
    memset((void*)e, 0, sizeof(*e));
    e->ip.family = address->family;
    memcpy(e->ip.address, address->address,
           address->family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 4 : 16);
    e->previous = lm->last;
    if (lm->last != nullptr)
      lm->last->next = e;
    else
      lm->first = e;
    lm->last = e;
    made = true;
    // The manager's own lock comes after this one.
    if (lm->client != nullptr) e->seen = ListedNow_(lm->client, &e->ip);
  }
  Node_* n = jexcontainers::AllocateOne<Node_>(lm->allocator);
  if (n == nullptr) {
    if (made) EraseEntry_(lm, e);
    JexCriticalSectionLeave(&lm->lock);
    return false;
  }
  char text[64];
  IpAddressText_(&e->ip, text, sizeof(text));
  JEX_LOG_DEBUG(JexTransportGetLogCategory(),
                "Inserting listener %p into manager %p's list for address %s", (void*)l, (void*)lm,
                text);
  JexWeakVoidPtrConstructFromShared(&n->listener, listener);
  n->next = nullptr;
  n->previous = e->last;
  if (e->last != nullptr)
    e->last->next = n;
  else
    e->first = n;
  e->last = n;
  l->entry = e;
  l->node = n;
  l->started = true;
  // The lock decides which start makes the client: the first sets the pending flag, and a later
  // one sees it or the client itself and returns.
  bool makeClient = lm->client == nullptr && !lm->clientPending;
  if (makeClient) lm->clientPending = true;
  JexCriticalSectionLeave(&lm->lock);
  if (!makeClient) return true;

  // The first watched address: subscribe to the interface manager, outside
  // the lock (its thread may be calling this manager back).
  JexNetworkInterfaceManagerClient* client =
      jexcontainers::AllocateOne<JexNetworkInterfaceManagerClient>(lm->allocator);
  bool ok = client != nullptr;
  if (ok && JexNetworkInterfaceManagerClientConstruct(client, lm->allocator) == nullptr) {
    jexcontainers::FreeOne(lm->allocator, client);
    client = nullptr;
    ok = false;
  }
  if (ok && !JexNetworkInterfaceManagerClientStart(client, &ProcessRemovedAddress, lm)) ok = false;
  JexNetworkInterfaceManagerClient* idle = nullptr;
  JexCriticalSectionEnter(&lm->lock);
  lm->clientPending = false;
  if (ok) {
    lm->client = client;
    client = nullptr;
    // The addresses watched so far count from the snapshot the start made
    // current: the thread's first report reads the interfaces again, and an
    // address that went meanwhile would never count as one that left.
    for (Entry_* w = lm->first; w != nullptr; w = w->next)
      if (!w->removed && !w->seen) w->seen = ListedNow_(lm->client, &w->ip);
    idle = TakeClientIfIdle_(lm);  // every listener may have stopped meanwhile
  } else if (l->started && l->node == n) {
    // Takes this start back, unless a stop already did so while the lock was released. A removed
    // entry is left for its pass to erase.
    UnlinkNode_(e, n);
    JexWeakVoidPtrDestruct(&n->listener);
    jexcontainers::FreeOne(lm->allocator, n);
    if (e->first == nullptr && !e->removed) EraseEntry_(lm, e);
    l->started = false;
    l->entry = nullptr;
    l->node = nullptr;
  }
  JexCriticalSectionLeave(&lm->lock);
  if (client != nullptr) {
    JexNetworkInterfaceManagerClientDestruct(client);
    jexcontainers::FreeOne(lm->allocator, client);
  }
  FinishClient_(lm, idle);
  return ok;
}

bool JexNetworkInterfaceListenerStop(JexSharedVoidPtr* listener) {
  Listener_* l = static_cast<Listener_*>(JexSharedVoidPtrGet(listener));
  if (l != nullptr) JexNetworkInterfaceListenerImplStop(l);
  return true;
}

bool JexNetworkInterfaceListenerIsStarted(JexSharedVoidPtr* listener) {
  Listener_* l = static_cast<Listener_*>(JexSharedVoidPtrGet(listener));
  if (l == nullptr) return false;
  JexNetworkInterfaceListenerManager* lm = Manager_(&l->manager);
  // The flag is read under the lock because a pass clears it on another thread. It is already
  // false inside the removal callback.
  JexCriticalSectionEnter(&lm->lock);
  bool started = l->started;
  JexCriticalSectionLeave(&lm->lock);
  return started;
}
