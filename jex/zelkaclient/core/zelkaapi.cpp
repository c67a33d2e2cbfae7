// The API boundary's shared machinery: checks, text conversions, element
// arrays and handle blocks.
#include "jex/zelkaclient/core/zelkaapi.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

JexLogCategory ZelkaApiGetLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaApi", "Application calls at the API boundary");
}

bool ZelkaApiCheckArgument_(const void* pointer, const char* api, const char* what) {
  if (pointer != nullptr) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the %s is null", api, what);
  return false;
}

bool ZelkaApiCheckCount_(int32_t count, const char* api) {
  if (count >= 0) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: negative count %d", api, (int)count);
  return false;
}

bool ZelkaApiCheckEnumeration_(int32_t value, int32_t count, const char* api, const char* type) {
  if (value >= 0 && value < count) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: %d is not a %s value", api, (int)value, type);
  return false;
}

void ZelkaApiSetText_(JexString* field, const char* text, const char* api) {
  if (!ZelkaApiCheckArgument_(text, api, "text")) return;
  JexString temporary;
  if (JexStringConstructCStr(&temporary, text, JexMemoryGetAllocator()) == nullptr) {
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the text could not be copied", api);
    return;
  }
  if (JexStringAssign(field, &temporary) == nullptr)
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the text could not be stored", api);
  JexStringDestruct(&temporary);
}

const char* ZelkaApiTextOf_(const JexString* text, const char* api) {
  if (!ZelkaApiCheckArgument_(text, api, "string")) return "";
  return text->text != nullptr ? text->text : "";
}

const char* ZelkaApiTextResult_(const JexString* text) {
  return text != nullptr && text->text != nullptr ? text->text : "";
}

void** ZelkaApiElementArrayAllocate_(JexSizeT count) {
  // The hidden word before the entries keeps the count.
  void** block = jexcontainers::AllocateArray<void*>(JexMemoryGetAllocator(), count + 1);
  if (block == nullptr) return nullptr;
  block[0] = (void*)(uintptr_t)count;
  return block + 1;
}

void ZelkaApiFreeElementArray_(void* array, int32_t count, const char* api) {
  if (array == nullptr) {
    if (!ZelkaApiCheckCount_(count, api)) return;
    if (count > 0) ZelkaApiCheckArgument_(array, api, "array");
    return;
  }
  void** block = static_cast<void**>(array) - 1;
  JexSizeT entries = (JexSizeT)(uintptr_t)block[0];
  if (count < 0 || (JexSizeT)count != entries)
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(),
                  "%s: count %d for an array of %lu entries; freed whole", api, (int)count,
                  (unsigned long)entries);
  jexcontainers::FreeArray(JexMemoryGetAllocator(), block, entries + 1);
}

ZelkaApiHandleTable* ZelkaApiHandles_(void) {
  // Never destroyed: exports may run on the application's threads while the
  // process exits.
  static ZelkaApiHandleTable* table = [] {
    auto* t = new ZelkaApiHandleTable;
    ZelkaApiHandleTableConstruct(t, JexMemoryGetAllocator());
    return t;
  }();
  return table;
}

namespace {

void LogRefusal(ZelkaApiHandleLookup lookup, const char* api) {
  if (!lookup.firstRefusal) return;
  const char* why = "";
  switch (lookup.found) {
    case kZelkaApiHandleStale:
      why = "is stale: it was destructed (or never handed out)";
      break;
    case kZelkaApiHandleForged:
      why = "does not match the kind of the handle in its slot";
      break;
    case kZelkaApiHandleUnknown:
      why = "was never handed out";
      break;
    case kZelkaApiHandleLive:
      return;
  }
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the handle %s; refused", api, why);
}

}  // namespace

const JexSharedVoidPtr* ZelkaApiHandleBlock_(const JexSharedVoidPtr* handle, const char* api) {
  if (!ZelkaApiHandleIsId(handle)) return handle;
  const JexSharedVoidPtr* block;
  LogRefusal(ZelkaApiHandleTablePeek(ZelkaApiHandles_(), handle, &block), api);
  return block;
}

JexSharedVoidPtr* ZelkaApiHandleAllocate_(void) {
  return static_cast<JexSharedVoidPtr*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(JexSharedVoidPtr)));
}

void ZelkaApiHandleFree_(JexSharedVoidPtr* handle) {
  JexAllocatorDeallocate(JexMemoryGetAllocator(), handle, sizeof(JexSharedVoidPtr));
}

JexSharedVoidPtr* ZelkaApiHandleHandOut_(JexSharedVoidPtr* reference, const char* api) {
  JexSharedVoidPtr* id = ZelkaApiHandleTableInsert(ZelkaApiHandles_(), reference);
  if (id != nullptr) return id;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: no room for another handle", api);
  JexSharedVoidPtrDestruct(reference);
  return nullptr;
}

bool ZelkaApiHandleCopyReference_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out,
                                  const char* api) {
  if (!ZelkaApiHandleIsId(handle)) {
    if (handle == nullptr)
      JexSharedVoidPtrConstructDefault(out);
    else
      JexSharedVoidPtrConstructCopy(out, handle);
    return true;
  }
  ZelkaApiHandleLookup lookup = ZelkaApiHandleTableCopy(ZelkaApiHandles_(), handle, out);
  if (lookup.found == kZelkaApiHandleLive) return true;
  JexSharedVoidPtrConstructDefault(out);
  LogRefusal(lookup, api);
  return false;
}

JexSharedVoidPtr* ZelkaApiHandleConstructCopy_(const JexSharedVoidPtr* source, const char* api) {
  if (!ZelkaApiCheckArgument_(source, api, "handle")) return nullptr;
  JexSharedVoidPtr reference;
  if (!ZelkaApiHandleCopyReference_(source, &reference, api)) return nullptr;
  return ZelkaApiHandleHandOut_(&reference, api);
}

void ZelkaApiHandleDestruct_(JexSharedVoidPtr* handle, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return;
  if (!ZelkaApiHandleIsId(handle)) {
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(),
                  "%s: the handle was lent by the library for a call; only a handle from a "
                  "construct or copy export is destructed",
                  api);
    return;
  }
  JexSharedVoidPtr reference;
  ZelkaApiHandleLookup lookup = ZelkaApiHandleTableRemove(ZelkaApiHandles_(), handle, &reference);
  if (lookup.found != kZelkaApiHandleLive) {
    LogRefusal(lookup, api);
    return;
  }
  // Outside the table's lock: the deleter may call exports. On one of the
  // library's own threads (the application's function inside a callback:
  // a frame, a stream removed, a participant added) a last reference goes
  // to a clean-up thread, as the connect road's does: the object's stop
  // may wait for the very thread that delivers the callback.
  if (JexThreadGetCurrent() != nullptr) {
    ZelkaExecutorReleaseAway(&reference);
    return;
  }
  JexSharedVoidPtrDestruct(&reference);
}

JexTokenSharedPtr* ZelkaApiRoomHandleConstructCopy_(const JexTokenSharedPtr* source,
                                                    const char* api) {
  if (!ZelkaApiCheckArgument_(source, api, "handle")) return nullptr;
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* handle =
      static_cast<JexTokenSharedPtr*>(JexAllocatorAllocate(heap, sizeof(JexTokenSharedPtr)));
  if (handle == nullptr) return nullptr;
  if (JexTokenSharedPtrConstructCopy(handle, source) == nullptr) {
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: no holder token for the new handle", api);
    JexAllocatorDeallocate(heap, handle, sizeof(JexTokenSharedPtr));
    return nullptr;
  }
  return handle;
}

void ZelkaApiRoomHandleDestruct_(JexTokenSharedPtr* handle, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return;
  JexTokenSharedPtrDestruct(handle);
  JexAllocatorDeallocate(JexMemoryGetAllocator(), handle, sizeof(JexTokenSharedPtr));
}

void ZelkaApiObjectStoreSelf_(ZelkaApiObject* object, const JexSharedVoidPtr* self) {
  JexWeakVoidPtrConstructFromShared(&object->weakSelf, self);
}

bool ZelkaApiObjectPromote_(const ZelkaApiObject* object, JexSharedVoidPtr* strong) {
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, &object->weakSelf) != nullptr) return true;
  JexSharedVoidPtrConstructDefault(strong);
  return false;
}

void* ZelkaApiHandleRecord_(const JexSharedVoidPtr* handle, JexSharedPtrDeleter deleter,
                            const char* api, const char* what) {
  if (!ZelkaApiCheckArgument_(handle, api, what)) return nullptr;
  handle = ZelkaApiHandleBlock_(handle, api);
  if (handle == nullptr) return nullptr;
  if (handle->object == nullptr) {
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the %s handle is empty", api, what);
    return nullptr;
  }
  if (handle->deleter != deleter) {
    // The kinds' names: "an endpoint", "an audio frame", but "a user".
    bool an = what[0] != '\0' && strchr("aeio", what[0]) != nullptr;
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the handle is not %s %s", api, an ? "an" : "a",
                  what);
    return nullptr;
  }
  return handle->object;
}

void* ZelkaApiHandleObject_(const JexSharedVoidPtr* handle, JexSharedPtrDeleter deleter,
                            const char* api, const char* what) {
  void* object = ZelkaApiHandleRecord_(handle, deleter, api, what);
  if (object == nullptr || *static_cast<const uint8_t*>(object) != 0) return object;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the %s is not constructed", api, what);
  return nullptr;
}

void* ZelkaApiHandleGetUserData_(const JexSharedVoidPtr* handle, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return nullptr;
  handle = ZelkaApiHandleBlock_(handle, api);
  if (handle == nullptr) return nullptr;
  const auto* object = static_cast<const ZelkaApiObject*>(handle->object);
  if (!ZelkaApiCheckArgument_(object, api, "object")) return nullptr;
  return object->userData;
}

bool ZelkaApiHandleSetUserData_(JexSharedVoidPtr* handle, void* userData, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return false;
  const JexSharedVoidPtr* block = ZelkaApiHandleBlock_(handle, api);
  if (block == nullptr) return false;
  auto* object = static_cast<ZelkaApiObject*>(block->object);
  if (!ZelkaApiCheckArgument_(object, api, "object")) return false;
  object->userData = userData;
  return true;
}
