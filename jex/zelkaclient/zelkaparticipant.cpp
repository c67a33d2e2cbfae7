// The participant record and its accessors.
#include "jex/zelkaclient/zelkaparticipant.h"

#include <new>

#include "jex/client/jexremoteparticipant.h"

namespace {

// Wraps a framework participant in a reference-counted record that the application reaches through
// a shared handle. Construction copies the id and name, keeps a strong reference to the framework
// participant and weak ones to the room and to itself, and marks the record constructed last. The
// accessors go through ZelkaParticipantGetImpl_, which turns an empty or unfinished handle into
// null, and answer with a neutral value in that case. When the record is deleted, its members are
// destroyed only if construction was completed.
void Delete(void* object, JexAllocator* allocator) {
  auto* p = static_cast<ZelkaParticipantImpl*>(object);
  if (p->constructed) {
    ZelkaParticipantRemoteDestruct_(p);
    JexStringDestruct(&p->name);
    JexStringDestruct(&p->id);
    JexWeakVoidPtrDestruct(&p->room);
    JexSharedPtrDestruct(&p->participant);
    JexWeakVoidPtrDestruct(&p->self);
  }
  p->~ZelkaParticipantImpl();
  JexAllocatorDeallocate(allocator, p, sizeof(ZelkaParticipantImpl));
}

}  // namespace

// The shared gate of the accessors. The result is borrowed: it stays valid only as long as the
// caller's handle keeps the record alive.
ZelkaParticipantImpl* ZelkaParticipantGetImpl_(const JexSharedVoidPtr* handle) {
  if (handle == nullptr || handle->object == nullptr) return nullptr;
  auto* p = static_cast<ZelkaParticipantImpl*>(handle->object);
  return p->constructed ? p : nullptr;
}

JexSharedVoidPtr* ZelkaParticipantConstructFromRoom_(JexSharedVoidPtr* handle,
                                                     const JexSharedPtr* participant,
                                                     const JexSharedVoidPtr* room,
                                                     JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  // Emptied before the arguments are checked, so the caller finds a valid empty handle after every
  // failure. Whatever the handle held before is overwritten, not released.
  JexSharedVoidPtrConstructDefault(handle);
  if (participant == nullptr || JexSharedPtrIsNull(participant) || allocator == nullptr) {
    return nullptr;
  }
  void* memory = JexAllocatorAllocate(allocator, sizeof(ZelkaParticipantImpl));
  if (memory == nullptr) return nullptr;
  auto* p = new (memory) ZelkaParticipantImpl{};
  // From here on the handle owns the record and frees it through Delete. If this step fails there
  // is no owner yet, so the memory is released by hand.
  if (JexSharedVoidPtrConstruct(handle, p, allocator, &Delete) == nullptr) {
    p->~ZelkaParticipantImpl();
    JexAllocatorDeallocate(allocator, memory, sizeof(ZelkaParticipantImpl));
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  const JexString* id = JexRemoteParticipantGetId(participant);
  const JexString* name = JexRemoteParticipantGetName(participant);
  // Until constructed is set, Delete frees only the memory, so each failure path must itself
  // destroy the members built so far.
  if (JexStringConstructCopy(&p->id, id) == nullptr) goto fail;
  if (JexStringConstructCopy(&p->name, name) == nullptr) {
    JexStringDestruct(&p->id);
    goto fail;
  }
  // Set before the remote part is built, because that call is passed no allocator of its own.
  p->allocator = allocator;
  if (!ZelkaParticipantRemoteConstruct_(p, room)) {
    JexStringDestruct(&p->name);
    JexStringDestruct(&p->id);
    goto fail;
  }
  p->isLocal = JexRemoteParticipantIsLocal(participant);
  p->selectionOrder.store(-1);
  // Weak, because a strong reference from the record to itself would keep it alive forever.
  JexWeakVoidPtrConstructFromShared(&p->self, handle);
  JexSharedPtrConstructCopy(&p->participant, participant);
  if (room != nullptr) {
    JexWeakVoidPtrConstructFromShared(&p->room, room);
  } else {
    // An empty weak pointer is still constructed, so Delete can destroy room without asking
    // whether one was given.
    JexWeakVoidPtrConstructDefault(&p->room);
  }
  // Comes last: it opens the record to the accessors and makes Delete responsible for destroying
  // all members.
  p->constructed = 1;
  return handle;
fail:
  // Dropping the only reference runs Delete; the handle is then made empty again for the caller.
  JexSharedVoidPtrDestruct(handle);
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

const char* ZelkaParticipantGetId(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->id.text != nullptr ? p->id.text : "";
}

const char* ZelkaParticipantGetName(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->name.text != nullptr ? p->name.text : "";
}

bool ZelkaParticipantIsLocal(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && p->isLocal;
}

bool ZelkaParticipantIsHidden(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // Asks the framework participant on each call, unlike the id, name and local flag, which are
  // fixed at construction.
  return p != nullptr && JexRemoteParticipantIsHidden(&p->participant);
}

bool ZelkaParticipantIsRecording(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsRecording(&p->participant);
}

bool ZelkaParticipantIsSelectable(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr && JexRemoteParticipantIsSelectable(&p->participant);
}

int32_t ZelkaParticipantGetApplicationType(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // The framework numbers recorders 1, gateways 3 and bots 4; the API 1,
  // 2 and 3.
  switch (p != nullptr ? JexRemoteParticipantGetApplicationType(&p->participant) : 0) {
    case 1: return 1;
    case 3: return 2;
    case 4: return 3;
    // Also taken by a null record, which enters the switch as 0, and by framework type 2, which
    // has no counterpart in the API.
    default: return 0;
  }
}

const char* ZelkaParticipantGetUserId(const JexSharedVoidPtr* handle) {
  // The user id is the id as the room keeps it (after any rewrite).
  return ZelkaParticipantGetId(handle);
}

bool ZelkaParticipantIsMediaParticipant_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // Everything but a bot (framework type 4) counts as a media participant, including a handle
  // without a record.
  return p == nullptr || JexRemoteParticipantGetApplicationType(&p->participant) != 4;
}

const char* ZelkaParticipantGetBotData_(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  const JexString* data = p != nullptr ? JexRemoteParticipantGetBotInfo(&p->participant) : nullptr;
  return data != nullptr && data->text != nullptr ? data->text : "";
}

int32_t ZelkaParticipantGetClearanceType(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  return p != nullptr ? JexRemoteParticipantGetClearanceType(&p->participant) : 0;
}

void* ZelkaParticipantGetUserData(const JexSharedVoidPtr* handle) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  // Loaded and stored atomically, so the pointer can be set and read from different threads; what
  // it points to stays the application's concern.
  return p != nullptr ? p->userData.load() : nullptr;
}

void ZelkaParticipantSetUserData(const JexSharedVoidPtr* handle, void* userData) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) p->userData.store(userData);
}

void ZelkaParticipantSetSelectionOrder_(const JexSharedVoidPtr* handle, int32_t order) {
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(handle);
  if (p != nullptr) p->selectionOrder.store(order);
}

bool ZelkaParticipantFromFramework_(const JexSharedPtr* participant, JexSharedVoidPtr* out) {
  // The framework participant's user data must be null or point to a JexWeakVoidPtr, as the cast
  // does not check it. On success out holds a strong reference that the caller has to release.
  auto* self = static_cast<JexWeakVoidPtr*>(JexRemoteParticipantGetUserData(participant));
  return self != nullptr && JexSharedVoidPtrConstructFromWeakPtr(out, self) != nullptr;
}
