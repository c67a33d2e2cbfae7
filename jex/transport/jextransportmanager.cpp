/*
 * Maps lower-cased address type names to transport plug-ins, so that a plug-in can be found by its
 * type in any ASCII case. Registering, finding and unregistering each build the key first, hold
 * the lock only for the map operation and log after leaving it. The map holds bare pointers, so a
 * plug-in must outlive its entry. The constructed flag is read without the lock, so construction
 * must finish before other threads use a manager, and they must be done with it before
 * destruction.
 */
#include "jex/transport/jextransportmanager.h"

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstr.h"

namespace {

// Not synchronised: initialization fills it before the default manager becomes usable, so later
// calls only read it.
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
JexTransportManager g_manager;

JexLogCategory ManagerCategory_() {
  if (g_category == JEX_LOGCATEGORY_INVALID)
    g_category = JexLogRegisterCategoryWithGroups(
        "JexTransportManager", "The manager of transport plug-ins.", "Transport");
  return g_category;
}

// A plug-in without a table, operation or name yields the empty string, so all such plug-ins
// compete for one key.
const char* PlugInAddressType_(JexTransportPlugIn** plugIn) {
  const JexTransportPlugIn* t = plugIn != nullptr ? *plugIn : nullptr;
  const char* type = t != nullptr && t->getAddressType != nullptr ? t->getAddressType(plugIn)
                                                                  : nullptr;
  return type != nullptr ? type : "";
}

// The lower-cased key; null when the string cannot be built.
JexString* Key_(JexString* key, const char* type, JexAllocator* allocator) {
  // On success the caller owns the key and must destruct it.
  if (JexStringConstructCStr(key, type, allocator) == nullptr) return nullptr;
  // Only A to Z change, whatever the locale: "UDP" and "Udp" both become "udp".
  for (JexSizeT i = 0; i < key->length; ++i)
    if (key->text[i] >= 'A' && key->text[i] <= 'Z') key->text[i] = (char)(key->text[i] - 'A' + 'a');
  return key;
}

}  // namespace

JexTransportManager* JexTransportManagerConstruct(JexTransportManager* manager,
                                                  JexAllocator* allocator) {
  if (manager == nullptr || allocator == nullptr) return nullptr;
  // Cleared first and set last, so destructing after a failed construction does nothing.
  manager->constructed = false;
  manager->allocator = allocator;
  if (JexCriticalSectionConstruct(&manager->lock) == nullptr) return nullptr;
  if (JexUnorderedMapStringConstruct(&manager->transports, &JexStringHash, 0, allocator,
                                     allocator) == nullptr) {
    // The flag is still false here, so the destructor would skip the lock; it has to be released
    // by hand.
    JexCriticalSectionDestruct(&manager->lock);
    return nullptr;
  }
  manager->constructed = true;
  return manager;
}

void JexTransportManagerDestruct(JexTransportManager* manager) {
  if (manager == nullptr || !manager->constructed) return;
  JexUnorderedMapStringDestruct(&manager->transports);
  JexCriticalSectionDestruct(&manager->lock);
  manager->constructed = false;
}

JexTransportManager* JexTransportManagerGetDefault(void) { return &g_manager; }

// The first plug-in of a type keeps its entry. A later one, or the same one again, gets a warning
// and false.
bool JexTransportManagerRegisterTransport(JexTransportManager* manager,
                                          JexTransportPlugIn** plugIn) {
  if (manager == nullptr || !manager->constructed || plugIn == nullptr) return false;
  const char* type = PlugInAddressType_(plugIn);
  JexString key;
  if (Key_(&key, type, manager->allocator) == nullptr) return false;
  void* value = (void*)plugIn;
  JexUnorderedMapInsertResult<JexString, void*> r;
  JexCriticalSectionEnter(&manager->lock);
  JexUnorderedMapStringInsert(&r, &manager->transports, &key, &value);
  JexCriticalSectionLeave(&manager->lock);
  JexStringDestruct(&key);
  // A null node means the insertion itself failed; a duplicate has a node but inserted is false.
  if (r.node == nullptr) {
    JEX_LOG_ERROR(ManagerCategory_(), "Could not register transport %s", type);
    return false;
  }
  if (!r.inserted) {
    JEX_LOG_WARNING(ManagerCategory_(), "Transport %s already registered.", type);
    return false;
  }
  return true;
}

// The lock guards the table, not the plug-in returned, which must stay alive while the caller uses
// it. An unknown type is logged, while bad arguments or a failed key give null silently.
JexTransportPlugIn** JexTransportManagerGetTransport(JexTransportManager* manager,
                                                     const char* type) {
  if (manager == nullptr || !manager->constructed || type == nullptr) return nullptr;
  JexString key;
  if (Key_(&key, type, manager->allocator) == nullptr) return nullptr;
  JexTransportPlugIn** found = nullptr;
  JexCriticalSectionEnter(&manager->lock);
  JexUnorderedMapNode<JexString, void*>* node =
      JexUnorderedMapStringFind(&manager->transports, &key);
  if (node != JexUnorderedMapStringEnd(&manager->transports))
    found = (JexTransportPlugIn**)node->value;
  JexCriticalSectionLeave(&manager->lock);
  JexStringDestruct(&key);
  if (found == nullptr)
    JEX_LOG_ERROR(ManagerCategory_(), "No transport registered for type %s", type);
  return found;
}

// The plug-in must still report the type it was registered under, since the key is built from it
// again.
void JexTransportManagerUnregisterTransport(JexTransportManager* manager,
                                            JexTransportPlugIn** plugIn) {
  if (manager == nullptr || !manager->constructed || plugIn == nullptr) return;
  const char* type = PlugInAddressType_(plugIn);
  JexString key;
  if (Key_(&key, type, manager->allocator) == nullptr) return;
  int outcome = 0;  // 0 removed, 1 absent, 2 held by another plug-in
  JexCriticalSectionEnter(&manager->lock);
  JexUnorderedMapNode<JexString, void*>* node =
      JexUnorderedMapStringFind(&manager->transports, &key);
  if (node == JexUnorderedMapStringEnd(&manager->transports)) {
    outcome = 1;
  } else if (node->value != (void*)plugIn) {
    // If A holds "udp" and B was refused as a duplicate, unregistering B ends here and A stays
    // registered.
    outcome = 2;
  } else {
    JexUnorderedMapStringEraseNode(&manager->transports, node);
  }
  JexCriticalSectionLeave(&manager->lock);
  JexStringDestruct(&key);
  if (outcome == 1)
    JEX_LOG_WARNING(ManagerCategory_(), "Unregister failed: type %s not registered", type);
  if (outcome == 2)
    JEX_LOG_WARNING(ManagerCategory_(),
                    "Unregister failed: Not the transport registered for type %s", type);
}

// Registering the category first means a failure there leaves the manager unconstructed.
bool JexTransportManagerInitialize(void) {
  if (ManagerCategory_() == JEX_LOGCATEGORY_INVALID) return false;
  return JexTransportManagerConstruct(&g_manager, JexAllocatorGetDefault()) != nullptr;
}

void JexTransportManagerUninitialize(void) {
  JexTransportManagerDestruct(&g_manager);
  // Forgetting the index makes the next initialization register the category again, which a
  // restarted log needs.
  g_category = JEX_LOGCATEGORY_INVALID;
}
