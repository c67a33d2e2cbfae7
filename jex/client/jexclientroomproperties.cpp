// The room's properties transactions (one membership request at a time,
// callers queued, concurrent changes merged, failed writes retried, a leave
// held back until the last transaction ends) and the owner operations that
// forward to the membership or the media session.
#include "jex/client/jexclientroom_impl.h"

#include "jex/client/jexclient.h"
#include "jex/os/jexlog.h"
#include <string.h>

#include <atomic>

// Properties work runs as a chain of membership callbacks over state shared in room->properties,
// roomState and transactionCount. A get is one read that ends in GetResult; a set reads first
// (GetToSetResult), writes the merged properties (SetResult), then reads back through GetResult.
// Each chain is counted once when JexRoomSetAndGetProperties_ starts it and ends in
// TriggerRoomPropertiesCallbacks_, which answers the queued callers and lowers the count. In these
// transactions the state changes under the room's lock, which is left before the membership or a
// caller is called. The rest resolves the handle to a room and passes the call on; history, role
// and message search requests carry a relay record holding a weak pointer to the room.
#define CAT JexClient

namespace {

using namespace jexroom;

// A growable array of callback and data pairs: begin to end is in use, begin to capacityEnd is
// allocated. An empty list may have all three pointers null.
typedef JexVector<JexRoomPropertiesRequest> Requests;

// Appends one request, growing the block when it is full: the first block has room for 4 entries,
// then the size doubles, so a full list of 4 moves to a block of 8. If the allocation fails, it
// returns false and leaves the list as it was.
bool PushRequest(JexAllocator* allocator, Requests* v, void* callback, void* data) {
  JexSizeT n = (JexSizeT)(v->end - v->begin);
  if (v->end == v->capacityEnd) {
    JexSizeT cap = n == 0 ? 4 : 2 * n;
    auto* block = static_cast<JexRoomPropertiesRequest*>(
        JexAllocatorAllocate(allocator, cap * sizeof(JexRoomPropertiesRequest)));
    if (block == nullptr) return false;
    // The n != 0 test keeps memcpy from being called with the null begin of a list that has no
    // block yet.
    if (n != 0) memcpy(block, v->begin, n * sizeof(JexRoomPropertiesRequest));
    if (v->begin != nullptr) {
      // The allocator is told the block's size again on release, so the size comes from
      // capacityEnd and not from the number of entries in use.
      JexAllocatorDeallocate(allocator, v->begin,
              (JexSizeT)(v->capacityEnd - v->begin) * sizeof(JexRoomPropertiesRequest));
    }
    v->begin = block;
    v->end = block + n;
    v->capacityEnd = block + cap;
  }
  v->end->callback = callback;
  v->end->data = data;
  ++v->end;
  return true;
}

// Releases the block without calling any of the queued callbacks. The pointers are reset, so the
// list can be filled again or freed a second time.
void FreeRequests(JexAllocator* allocator, Requests* v) {
  if (v->begin != nullptr) {
    JexAllocatorDeallocate(allocator, v->begin,
            (JexSizeT)(v->capacityEnd - v->begin) * sizeof(JexRoomPropertiesRequest));
  }
  v->begin = v->end = v->capacityEnd = nullptr;
}

// Takes the whole list out (the room's list is left empty).
Requests TakeRequests(Requests* v) {
  // The copy takes over the block and the original forgets it, so exactly one list frees it. This
  // lets the callbacks run from a private list while new requests queue on the room's own.
  Requests taken = *v;
  v->begin = v->end = v->capacityEnd = nullptr;
  return taken;
}

// Copies the entries in order and leaves the source as it is; the caller frees that list. It stops
// at the first failed allocation, with the entries copied so far kept.
bool AppendAll(JexAllocator* allocator, Requests* to, const Requests* from) {
  for (const JexRoomPropertiesRequest* r = from->begin; r != from->end; ++r) {
    if (!PushRequest(allocator, to, r->callback, r->data)) return false;
  }
  return true;
}

// Removes the last entry naming callback and data (a request whose
// transaction did not start).
void RemoveRequest(Requests* v, void* callback, void* data) {
  // The search runs backwards because the same callback and data may be queued more than once, and
  // the newest match is the one the failing call has just pushed.
  for (JexRoomPropertiesRequest* r = v->end; r != v->begin;) {
    --r;
    if (r->callback == callback && r->data == data) {
      // Closes the gap and keeps the order: with three entries and a match at index 1, one entry
      // moves down. For a match in the last place the size is zero.
      memmove(r, r + 1, (JexSizeT)(v->end - r - 1) * sizeof(*r));
      --v->end;
      return;
    }
  }
}

const char* PropertiesTrueFalse(bool b) { return b ? "True" : "False"; }

// Turns the weak pointer a callback receives into a strong reference, or returns null when the
// room is gone. On success the caller owns the reference in strong and must give it back with
// JexClientReleaseHeld on every path out.
JexRoomImpl* Promote(const JexWeakPtr* weak, JexSharedPtr* strong) {
  if (weak == nullptr || JexSharedPtrConstructFromWeakPtr(strong, weak) == nullptr) return nullptr;
  return static_cast<JexRoomImpl*>(strong->object);
}

// Limits a read code to the values callers are told about: 0, 1, 2 and 4 pass, everything else
// becomes 3. A code of 9 is reported as 3.
int32_t ReadCodeKept(int32_t code) {
  return code == 0 || code == 1 || code == 2 || code == 4 ? code : 3;
}

// The same for write codes: 0 to 6 and 8 pass, the rest become 7, so both -1 and 12 are reported
// as 7.
int32_t WriteCode(int32_t code) { return (code >= 0 && code <= 6) || code == 8 ? code : 7; }

// Declared ahead because the three handlers form a ring: GetResult passes on GetToSetResult, that
// passes on SetResult, and SetResult passes on GetResult.
void GetToSetResult(const JexRoomProperties* read, int32_t code, const JexWeakPtr* self);
void SetResult(int32_t code, const JexWeakPtr* self);
void GetResult(const JexRoomProperties* read, int32_t code, const JexWeakPtr* self);

// Starts a read whose answer goes to the given handler. The handler is handed the room's weak
// pointer, so a pending read does not keep the room alive. False means the membership has no such
// entry or refused, and the caller must then end the transaction itself.
bool CallGetProperties(JexRoomImpl* room, JexRoomPropertiesReadResult result) {
  auto f = JEX_ROOM_MEMBERSHIP(room, GetProperties);
  return f != nullptr && f(room->membership, result, &room->self);
}

// Handles a plain read and also the read back after a write. If sets came in while the transaction
// ran, nobody is answered yet: the deferred set is started inside the same transaction, and
// readers and earlier writers wait for its end.
void GetResult(const JexRoomProperties* read, int32_t code, const JexWeakPtr* self) {
  JexSharedPtr strong;
  JexRoomImpl* room = Promote(self, &strong);
  if (room == nullptr) return;
  JexRoomPropertiesInfo* info = &room->properties;
  Lock lock(room);
  info->lastReadResult = ReadCodeKept(code);
  if (info->setPending) {
    // The waiting writers join those of the write just done, so one trigger answers them all with
    // the result of the last write.
    AppendAll(room->allocator, &info->writeRequests, &info->deferredWriteRequests);
    FreeRequests(room->allocator, &info->deferredWriteRequests);
    // The order matters: the fresh properties go in first and the deferred changes after them, so
    // where both name the same property the caller's newer value is the one that gets written.
    if (read != nullptr) JexRoomPropertiesUpdate(&info->pendingChanges, read);
    JexRoomPropertiesUpdate(&info->pendingChanges, &info->deferredChanges);
    JexRoomPropertiesClear(&info->deferredChanges);
    if (room->roomState != JEX_ROOMSTATE_WaitTransaction) {
      JEX_LOG_ERROR(CAT, "Bad Room State during room properties operation.");
      room->roomState = JEX_ROOMSTATE_WaitTransaction;
    }
    // busy stays set without raising transactionCount, because the chained write belongs to the
    // transaction already counted. Clearing setPending under the same lock means that a set
    // arriving from now on marks a further round.
    info->busy = true;
    info->setPending = false;
    lock.Leave();
    if (!CallGetProperties(room, GetToSetResult)) {
      // The membership refused: the transaction ends with what was read.
      TriggerRoomPropertiesCallbacks_(&strong, read);
    }
  } else {
    lock.Leave();
    TriggerRoomPropertiesCallbacks_(&strong, read);
  }
  JexClientReleaseHeld(&strong);
}

// Receives the read that precedes a write. On success it lays the pending changes over what was
// read and sends the result; on failure it turns the read code into a write code and ends the
// transaction.
void GetToSetResult(const JexRoomProperties* read, int32_t code, const JexWeakPtr* self) {
  JexSharedPtr strong;
  JexRoomImpl* room = Promote(self, &strong);
  if (room == nullptr) return;
  JexRoomPropertiesInfo* info = &room->properties;
  Lock lock(room);
  if (code == 0) {
    // The merge is done on a local copy, which keeps read unchanged and leaves pendingChanges in
    // place. A retry needs those changes again, to lay them over a newer read.
    JexRoomProperties copy;
    bool ok = read != nullptr ? JexRoomPropertiesConstructCopy(&copy, read) != nullptr
                              : JexRoomPropertiesConstructDefault(&copy, room->allocator) != nullptr;
    if (ok) JexRoomPropertiesUpdate(&copy, &info->pendingChanges);
    // The lock is left before the membership is called, since its answer enters SetResult, which
    // takes the lock itself.
    lock.Leave();
    auto f = JEX_ROOM_MEMBERSHIP(room, SetProperties);
    bool sent = ok && f != nullptr && f(room->membership, &copy, SetResult, &room->self);
    // The copy lives only until the call returns, so nothing may keep a pointer to it for later.
    if (ok) JexRoomPropertiesDestruct(&copy);
    // A copy that could not be made, a missing entry and a refused call all count as a failed
    // write with code 7. That code is among those SetResult retries.
    if (!sent) SetResult(7, &room->self);  // nothing will answer: a failed write
    JexClientReleaseHeld(&strong);
    return;
  }
  // Code 0 was handled above, so 1 to 4 are kept and anything else becomes 3.
  info->lastReadResult = code >= 1 && code <= 4 ? code : 3;
  JEX_LOG_WARNING(CAT, "JexRoomSetProperties: the Get failed in preperation for Set.");
  // Writers expect a write code, so the read code is translated: 1 stays 1, 2 becomes 3, 4 becomes
  // 8 and 3 becomes 7. Readers queued on the same transaction still get the read code.
  switch (info->lastReadResult) {
    case 1: info->lastWriteResult = 1; break;
    case 2: info->lastWriteResult = 3; break;
    case 4: info->lastWriteResult = 8; break;
    default: info->lastWriteResult = 7; break;
  }
  JexRoomPropertiesClear(&info->pendingChanges);
  lock.Leave();
  TriggerRoomPropertiesCallbacks_(&strong, read);
  JexClientReleaseHeld(&strong);
}

// Receives the outcome of a write and decides between a retry, a final failure and the read back.
// Writers are not answered here directly, but by the trigger that ends the transaction.
void SetResult(int32_t code, const JexWeakPtr* self) {
  JexSharedPtr strong;
  JexRoomImpl* room = Promote(self, &strong);
  if (room == nullptr) return;
  JexRoomPropertiesInfo* info = &room->properties;
  Lock lock(room);
  info->lastWriteResult = WriteCode(code);
  if (code != 0) {
    // The count is taken before it is raised. With maxSetAttempts at 5, the failures numbered 0 to
    // 4 lead to a retry and the sixth is final, so one set makes at most six writes.
    int32_t attempts = info->setAttempts++;
    int32_t r = info->lastWriteResult;
    // Codes 3, 4 and 6 are final at once; only 1, 2, 5, 7 and 8 are worth another try.
    if (attempts < info->maxSetAttempts && (r == 1 || r == 2 || r == 5 || r == 7 || r == 8)) {
      lock.Leave();
      // A retry starts again from the read and not from the old merged copy, so that changes made
      // by others in the meantime are not overwritten with stale values.
      if (!CallGetProperties(room, GetToSetResult)) {
        // A refused read has no answer coming, so the failure is fed in by hand. Code 3 makes
        // GetToSetResult report a write result of 7 and end the transaction.
        GetToSetResult(nullptr, 3, &room->self);
      }
      JexClientReleaseHeld(&strong);
      return;
    }
    JEX_LOG_DEBUG(CAT, "JexRoomSetProperties failed.");
    info->setPending = false;
    JexRoomPropertiesClear(&info->pendingChanges);
    JexRoomPropertiesClear(&info->deferredChanges);
    info->setAttempts = 0;
    // With no reader waiting, there is no use in another read and the writers are told of the
    // failure now. If readers did join, control falls through to the read below, because they
    // still need the current properties.
    if (info->readRequests.begin == info->readRequests.end) {
      lock.Leave();
      TriggerRoomPropertiesCallbacks_(&strong, nullptr);
      JexClientReleaseHeld(&strong);
      return;
    }
  } else {
    JexRoomPropertiesClear(&info->pendingChanges);
    info->setAttempts = 0;
  }
  lock.Leave();
  // The read back gives readers the state after the write, and lets GetResult pick up a set that
  // was deferred meanwhile. If the membership refuses it, the transaction ends here with no
  // properties to hand out.
  if (!CallGetProperties(room, GetResult)) TriggerRoomPropertiesCallbacks_(&strong, nullptr);
  JexClientReleaseHeld(&strong);
}

}  // namespace

// The named handlers (the membership gets the functions above).
void GetRoomPropertiesResult_(const JexRoomProperties* read, int32_t code, const JexWeakPtr* self) {
  GetResult(read, code, self);
}
void GetToSetRoomPropertiesResult_(const JexRoomProperties* read, int32_t code,
                                   const JexWeakPtr* self) {
  GetToSetResult(read, code, self);
}
void setRoomPropertiesResult_(int32_t code, const JexWeakPtr* self) { SetResult(code, self); }

// Sets up the properties part of the room, without taking the lock. If the second property set
// cannot be built the first is undone, so after false there is nothing to destruct.
bool JexRoomPropertiesConstruct(JexRoomImpl* room) {
  JexRoomPropertiesInfo* info = &room->properties;
  info->busy = false;
  info->setPending = false;
  info->setAttempts = 0;
  info->maxSetAttempts = 5;
  if (JexRoomPropertiesConstructDefault(&info->deferredChanges, room->allocator) == nullptr) {
    return false;
  }
  if (JexRoomPropertiesConstructDefault(&info->pendingChanges, room->allocator) == nullptr) {
    JexRoomPropertiesDestruct(&info->deferredChanges);
    return false;
  }
  // Until a real answer arrives, the stored results are the catch-all failures, 3 for reads and 7
  // for writes.
  info->lastReadResult = 3;
  info->lastWriteResult = 7;
  info->readRequests = {room->allocator, nullptr, nullptr, nullptr};
  info->writeRequests = {room->allocator, nullptr, nullptr, nullptr};
  info->deferredWriteRequests = {room->allocator, nullptr, nullptr, nullptr};
  return true;
}

// Requests still queued are dropped without their callbacks being called. The calls below with a
// property set as argument pick another overload of this name, so this is not recursion.
void JexRoomPropertiesDestruct(JexRoomImpl* room) {
  JexRoomPropertiesInfo* info = &room->properties;
  FreeRequests(room->allocator, &info->readRequests);
  FreeRequests(room->allocator, &info->writeRequests);
  FreeRequests(room->allocator, &info->deferredWriteRequests);
  JexRoomPropertiesDestruct(&info->pendingChanges);
  JexRoomPropertiesDestruct(&info->deferredChanges);
}

// Starts one counted transaction with a first read, answered by result: GetResult for a get,
// GetToSetResult for a set. The caller must have queued its request and set roomState before, and
// must not hold the lock. False means the count and busy are already rolled back and no answer
// will come.
bool JexRoomSetAndGetProperties_(JexRoomImpl* room, JexRoomPropertiesReadResult result) {
  {
    Lock lock(room);
    // Count and busy are set before the membership is called, because the answer may arrive before
    // that call returns and the trigger then lowers the count.
    room->transactionCount += 1;
    room->properties.busy = true;
  }
  if (CallGetProperties(room, result)) return true;
  Lock lock(room);
  room->properties.busy = false;
  room->transactionCount -= 1;
  JEX_LOG_INFO(CAT, "Transaction count = %d, roomstate = %d", room->transactionCount,
               room->roomState);
  // A leave may have been put off while this attempt held the count up. When the count falls back
  // to zero, no trigger will run to send that leave, so it is sent from here.
  if (room->roomState == JEX_ROOMSTATE_WaitLeave && room->transactionCount == 0) {
    room->roomState = JEX_ROOMSTATE_Leaving;
    lock.Leave();
    JEX_LOG_ERROR(CAT, "Calling room leave");
    if (auto f = JEX_ROOM_MEMBERSHIP(room, Leave)) f(room->membership);
  }
  return false;
}

// Ends a transaction: it answers every queued writer, then every queued reader, and sends a leave
// that was waiting for this. read may be null, and readers are then called with null and the
// stored read result. The caller must hold a strong reference and must not hold the lock.
bool TriggerRoomPropertiesCallbacks_(const JexSharedPtr* handle, const JexRoomProperties* read) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  JexRoomPropertiesInfo* info = &room->properties;
  Requests writes, reads;
  int32_t readResult, writeResult;
  bool leave;
  {
    Lock lock(room);
    // Lists, results and state are taken in one locked step. A request queued after this point
    // belongs to the next transaction and is not answered with this one's result.
    writes = TakeRequests(&info->writeRequests);
    reads = TakeRequests(&info->readRequests);
    info->writeRequests.allocator = info->readRequests.allocator = room->allocator;
    info->busy = false;
    readResult = info->lastReadResult;
    writeResult = info->lastWriteResult;
    // The state moves on only when the last transaction ends. With a count of 1, WaitTransaction
    // becomes In and WaitLeave becomes Leaving; with a count of 2, another transaction is still
    // running and the state stays.
    int32_t old = room->transactionCount;
    room->transactionCount -= 1;
    switch (room->roomState) {
      case JEX_ROOMSTATE_WaitTransaction:
        if (old == 1) room->roomState = JEX_ROOMSTATE_In;
        break;
      case JEX_ROOMSTATE_WaitLeave:
        if (old == 1) room->roomState = JEX_ROOMSTATE_Leaving;
        break;
      default:
        JEX_LOG_ERROR(CAT, "Bad Room State during room properties operation.");
        break;
    }
    leave = room->roomState == JEX_ROOMSTATE_Leaving;
  }
  // The callbacks run without the lock, so they may call back into the room, for example to queue
  // the next get or set.
  for (JexRoomPropertiesRequest* r = writes.begin; r != writes.end; ++r) {
    if (r->callback != nullptr) {
      reinterpret_cast<JexRoomSetPropertiesCallback>(r->callback)(handle, writeResult, r->data);
    }
  }
  for (JexRoomPropertiesRequest* r = reads.begin; r != reads.end; ++r) {
    if (r->callback != nullptr) {
      reinterpret_cast<JexRoomGetPropertiesCallback>(r->callback)(handle, read, readResult,
                                                                   r->data);
    }
  }
  FreeRequests(room->allocator, &writes);
  FreeRequests(room->allocator, &reads);
  // Decided under the lock but sent only after the callbacks, so callers hear their results before
  // the leave goes out. In this case the return value is the membership's answer to the leave.
  if (leave) {
    auto f = JEX_ROOM_MEMBERSHIP(room, Leave);
    return f != nullptr && f(room->membership);
  }
  return true;
}

// Queues the callback and either joins the running transaction or starts a read. In the states
// other than Out, In and WaitTransaction it fails. When it returns false, the callback will not be
// called for this request.
bool JexRoomGetProperties(const JexSharedPtr* handle, JexRoomGetPropertiesCallback callback,
                          void* data) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  Lock lock(room);
  void* cb = reinterpret_cast<void*>(callback);
  // Queued before anything is started, because the answer may come while the start is still
  // returning and must find the request in the list.
  bool queued = PushRequest(room->allocator, &room->properties.readRequests, cb, data);
  JEX_LOG_INFO(CAT,
               "JexRoomGetProperties [roomState : %s] [transactionCount : %d] "
               "[roomPropInfo->busy : %s]",
               JexRoomStateName(room->roomState), room->transactionCount,
               PropertiesTrueFalse(room->properties.busy));
  int32_t previous = room->roomState;
  switch (previous) {
    case JEX_ROOMSTATE_Out:
    case JEX_ROOMSTATE_In:
      room->roomState = JEX_ROOMSTATE_WaitTransaction;
      lock.Leave();
      if (JexRoomSetAndGetProperties_(room, GetResult)) return true;
      lock.Enter();
      // The state set above was only for the transaction that did not start.
      room->roomState = previous;
      break;
    case JEX_ROOMSTATE_WaitTransaction:
      // A properties transaction is already running and its final trigger answers this reader too,
      // so there is no new read and no change to the count.
      if (room->properties.busy) return queued;
      lock.Leave();
      // Waiting without busy means the count is held by something other than a properties request,
      // so this read starts a transaction of its own and adds one to the count. The state needs no
      // restoring if that fails.
      if (JexRoomSetAndGetProperties_(room, GetResult)) return true;
      lock.Enter();
      break;
    default:
      break;
  }
  // A request that reports failure gets no callback later: take it off.
  if (queued) RemoveRequest(&room->properties.readRequests, cb, data);
  lock.Leave();
  JEX_LOG_ERROR(CAT, "Failed to get room properties.");
  return false;
}

// Merges the changes into the room's set and starts a read and write transaction, or leaves them
// for the one that is running. The callback gets the write result, after any retries. A null
// changes pointer is refused.
bool JexRoomSetProperties(const JexSharedPtr* handle, const JexRoomProperties* changes,
                          JexRoomSetPropertiesCallback callback, void* data) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || changes == nullptr) return false;
  JexRoomPropertiesInfo* info = &room->properties;
  void* cb = reinterpret_cast<void*>(callback);
  Lock lock(room);
  // The changes go to the deferred set first in either case. If no transaction is running, they
  // are moved on to pendingChanges below.
  JexRoomPropertiesUpdate(&info->deferredChanges, changes);
  JEX_LOG_INFO(CAT,
               "JexRoomSetProperties [roomState : %s] [transactionCount : %d] "
               "[roomPropInfo->busy : %s]",
               JexRoomStateName(room->roomState), room->transactionCount,
               PropertiesTrueFalse(info->busy));
  int32_t previous = room->roomState;
  switch (previous) {
    case JEX_ROOMSTATE_Out:
    case JEX_ROOMSTATE_In:
    case JEX_ROOMSTATE_WaitTransaction: {
      if (previous == JEX_ROOMSTATE_WaitTransaction && info->busy) {
        // Behind the running transaction; a request that cannot be queued
        // makes the call fail.
        if (!PushRequest(room->allocator, &info->deferredWriteRequests, cb, data)) break;
        // GetResult looks at this flag when the running transaction is about to end and then
        // starts the write for the deferred changes. Several sets made in that time share one
        // write.
        info->setPending = true;
        return true;
      }
      if (!PushRequest(room->allocator, &info->writeRequests, cb, data)) break;
      // Moves the deferred set over to pending before the first read is sent, since GetToSetResult
      // merges from pendingChanges.
      JexRoomPropertiesUpdate(&info->pendingChanges, &info->deferredChanges);
      JexRoomPropertiesClear(&info->deferredChanges);
      room->roomState = JEX_ROOMSTATE_WaitTransaction;
      lock.Leave();
      if (JexRoomSetAndGetProperties_(room, GetToSetResult)) return true;
      lock.Enter();
      RemoveRequest(&info->writeRequests, cb, data);
      // If the room was already in WaitTransaction, that state belongs to another transaction and
      // must stay.
      if (previous != JEX_ROOMSTATE_WaitTransaction) room->roomState = previous;
      break;
    }
    case JEX_ROOMSTATE_Leaving:
      JEX_LOG_ERROR(CAT, "Bad Room State during room properties operation.");
      break;
    default:
      break;
  }
  lock.Leave();
  JEX_LOG_ERROR(CAT, "Failed to set room properties.");
  return false;
}

// ---- Relayed requests

namespace {

// Carries a caller's callback through a membership request. The weak pointer lets the room go away
// while the request is open. Once the membership has accepted the request, the record belongs to
// the relay function; if it refuses, the code that made the record frees it.
struct Relay {
  JexWeakPtr room;
  void* callback;
  void* data;
};

// Returns null when the allocation fails, with nothing to undo. A null callback is stored as it is
// and tested later in the relay function.
Relay* NewRelay(JexRoomImpl* room, void* callback, void* data) {
  Relay* r = static_cast<Relay*>(JexAllocatorAllocate(room->allocator, sizeof(Relay)));
  if (r == nullptr) return nullptr;
  JexWeakPtrConstructCopy(&r->room, &room->self);
  r->callback = callback;
  r->data = data;
  return r;
}

void FreeRelay(Relay* r) {
  // Read out first, because the pointer to the allocator lives in the weak pointer that the next
  // line destructs.
  JexAllocator* allocator = r->room.allocator;
  JexWeakPtrDestruct(&r->room);
  JexAllocatorDeallocate(allocator, r, sizeof(Relay));
}

// Answers a role change. If the room is gone the caller's callback is skipped, but the record is
// freed in either case, so it must not be used after this returns. The code is limited by
// WriteCode before it is passed on.
bool RoleChangeRelay(void* record, int32_t code) {
  Relay* r = static_cast<Relay*>(record);
  JexSharedPtr strong;
  if (JexSharedPtrConstructFromWeakPtr(&strong, &r->room) != nullptr) {
    if (r->callback != nullptr) {
      reinterpret_cast<JexRoomRoleChangeCallback>(r->callback)(&strong, WriteCode(code), r->data);
    }
    JexClientReleaseHeld(&strong);
  }
  FreeRelay(r);
  return true;
}

// Works like RoleChangeRelay, except that the code reaches the caller unchanged. The response is
// handed through and not freed here.
bool HistoryRelay(void* record, const JexHistoryResponse* response, int32_t code) {
  Relay* r = static_cast<Relay*>(record);
  JexSharedPtr strong;
  if (JexSharedPtrConstructFromWeakPtr(&strong, &r->room) != nullptr) {
    if (r->callback != nullptr) {
      reinterpret_cast<JexRoomHistoryCallback>(r->callback)(&strong, response, code, r->data);
    }
    JexClientReleaseHeld(&strong);
  }
  FreeRelay(r);
  return true;
}

}  // namespace

// True means that the membership took the request and HistoryRelay will free the record; the
// record must not be touched after that. False means the callback will not be called through this
// record.
bool JexRoomGetHistory(const JexSharedPtr* handle, const JexHistoryRequest* request,
                       JexRoomHistoryCallback callback, void* data) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  auto f = JEX_ROOM_MEMBERSHIP(room, GetHistory);
  if (f == nullptr) return false;
  Relay* r = NewRelay(room, reinterpret_cast<void*>(callback), data);
  if (r == nullptr) return false;
  if (f(room->membership, request, HistoryRelay, r)) return true;
  FreeRelay(r);
  return false;
}

// Sends a single clearance as a role change request. An empty list, more than one entry or an
// entry without a user id is refused before anything is allocated. The unnamed string parameter is
// not used.
bool JexRoomSetClearances(const JexSharedPtr* handle, const JexRoomClearanceEntry* clearances,
                          JexSizeT count, const JexString*, JexRoomRoleChangeCallback callback,
                          void* data) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return false;
  if (clearances == nullptr || count != 1 || clearances[0].userId == nullptr) {
    JEX_LOG_WARNING(CAT, "Set clearances: the membership takes exactly one clearance per "
                                "request, %u given",
                    (unsigned)(clearances == nullptr ? 0 : count));
    return false;
  }
  auto f = JEX_ROOM_MEMBERSHIP(room, RequestRoleChange);
  if (f == nullptr) return false;
  Relay* r = NewRelay(room, reinterpret_cast<void*>(callback), data);
  if (r == nullptr) return false;
  if (f(room->membership, clearances[0].userId, clearances[0].clearance, RoleChangeRelay, r))
    return true;
  FreeRelay(r);
  return false;
}

namespace {
// One hook for the whole process, shared by all rooms. It is null until it is set, and being
// atomic it can be set on one thread while another calls it.
std::atomic<JexRoomFavoriteOperation> g_favoriteOperation{nullptr};
}  // namespace

void JexRoomSetFavoriteOperation_(JexRoomFavoriteOperation operation) {
  g_favoriteOperation.store(operation);
}

bool JexRoomSetFavorite(const JexSharedPtr* handle, bool favorite) {
  if (JexRoomImplOf(handle) == nullptr) return false;
  // Loaded once into a local, so the pointer tested for null is the same one that is called even
  // if the hook is replaced in between.
  JexRoomFavoriteOperation f = g_favoriteOperation.load();
  return f != nullptr && f(handle, favorite);
}

// ---- Owner operations forwarded to the membership

#define FORWARD(name, entry, params, args)              \
  bool name params {                                    \
    JexRoomImpl* room = JexRoomImplOf(handle);          \
    if (room == nullptr) return false;                  \
    auto f = JEX_ROOM_MEMBERSHIP(room, entry);                   \
    return f != nullptr && f args;                      \
  }

// In each of these, false can mean a handle without a room, a membership without that entry, or a
// refusal by the membership itself; the caller cannot tell them apart. They take no lock here. The
// last number of JexRoomSetDynamicVideo is named g because the macro already declares a local f in
// the function body.
FORWARD(JexRoomInvite, Invite, (const JexSharedPtr* handle, const JexString* invitee, const JexString* text),
        (room->membership, invitee, text))
FORWARD(JexRoomInviteN, InviteN, (const JexSharedPtr* handle, const void* first, const void* second),
        (room->membership, first, second))
FORWARD(JexRoomCancelInvite, CancelInvite, (const JexSharedPtr* handle, const JexString* invitee),
        (room->membership, invitee))
FORWARD(JexRoomRejectIncoming, RejectIncoming, (const JexSharedPtr* handle), (room->membership))
FORWARD(JexRoomSetSubject, SetSubject, (const JexSharedPtr* handle, const JexString* subject),
        (room->membership, subject))
FORWARD(JexRoomSendMessage, SendMessage, (const JexSharedPtr* handle, const JexString* text),
        (room->membership, text))
FORWARD(JexRoomSendPrivateMessage, SendPrivateMessage,
        (const JexSharedPtr* handle, const JexString* recipient, const JexString* text),
        (room->membership, recipient, text))
FORWARD(JexRoomSendMessageAcknowledged, SendMessageAcknowledged,
        (const JexSharedPtr* handle, const JexString* id), (room->membership, id))
FORWARD(JexRoomSendMessageTypingIndication, SendMessageTypingIndication,
        (const JexSharedPtr* handle, int32_t state), (room->membership, state))
FORWARD(JexRoomSendApplicationMessage, SendAppMessage,
        (const JexSharedPtr* handle, const JexString* requestId, const JexString* text),
        (room->membership, requestId, text))
FORWARD(JexRoomSendStatistics, SendStatistics,
        (const JexSharedPtr* handle, const JexString* kind, const JexString* payload),
        (room->membership, kind, payload))
FORWARD(JexRoomSetRecordingProfile, StartRecording,
        (const JexSharedPtr* handle, const JexString* profile), (room->membership, profile))
FORWARD(JexRoomSetDynamicVideo, SetDynamicVideo,
        (const JexSharedPtr* handle, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t g),
        (room->membership, a, b, c, d, e, g))
FORWARD(JexRoomIsHistorySupported, IsHistorySupported, (const JexSharedPtr* handle),
        (room->membership))

void* JexRoomGetPresenter(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return nullptr;
  auto f = JEX_ROOM_MEMBERSHIP(room, GetPresenter);
  return f != nullptr ? f(room->membership) : nullptr;
}

// ---- Owner operations on the media session

JexSharedPtr* JexRoomConstructLocalSource(const JexSharedPtr* handle, JexSharedPtr* out,
                                          int32_t kind, const JexLocalSourceConfig* capability,
                                          const char* name, void* data, JexAllocator* allocator) {
  // The source is built with the room's media session and its localSourceHost. A null allocator
  // means the room's own, and a null return means there is no source in out to release.
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || out == nullptr) return nullptr;
  if (JexLocalSourceConstruct(out, kind, capability, name, data, room->mediaSession,
                              &room->localSourceHost,
                              allocator != nullptr ? allocator : room->allocator) == nullptr) {
    return nullptr;
  }
  // Set only after the construction succeeded, since before that out holds no source.
  JexLocalSourceSetResourceManager(out, room->resourceManager);
  return out;
}

void JexRoomSetMaxReceiveBandwidth(const JexSharedPtr* handle, uint32_t value) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  // Entered by hand and not through the scoped Lock, because JexRoomSendLocalCapabilities releases
  // the lock; a scoped one would leave it a second time. The new value and the capabilities sent
  // for it stay under one hold of the lock.
  JexCriticalSectionEnter(&room->lock);
  JexClientMediaSessionSetSessionBandwidth(room->mediaSession, value);
  JexRoomSendLocalCapabilities(room);  // releases the lock
}

bool JexRoomSetMediaParameters(const JexSharedPtr* handle, int32_t kind, int32_t a, int32_t b,
                               int32_t c, int32_t d) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  // The session takes the four values as one array, so their order here is part of the call.
  const int32_t values[4] = {a, b, c, d};
  return room != nullptr && JexClientMediaSessionSetQosMarkings(room->mediaSession, kind, values);
}

void JexRoomSetDynamicSourceCount(const JexSharedPtr* handle, uint32_t count) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  uint32_t limit;
  {
    Lock lock(room);
    limit = room->maxRemoteSources;
  }
  // The count is held to maxRemoteSources: asking for 12 with a limit of 9 sets 9. The lock covers
  // only the reading of the limit and is left before the session is called.
  JexClientMediaSessionSetDynamicSourceCount(room->mediaSession, count < limit ? count : limit);
}

// Stores a new upper limit for the dynamic source count and lowers the current count if needed.
// With a count of 10, a limit of 4 brings it down to 4, while a limit of 20 leaves it at 10:
// raising the limit does not raise the count.
bool JexRoomSetMaxRemoteSources(const JexSharedPtr* handle, uint32_t count) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || room->mediaSession == nullptr) return false;
  {
    Lock lock(room);
    room->maxRemoteSources = count;
  }
  // A count asked for before is held to the new limit at once.
  if (JexClientMediaSessionGetDynamicSourceCount(room->mediaSession) > count)
    JexClientMediaSessionSetDynamicSourceCount(room->mediaSession, count);
  return true;
}

bool JexRoomSendChatState(const JexSharedPtr* handle, int32_t state) {
  return JexRoomSendMessageTypingIndication(handle, state);
}

// Ends at the resource manager, not at the media session, so it returns false when the room has no
// resource manager.
bool JexRoomSetMaxVideoSources(const JexSharedPtr* handle, uint32_t count) {
  return JexRoomSetMaxVideoSinks(handle, count);
}

void JexRoomSetMaxSendBitRate(const JexSharedPtr* handle, uint32_t bitsPerSecond) {
  JexRoomSetMaxSendBandwidth(handle, bitsPerSecond);
}

void JexRoomSetMaxReceiveBitRate(const JexSharedPtr* handle, uint32_t bitsPerSecond) {
  JexRoomSetMaxReceiveBandwidth(handle, bitsPerSecond);
}

bool JexRoomSetDynamicSources(const JexSharedPtr* handle, const JexVector<JexString>* sources) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && JexClientMediaSessionSetDynamicSources(room->mediaSession, sources);
}

void JexRoomSetMaxSendBandwidth(const JexSharedPtr* handle, uint32_t value) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  JexClientMediaSessionSetMaxSendBandwidth(room->mediaSession, value);
}

// This and the following rate getters return 0 when the handle has no room, which looks the same
// as a rate of zero.
uint32_t JexRoomGetReceiveRate(const JexSharedPtr* handle, int32_t sourceType) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr ? JexClientMediaSessionGetReceiveRate(room->mediaSession, sourceType) : 0;
}

uint32_t JexRoomGetTotalReceiveRate(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr ? JexClientMediaSessionGetTotalReceiveRate(room->mediaSession) : 0;
}

uint32_t JexRoomGetSendRate(const JexSharedPtr* handle, int32_t sourceType) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr ? JexClientMediaSessionGetSendRate(room->mediaSession, sourceType) : 0;
}

uint32_t JexRoomGetTotalSendRate(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr ? JexClientMediaSessionGetTotalSendRate(room->mediaSession) : 0;
}

uint32_t JexRoomGetSendBandwidthEstimate(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return 0;
  uint32_t estimate = JexClientMediaSessionGetSendBandwidthEstimate(room->mediaSession);
  // The session's value with all bits set is turned into 0, so that it cannot be taken for a huge
  // bandwidth.
  return estimate == 0xFFFFFFFFu ? 0 : estimate;
}

uint32_t JexRoomGetReceiveBandwidthEstimate(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  // Without an aba object on the session there is no estimate, and 0 is returned.
  if (room == nullptr || room->mediaSession->aba == nullptr) return 0;
  return JexAbaGetReceiveDelayBasedRate(room->mediaSession->aba);
}

uint32_t JexRoomGetReceiveQueuingDelay(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || room->mediaSession->aba == nullptr) return 0;
  // Divided by one million with the fraction dropped, so 2500000 gives 2 and anything under one
  // million gives 0.
  return (uint32_t)(JexAbaGetQueuingDelay(room->mediaSession->aba) / 1000000);
}

uint32_t JexRoomGetSendQueueDelay(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return 0;
  // The drain time is worked out for the current moment on the monotonic clock, which is not moved
  // by changes of the wall clock.
  const int64_t drain = JexLeakyBucketGetQueueDrainTime(&room->mediaSession->shaper,
                                                        JexTimeGetCurrentMonotonicTime());
  return (uint32_t)(drain / 1000000);
}

bool JexRoomGetConnectionStatistics(const JexSharedPtr* handle,
                                    JexVector<JexMediaConnectionPathInfo>* out) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && JexClientMediaSessionGetTransportStats(room->mediaSession, out);
}

// ---- Owner operations on the media session's resource manager

int32_t JexRoomGetCurrentCpuUsage(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr
             ? JexResourceManagerGetCurrentCpuUsage(room->resourceManager)
             : 0;
}

int32_t JexRoomGetAvailableBandwidthPercentage(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr
             ? JexResourceManagerGetDecodeBwPct(room->resourceManager)
             : 0;
}

int32_t JexRoomGetAvailableCpuPercentage(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr
             ? JexResourceManagerGetCpuHeadroom(room->resourceManager)
             : 0;
}

int32_t JexRoomGetEncodeBandwidthPercentage(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr
             ? JexResourceManagerGetEncodeBwPct(room->resourceManager)
             : 0;
}

// False covers a missing room, a missing resource manager and a refusal by the manager. The
// constraint calls below follow the same rule.
bool JexRoomSetMaxVideoSinks(const JexSharedPtr* handle, uint32_t count) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr &&
         JexResourceManagerSetMaxVideoSinks(room->resourceManager, count);
}

bool JexRoomUpdateVideoSinkConstraints(const JexSharedPtr* handle,
                                       const JexVideoSinkConstraints* constraints) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr &&
         JexResourceManagerUpdateVideoSinkConstraints(room->resourceManager, constraints);
}

bool JexRoomRemoveVideoSinkConstraints(const JexSharedPtr* handle, int32_t idKind, const char* id,
                                       int32_t slot) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr && room->resourceManager != nullptr &&
         JexResourceManagerRemoveVideoSinkConstraints(room->resourceManager, idKind, id, slot);
}

// ---- Rates and statistics of the media session

uint32_t JexRoomGetRemoteAbaRate(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr ? JexClientMediaSessionGetRemoteAbaRate(room->mediaSession) : 0xFFFFFFFFu;
}

// A null handle and a room without a media session are both accepted and give 0xFFFFFFFF.
// JexRoomGetSendBandwidthEstimate, by contrast, reports 0 when there is nothing to report.
uint32_t JexRoomGetBandwidthEstimate(const JexSharedPtr* handle) {
  JexRoomImpl* room = handle != nullptr ? JexRoomImplOf(handle) : nullptr;
  return room != nullptr && room->mediaSession != nullptr
             ? JexClientMediaSessionGetReceiveBandwidthEstimate(room->mediaSession)
             : 0xFFFFFFFFu;
}

uint32_t JexRoomGetLocalAbaRate(const JexSharedPtr* handle) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  return room != nullptr ? JexClientMediaSessionGetLocalAbaRate(room->mediaSession) : 0xFFFFFFFFu;
}

// Without a room the function returns silently and writes none of the outputs, so callers should
// set them beforehand.
void JexRoomGetMediaStatistics(const JexSharedPtr* handle, int32_t sourceType, uint32_t* reserved,
                               uint32_t* target, uint32_t* normalRate,
                               uint32_t* retransmissionRate, uint32_t* classRate,
                               int64_t* maxQueueDelay) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr) return;
  JexClientMediaSessionGetSendStatistics(room->mediaSession, sourceType, reserved, target,
                                         normalRate, retransmissionRate, classRate,
                                         maxQueueDelay);
}

// The pacer's queues of priority 1 and 2 for a media kind: peak delay in
// ms, queued and dropped packets of the first; peak delay and queued
// packets of the second. False (outputs untouched) for an unknown kind.
bool JexRoomGetQueueStats(const JexSharedPtr* handle, int32_t mediaKind, uint32_t* delay1,
                          uint32_t* queued1, uint32_t* dropped1, uint32_t* delay2,
                          uint32_t* queued2) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  // The kind is checked as a signed number before it is cast below; a negative one would otherwise
  // become a very large index.
  if (room == nullptr || mediaKind < 0 || mediaKind >= JEX_CLIENT_DELAYCLASS_COUNT) return false;
  // Both queues are read into locals, so the outputs are written only when both reads succeed and
  // a failure of the second leaves no half-filled result.
  JexLeakyBucketQueueStats first{}, second{};
  if (!JexLeakyBucketGetQueueStats(&room->mediaSession->shaper, (uint32_t)mediaKind, 1, &first) ||
      !JexLeakyBucketGetQueueStats(&room->mediaSession->shaper, (uint32_t)mediaKind, 2, &second)) {
    return false;
  }
  *delay1 = (uint32_t)(first.peakDelay / 1000000);
  *queued1 = first.packetsQueued;
  *dropped1 = first.droppedPackets;
  *delay2 = (uint32_t)(second.peakDelay / 1000000);
  *queued2 = second.packetsQueued;
  return true;
}

// ---- Message search

namespace {

// Deleter for the shared query handle: it destructs the string and returns its block.
// JexRoomMessageSearch also calls it directly when the handle could not be made.
void DestroyQueryText(void* object, JexAllocator* allocator) {
  JexString* text = static_cast<JexString*>(object);
  JexStringDestruct(text);
  JexAllocatorDeallocate(allocator, text, sizeof(JexString));
}

// Keeps a message search alive until its answer. It embeds the advanced request and only points to
// the caller's request. The allocator is kept here as well, because the room may be gone by the
// time the record has to be freed.
struct SearchRelay {
  JexWeakPtr room;
  JexRoomMessageSearchRequest* request;
  JexAdvancedSearchRequest advanced;
  JexAllocator* allocator;
};

// Completes a search. The callback is skipped if the room is gone, but the cleanup runs either
// way. The caller's request is destructed here, though its memory is not freed, so the callback
// must not destruct it and the caller must not use its contents afterwards.
void SearchRelayDone(void* record, const JexSearchResult* result) {
  SearchRelay* r = static_cast<SearchRelay*>(record);
  JexSharedPtr strong;
  if (JexSharedPtrConstructFromWeakPtr(&strong, &r->room) != nullptr) {
    if (r->request->callback != nullptr) {
      // Called before the cleanup below, because the callback is handed the request and its data.
      r->request->callback(&strong, r->request, result, r->request->data);
    }
    JexClientReleaseHeld(&strong);
  }
  JexRoomMessageSearchRequestDestruct(r->request);
  JexAdvancedSearchRequestDestruct(&r->advanced);
  JexWeakPtrDestruct(&r->room);
  JexAllocatorDeallocate(r->allocator, r, sizeof(SearchRelay));
}

}  // namespace

// Builds a request with a new id. A null text or vector gives an empty one. If a member cannot be
// built, those built before it are destructed in reverse, so after a null return the request must
// not be destructed.
JexRoomMessageSearchRequest* JexRoomMessageSearchRequestConstruct(
    JexRoomMessageSearchRequest* request, const JexString* text, const JexVector<JexSharedPtr>* first,
    const JexVector<JexSharedPtr>* second, JexRoomMessageSearchCallback callback, void* data,
    JexAllocator* allocator) {
  if (request == nullptr || allocator == nullptr) return nullptr;
  request->id = JexSearchNextRequestId();
  if (text != nullptr ? JexStringConstructCopy(&request->text, text) == nullptr
                      : JexStringConstructDefault(&request->text, allocator) == nullptr) {
    return nullptr;
  }
  bool ok = first != nullptr ? JexVectorSharedVoidPtrConstructCopy(&request->first, first) != nullptr
                             : JexVectorSharedVoidPtrConstructDefault(&request->first, allocator) != nullptr;
  if (!ok) {
    JexStringDestruct(&request->text);
    return nullptr;
  }
  ok = second != nullptr ? JexVectorSharedVoidPtrConstructCopy(&request->second, second) != nullptr
                         : JexVectorSharedVoidPtrConstructDefault(&request->second, allocator) != nullptr;
  if (!ok) {
    JexVectorSharedVoidPtrDestruct(&request->first);
    JexStringDestruct(&request->text);
    return nullptr;
  }
  request->callback = callback;
  request->data = data;
  return request;
}

void JexRoomMessageSearchRequestDestruct(JexRoomMessageSearchRequest* request) {
  if (request == nullptr) return;
  JexVectorSharedVoidPtrDestruct(&request->second);
  JexVectorSharedVoidPtrDestruct(&request->first);
  JexStringDestruct(&request->text);
}

// The room's own address, from its membership; null when it gives none.
static const JexString* RoomAddress_(JexRoomImpl* room) {
  auto getObject = JEX_ROOM_MEMBERSHIP(room, GetObject);
  return getObject != nullptr ? static_cast<const JexString*>(getObject(room->membership)) : nullptr;
}

// Wraps the request in an advanced search on this room's address. On true the relay owns the
// contents of request and destructs them when the answer comes. On false they still belong to the
// caller, who must destruct them.
bool JexRoomMessageSearch(const JexSharedPtr* handle, JexRoomMessageSearchRequest* request,
                          int32_t first, int32_t second) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || request == nullptr) return false;
  const JexString* address = RoomAddress_(room);
  if (address == nullptr) return false;
  // The query is the search text behind a shared handle.
  JexString* text = static_cast<JexString*>(JexAllocatorAllocate(room->allocator, sizeof(JexString)));
  if (text == nullptr) return false;
  if (JexStringConstructCopy(text, &request->text) == nullptr) {
    JexAllocatorDeallocate(room->allocator, text, sizeof(JexString));
    return false;
  }
  JexSharedPtr query;
  // From here on the handle owns the text, and destructing the handle frees it. If the handle
  // cannot be made, the text is still loose and has to be destroyed by hand.
  if (JexSharedPtrConstruct(&query, text, room->allocator, DestroyQueryText) == nullptr) {
    DestroyQueryText(text, room->allocator);
    return false;
  }
  SearchRelay* r = static_cast<SearchRelay*>(JexAllocatorAllocate(room->allocator, sizeof(SearchRelay)));
  if (r == nullptr) {
    JexSharedPtrDestruct(&query);
    return false;
  }
  r->allocator = room->allocator;
  r->request = request;
  // The record is given to the advanced request as callback data, so it has to be allocated first
  // and stay at the same address until SearchRelayDone runs.
  if (JexAdvancedSearchRequestConstruct(&r->advanced, address, request->id, &query, &request->first,
                                        &request->second, 2, SearchRelayDone, r,
                                        room->allocator) == nullptr) {
    // Only the memory is returned here: the advanced request was not built and the weak pointer is
    // not set until later.
    JexAllocatorDeallocate(room->allocator, r, sizeof(SearchRelay));
    JexSharedPtrDestruct(&query);
    return false;
  }
  JexSharedPtrDestruct(&query);
  JexWeakPtrConstructCopy(&r->room, &room->self);
  // After true the record belongs to SearchRelayDone, which may already have freed it, so r must
  // not be touched again.
  if (JexUserSearch(room->user, &r->advanced, first, second)) return true;
  // A refused search gets no answer, so everything built for the relay is undone here. The
  // caller's request is left alone.
  JexAdvancedSearchRequestDestruct(&r->advanced);
  JexWeakPtrDestruct(&r->room);
  JexAllocatorDeallocate(room->allocator, r, sizeof(SearchRelay));
  return false;
}

// Runs a search that the caller has already built, using the request's own callback. No relay is
// made, so the room adds no cleanup of its own and the request remains the caller's matter.
bool JexRoomSearchMessages(const JexSharedPtr* handle, JexAdvancedSearchRequest* request,
                           int32_t first, int32_t second) {
  JexRoomImpl* room = JexRoomImplOf(handle);
  if (room == nullptr || request == nullptr) return false;
  const JexString* address = RoomAddress_(room);
  // An empty address is refused as well as a missing one, so the search is not sent without a
  // target.
  if (address == nullptr || JexStringIsEmpty(address)) return false;
  // The room's own archive: the search goes to the room's address.
  if (JexStringAssign(&request->service, address) == nullptr) return false;
  // These fields are written into the caller's request and stay changed even when the search is
  // then refused.
  request->hasService = true;
  request->searchType = 2;
  return JexUserSearch(room->user, request, first, second);
}

#undef CAT
#undef FORWARD
