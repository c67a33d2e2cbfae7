// The interface manager: one per process, it rescans the machine's network
// interfaces on its thread "Network Interface Manager" (at the clients'
// poll interval, and at once when the system reports a change) and tells
// its clients what changed.
//
// Model. A client is a small record the user owns. Construct finds (or
// makes) the process-wide manager and holds a shared reference to it; Start
// subscribes a callback; Stop unsubscribes; Destruct stops and drops the
// reference. The manager lives while a client (or a listener manager's
// client) holds it; the last release stops and joins its thread and frees
// it, never on that thread itself (a release there is deferred to the next
// client call on another thread or to the module's uninit).
// Callbacks run on the manager thread with no lock held and receive the
// manager's own vector, which they may only read during the call. A client
// is called once at the first pass after its Start, then whenever the
// active addresses (up, not loopback) change beyond IPv6 link-local ones;
// a link-local-only change is reported one pass late. After Stop returns,
// the client's callback is not running (unless Stop was called from it)
// and is never called again. A callback may stop its own client.
// Lock order: the module lock before the manager lock; neither is held
// while a callback runs.
#ifndef JEX_TRANSPORT_JEXNETWORKINTERFACEMANAGER_H
#define JEX_TRANSPORT_JEXNETWORKINTERFACEMANAGER_H

#include "jex/os/jexsharedptr.h"
#include "jex/transport/jexnetworkinterface.h"

struct JexNetworkInterfaceManagerClient;
typedef void (*JexNetworkInterfaceManagerCallback)(JexNetworkInterfaceManagerClient* client,
                                                   const JexVector<JexNetworkInterface>* interfaces,
                                                   void* userData);

struct JexNetworkInterfaceManagerClient {
  JexNetworkInterfaceManagerCallback callback;  // null while not started
  void* userData;
  JexSharedVoidPtr manager;                    // the process-wide manager
  JexNetworkInterfaceManagerClient* previous;  // the manager's client list, in order of start
  JexNetworkInterfaceManagerClient* next;
  bool listed;
  bool notifyNow;        // set by Start: the next pass calls the client
  int64_t pollInterval;  // ns; the module default when constructed
};

// Null (logged) when the manager cannot be made.
JexNetworkInterfaceManagerClient* JexNetworkInterfaceManagerClientConstruct(
    JexNetworkInterfaceManagerClient* client, JexAllocator* allocator);
// Subscribes; the first client starts the manager thread after a rescan on
// the caller's thread. False when the client is started already or the
// thread cannot be made (the client then stays stopped).
bool JexNetworkInterfaceManagerClientStart(JexNetworkInterfaceManagerClient* client,
                                           JexNetworkInterfaceManagerCallback callback,
                                           void* userData);
// Copies the manager's current snapshot; false when the client is not
// started or memory runs out.
bool JexNetworkInterfaceManagerClientGetInterfaces(JexNetworkInterfaceManagerClient* client,
                                                   JexVector<JexNetworkInterface>* interfaces);
// Whether an interface of the manager's current snapshot matches, read in
// place (nothing is copied); false when the client is not started.
bool JexNetworkInterfaceManagerClientFindInterface(
    JexNetworkInterfaceManagerClient* client,
    bool (*match)(const JexNetworkInterface* interface, void* context), void* context);
// Unsubscribes (nothing for a client not started); the last client stops
// the thread unless it stops itself from its callback.
void JexNetworkInterfaceManagerClientStop(JexNetworkInterfaceManagerClient* client);
void JexNetworkInterfaceManagerClientDestruct(JexNetworkInterfaceManagerClient* client);

// The poll interval clients get when constructed (default 1 s).
void JexNetworkInterfaceManagerSetDefaultPollInterval(int64_t nanoseconds);
int64_t JexNetworkInterfaceManagerGetDefaultPollInterval(void);

// Module entry "JexNetworkInterfaceManager": the module state, with the
// default poll interval back at 1 s; the uninit drops the deferred and the
// weak reference.
bool JexNetworkInterfaceManagerInitialize(void);
void JexNetworkInterfaceManagerUninitialize(void);

#endif
