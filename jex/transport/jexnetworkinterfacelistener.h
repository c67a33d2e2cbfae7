// Removal listeners: a listener manager (one per transport) watches the
// local IP addresses that sockets are bound to and calls a listener's
// removal callback when its address leaves the machine's interfaces (or its
// interface stops running). An address counts once a report or the current
// snapshot has listed it on a running interface: one watched while its link
// is still coming up is not taken for one that went.
//
// Model. Both objects are shared: the handles are JexSharedVoidPtr records
// the owners hold; releasing the last handle stops and frees the object.
// A listener holds a strong reference to its listener manager; the manager
// holds only weak references to listeners. While any listener is started,
// the listener manager holds an interface-manager client
// (jexnetworkinterfacemanager.h); the last listener to stop (or the last
// removal) takes it out.
// The removal callback runs on the interface manager's thread with the
// listener manager's lock released and the listener's read guard held; it
// gets a handle to the listener and the removed address (port 0). After the
// callback the listener is no longer started; starting it again watches
// again. JexNetworkInterfaceListenerStop takes the guard's write side, so
// once it returns no callback of that listener runs (it may be called from
// the callback itself).
// Lock order: a listener's guard before its listener manager's lock, which
// comes before the interface manager's locks.
#ifndef JEX_TRANSPORT_JEXNETWORKINTERFACELISTENER_H
#define JEX_TRANSPORT_JEXNETWORKINTERFACELISTENER_H

#include "jex/os/jexsharedptr.h"
#include "jex/transport/jexnetworkinterfacemanager.h"

// The handle of one listener (a shared pointer to it).
typedef JexSharedVoidPtr JexNetworkInterfaceListener;

typedef void (*JexNetworkInterfaceListenerCallback)(JexSharedVoidPtr* listener,
                                                    const JexSocketAddress* address,
                                                    void* userData);

// A new listener manager in the handle; null when memory runs out.
JexSharedVoidPtr* JexNetworkInterfaceListenerManagerConstruct(JexSharedVoidPtr* handle,
                                                              JexAllocator* allocator);
// Refuses every later listener construct or start, and stops the
// interface-manager client.
void JexNetworkInterfaceListenerManagerStop(JexSharedVoidPtr* manager);
// For the owner's end, when none of the manager's listeners is left: stops
// it, waits until a removal pass under way on the interface manager's thread
// has let the manager go (it holds a reference while it runs, and frees
// memory of the manager's allocator), then releases the handle.
void JexNetworkInterfaceListenerManagerRelease(JexSharedVoidPtr* manager);

// A new listener of the manager in the handle; null when memory runs out or
// the manager is stopped.
JexSharedVoidPtr* JexNetworkInterfaceListenerConstruct(JexSharedVoidPtr* handle,
                                                       JexSharedVoidPtr* manager,
                                                       JexNetworkInterfaceListenerCallback callback,
                                                       void* userData, JexAllocator* allocator);
// Watches the IP of the address (port and scope ignored). False when the
// listener is started, the manager stopped, the address is being removed,
// or memory or the interface manager fails.
bool JexNetworkInterfaceListenerStart(JexSharedVoidPtr* listener, const JexSocketAddress* address);
// Stops watching; waits for a removal callback running on another thread.
// Always true.
bool JexNetworkInterfaceListenerStop(JexSharedVoidPtr* listener);
bool JexNetworkInterfaceListenerIsStarted(JexSharedVoidPtr* listener);

#endif
