// Virtual renderer plug-in: the endpoint's virtual renderer offered to an
// outside rendering library through two tables of plain C functions (the
// Participant and VirtualRenderer interface kinds of zelkaapi_plugin.h).
//
// Model. The registry owns one plug-in; the plug-in owns one virtual
// renderer. Every table handed out sits in a holder {table, weak reference
// to the plug-in}; the holder is the table's user data and the address of
// its weak reference is the renderer handle of the VirtualRenderer entries.
// While the outside library has at least one renderer constructed, the
// plug-in's virtual renderer is the endpoint's. Stream requests of several
// renderers for one stream are folded into one (widest area, smallest
// interval, automatic-off when any asks) and applied after the lock.
//
// Threads. Entries run on the caller's thread; adapters run on the virtual
// renderer's event threads and take no lock of the plug-in. The lock guards
// the renderer count and the stream requests; the endpoint selection in
// construct renderer runs under it.
#ifndef JEX_ZELKACLIENT_ZELKAVIRTUALRENDERERPLUGIN_H
#define JEX_ZELKACLIENT_ZELKAVIRTUALRENDERERPLUGIN_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexvector.h"
#include "jex/zelkaclient/zelkaapi.h"
#include "zelkaapi_plugin.h"

// One renderer's request for a stream, in the order they came.
struct ZelkaVirtualRendererPluginRequest {
  const void* requester;  // the renderer handle
  ZelkaPluginStreamRequest request;
};

struct ZelkaVirtualRendererPlugin {
  ZelkaApiObject head;
  JexWeakVoidPtr registry;
  JexAllocator* allocator;
  int32_t rendererCount;
  JexSharedVoidPtr virtualRenderer;
  // Stream id -> its requests (a vector per stream, allocated).
  JexUnorderedMap<uint64_t, JexVector<ZelkaVirtualRendererPluginRequest>*> streamRequests;
  JexCriticalSection lock;
};

// How the plug-in makes its virtual renderer the endpoint's (endpoint a
// strong handle; renderer null to select none). Registered by the endpoint;
// without it the plug-in only points the renderer at the endpoint.
typedef void (*ZelkaVirtualRendererPluginSelect)(const JexSharedVoidPtr* endpoint,
                                                 const JexSharedVoidPtr* renderer);
void ZelkaVirtualRendererPluginSetSelect(ZelkaVirtualRendererPluginSelect select);

// Null on failure, nothing left.
JexSharedVoidPtr* ZelkaVirtualRendererPluginConstruct(JexSharedVoidPtr* handle,
                                                      const JexWeakVoidPtr* registry,
                                                      JexAllocator* allocator);
// New tables (null when an allocation fails, nothing left).
const ZelkaPluginParticipantInterface* ZelkaVirtualRendererPluginGetParticipantInterface(
    const JexSharedVoidPtr* plugin);
const ZelkaPluginVirtualRendererInterface* ZelkaVirtualRendererPluginGetPluginInterface(
    const JexSharedVoidPtr* plugin);
const JexSharedVoidPtr* ZelkaVirtualRendererPluginGetVirtualRenderer(
    const JexSharedVoidPtr* plugin);
// Validation of the entries' first arguments; null (logged) when invalid.
ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromHandle(
    ZelkaPluginRendererHandle renderer, JexSharedVoidPtr* strong);
ZelkaVirtualRendererPlugin* ZelkaVirtualRendererPluginImplGetFromUserData(
    void* userData, JexSharedVoidPtr* strong);

#endif
