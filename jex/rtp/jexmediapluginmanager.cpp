// Media plug-in manager: codec handlers by encoding name.
#include "jex/rtp/jexmediapluginmanager.h"

#include <string.h>

#include "jex/os/jexallocator.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"

namespace {

int32_t DefaultCompare_(const JexMediaCodec*, const JexMediaCodec*) { return 0; }
void DefaultNothing_(void) {}
void DefaultPrint_(const JexMediaCodec*, JexString*) {}

// reserved2 is not named here and is therefore null, while compare and print are set, so a codec
// that got this table can call both without testing them.
const JexMediaCodecHandler kDefaultHandler = {
    .compare = &DefaultCompare_, .reserved1 = &DefaultNothing_, .print = &DefaultPrint_};

// Zero until initialised: no allocator, an empty tree whose head is its own
// end position.
JexMediaPlugInManager g_manager;
bool g_initialized = false;
int32_t g_counter = 0;

bool PlugInManagerStart_(void) { return JexMediaPlugInManagerInitialize(); }
void PlugInManagerStop_(void) { JexMediaPlugInManagerUninitialize(); }

const JexInitTableEntry kMediaTransportTable[] = {
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&PlugInManagerStart_, &PlugInManagerStop_, "JexMediaPlugInManager"},
};

}  // namespace

extern "C" {

bool JexMediaPlugInManagerInitialize(void) {
  // A non-null allocator in the map is what JexMediaPlugInManagerRegister checks before it accepts
  // a name.
  JexMapMediaCodecHandlerConstruct(&g_manager.handlers, JexAllocatorGetDefault());
  g_initialized = true;
  return true;
}

// Frees the nodes and leaves an empty registry, so that nothing can reach a
// freed node between two initialisations.
void JexMediaPlugInManagerUninitialize(void) {
  // Makes a second call, or one without a prior initialisation, do nothing.
  if (!g_initialized) return;
  JexMapMediaCodecHandlerDestruct(&g_manager.handlers);
  // With a null allocator, later registrations are refused, while lookups still run on an empty
  // tree and yield the default table.
  JexMapMediaCodecHandlerConstruct(&g_manager.handlers, nullptr);
  g_initialized = false;
}

bool JexMediaTransportInitialize(void) {
  return JexInitTableInitializeCounted(kMediaTransportTable,
                                       JEX_INITTABLE_COUNT(kMediaTransportTable), &g_counter);
}

void JexMediaTransportUninitialize(void) {
  JexInitTableUninitializeCounted(kMediaTransportTable, JEX_INITTABLE_COUNT(kMediaTransportTable),
                                  &g_counter);
}

JexMediaPlugInManager* JexMediaPlugInManagerGet(void) { return &g_manager; }

bool JexMediaPlugInManagerRegister(JexMediaPlugInManager* manager, const char* name,
                                   const JexMediaCodecHandler* handler) {
  // Must come before the key is built, because the key takes its memory from this allocator.
  // Refusing a null handler also means that a found entry holds a usable table.
  if (manager->handlers.allocator == nullptr || name == nullptr || handler == nullptr) return false;
  // The node's name copy takes the allocator of the name it copies.
  JexString key;
  if (JexStringConstructCStr(&key, name, manager->handlers.allocator) == nullptr) return false;
  // The map stores plain void pointers, so const is cast away here; JexMediaPlugInManagerLookup
  // puts it back, and the table is not written through.
  JexVoidPtr value = const_cast<JexMediaCodecHandler*>(handler);
  JexMapInsertResult<JexString, JexVoidPtr> result;
  // A name that is already present gives a node with inserted false, which is reported as failure.
  bool inserted = JexMapMediaCodecHandlerInsert(&result, &manager->handlers, &key, &value) !=
                      nullptr &&
                  result.node != nullptr && result.inserted;
  // The key is only a temporary, since the node has its own copy, so it is released whether or not
  // the insert worked.
  JexStringDestruct(&key);
  return inserted;
}

const JexMediaCodecHandler* JexMediaPlugInManagerLookup(JexMediaPlugInManager* manager,
                                                        const JexString* name) {
  JexMapNode<JexString, JexVoidPtr>* node = JexMapMediaCodecHandlerFind(&manager->handlers, name);
  // Either result counts as not found, so callers get a table and need no null check.
  if (node == nullptr || node == JexMapMediaCodecHandlerEnd(&manager->handlers))
    return &kDefaultHandler;
  return static_cast<const JexMediaCodecHandler*>(node->value);
}

const JexMediaCodecHandler* JexMediaPlugInManagerGetDefaultHandler(void) {
  return &kDefaultHandler;
}

}  // extern "C"
