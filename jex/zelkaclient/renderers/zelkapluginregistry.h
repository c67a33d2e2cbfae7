// Plug-in registry (ZelkaPlugin): the registered plug-in instances of one
// endpoint with their unregister functions, the registrar each plug-in gets,
// and the interface tables it serves by kind.
//
// Lifecycle. The endpoint builds one registry and owns it. A plug-in is
// registered from a successful register call until ZelkaPluginUnregister
// of its instance or the registry's destruction, which unregisters every
// instance still registered. The registry owns the virtual renderer plug-in,
// whose tables it hands out for the Participant and VirtualRenderer kinds.
//
// Threads. register and unregister of a plug-in run on the caller's thread
// without the registry's lock; the lock is held only while the instance
// map is searched or changed.
#ifndef JEX_ZELKACLIENT_RENDERERS_ZELKAPLUGINREGISTRY_H
#define JEX_ZELKACLIENT_RENDERERS_ZELKAPLUGINREGISTRY_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexhashmap.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "zelkaapi_plugin.h"

typedef bool (*ZelkaPluginUnregisterFunction)(ZelkaPluginInstance instance);

struct ZelkaPlugin {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
  JexWeakVoidPtr endpoint;
  // Instance (its own hash) -> its unregister function; under lock.
  JexUnorderedMap<void*, ZelkaPluginUnregisterFunction> plugins;
  JexCriticalSection lock;
  JexSharedVoidPtr virtualRendererPlugin;  // ZelkaVirtualRendererPlugin
};

// The registry behind a handle; null (logged under api) for a null handle
// or an object not constructed.
ZelkaPlugin* ZelkaPluginGet(const JexSharedVoidPtr* handle, const char* api);

// Null (logged "ZelkaPlugin construct failed") on failure, nothing left.
JexSharedVoidPtr* ZelkaPluginConstruct(JexSharedVoidPtr* handle, const JexSharedVoidPtr* endpoint,
                                       JexAllocator* allocator);
ZelkaPlugin* ZelkaPluginImplConstructAfterSharedPtr(ZelkaPlugin* registry,
                                                    const JexSharedVoidPtr* self,
                                                    const JexSharedVoidPtr* endpoint,
                                                    JexAllocator* allocator);
void ZelkaPluginImplDestruct(ZelkaPlugin* registry);

// The plug-in's instance, or null (logged) when register fails, the
// descriptor is unusable, or the instance is already registered (its
// unregister is then called for it and the first registration stays).
ZelkaPluginInstance ZelkaPluginRegister(ZelkaPlugin* registry,
                                        const ZelkaPluginDescriptor* descriptor);
// The plug-in's unregister result; false for an instance not registered.
bool ZelkaPluginUnregister(ZelkaPlugin* registry, ZelkaPluginInstance instance);
JexSizeT ZelkaPluginGetCount(ZelkaPlugin* registry);

// The registrar's entry: the table of the kind, or null.
const void* ZelkaPluginGetPluginInterface(ZelkaPluginHandle pluginHandle, int32_t kind);
// The registry's weak reference to its endpoint, or null when the registry
// is gone.
const JexWeakVoidPtr* ZelkaPluginGetEndpointHandle(const JexWeakVoidPtr* pluginHandle);
const JexSharedVoidPtr* ZelkaPluginGetVirtualRendererPlugin(ZelkaPlugin* registry);
// The one place a plug-in's unregister is called.
bool ZelkaPluginExecuteUnregisterCallback(ZelkaPluginUnregisterFunction unregister,
                                          ZelkaPluginInstance instance);

#endif
