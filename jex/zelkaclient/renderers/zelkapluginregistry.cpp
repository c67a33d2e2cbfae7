// Plug-in registry.
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"

#include <atomic>
#include <new>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/core/zelkalog.h"
#include "jex/zelkaclient/renderers/zelkavirtualrendererplugin.h"

namespace {

// Scoped hold on the registry's lock: the destructor leaves the section on each way out of the
// block. The blocks that use it close before a plug-in's own function is called.
struct RegistryHold {
  explicit RegistryHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~RegistryHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

using PluginMap = jexcontainers::HashMap<JexPlainElementOps<void*>,
                                         JexPlainElementOps<ZelkaPluginUnregisterFunction>>;

// The instance pointer is its own hash.
uint64_t HashInstance(void* const* key) { return (uint64_t)(uintptr_t)*key; }

// The registrar's handle: a weak reference to the registry on the heap
// allocator, the plug-in's until it frees it.
void FreeHandle(ZelkaPluginHandle handle) {
  // A null handle is accepted and does nothing, so a plug-in may free without testing first.
  if (handle == nullptr) return;
  // The weak reference is destructed before its memory goes back. It must return to the allocator
  // that ZelkaPluginCreatePluginRegistrar took it from, which is not the registry's own
  // r->allocator.
  auto* weak = static_cast<JexWeakVoidPtr*>(handle);
  JexWeakVoidPtrDestruct(weak);
  JexAllocatorDeallocate(JexMemoryGetAllocator(), weak, sizeof *weak);
}

// Copies the registry's weak self into a block of its own, so a plug-in that keeps its handle does
// not keep the registry alive. Null means out of memory, and ZelkaPluginRegister then stops before
// the plug-in is called.
JexWeakVoidPtr* ZelkaPluginCreatePluginRegistrar(ZelkaPlugin* r) {
  auto* weak = static_cast<JexWeakVoidPtr*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(JexWeakVoidPtr)));
  if (weak == nullptr) {
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "Failed to create plugin handle.");
    return nullptr;
  }
  JexWeakVoidPtrConstructCopy(weak, &r->head.weakSelf);
  return weak;
}

// Text for the log only. An unlisted kind gets the Unknown text rather than null, so the result
// can go straight to a %s.
const char* KindText(int32_t kind) {
  switch (kind) {
    case ZELKA_PLUGININTERFACEKIND_Logger: return "ZELKA_PLUGININTERFACEKIND_Logger";
    case ZELKA_PLUGININTERFACEKIND_Android: return "ZELKA_PLUGININTERFACEKIND_Android";
    case ZELKA_PLUGININTERFACEKIND_Participant: return "ZELKA_PLUGININTERFACEKIND_Participant";
    case ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER:
      return "ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER";
    default: return "ZELKA_PLUGININTERFACEKIND_Unknown";
  }
}

// Runs when the last strong reference goes, also for a record whose construction failed halfway.
// In that case ZelkaPluginImplDestruct sees the constructed flag unset and returns, and only the
// memory is freed.
void Deleter(void* object, JexAllocator*) {
  auto* r = static_cast<ZelkaPlugin*>(object);
  // Read out first, because the record can no longer be asked for its allocator once its
  // destructor has run.
  JexAllocator* a = r->allocator;
  ZelkaPluginImplDestruct(r);
  r->~ZelkaPlugin();
  JexAllocatorDeallocate(a, r, sizeof *r);
}

}  // namespace

// The lookup gets the same Deleter that ZelkaPluginConstruct gives the shared pointer, so the two
// places must change together.
ZelkaPlugin* ZelkaPluginGet(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaPlugin*>(ZelkaApiHandleObject_(handle, &Deleter, api, "plug-in registry"));
}

// Second half of the construction, run once the handle exists, because the weak self is made from
// it. The weak self comes first, since the virtual renderer plug-in is built with it, and the
// constructed flag is set last.
ZelkaPlugin* ZelkaPluginImplConstructAfterSharedPtr(ZelkaPlugin* r, const JexSharedVoidPtr* self,
                                                    const JexSharedVoidPtr* endpoint,
                                                    JexAllocator* allocator) {
  ZelkaApiObjectStoreSelf_(&r->head, self);
  r->allocator = allocator;
  // A null or empty endpoint gives an empty weak reference, so the member can be destructed in
  // either case.
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&r->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&r->endpoint);
  // Made empty first, so that the failure path may destruct it even when the plug-in's
  // construction did not succeed.
  JexSharedVoidPtrConstructDefault(&r->virtualRendererPlugin);
  // Counts the finished steps: 1 is the virtual renderer plug-in, 2 the map, 3 the lock. If the
  // lock fails, built is 2 and the map is taken down; if the map fails, built is 1 and the map is
  // left alone.
  int built = 0;
  bool ok = ZelkaVirtualRendererPluginConstruct(&r->virtualRendererPlugin, &r->head.weakSelf,
                                                allocator) != nullptr &&
            ++built &&
            PluginMap::Construct(&r->plugins, &HashInstance, 2, allocator, allocator) != nullptr &&
            ++built && JexCriticalSectionConstruct(&r->lock) != nullptr && ++built;
  if (!ok) {
    if (built >= 2) PluginMap::Destruct(&r->plugins);
    JexSharedVoidPtrDestruct(&r->virtualRendererPlugin);
    JexWeakVoidPtrDestruct(&r->endpoint);
    JexWeakVoidPtrDestruct(&r->head.weakSelf);
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "ZelkaPlugin construct failed");
    return nullptr;
  }
  // From here on ZelkaPluginImplDestruct does its work. On the failure path above the flag stays
  // unset, so the members are not destructed a second time by the deleter.
  r->head.constructed = 1;
  JEX_LOG_INFO(ZelkaPluginLogCategory_(), "ZelkaPlugin constructed");
  return r;
}

// Tells the plug-ins first, while the virtual renderer plug-in still exists, and takes the members
// down afterwards. An instance stored without an unregister function is only logged here. Clearing
// the flag at the end makes a second call do nothing.
void ZelkaPluginImplDestruct(ZelkaPlugin* r) {
  if (!r->head.constructed) return;
  JEX_LOG_INFO(ZelkaPluginLogCategory_(), "ZelkaPlugin destruct");
  // Nobody can reach the map any more (the last reference is gone), so the
  // plug-ins are told without the lock.
  for (auto* n = JexUnorderedMapBeginNode(&r->plugins); n != JexUnorderedMapEndNode(&r->plugins);
       n = JexUnorderedMapNextNode(n))
    ZelkaPluginExecuteUnregisterCallback(n->value, n->key);
  PluginMap::Destruct(&r->plugins);
  JexCriticalSectionDestruct(&r->lock);
  JexWeakVoidPtrDestruct(&r->endpoint);
  JexSharedVoidPtrDestruct(&r->virtualRendererPlugin);
  JexWeakVoidPtrDestruct(&r->head.weakSelf);
  r->head.constructed = 0;
}

// Allocates the record, binds it to the handle, then builds the members. On each failure the
// handle is left empty and the memory is given back.
JexSharedVoidPtr* ZelkaPluginConstruct(JexSharedVoidPtr* handle, const JexSharedVoidPtr* endpoint,
                                       JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaPlugin));
  if (storage == nullptr) {
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "ZelkaPlugin construct failed");
    return nullptr;
  }
  auto* r = new (storage) ZelkaPlugin();
  // Set before the handle is bound, because Deleter reads it from the record to free the memory.
  r->allocator = allocator;
  if (JexSharedVoidPtrConstruct(handle, r, allocator, &Deleter) == nullptr) {
    // Without a shared pointer no deleter will run, so the record is freed by hand.
    r->~ZelkaPlugin();
    JexAllocatorDeallocate(allocator, r, sizeof *r);
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "ZelkaPlugin construct failed");
    return nullptr;
  }
  if (ZelkaPluginImplConstructAfterSharedPtr(r, handle, endpoint, allocator) == nullptr) {
    JexSharedVoidPtrDestruct(handle);  // the deleter frees the unconstructed record
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  return handle;
}

// Makes the handle, checks the descriptor, calls the plug-in and only then stores the instance.
// Until the plug-in has returned an instance, each failing return must free the handle.
ZelkaPluginInstance ZelkaPluginRegister(ZelkaPlugin* r, const ZelkaPluginDescriptor* descriptor) {
  JexWeakVoidPtr* handle = ZelkaPluginCreatePluginRegistrar(r);
  if (handle == nullptr) return nullptr;
  ZelkaPluginRegistrar registrar = {
      .handle = handle, .freeHandle = &FreeHandle, .getInterface = &ZelkaPluginGetPluginInterface};
  if (descriptor == nullptr || descriptor->registerPlugin == nullptr) {
    FreeHandle(handle);
    // The function pointer is copied by its bytes, since %p wants an object pointer and C++ does
    // not promise a cast between the two kinds.
    void* registerFunction = nullptr;
    if (descriptor != nullptr)
      memcpy(&registerFunction, &descriptor->registerPlugin, sizeof registerFunction);
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(),
                  "Register plugin failed, invalid plugin:%p, register API: %p",
                  (const void*)descriptor, registerFunction);
    return nullptr;
  }
  const char* name = descriptor->name != nullptr ? descriptor->name : "";
  const char* errorText = nullptr;
  // Runs without the lock. The registrar lives on this stack frame, so a plug-in has to copy the
  // members it wants to use later.
  ZelkaPluginInstance instance = descriptor->registerPlugin(descriptor, &registrar, &errorText);
  if (instance == nullptr) {
    FreeHandle(handle);
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "Register plugin %s failed with error: %s", name,
                  errorText != nullptr ? errorText : "");
    return nullptr;
  }
  // From here the handle is the plug-in's.
  bool added = false;
  {
    // The instance pointer is the key. If a plug-in returns the same pointer for two
    // registrations, the second insert reports inserted as false and the first entry stays.
    RegistryHold hold(&r->lock);
    JexUnorderedMapInsertResult<void*, ZelkaPluginUnregisterFunction> result;
    ZelkaPluginUnregisterFunction unregister = descriptor->unregisterPlugin;
    PluginMap::Insert(&result, &r->plugins, &instance, &unregister);
    added = result.inserted;
  }
  if (added) {
    JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Plugin %s was register", name);
    return instance;
  }
  JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "Fail to store plugin %s, will unregister", name);
  ZelkaPluginExecuteUnregisterCallback(descriptor->unregisterPlugin, instance);
  return nullptr;
}

// Takes the entry out under the lock and calls the plug-in after it. When two threads unregister
// the same instance, one finds the node and the other gets false, so the callback runs once.
bool ZelkaPluginUnregister(ZelkaPlugin* r, ZelkaPluginInstance instance) {
  ZelkaPluginUnregisterFunction unregister = nullptr;
  {
    RegistryHold hold(&r->lock);
    auto* node = PluginMap::Find(&r->plugins, &instance);
    if (node != JexUnorderedMapEndNode(&r->plugins)) {
      unregister = node->value;
      // A registered instance without an unregister function still leaves.
      if (unregister == nullptr) unregister = [](ZelkaPluginInstance) { return true; };
      // The function was copied out above, because the node is gone after this.
      PluginMap::EraseNode(&r->plugins, node);
    }
  }
  // Null can only mean not found here, as a stored null was replaced by a function that returns
  // true.
  if (unregister == nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "Unregister plugin %p failed, plugin not found",
                    instance);
    return false;
  }
  return ZelkaPluginExecuteUnregisterCallback(unregister, instance);
}

JexSizeT ZelkaPluginGetCount(ZelkaPlugin* r) {
  RegistryHold hold(&r->lock);
  return r->plugins.size;
}

// Returns the plug-in's own answer. A false does not bring an instance back into the map, since
// ZelkaPluginUnregister has already erased it.
bool ZelkaPluginExecuteUnregisterCallback(ZelkaPluginUnregisterFunction unregister,
                                          ZelkaPluginInstance instance) {
  if (unregister == nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "Unregister plugin %p failed, plugin not found",
                    instance);
    return false;
  }
  if (!unregister(instance)) {
    JEX_LOG_ERROR(ZelkaPluginLogCategory_(), "Unregister plugin %p failed", instance);
    return false;
  }
  JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Plugin %p was unregistered", instance);
  return true;
}

// Called by plug-ins through their registrar. The weak handle is promoted first, so the registry
// stays alive while the table is fetched; a null handle or a registry already gone gives null.
const void* ZelkaPluginGetPluginInterface(ZelkaPluginHandle pluginHandle, int32_t kind) {
  JexSharedVoidPtr strong;
  if (pluginHandle == nullptr ||
      JexSharedVoidPtrConstructFromWeakPtr(&strong, static_cast<JexWeakVoidPtr*>(pluginHandle)) ==
          nullptr) {
    JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Failed to construct ZelkaPlugin from handle");
    return nullptr;
  }
  auto* r = static_cast<ZelkaPlugin*>(strong.object);
  const void* table = nullptr;
  bool known = true;
  switch (kind) {
    case ZELKA_PLUGININTERFACEKIND_Logger: table = ZelkaPluginGetLoggerInterface(); break;
    // Android (1) has no table on this platform: answered as unknown.
    case ZELKA_PLUGININTERFACEKIND_Participant:
      table = ZelkaVirtualRendererPluginGetParticipantInterface(&r->virtualRendererPlugin);
      break;
    case ZELKA_PLUGININTERFACEKIND_VIRTUALRENDERER:
      table = ZelkaVirtualRendererPluginGetPluginInterface(&r->virtualRendererPlugin);
      break;
    default: known = false; break;
  }
  if (!known) {
    JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Unknown plugin interface kind");
  } else {
    JEX_LOG_INFO(ZelkaPluginLogCategory_(), "Getting plugin interface %p for %s", table,
                 KindText(kind));
  }
  // The promoted reference must be given back on each path, which is why the switch fills table
  // and breaks instead of returning.
  JexSharedVoidPtrDestruct(&strong);
  return table;
}

const JexWeakVoidPtr* ZelkaPluginGetEndpointHandle(const JexWeakVoidPtr* pluginHandle) {
  JexSharedVoidPtr strong;
  if (pluginHandle == nullptr ||
      JexSharedVoidPtrConstructFromWeakPtr(&strong, pluginHandle) == nullptr) {
    JEX_LOG_WARNING(ZelkaPluginLogCategory_(), "Zelka plugin is not valid");
    return nullptr;
  }
  auto* r = static_cast<ZelkaPlugin*>(strong.object);
  const JexWeakVoidPtr* endpoint = &r->endpoint;
  JexSharedVoidPtrDestruct(&strong);
  return endpoint;
}

// The result points into the record and adds no reference, so it is good only as long as the
// registry lives.
const JexSharedVoidPtr* ZelkaPluginGetVirtualRendererPlugin(ZelkaPlugin* r) {
  if (!r->head.constructed) return nullptr;
  return &r->virtualRendererPlugin;
}
