// The API boundary's shared machinery: checks, text conversions, element
// arrays and handle blocks.
#include "jex/zelkaclient/core/zelkaapi.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "jex/os/jexmemory.h"
#include "jex/os/jexthread.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"

JexLogCategory ZelkaApiGetLogCategory_(void) {
  return JexLogRegisterCategory("ZelkaApi", "Application calls at the API boundary");
}

bool ZelkaApiCheckArgument_(const void* pointer, const char* api, const char* what) {
  if (pointer != nullptr) return true;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the %s is null", api, what);
  return false;
}

bool ZelkaApiTextCanBeSent_(JexLogCategory category, const char* text, const char* api,
                            const char* what) {
  if (text == nullptr) return true;
  const JexSizeT length = strlen(text);
  const JexSizeT at = JexXmlFindUncarriable(text, length);
  if (at == length) return true;
  JEX_LOG_ERROR(category, "%s: the %s is not sent: byte %zu (0x%02X) is no character XML can carry",
                api, what, (size_t)at, (unsigned)(unsigned char)text[at]);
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

namespace {

// The two hidden words before an element array's entries: the count, and
// whether the entries are handle blocks lent until the array is freed.
constexpr JexSizeT kArrayHead = 2;

}  // namespace

void** ZelkaApiElementArrayAllocate_(JexSizeT count) {
  void** block = jexcontainers::AllocateArray<void*>(JexMemoryGetAllocator(), count + kArrayHead);
  if (block == nullptr) return nullptr;
  block[0] = (void*)(uintptr_t)count;
  block[1] = nullptr;
  return block + kArrayHead;
}

void ZelkaApiElementArrayLendHandles_(void** array, JexSizeT count) {
  if (array == nullptr || count == 0) return;
  // Inside a callback the elements are good until it returns; outside one
  // (a vector the application made) until the array is freed.
  bool scoped = zelkaapi::LendScope::Innermost() != nullptr;
  for (JexSizeT i = 0; i < count; ++i) {
    const auto* element = static_cast<const JexSharedVoidPtr*>(array[i]);
    if (scoped)
      ZelkaApiLendInScope_(element);
    else
      ZelkaApiLendBlock_(element);
  }
  if (!scoped) (array - kArrayHead)[1] = (void*)(uintptr_t)1;
}

void ZelkaApiFreeElementArray_(void* array, int32_t count, const char* api) {
  if (array == nullptr) {
    if (!ZelkaApiCheckCount_(count, api)) return;
    if (count > 0) ZelkaApiCheckArgument_(array, api, "array");
    return;
  }
  void** block = static_cast<void**>(array) - kArrayHead;
  JexSizeT entries = (JexSizeT)(uintptr_t)block[0];
  if (count < 0 || (JexSizeT)count != entries)
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(),
                  "%s: count %d for an array of %lu entries; freed whole", api, (int)count,
                  (unsigned long)entries);
  if (block[1] != nullptr) {
    for (JexSizeT i = 0; i < entries; ++i)
      ZelkaApiUnlendBlock_(static_cast<const JexSharedVoidPtr*>(block[kArrayHead + i]));
  }
  jexcontainers::FreeArray(JexMemoryGetAllocator(), block, entries + kArrayHead);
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

// The registry of lent blocks: block -> times lent. Never destroyed, as
// the handle table.
struct LentBlocks {
  std::mutex lock;
  std::unordered_map<const void*, uint32_t> counts;
  std::atomic<uintptr_t> lastRefused{0};  // a refused value, logged once in a row
};

LentBlocks& Lent() {
  static LentBlocks* const lent = new LentBlocks;
  return *lent;
}

// A strong reference to a lent block's object in out; false (out empty)
// when the block is not lent now.
bool CopyLent(const JexSharedVoidPtr* block, JexSharedVoidPtr* out) {
  LentBlocks& lent = Lent();
  std::lock_guard<std::mutex> hold(lent.lock);
  if (lent.counts.find(block) == lent.counts.end()) {
    JexSharedVoidPtrConstructDefault(out);
    return false;
  }
  JexSharedVoidPtrConstructCopy(out, block);
  return true;
}

// Logs the refusal of a value that is neither an id nor a lent block, once
// in a row for the same value.
void LogNotLent(const void* handle, const char* api) {
  if (Lent().lastRefused.exchange((uintptr_t)handle) == (uintptr_t)handle) return;
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(),
                "%s: the handle was never handed out, or was lent for a callback that has "
                "returned; refused",
                api);
}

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

void ZelkaApiLendBlock_(const JexSharedVoidPtr* block) {
  if (block == nullptr) return;
  LentBlocks& lent = Lent();
  std::lock_guard<std::mutex> hold(lent.lock);
  ++lent.counts[block];
}

void ZelkaApiUnlendBlock_(const JexSharedVoidPtr* block) {
  if (block == nullptr) return;
  LentBlocks& lent = Lent();
  std::lock_guard<std::mutex> hold(lent.lock);
  auto found = lent.counts.find(block);
  if (found != lent.counts.end() && --found->second == 0) lent.counts.erase(found);
}

bool ZelkaApiBlockIsLent_(const JexSharedVoidPtr* block) {
  LentBlocks& lent = Lent();
  std::lock_guard<std::mutex> hold(lent.lock);
  return lent.counts.find(block) != lent.counts.end();
}

const JexSharedVoidPtr* ZelkaApiLendHeld_(const JexSharedVoidPtr* block) {
  if (block == nullptr) return nullptr;
  LentBlocks& lent = Lent();
  std::lock_guard<std::mutex> hold(lent.lock);
  // Counted once, however often it is returned; never given back.
  if (lent.counts.find(block) == lent.counts.end()) lent.counts[block] = 1;
  return block;
}

void ZelkaApiForgetLent_(const JexSharedVoidPtr* block) {
  if (block == nullptr) return;
  LentBlocks& lent = Lent();
  std::lock_guard<std::mutex> hold(lent.lock);
  lent.counts.erase(block);
}

bool ZelkaApiLendInScope_(const JexSharedVoidPtr* block) {
  zelkaapi::LendScope* scope = zelkaapi::LendScope::Innermost();
  return scope != nullptr && scope->Keep(block);
}

namespace zelkaapi {

thread_local LendScope* LendScope::innermost_ = nullptr;

bool LendScope::Keep(const JexSharedVoidPtr* block) {
  if (count_ == capacity_) {
    int grown = capacity_ * 2;
    auto* more = static_cast<const JexSharedVoidPtr**>(JexAllocatorAllocate(
        JexMemoryGetAllocator(), (JexSizeT)grown * sizeof(const JexSharedVoidPtr*)));
    if (more == nullptr) return false;
    memcpy((void*)more, more_ != nullptr ? (const void*)more_ : (const void*)inPlace_,
           (size_t)count_ * sizeof(const JexSharedVoidPtr*));
    if (more_ != nullptr)
      JexAllocatorDeallocate(JexMemoryGetAllocator(), more_,
                             (JexSizeT)capacity_ * sizeof(const JexSharedVoidPtr*));
    more_ = more;
    capacity_ = grown;
  }
  ZelkaApiLendBlock_(block);
  (more_ != nullptr ? more_ : inPlace_)[count_++] = block;
  return true;
}

LendScope::~LendScope() {
  innermost_ = outer_;
  const JexSharedVoidPtr** blocks = more_ != nullptr ? more_ : inPlace_;
  for (int i = count_; i-- > 0;) ZelkaApiUnlendBlock_(blocks[i]);
  if (more_ != nullptr)
    JexAllocatorDeallocate(JexMemoryGetAllocator(), more_,
                           (JexSizeT)capacity_ * sizeof(const JexSharedVoidPtr*));
}

}  // namespace zelkaapi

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

bool ZelkaApiHandleResolve_(const JexSharedVoidPtr* handle, JexSharedVoidPtr* out,
                            const char* api) {
  if (handle == nullptr || ZelkaApiHandleIsId(handle))
    return ZelkaApiHandleCopyReference_(handle, out, api);
  if (CopyLent(handle, out)) return true;
  LogNotLent(handle, api);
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
    if (!ZelkaApiBlockIsLent_(handle)) {
      LogNotLent(handle, api);
      return;
    }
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
