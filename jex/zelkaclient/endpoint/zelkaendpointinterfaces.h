// The endpoint's network interfaces: its own list of the machine's
// interfaces, kept from the interface manager's reports, the application's
// network-interface listener, and the interfaces pinned for signalling and
// for media.
//
// Change reports come on the interface manager's thread. The list changes
// under the endpoint lock; the listener is called after the lock is
// released, under the family's read hold (an event that meets a
// registration in progress is dropped). A registration tells what is known
// (and an unregistration what goes) from a copy of the list, also after
// the endpoint lock is released, so that a callback may call into the
// endpoint from any thread. The tell lock, taken before the endpoint lock
// and by nothing but these three, keeps a report's changes and a
// registration's replay from passing each other.
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTINTERFACES_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTINTERFACES_H

#include "jex/os/jexmutex.h"
#include "jex/transport/jexnetworkinterfacemanager.h"
#include "jex/utils/jexlist.h"
#include "jex/zelkaclient/core/zelkalisteners.h"

struct ZelkaEndpoint;

typedef void (*ZelkaEndpointOnNetworkInterfaceAdded)(const JexSharedVoidPtr* endpoint,
                                                     const JexSharedVoidPtr* networkInterface);
typedef void (*ZelkaEndpointOnNetworkInterfaceRemoved)(const JexSharedVoidPtr* endpoint,
                                                       const JexSharedVoidPtr* networkInterface);
typedef void (*ZelkaEndpointOnNetworkInterfaceSelected)(const JexSharedVoidPtr* endpoint,
                                                        const JexSharedVoidPtr* networkInterface,
                                                        int32_t value);
typedef void (*ZelkaEndpointOnNetworkInterfaceStateUpdated)(
    const JexSharedVoidPtr* endpoint, const JexSharedVoidPtr* networkInterface, int32_t state);

struct ZelkaNetworkInterfaceCallbacks {
  ZelkaEndpointOnNetworkInterfaceAdded added;
  ZelkaEndpointOnNetworkInterfaceRemoved removed;
  ZelkaEndpointOnNetworkInterfaceSelected selected;  // stored, never called
  ZelkaEndpointOnNetworkInterfaceStateUpdated stateUpdated;
};

struct ZelkaEndpointInterfaces {
  ZelkaListenerFamily<ZelkaNetworkInterfaceCallbacks> listener;
  JexCriticalSection tellLock;  // a report's changes or a replay, each whole
  JexList list;                 // interface handles, under the endpoint lock
  JexSharedVoidPtr signaling;   // "any" at start: no preference
  JexSharedVoidPtr media;       // "any" at start
  JexNetworkInterfaceManagerClient watcher;
  bool watching;
};

// Builds the members (selections "any", an empty list) and starts watching
// the machine's interfaces. Null when a member cannot be built.
ZelkaEndpointInterfaces* ZelkaEndpointInterfacesConstruct(ZelkaEndpointInterfaces* x,
                                                          ZelkaEndpoint* endpoint,
                                                          JexAllocator* allocator);
// Tests: whether new endpoints watch the machine's interfaces (true at
// load). A report holds a strong reference to the endpoint while it runs,
// so the endpoint's last release may happen on the manager's thread; tests
// that must release on their own thread switch the watching off.
void ZelkaEndpointSetWatchInterfaces_(bool on);

// Stops watching (no report runs once it returns) and releases everything.
void ZelkaEndpointInterfacesDestruct(ZelkaEndpointInterfaces* x);

// A report of the machine's current interfaces: additions, state changes
// and removals against the endpoint's list, each logged and relayed once.
void ZelkaEndpointOnNetworkInterfacesChanged(ZelkaEndpoint* endpoint,
                                             const JexVector<JexNetworkInterface>* current);

bool ZelkaEndpointRegisterNetworkInterfaceEventListener(
    ZelkaEndpoint* endpoint, ZelkaEndpointOnNetworkInterfaceAdded added,
    ZelkaEndpointOnNetworkInterfaceRemoved removed, ZelkaEndpointOnNetworkInterfaceSelected selected,
    ZelkaEndpointOnNetworkInterfaceStateUpdated stateUpdated);
bool ZelkaEndpointUnregisterNetworkInterfaceEventListener(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSelectNetworkInterfaceForSignaling(ZelkaEndpoint* endpoint,
                                                     const JexSharedVoidPtr* networkInterface);
bool ZelkaEndpointSelectNetworkInterfaceForMedia(ZelkaEndpoint* endpoint,
                                                 const JexSharedVoidPtr* networkInterface);
bool ZelkaEndpointSelectDefaultNetworkInterfaceForSignaling(ZelkaEndpoint* endpoint);
bool ZelkaEndpointSelectDefaultNetworkInterfaceForMedia(ZelkaEndpoint* endpoint);
typedef void (*ZelkaEndpointOnGetActiveNetworkInterface)(const JexSharedVoidPtr* endpoint,
                                                         const JexSharedVoidPtr* media,
                                                         const JexSharedVoidPtr* signaling);
bool ZelkaEndpointGetActiveNetworkInterface(ZelkaEndpoint* endpoint,
                                            ZelkaEndpointOnGetActiveNetworkInterface callback);
// The interfaces media may bind to, from `current` (the machine's): up, not
// loopback, not link-local (169.254.0.0/16, fe80::/10), and either UP with
// the default media selection or equal to the pinned one. `out` receives
// constructed interface handles; false when none is taken.
bool ZelkaEndpointGetMediaInterfaces(ZelkaEndpoint* endpoint,
                                     const JexVector<JexNetworkInterface>* current,
                                     JexVector<JexNetworkInterface>* out);

#endif
