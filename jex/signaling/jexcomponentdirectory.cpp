/*
 * Keeps a hash map from component id to a shared info handle and tells one listener about changes.
 * An update compares and stores under the map lock, leaves it, and only then calls the listener
 * under a read hold of the reader/writer lock. Lookups hand out their own reference, so a record
 * stays alive for its reader even when another thread replaces the map entry. Replacing the
 * listener takes the write side and so waits for running notifications.
 */
#include "jex/signaling/jexcomponentdirectory.h"

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Adapts JexString to the map's key operations. Equal must agree with JexStringHash, which the map
// is constructed with: ids that compare equal have to hash equal.
struct StringOps : JexElementOpsBase {
  using Type = JexString;
  static bool Copy(JexString* to, const JexString* from) { return Succeeded(JexStringConstructCopy(to, from)); }
  static bool Assign(JexString* to, const JexString* from) { return Succeeded(JexStringAssign(to, from)); }
  static void Destruct(JexString* x) { JexStringDestruct(x); }
  static bool Equal(const JexString* a, const JexString* b) { return JexStringEqual(a, b); }
};
// Copying a value takes another reference to the same record, not a copy of the record.
struct HandleOps : JexElementOpsBase {
  using Type = JexSharedPtr;
  static bool Copy(JexSharedPtr* to, const JexSharedPtr* from) {
    return Succeeded(JexSharedPtrConstructCopy(to, from));
  }
  static bool Assign(JexSharedPtr* to, const JexSharedPtr* from) {
    return Succeeded(JexSharedPtrAssign(to, from));
  }
  static void Destruct(JexSharedPtr* x) { JexSharedPtrDestruct(x); }
};
using ComponentMap = jexcontainers::HashMap<StringOps, HandleOps>;

const JexComponentInfo* Info_(const JexSharedPtr* handle) {
  return static_cast<const JexComponentInfo*>(JexSharedPtrGet(handle));
}

// Decides whether an update is worth a notification. Features are compared position by position,
// so the lists {a, b} and {b, a} count as different although they hold the same names.
bool SameInfo_(const JexComponentInfo* a, const JexComponentInfo* b) {
  if (a == b) return true;
  if (a == nullptr || b == nullptr || !JexStringEqual(&a->id, &b->id)) return false;
  if (JexVectorGetSize(&a->features) != JexVectorGetSize(&b->features)) return false;
  for (JexSizeT i = 0; i < JexVectorGetSize(&a->features); ++i)
    if (!JexStringEqual(&a->features.begin[i], &b->features.begin[i])) return false;
  return true;
}

// To be called with mapLock held; the node may be used only until the lock is left, since another
// thread can change the map after that.
ComponentMap::Node* FindOrNull_(JexComponentDirectory* directory, const JexString* id) {
  ComponentMap::Node* node = ComponentMap::Find(&directory->components, id);
  return node != ComponentMap::End(&directory->components) ? node : nullptr;
}

}  // namespace

JexSharedPtr* JexComponentInfoConstruct(JexSharedPtr* out, JexComponentInfo* record,
                                        JexSharedPtrDeleter deleter, JexAllocator* allocator) {
  if (JexSharedPtrConstruct(out, record, allocator, deleter) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for a component handle");
    return nullptr;
  }
  return out;
}

// Releases the contents only; the record's own memory is left to the caller.
void JexComponentInfoDestruct(JexComponentInfo* info) {
  JexVectorStringDestruct(&info->features);
  JexStringDestruct(&info->id);
}

// Steps that can fail come after the plain fields and the empty vectors, and the labels undo them
// in reverse: if listenerLock can't be made, mapLock and then the map are destructed. The owner
// pointer and ops are stored as given and must outlive their use.
JexComponentDirectory* JexComponentDirectoryConstruct(JexComponentDirectory* directory, void* owner,
                                                      const JexComponentDirectoryOwnerOps* ops,
                                                      JexAllocator* allocator) {
  directory->ops = ops;
  directory->owner = owner;
  directory->listener = nullptr;
  directory->allocator = allocator;
  JexVectorStringPairConstructDefault(&directory->namePairs, allocator);
  JexVectorStringConstructDefault(&directory->names, allocator);
  if (ComponentMap::Construct(&directory->components, &JexStringHash, 2, allocator, allocator) == nullptr)
    goto no_map;
  if (JexCriticalSectionConstruct(&directory->mapLock) == nullptr) goto no_map_lock;
  if (JexCriticalSectionConstruct(&directory->listenerLock) == nullptr) goto no_listener_lock;
  if (JexRwLockConstruct(&directory->listenerRwLock, allocator) == nullptr) goto no_rwlock;
  return directory;

no_rwlock:
  JexCriticalSectionDestruct(&directory->listenerLock);
no_listener_lock:
  JexCriticalSectionDestruct(&directory->mapLock);
no_map_lock:
  ComponentMap::Destruct(&directory->components);
no_map:
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for the component directory");
  return nullptr;
}

// Takes no lock, so no other thread may still be using the directory.
void JexComponentDirectoryDestruct(JexComponentDirectory* directory) {
  JexRwLockDestruct(&directory->listenerRwLock);
  JexCriticalSectionDestruct(&directory->listenerLock);
  JexCriticalSectionDestruct(&directory->mapLock);
  ComponentMap::Destruct(&directory->components);
  JexVectorStringDestruct(&directory->names);
  JexVectorStringPairDestruct(&directory->namePairs);
}

bool JexComponentDirectoryUpdate(JexComponentDirectory* directory, const JexSharedPtr* info) {
  const JexComponentInfo* record = Info_(info);
  // An empty handle has no id to store under and is refused before any lock is taken.
  if (record == nullptr) return false;
  bool changed = false;
  bool ok = true;
  JexCriticalSectionEnter(&directory->mapLock);
  ComponentMap::Node* node = FindOrNull_(directory, &record->id);
  if (node == nullptr) {
    JexUnorderedMapInsertResult<JexString, JexSharedPtr> result;
    ComponentMap::Insert(&result, &directory->components, &record->id, info);
    // A null node means the insert failed: nothing was stored, so there is nothing to announce
    // either.
    ok = changed = result.node != nullptr;
  } else if (!SameInfo_(Info_(&node->value), record)) {
    // The map drops its reference to the old record; threads that got it from
    // JexComponentDirectoryFind keep theirs.
    JexSharedPtrAssign(&node->value, info);
    changed = true;
  }
  JexCriticalSectionLeave(&directory->mapLock);
  if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for a component entry");
  // Trying instead of waiting keeps an update from blocking on a listener replacement; the new
  // info is stored in any case. The caller's info is passed on, not the node's value, because the
  // node may change once mapLock is left.
  if (changed && JexRwLockTryReadLock(&directory->listenerRwLock)) {
    JexComponentDirectoryListener* listener = directory->listener;
    if (listener != nullptr && listener->ops->componentChanged != nullptr)
      listener->ops->componentChanged(listener, info);
    JexRwLockReadUnlock(&directory->listenerRwLock);
  }
  return ok;
}

JexSharedPtr* JexComponentDirectoryFind(JexComponentDirectory* directory, const JexString* id,
                                        JexSharedPtr* out) {
  JexCriticalSectionEnter(&directory->mapLock);
  ComponentMap::Node* node = FindOrNull_(directory, id);
  // The reference is taken while the lock is held, so the record can't be released between lookup
  // and copy. After the lock is left, node is only compared with null, never followed.
  if (node != nullptr) JexSharedPtrConstructCopy(out, &node->value);
  JexCriticalSectionLeave(&directory->mapLock);
  return node != nullptr ? out : nullptr;
}

void JexComponentDirectoryNotifyConnectivity(JexComponentDirectory* directory, const JexString* id,
                                             int32_t state) {
  JexSharedPtr info;
  // When the id is unknown info was never constructed, so this return must skip the destruct at
  // the end.
  if (JexComponentDirectoryFind(directory, id, &info) == nullptr) return;
  if (JexRwLockTryReadLock(&directory->listenerRwLock)) {
    JexComponentDirectoryListener* listener = directory->listener;
    if (listener != nullptr && listener->ops->connectivityChanged != nullptr)
      listener->ops->connectivityChanged(listener, &info, state);
    JexRwLockReadUnlock(&directory->listenerRwLock);
  }
  JexSharedPtrDestruct(&info);
}

// listenerLock puts replacements in line; the write hold then waits for notifications in progress.
// Once this returns, the previous listener is no longer being called. A null listener turns
// notifications off.
bool JexComponentDirectorySetListener(JexComponentDirectory* directory,
                                      JexComponentDirectoryListener* listener) {
  JexCriticalSectionEnter(&directory->listenerLock);
  JexRwLockWriteLock(&directory->listenerRwLock);
  directory->listener = listener;
  JexRwLockWriteUnlock(&directory->listenerRwLock);
  JexCriticalSectionLeave(&directory->listenerLock);
  return true;
}

bool JexComponentDirectoryGetLists(JexComponentDirectory* directory,
                                   JexVector<JexStringPair>* namePairs, JexVector<JexString>* names) {
  JexCriticalSectionEnter(&directory->mapLock);
  // Both lists are copied under one hold so that they belong together. If the second copy fails,
  // namePairs may already have been overwritten.
  bool ok = JexVectorStringPairAssign(namePairs, &directory->namePairs) != nullptr &&
            JexVectorStringAssign(names, &directory->names) != nullptr;
  JexCriticalSectionLeave(&directory->mapLock);
  return ok;
}
