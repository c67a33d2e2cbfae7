// The endpoint's network interfaces.
#include "jex/zelkaclient/endpoint/zelkaendpointinterfaces.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkanetworkinterface.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

typedef JexListNode<JexSharedPtr> Node;
Node* FirstInterface(JexList* list) { return reinterpret_cast<Node*>(list->sentinel.next); }
bool InterfaceAtEnd(JexList* list, Node* node) {
  return reinterpret_cast<JexListLink*>(node) == &list->sentinel;
}
Node* NextInterface(Node* node) { return reinterpret_cast<Node*>(node->link.next); }

ZelkaNetworkInterface* Object(const JexSharedVoidPtr* handle) {
  return static_cast<ZelkaNetworkInterface*>(handle->object);
}

const char* TypeName(int32_t type) {
  static const char* const kNames[] = {"OTHER",    "WIRED",    "WIFI", "WWAN",
                                       "LOOPBACK", "TUNNELED", "N/A"};
  return type >= 0 && type <= 6 ? kNames[type] : "OTHER";
}
const char* FamilyName(int32_t family) {
  static const char* const kNames[] = {"UNSPECIFIED", "IPV4", "IPV6"};
  return family >= 0 && family <= 2 ? kNames[family] : "UNSPECIFIED";
}
const char* StateName(int32_t state) {
  static const char* const kNames[] = {"UNKNOWN", "UP", "DOWN"};
  return state >= 0 && state <= 2 ? kNames[state] : "UNKNOWN";
}

void LogChange(const char* what, const ZelkaNetworkInterface* x) {
  JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(), "%s: %s address: %s %s %s %s", what,
               JexStringGetCStr(&x->name), JexStringGetCStr(&x->address), TypeName(x->type),
               FamilyName(x->family), StateName(x->state));
}

// A change found under the lock, relayed after it.
enum ChangeKind { kAdded, kUpdated, kRemoved };
struct Change {
  ChangeKind kind;
  JexSharedVoidPtr handle;
  int32_t state;
};

bool LinkLocal(const JexSocketAddress* a) {
  if (a->family == JEX_SOCKETADDRESS_FAMILY_IPV4) return a->address[0] == 169 && a->address[1] == 254;
  if (a->family == JEX_SOCKETADDRESS_FAMILY_IPV6)
    return a->address[0] == 0xfe && (a->address[1] & 0xc0) == 0x80;
  return false;
}

std::atomic<bool> g_watch{true};

void OnManagerReport(JexNetworkInterfaceManagerClient* client,
                     const JexVector<JexNetworkInterface>* interfaces, void* userData) {
  (void)client;
  ZelkaEndpointOnNetworkInterfacesChanged(static_cast<ZelkaEndpoint*>(userData), interfaces);
}

}  // namespace

void ZelkaEndpointSetWatchInterfaces_(bool on) { g_watch = on; }

ZelkaEndpointInterfaces* ZelkaEndpointInterfacesConstruct(ZelkaEndpointInterfaces* x,
                                                          ZelkaEndpoint* endpoint,
                                                          JexAllocator* allocator) {
  if (ZelkaListenerFamilyConstruct(&x->listener, allocator) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&x->tellLock) == nullptr) {
    ZelkaListenerFamilyDestruct(&x->listener);
    return nullptr;
  }
  JexListSharedVoidPtrConstructDefault(&x->list, allocator);
  JexSharedVoidPtrConstructDefault(&x->media);
  x->watching = false;
  if (ZelkaNetworkInterfaceConstructAny(&x->signaling, allocator) == nullptr) {
    JexListSharedVoidPtrDestruct(&x->list);
    JexCriticalSectionDestruct(&x->tellLock);
    ZelkaListenerFamilyDestruct(&x->listener);
    return nullptr;
  }
  if (ZelkaNetworkInterfaceConstructAny(&x->media, allocator) == nullptr) {
    JexSharedVoidPtrDestruct(&x->signaling);
    JexListSharedVoidPtrDestruct(&x->list);
    JexCriticalSectionDestruct(&x->tellLock);
    ZelkaListenerFamilyDestruct(&x->listener);
    return nullptr;
  }
  // A machine whose interfaces cannot be watched still has an endpoint:
  // the list then stays empty.
  if (g_watch.load() && JexNetworkInterfaceManagerClientConstruct(&x->watcher, allocator) != nullptr) {
    x->watching = JexNetworkInterfaceManagerClientStart(&x->watcher, &OnManagerReport, endpoint);
    if (!x->watching) JexNetworkInterfaceManagerClientDestruct(&x->watcher);
  }
  if (!x->watching && g_watch.load())
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Network interfaces are not watched");
  return x;
}

void ZelkaEndpointInterfacesDestruct(ZelkaEndpointInterfaces* x) {
  if (x->watching) {
    JexNetworkInterfaceManagerClientStop(&x->watcher);
    JexNetworkInterfaceManagerClientDestruct(&x->watcher);
    x->watching = false;
  }
  JexSharedVoidPtrDestruct(&x->media);
  JexSharedVoidPtrDestruct(&x->signaling);
  JexListSharedVoidPtrDestruct(&x->list);
  JexCriticalSectionDestruct(&x->tellLock);
  ZelkaListenerFamilyDestruct(&x->listener);
}

void ZelkaEndpointOnNetworkInterfacesChanged(ZelkaEndpoint* e,
                                             const JexVector<JexNetworkInterface>* current) {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return;
  ZelkaEndpointInterfaces* x = &e->interfaces;
  JexAllocator* a = e->allocator;
  JexSizeT count = (JexSizeT)(current->end - current->begin);
  // Each current interface is added or updated at most once, and each
  // stored one removed at most once.
  JexSizeT stored = 0;
  JexCriticalSectionEnter(&e->lock);
  for (Node* n = FirstInterface(&x->list); !InterfaceAtEnd(&x->list, n); n = NextInterface(n))
    ++stored;
  JexCriticalSectionLeave(&e->lock);
  Change* changes = static_cast<Change*>(
      JexAllocatorAllocateArray(a, count + stored + 1, sizeof(Change)));
  if (changes == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(),
                  "Failed to record the network interface changes");
    ZelkaExecutorReleaseAway(&self);
    return;
  }
  JexSizeT made = 0;
  JexSharedVoidPtr* built = static_cast<JexSharedVoidPtr*>(
      JexAllocatorAllocateArray(a, count + 1, sizeof(JexSharedVoidPtr)));
  JexSizeT builtCount = 0;
  if (built != nullptr) {
    for (const JexNetworkInterface* c = current->begin; c != current->end; ++c) {
      if (ZelkaNetworkInterfaceConstructFromJexNetworkInterface(&built[builtCount], c, a) != nullptr)
        ++builtCount;
    }
  }
  JexCriticalSectionEnter(&x->tellLock);
  JexCriticalSectionEnter(&e->lock);
  for (JexSizeT i = 0; i < builtCount; ++i) {
    ZelkaNetworkInterface* fresh = Object(&built[i]);
    Node* found = nullptr;
    for (Node* n = FirstInterface(&x->list); !InterfaceAtEnd(&x->list, n); n = NextInterface(n)) {
      if (ZelkaNetworkInterfaceEqual(Object(&n->element), fresh)) {
        found = n;
        break;
      }
    }
    if (found == nullptr) {
      if (!JexListSharedVoidPtrPushBack(&x->list, &built[i])) continue;
      LogChange("ZelkaEndpointNetworkInterfaceAdded", fresh);
      changes[made].kind = kAdded;
      JexSharedVoidPtrConstructCopy(&changes[made].handle, &built[i]);
      changes[made++].state = fresh->state;
    } else if (Object(&found->element)->state != fresh->state) {
      ZelkaNetworkInterface* old = Object(&found->element);
      ZelkaNetworkInterfaceSetState(old, fresh->state);
      ZelkaNetworkInterfaceSetAddress(old, JexStringGetCStr(&fresh->address));
      LogChange("ZelkaEndpointNetworkInterfaceUpdated", old);
      changes[made].kind = kUpdated;
      JexSharedVoidPtrConstructCopy(&changes[made].handle, &found->element);
      changes[made++].state = fresh->state;
    }
  }
  for (Node* n = FirstInterface(&x->list); !InterfaceAtEnd(&x->list, n);) {
    Node* next = NextInterface(n);
    bool present = false;
    for (JexSizeT i = 0; i < builtCount && !present; ++i)
      present = ZelkaNetworkInterfaceEqual(Object(&n->element), Object(&built[i]));
    if (!present && made < count + stored + 1) {
      LogChange("ZelkaEndpointNetworkInterfaceRemoved", Object(&n->element));
      changes[made].kind = kRemoved;
      JexSharedVoidPtrConstructCopy(&changes[made].handle, &n->element);
      changes[made++].state = Object(&n->element)->state;
      JexListSharedVoidPtrErase(&x->list, n);
    }
    n = next;
  }
  JexCriticalSectionLeave(&e->lock);
  for (JexSizeT i = 0; i < made; ++i) {
    const Change& c = changes[i];
    ZelkaListenerFamilyRelay(&x->listener, [&](const ZelkaNetworkInterfaceCallbacks& cb) {
      if (c.kind == kAdded && cb.added != nullptr) zelkaapi::CallApp(cb.added, &self, &c.handle);
      if (c.kind == kUpdated && cb.stateUpdated != nullptr)
        zelkaapi::CallApp(cb.stateUpdated, &self, &c.handle, c.state);
      if (c.kind == kRemoved && cb.removed != nullptr)
        zelkaapi::CallApp(cb.removed, &self, &c.handle);
    });
    JexSharedVoidPtrDestruct(&changes[i].handle);
  }
  JexCriticalSectionLeave(&x->tellLock);
  for (JexSizeT i = 0; i < builtCount; ++i) JexSharedVoidPtrDestruct(&built[i]);
  if (built != nullptr) JexAllocatorDeallocateArray(a, built, count + 1, sizeof(JexSharedVoidPtr));
  JexAllocatorDeallocateArray(a, changes, count + stored + 1, sizeof(Change));
  // Never the endpoint's destruction on the thread that reports to every
  // endpoint: it stops this manager client and joins the endpoint's workers.
  ZelkaExecutorReleaseAway(&self);
}

namespace {

// The endpoint's interfaces now, copied under its lock (logged when the
// copy is short).
void CopyInterfaces(ZelkaEndpoint* e, JexVector<JexSharedPtr>* out) {
  JexCriticalSectionEnter(&e->lock);
  JexList* list = &e->interfaces.list;
  for (Node* n = FirstInterface(list); !InterfaceAtEnd(list, n); n = NextInterface(n)) {
    if (!JexVectorSharedVoidPtrPushBack(out, &n->element)) {
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to copy the network interfaces");
      break;
    }
  }
  JexCriticalSectionLeave(&e->lock);
}

// Tells every interface there is as added (or removed) to the family.
void TellInterfaces(ZelkaEndpoint* e, const JexSharedVoidPtr* self, bool removed) {
  JexVector<JexSharedPtr> copy;
  JexVectorSharedVoidPtrConstructDefault(&copy, e->allocator);
  CopyInterfaces(e, &copy);
  for (JexSharedPtr* p = copy.begin; p != copy.end; ++p) {
    ZelkaListenerFamilyRelay(&e->interfaces.listener,
                             [&](const ZelkaNetworkInterfaceCallbacks& cb) {
                               auto tell = removed ? cb.removed : cb.added;
                               if (tell != nullptr) zelkaapi::CallApp(tell, self, p);
                             });
  }
  JexVectorSharedVoidPtrDestruct(&copy);
}

}  // namespace

bool ZelkaEndpointRegisterNetworkInterfaceEventListener(
    ZelkaEndpoint* e, ZelkaEndpointOnNetworkInterfaceAdded added,
    ZelkaEndpointOnNetworkInterfaceRemoved removed, ZelkaEndpointOnNetworkInterfaceSelected selected,
    ZelkaEndpointOnNetworkInterfaceStateUpdated stateUpdated) {
  ZelkaNetworkInterfaceCallbacks callbacks = {
      .added = added, .removed = removed, .selected = selected, .stateUpdated = stateUpdated};
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  JexCriticalSectionEnter(&e->interfaces.tellLock);
  ZelkaListenerFamilyStore(&e->interfaces.listener, &callbacks);
  TellInterfaces(e, &self, false);
  JexCriticalSectionLeave(&e->interfaces.tellLock);
  JexSharedVoidPtrDestruct(&self);
  return true;
}

bool ZelkaEndpointUnregisterNetworkInterfaceEventListener(ZelkaEndpoint* e) {
  JexSharedVoidPtr self;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return false;
  JexCriticalSectionEnter(&e->interfaces.tellLock);
  TellInterfaces(e, &self, true);
  ZelkaListenerFamilyStore<ZelkaNetworkInterfaceCallbacks>(&e->interfaces.listener, nullptr);
  JexCriticalSectionLeave(&e->interfaces.tellLock);
  JexSharedVoidPtrDestruct(&self);
  return true;
}

namespace {

bool Select(ZelkaEndpoint* e, JexSharedVoidPtr* selection, const JexSharedVoidPtr* chosen) {
  JexSharedVoidPtr copy;
  if (chosen != nullptr) {
    if (JexSharedVoidPtrConstructCopy(&copy, chosen) == nullptr) return false;
  } else if (ZelkaNetworkInterfaceConstructAny(&copy, e->allocator) == nullptr) {
    return false;
  }
  JexCriticalSectionEnter(&e->lock);
  JexSharedPtrSwap(&copy, selection);
  JexCriticalSectionLeave(&e->lock);
  JexSharedVoidPtrDestruct(&copy);
  return true;
}

}  // namespace

bool ZelkaEndpointSelectNetworkInterfaceForSignaling(ZelkaEndpoint* e,
                                                     const JexSharedVoidPtr* networkInterface) {
  return networkInterface != nullptr && !JexSharedPtrIsNull(networkInterface) &&
         Select(e, &e->interfaces.signaling, networkInterface);
}

bool ZelkaEndpointSelectNetworkInterfaceForMedia(ZelkaEndpoint* e,
                                                 const JexSharedVoidPtr* networkInterface) {
  return networkInterface != nullptr && !JexSharedPtrIsNull(networkInterface) &&
         Select(e, &e->interfaces.media, networkInterface);
}

bool ZelkaEndpointSelectDefaultNetworkInterfaceForSignaling(ZelkaEndpoint* e) {
  return Select(e, &e->interfaces.signaling, nullptr);
}

bool ZelkaEndpointSelectDefaultNetworkInterfaceForMedia(ZelkaEndpoint* e) {
  return Select(e, &e->interfaces.media, nullptr);
}

bool ZelkaEndpointGetActiveNetworkInterface(ZelkaEndpoint* e,
                                            ZelkaEndpointOnGetActiveNetworkInterface callback) {
  if (callback == nullptr) return true;
  JexSharedVoidPtr self, media, signaling;
  if (!ZelkaApiObjectPromote_(&e->head, &self)) return true;
  JexCriticalSectionEnter(&e->lock);
  JexSharedVoidPtrConstructCopy(&media, &e->interfaces.media);
  JexSharedVoidPtrConstructCopy(&signaling, &e->interfaces.signaling);
  JexCriticalSectionLeave(&e->lock);
  zelkaapi::CallApp(callback, &self, &media, &signaling);
  JexSharedVoidPtrDestruct(&signaling);
  JexSharedVoidPtrDestruct(&media);
  JexSharedVoidPtrDestruct(&self);
  return true;
}

bool ZelkaEndpointGetMediaInterfaces(ZelkaEndpoint* e,
                                     const JexVector<JexNetworkInterface>* current,
                                     JexVector<JexNetworkInterface>* out) {
  JexSharedVoidPtr media;
  JexCriticalSectionEnter(&e->lock);
  JexSharedVoidPtrConstructCopy(&media, &e->interfaces.media);
  JexCriticalSectionLeave(&e->lock);
  const ZelkaNetworkInterface* pinned = Object(&media);
  bool any = ZelkaNetworkInterfaceIsAny(pinned);
  bool taken = false;
  for (const JexNetworkInterface* c = current->begin; c != current->end; ++c) {
    if ((c->up & JEX_NETWORKINTERFACE_UP) == 0 || c->type == JEX_NETWORKINTERFACETYPE_LOOPBACK ||
        LinkLocal(&c->address))
      continue;
    JexSharedVoidPtr candidate;
    if (ZelkaNetworkInterfaceConstructFromJexNetworkInterface(&candidate, c, e->allocator) == nullptr)
      continue;
    const ZelkaNetworkInterface* x = Object(&candidate);
    bool take = any ? x->state == ZELKA_NETWORKINTERFACE_STATE_UP
                    : ZelkaNetworkInterfaceEqual(x, pinned);
    JexSharedVoidPtrDestruct(&candidate);
    if (take && JexNetworkInterfaceVectorPushBack(out, c)) taken = true;
  }
  JexSharedVoidPtrDestruct(&media);
  return taken;
}
