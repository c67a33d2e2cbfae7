// The API boundary's shared machinery: checks, text conversions, element
// arrays and handle blocks.
#include "jex/zelkaclient/zelkaapi.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexcontainers_impl.h"

JexLogCategory ZelkaApiGetLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaApi", "Application calls at the API boundary");
}

bool ZelkaApiCheckArgument_(const void* pointer, const char* api, const char* what) {
  // The check only reports; each caller picks its own answer to false, such as null, an empty text
  // or a plain return.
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
  // Fits enumerations that run from 0 without gaps: with count 3 the values 0, 1 and 2 pass, while
  // 3 and -1 are logged.
  if (value >= 0 && value < count) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: %d is not a %s value", api, (int)value, type);
  return false;
}

void ZelkaApiSetText_(JexString* field, const char* text, const char* api) {
  if (!ZelkaApiCheckArgument_(text, api, "text")) return;
  JexString temporary;
  // The text is copied before the field is touched, so it may even point into the field's own
  // text, and a failed copy leaves the field as it was.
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
  // The result is the string's own buffer, not a copy, and is good only as long as that string is
  // unchanged. An empty text stands in for null, so callers can read the result without a check.
  return text->text != nullptr ? text->text : "";
}

const char* ZelkaApiTextResult_(const JexString* text) {
  // Unlike ZelkaApiTextOf_, a null string is answered without a log line.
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
    // Null with count 0 is a normal empty array and passes silently; null with a positive count is
    // logged.
    if (count > 0) ZelkaApiCheckArgument_(array, api, "array");
    return;
  }
  void** block = static_cast<void**>(array) - 1;
  JexSizeT entries = (JexSizeT)(uintptr_t)block[0];
  // The hidden count decides, not the caller's. An array made for 3 and freed with 2 is logged,
  // yet all 4 words are given back. What the entries point at is not freed here.
  if (count < 0 || (JexSizeT)count != entries)
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(),
                  "%s: count %d for an array of %lu entries; freed whole", api, (int)count,
                  (unsigned long)entries);
  jexcontainers::FreeArray(JexMemoryGetAllocator(), block, entries + 1);
}

JexSharedVoidPtr* ZelkaApiHandleAllocate_(void) {
  // The block is raw memory: the caller must construct the pointer in it, and destruct it before
  // ZelkaApiHandleFree_.
  return static_cast<JexSharedVoidPtr*>(
      JexAllocatorAllocate(JexMemoryGetAllocator(), sizeof(JexSharedVoidPtr)));
}

void ZelkaApiHandleFree_(JexSharedVoidPtr* handle) {
  JexAllocatorDeallocate(JexMemoryGetAllocator(), handle, sizeof(JexSharedVoidPtr));
}

JexSharedVoidPtr* ZelkaApiHandleConstructCopy_(const JexSharedVoidPtr* source, const char* api) {
  if (!ZelkaApiCheckArgument_(source, api, "handle")) return nullptr;
  JexSharedVoidPtr* handle = ZelkaApiHandleAllocate_();
  if (handle == nullptr) return nullptr;
  JexSharedVoidPtrConstructCopy(handle, source);
  return handle;
}

void ZelkaApiHandleDestruct_(JexSharedVoidPtr* handle, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return;
  // The reference is dropped before the block that holds it is freed; if it was the last one, the
  // object ends here.
  JexSharedVoidPtrDestruct(handle);
  ZelkaApiHandleFree_(handle);
}

JexTokenSharedPtr* ZelkaApiRoomHandleConstructCopy_(const JexTokenSharedPtr* source,
                                                    const char* api) {
  if (!ZelkaApiCheckArgument_(source, api, "handle")) return nullptr;
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* handle =
      static_cast<JexTokenSharedPtr*>(JexAllocatorAllocate(heap, sizeof(JexTokenSharedPtr)));
  if (handle == nullptr) return nullptr;
  // Copying can fail here because the new handle needs a holder token of its own. The block is
  // then freed without a destruct, since nothing was constructed in it.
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
  // Weak on purpose: a strong pointer to itself would keep the object alive forever.
  JexWeakVoidPtrConstructFromShared(&object->weakSelf, self);
}

bool ZelkaApiObjectPromote_(const ZelkaApiObject* object, JexSharedVoidPtr* strong) {
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, &object->weakSelf) != nullptr) return true;
  // The output is constructed on failure as well, so the caller may destruct it whatever the
  // result.
  JexSharedVoidPtrConstructDefault(strong);
  return false;
}

void* ZelkaApiHandleRecord_(const JexSharedVoidPtr* handle, JexSharedPtrDeleter deleter,
                            const char* api, const char* what) {
  if (!ZelkaApiCheckArgument_(handle, api, what)) return nullptr;
  if (handle->object == nullptr) {
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the %s handle is empty", api, what);
    return nullptr;
  }
  // The deleter serves as the handle's type mark: each kind is recognised by the function that
  // destroys its objects. The comparison comes before the object is returned, so the caller may
  // cast the result to its kind.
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
  // The object's first byte is read as its constructed mark, so each record used with this
  // function must begin with one. A null from the record check has been logged already and is
  // passed on.
  if (object == nullptr || *static_cast<const uint8_t*>(object) != 0) return object;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the %s is not constructed", api, what);
  return nullptr;
}

void* ZelkaApiHandleGetUserData_(const JexSharedVoidPtr* handle, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return nullptr;
  // Relies on the object having the ZelkaApiObject layout.
  const auto* object = static_cast<const ZelkaApiObject*>(handle->object);
  if (!ZelkaApiCheckArgument_(object, api, "object")) return nullptr;
  return object->userData;
}

bool ZelkaApiHandleSetUserData_(JexSharedVoidPtr* handle, void* userData, const char* api) {
  if (!ZelkaApiCheckArgument_(handle, api, "handle")) return false;
  auto* object = static_cast<ZelkaApiObject*>(handle->object);
  if (!ZelkaApiCheckArgument_(object, api, "object")) return false;
  // Just the pointer is stored: the previous value is overwritten without being freed and stays
  // the application's to manage.
  object->userData = userData;
  return true;
}
