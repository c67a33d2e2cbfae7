// Event tokens: the start step at construction, the end step in the deleter.
#include "jex/client/jexeventtoken.h"

#include "jex/client/jexclient.h"

namespace {

const JexEventTokenRecord* RecordOf(const JexSharedPtr* token) {
  return token == nullptr ? nullptr : (const JexEventTokenRecord*)JexSharedPtrGet(token);
}

// Promotes the owner's weak self reference at the root of the chain; null
// (promoted left empty) when the owner is going.
JexSharedPtr* PromoteRoot(const JexEventTokenRecord* record, JexSharedPtr* promoted) {
  // Climbs to the record without a parent, the owner token, which is the one record whose self is
  // filled in. Each record holds its parent strongly, so the whole chain stays alive during the
  // walk.
  while (record != nullptr && !JexSharedPtrIsNull(&record->parent))
    record = RecordOf(&record->parent);
  if (record == nullptr) {
    JexSharedPtrConstructDefault(promoted);
    return nullptr;
  }
  return JexSharedPtrConstructFromWeakPtr(promoted, &record->self);
}

// The object handed to the handlers: the token's object, or for an owner
// token the promoted owner handle.
const JexSharedPtr* HandlerObject(const JexEventTokenRecord* record, const JexSharedPtr* promoted) {
  // An empty parent marks an owner token, whose own object handle is empty as well, so the
  // promoted handle takes its place.
  return JexSharedPtrIsNull(&record->parent) ? promoted : &record->object;
}

void Delete(void* object, JexAllocator* allocator) {
  auto* record = (JexEventTokenRecord*)object;
  // A token whose start step was skipped, because the owner could not be promoted, gets no end
  // step either. If the owner has gone since the start, the promotion below fails and the end
  // handler is skipped.
  if (record->started && record->end != nullptr) {
    JexSharedPtr promoted;
    if (PromoteRoot(record, &promoted) != nullptr)
      record->end(HandlerObject(record, &promoted), record->owner);
    // Let go only after the handler returns, so that the promoted handle keeps the owner alive
    // during the call.
    JexClientReleaseHeld(&promoted);
  }
  JexSharedPtrDestruct(&record->third);
  JexSharedPtrDestruct(&record->object);
  JexWeakPtrDestruct(&record->self);
  // The parent goes last: its end step follows this one.
  JexSharedPtrDestruct(&record->parent);
  JexAllocatorDeallocate(allocator, record, sizeof *record);
}

// Runs the start step and wraps the record; on a failed wrap the end step
// runs at once.
JexSharedPtr* Finish(JexSharedPtr* token, JexEventTokenRecord* record,
                     JexEventTokenStartHandler start, JexAllocator* allocator) {
  JexSharedPtr promoted;
  if (PromoteRoot(record, &promoted) != nullptr) {
    // Set even when there is no start handler, so a token built with just an end handler still
    // gets its end step.
    record->started = true;
    if (start != nullptr)
      start(HandlerObject(record, &promoted), record->owner, &record->parent, &record->third);
  }
  JexClientReleaseHeld(&promoted);
  if (JexSharedPtrConstruct(token, record, allocator, &Delete) == nullptr) {
    // Called by hand, which relies on the failed construct not having run the deleter itself; it
    // raises the end event and frees the record.
    Delete(record, allocator);
    JexSharedPtrConstructDefault(token);
    return nullptr;
  }
  return token;
}

JexEventTokenRecord* NewRecord(JexAllocator* allocator) {
  auto* record = (JexEventTokenRecord*)JexAllocatorAllocate(allocator, sizeof(JexEventTokenRecord));
  if (record == nullptr) return nullptr;
  // The allocated memory is raw, so each handle is made empty first; Delete destructs all four,
  // including those the caller never fills.
  JexSharedPtrConstructDefault(&record->object);
  JexSharedPtrConstructDefault(&record->parent);
  JexSharedPtrConstructDefault(&record->third);
  JexWeakPtrConstructDefault(&record->self);
  record->owner = nullptr;
  record->end = nullptr;
  record->started = false;
  return record;
}

}  // namespace

extern "C" {

JexSharedPtr* JexEventTokenConstructOwner(JexSharedPtr* token, const JexWeakPtr* self,
                                          void* owner, JexEventTokenStartHandler start,
                                          JexEventTokenEndHandler end, JexAllocator* allocator) {
  JexEventTokenRecord* record = NewRecord(allocator);
  if (record == nullptr) {
    JexSharedPtrConstructDefault(token);
    return nullptr;
  }
  // Must come before Finish, which promotes this reference to decide whether the start step runs.
  JexWeakPtrConstructCopy(&record->self, self);
  record->owner = owner;
  record->end = end;
  return Finish(token, record, start, allocator);
}

JexSharedPtr* JexEventTokenConstruct(JexSharedPtr* token, const JexSharedPtr* parent,
                                     const JexSharedPtr* object, const JexSharedPtr* third,
                                     JexEventTokenStartHandler start, JexEventTokenEndHandler end,
                                     JexAllocator* allocator) {
  if (parent == nullptr || JexSharedPtrIsNull(parent)) {
    JexSharedPtrConstructDefault(token);
    return nullptr;
  }
  JexEventTokenRecord* record = NewRecord(allocator);
  if (record == nullptr) {
    JexSharedPtrConstructDefault(token);
    return nullptr;
  }
  JexSharedPtrConstructCopy(&record->parent, parent);
  if (object != nullptr) JexSharedPtrConstructCopy(&record->object, object);
  if (third != nullptr) JexSharedPtrConstructCopy(&record->third, third);
  // The check at the top rules out an empty parent. Copying the pointer down the chain lets
  // JexEventTokenGetOwner read it without climbing.
  record->owner = RecordOf(parent)->owner;
  record->end = end;
  return Finish(token, record, start, allocator);
}

void* JexEventTokenGetOwner(const JexSharedPtr* token) {
  const JexEventTokenRecord* record = RecordOf(token);
  return record == nullptr ? nullptr : record->owner;
}

const JexSharedPtr* JexEventTokenGetObject(const JexSharedPtr* token) {
  const JexEventTokenRecord* record = RecordOf(token);
  // A child token built without an object passes this test and yields a pointer to an empty
  // handle, not null.
  if (record == nullptr || JexSharedPtrIsNull(&record->parent)) return nullptr;
  return &record->object;
}

}  // extern "C"
