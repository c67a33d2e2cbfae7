/*
 * Connects an application to a calendar service through a table of service operations. Requests go
 * out through c->operations and c->instance; answers come back in plugin callbacks, which promote
 * the calendar's weak self reference, update the state or the meeting cache, and put an event with
 * owned data into a ring. One callback thread takes the events out and calls the listener.
 * eventLock guards the ring and the search filter, cacheLock the cache; where both are held,
 * eventLock is taken first. ZelkaCalendarSetServiceInterface must succeed before connecting or
 * searching can work.
 */
#include "jex/zelkaclient/user/zelkacalendar.h"

#include <string.h>

#include <new>

#include "jex/calendar/jextimezone.h"
#include "jex/calendar/zelkacalendarmeetingfilter.h"
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Pause of the callback thread after a delivery or when the queue is empty. The stop flag is
// looked at between pauses, so destroying a calendar can wait about this long for the thread to
// end.
const JexTime kPollInterval = 100 * 1000 * 1000;  // one delivery per wake-up
// Slots of the first ring, which is allocated with the first event. One slot stays free, so 32
// slots hold 31 events and the 32nd waiting event makes the ring grow to 64.
const JexSizeT kFirstRingSize = 32;

// Tells the vector template how to copy, assign and destroy meeting infos. These have their own
// construct and destruct functions, so copies go through them, and a null from the copy
// constructor is reported as false.
struct InfoOps {
  using Type = ZelkaMeetingInfo;
  static constexpr bool kPlain = false;
  static bool Copy(ZelkaMeetingInfo* to, const ZelkaMeetingInfo* from) {
    return ZelkaMeetingInfoConstructCopy(to, from) != nullptr;
  }
  // The old value is destructed before the copy is built, so to and from must be different
  // objects.
  static bool Assign(ZelkaMeetingInfo* to, const ZelkaMeetingInfo* from) {
    ZelkaMeetingInfoDestruct(to);
    return ZelkaMeetingInfoConstructCopy(to, from) != nullptr;
  }
  static void Destruct(ZelkaMeetingInfo* x) { ZelkaMeetingInfoDestruct(x); }
};
using InfoVector = jexcontainers::Vector<InfoOps>;

// Null when the allocator has no memory. Pairs with Delete_, which needs the same allocator and
// the same T, because sizeof(T) is the size it gives back.
template <typename T>
T* New_(JexAllocator* allocator) {
  void* p = JexAllocatorAllocate(allocator, sizeof(T));
  return p == nullptr ? nullptr : new (p) T();
}
template <typename T>
void Delete_(JexAllocator* allocator, T* p) {
  if (p == nullptr) return;
  p->~T();
  JexAllocatorDeallocate(allocator, p, sizeof(T));
}

// The service and the thread carry the calendar as a void pointer, and this turns it back. It
// takes no reference, so the service callbacks hold a promoted one while they use the result.
ZelkaCalendar* Of(void* context) { return static_cast<ZelkaCalendar*>(context); }

// A release store, paired with the acquire loads in ZelkaCalendarGetServiceState and
// ZelkaCalendarSearchMeetings, because the state is written and read without a lock.
void SetState_(ZelkaCalendar* c, ZelkaCalendarServiceState s) {
  __atomic_store_n(&c->state, s, __ATOMIC_RELEASE);
}

// Promotes the calendar's weak self reference (the context the service
// holds); false once the calendar is gone.
bool Promote_(void* context, JexSharedVoidPtr* strong) {
  // On true the caller owns strong and must destruct it after its last use of the calendar, since
  // that can run CalendarDeleter_. On false the callbacks return without destructing it.
  return context != nullptr && ZelkaApiObjectPromote_(&Of(context)->head, strong);
}

// Gives a default-constructed info on the heap, or null with nothing left allocated. The caller
// owns it until it is queued as event data; an info that is not queued goes to DeleteInfo_, which
// destructs before it deallocates.
ZelkaMeetingInfo* NewInfo_(ZelkaCalendar* c) {
  ZelkaMeetingInfo* info =
      static_cast<ZelkaMeetingInfo*>(JexAllocatorAllocate(c->allocator, sizeof(ZelkaMeetingInfo)));
  if (info != nullptr && ZelkaMeetingInfoConstructDefault(info, c->allocator) == nullptr) {
    JexAllocatorDeallocate(c->allocator, info, sizeof(ZelkaMeetingInfo));
    return nullptr;
  }
  return info;
}
void DeleteInfo_(JexAllocator* a, ZelkaMeetingInfo* info) {
  if (info == nullptr) return;
  ZelkaMeetingInfoDestruct(info);
  JexAllocatorDeallocate(a, info, sizeof(ZelkaMeetingInfo));
}
// An info built from the service meeting (limits on); null on failure.
ZelkaMeetingInfo* BuildInfo_(ZelkaCalendar* c, ZelkaCalendarServiceMeeting meeting) {
  // Unlike BuildAndCache_ this leaves the cache alone. The update, reminder and series callbacks
  // use it when they just need a description for the listener.
  ZelkaMeetingInfo* info = NewInfo_(c);
  if (info != nullptr &&
      !ZelkaMeetingInfoConstructFromPluginMeeting(info, c->operations, meeting, c->allocator)) {
    DeleteInfo_(c->allocator, info);
    return nullptr;
  }
  return info;
}

// Frees the data of an event. The code decides the type, so it must be the one the data was queued
// with: 1 capabilities, 2 connect result, 3 disconnect, 4 search results, 10 lookup, and 5 to 9 a
// meeting info. It also takes apart capabilities that were built half-way and events the ring
// could not take.
void DestroyEventData_(ZelkaCalendar* c, int32_t code, void* data) {
  JexAllocator* a = c->allocator;
  if (data == nullptr) return;
  switch (code) {
    case 1: {
      ZelkaCalendarCapabilities* caps = static_cast<ZelkaCalendarCapabilities*>(data);
      JexVectorUint32Destruct(&caps->keys);
      JexVectorStringDestruct(&caps->values);
      JexAllocatorDeallocate(a, caps, sizeof *caps);
      break;
    }
    case 2:
    case 3:
      JexAllocatorDeallocate(a, data, sizeof(int32_t));
      break;
    case 4: {
      ZelkaCalendarSearchResults* r = static_cast<ZelkaCalendarSearchResults*>(data);
      // The vector is an allocation of its own: its elements go first, then the vector, then the
      // struct that points to it.
      if (r->meetings != nullptr) {
        InfoVector::Destruct(r->meetings);
        JexAllocatorDeallocate(a, r->meetings, sizeof *r->meetings);
      }
      JexAllocatorDeallocate(a, r, sizeof *r);
      break;
    }
    case 10: {
      ZelkaCalendarMeetingLookup* l = static_cast<ZelkaCalendarMeetingLookup*>(data);
      // Drops the lookup's own reference. A listener that wants to keep the meeting must have
      // taken another one during its call.
      JexSharedVoidPtrDestruct(&l->meeting);
      JexStringDestruct(&l->tag);
      JexAllocatorDeallocate(a, l, sizeof *l);
      break;
    }
    // Codes 5 to 9 end here. A new code with other data needs its own case, or its data would be
    // destructed as a meeting info.
    default:
      DeleteInfo_(a, static_cast<ZelkaMeetingInfo*>(data));
      break;
  }
}

// Under the event lock. The ring keeps one slot free and doubles when
// adding would fill it; a failed growth drops the event with its data.
void QueueLocked_(ZelkaCalendar* c, int32_t code, void* data) {
  // Adding ringSize first keeps the difference from going below zero once the tail has wrapped:
  // size 32, head 30, tail 2 gives (2 + 32 - 30) % 32 = 4. The divisor 1 avoids a division by zero
  // while there is no ring yet.
  JexSizeT used = (c->ringTail + c->ringSize - c->ringHead) % (c->ringSize == 0 ? 1 : c->ringSize);
  // The 2 stands for the new event and the free slot. With 32 slots, 30 used gives 32 and fits,
  // while 31 used gives 33 and grows. In a completely filled ring head would equal tail, which
  // Take_ reads as empty.
  if (c->ringSize == 0 || used + 2 > c->ringSize) {
    JexSizeT grown = c->ringSize == 0 ? kFirstRingSize : c->ringSize * 2;
    ZelkaCalendarEvent* ring = static_cast<ZelkaCalendarEvent*>(
        JexAllocatorAllocateArray(c->allocator, grown, sizeof(ZelkaCalendarEvent)));
    if (ring == nullptr) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to grow the event queue; event %d dropped",
                    code);
      DestroyEventData_(c, code, data);
      return;
    }
    // Unrolls the old ring into the start of the new one, oldest event first, so head restarts at
    // 0 and tail at used. The old size is still needed for the modulo and the deallocation, so
    // ringSize changes after both.
    for (JexSizeT i = 0; i < used; ++i) ring[i] = c->ring[(c->ringHead + i) % c->ringSize];
    if (c->ring != nullptr)
      JexAllocatorDeallocateArray(c->allocator, c->ring, c->ringSize, sizeof(ZelkaCalendarEvent));
    c->ring = ring;
    c->ringSize = grown;
    c->ringHead = 0;
    c->ringTail = used;
  }
  c->ring[c->ringTail] = ZelkaCalendarEvent{code, data};
  c->ringTail = (c->ringTail + 1) % c->ringSize;
}
// For callers that do not hold eventLock; the created, updated and removed callbacks hold it
// already and call QueueLocked_. The data changes owner even when the event is dropped, so a
// caller must not touch it afterwards.
void Queue_(ZelkaCalendar* c, int32_t code, void* data) {
  JexCriticalSectionEnter(&c->eventLock);
  QueueLocked_(c, code, data);
  JexCriticalSectionLeave(&c->eventLock);
}
// Moves the oldest event out; the caller then owns its data and must give it to DestroyEventData_.
// The lock is left before returning, so a slow listener does not hold up the callbacks that queue.
bool Take_(ZelkaCalendar* c, ZelkaCalendarEvent* event) {
  JexCriticalSectionEnter(&c->eventLock);
  bool any = c->ringSize != 0 && c->ringHead != c->ringTail;
  if (any) {
    *event = c->ring[c->ringHead];
    c->ringHead = (c->ringHead + 1) % c->ringSize;
  }
  JexCriticalSectionLeave(&c->eventLock);
  return any;
}

// Runs on the callback thread, while lh and self keep the listener and the calendar alive. An
// event whose listener function is null is skipped. The data passed on stays owned by the thread,
// which destroys it when this returns, so a listener must copy what it wants to keep.
void Deliver_(ZelkaCalendar* c, JexSharedVoidPtr* lh, ZelkaCalendarListener* l,
              JexSharedVoidPtr* self, const ZelkaCalendarEvent& e) {
  switch (e.code) {
    case 1: {
      ZelkaCalendarCapabilities* caps = static_cast<ZelkaCalendarCapabilities*>(e.data);
      if (l->onCapabilities)
        zelkaapi::CallApp(l->onCapabilities, lh, self, &caps->keys, &caps->values);
      break;
    }
    case 2:
      if (l->onConnectResult)
        zelkaapi::CallApp(l->onConnectResult, lh, self, *static_cast<int32_t*>(e.data));
      break;
    case 3:
      if (l->onDisconnected)
        zelkaapi::CallApp(l->onDisconnected, lh, self, *static_cast<int32_t*>(e.data));
      break;
    case 4: {
      ZelkaCalendarSearchResults* r = static_cast<ZelkaCalendarSearchResults*>(e.data);
      if (l->onSearchResults)
        zelkaapi::CallApp(l->onSearchResults, lh, self, r->result, r->meetings, c->passThrough,
                          r->total);
      break;
    }
    case 5:
      if (l->onMeetingCreated)
        zelkaapi::CallApp(l->onMeetingCreated, lh, self, static_cast<ZelkaMeetingInfo*>(e.data));
      break;
    case 6:
      if (l->onMeetingUpdated)
        zelkaapi::CallApp(l->onMeetingUpdated, lh, self, static_cast<ZelkaMeetingInfo*>(e.data));
      break;
    case 7:
      if (l->onMeetingRemoved)
        zelkaapi::CallApp(l->onMeetingRemoved, lh, self, static_cast<ZelkaMeetingInfo*>(e.data));
      break;
    case 8:
      if (l->onMeetingReminder)
        zelkaapi::CallApp(l->onMeetingReminder, lh, self, static_cast<ZelkaMeetingInfo*>(e.data));
      break;
    case 9:
      if (l->onSeriesUpdated)
        zelkaapi::CallApp(l->onSeriesUpdated, lh, self, static_cast<ZelkaMeetingInfo*>(e.data));
      break;
    case 10: {
      ZelkaCalendarMeetingLookup* r = static_cast<ZelkaCalendarMeetingLookup*>(e.data);
      if (l->onMeetingLookup) {
        // A failed lookup passes a null meeting instead of an empty handle; the result and the tag
        // still tell the application which request ended and how.
        zelkaapi::CallApp(l->onMeetingLookup, lh, self,
                          JexSharedVoidPtrGet(&r->meeting) != nullptr ? &r->meeting : nullptr,
                          r->result, &r->tag);
      }
      break;
    }
    default:
      break;
  }
}

// Takes one event, calls the listener, destroys the data, then sleeps, so three waiting events are
// delivered in three passes with a pause after each. The argument is a bare pointer, which stays
// valid because FinishDestruct_ joins this thread before it frees the calendar.
void* ZelkaCalendarCallbackProc(JexThread*, void* argument) {
  ZelkaCalendar* c = Of(argument);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "%s called", __func__);
  while (!__atomic_load_n(&c->stop, __ATOMIC_ACQUIRE)) {
    ZelkaCalendarEvent e;
    if (Take_(c, &e)) {
      JexSharedVoidPtr lh, self;
      // The calendar holds its listener weakly, so the application can drop it at any time. The
      // strong handle is then empty, and the event is destroyed undelivered; otherwise it keeps
      // the listener alive during the call.
      JexSharedVoidPtrConstructFromWeakPtr(&lh, &c->listener);
      ZelkaCalendarListener* l = static_cast<ZelkaCalendarListener*>(JexSharedVoidPtrGet(&lh));
      bool alive = ZelkaApiObjectPromote_(&c->head, &self);
      if (l != nullptr && alive && e.code >= 1 && e.code <= 10) Deliver_(c, &lh, l, &self, e);
      // Done whether or not the event was delivered, because Take_ handed over ownership of the
      // data.
      DestroyEventData_(c, e.code, e.data);
      JexSharedVoidPtrDestruct(&lh);
      // When this was the last reference the deleter sees it runs on this
      // thread and finishes elsewhere.
      JexSharedVoidPtrDestruct(&self);
      // With nobody to deliver to, the queue is drained without pausing. Reading c->stop again is
      // still possible if self was the last reference, since the memory is freed after this thread
      // has been joined.
      if (!alive || l == nullptr) continue;
    }
    JexThreadSleep(kPollInterval);
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Leaving");
  return nullptr;
}

// The cache: id -> strong handle. Under the cache lock.
void CacheRelease_(ZelkaCalendar* c, JexUnorderedMapNode<JexString, JexVoidPtr>* node) {
  // The map stores a pointer to a handle on the heap, so both the reference and its block are
  // given back. node->value dangles afterwards: the caller must overwrite it, erase the node or
  // clear the map before it leaves the lock.
  JexSharedVoidPtr* h = static_cast<JexSharedVoidPtr*>(node->value);
  JexSharedVoidPtrDestruct(h);
  JexAllocatorDeallocate(c->allocator, h, sizeof *h);
}
void CacheClear_(ZelkaCalendar* c) {
  // The walk releases the handles and leaves the nodes in place; they are dropped together at the
  // end, so the loop does not step on from an erased node.
  for (auto* n = JexUnorderedMapStringBegin(&c->cache); n != JexUnorderedMapStringEnd(&c->cache);
       n = JexUnorderedMapNextNode(n)) {
    CacheRelease_(c, n);
  }
  JexUnorderedMapStringClear(&c->cache);
}
// The node of id, or null.
JexUnorderedMapNode<JexString, JexVoidPtr>* CacheFind_(ZelkaCalendar* c, const JexString* id) {
  // The node can be used just as long as cacheLock is held, since a search answer clears the whole
  // cache.
  auto* node = JexUnorderedMapStringFind(&c->cache, id);
  return node == JexUnorderedMapStringEnd(&c->cache) ? nullptr : node;
}

// Files the meeting under its id, replacing a meeting cached under it;
// takes the handle in every case.
bool CacheInsert_(ZelkaCalendar* c, const JexString* id, JexSharedVoidPtr* meeting) {
  // Allocating comes before the cache is touched, so running out of memory leaves an older meeting
  // under this id in place.
  JexSharedVoidPtr* h =
      static_cast<JexSharedVoidPtr*>(JexAllocatorAllocate(c->allocator, sizeof(JexSharedVoidPtr)));
  if (h == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to create object pair for insertion");
    JexSharedVoidPtrDestruct(meeting);
    return false;
  }
  *h = *meeting;  // takes over the reference
  // The reference moved by a plain struct copy, so the source is emptied without a destruct, which
  // would drop the reference the cache now holds.
  JexSharedVoidPtrConstructDefault(meeting);
  auto* old = CacheFind_(c, id);
  // Swaps the value and keeps the node with its key, so the cache size does not change. The answer
  // is true for a replacement just as for a new entry.
  if (old != nullptr) {
    CacheRelease_(c, old);
    old->value = h;
    return true;
  }
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  JexVoidPtr value = h;
  JexUnorderedMapStringInsert(&r, &c->cache, id, &value);
  // The reference sits in h by now and meeting is empty, so on failure it is h that must be
  // destructed and freed.
  if (r.node == nullptr || !r.inserted) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to insert meeting with an id of <%s>",
                  id->text);
    JexSharedVoidPtrDestruct(h);
    JexAllocatorDeallocate(c->allocator, h, sizeof *h);
    return false;
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Inserting meeting with an id of <%s>", id->text);
  return true;
}

bool Passes_(ZelkaCalendar* c, ZelkaCalendarServiceMeeting m) {
  // Both callers hold eventLock, under which the searches store a new range and text, so the
  // filter is not read half changed.
  return ZelkaCalendarMeetingPassesSearch(c->operations, m, &c->rangeBegin, &c->rangeEnd,
                                          c->searchText.text, c->allocator);
}

// Builds a meeting and its info and caches it; the info, or null.
ZelkaMeetingInfo* BuildAndCache_(ZelkaCalendar* c, ZelkaCalendarServiceMeeting m, bool* inserted) {
  // One reading of the service meeting fills the info for the event and the meeting for the cache,
  // which is filed under info->id. A non-null info with *inserted false means the cache could not
  // take the meeting; the caller owns the info either way. cacheLock is taken here, inside the
  // eventLock that both callers hold.
  ZelkaMeetingInfo* info = NewInfo_(c);
  if (info == nullptr) return nullptr;
  JexSharedVoidPtr meeting;
  if (ZelkaMeetingConstructFromPluginMeeting(&meeting, info, c->operations, m, c->allocator) ==
      nullptr) {
    DeleteInfo_(c->allocator, info);
    return nullptr;
  }
  JexCriticalSectionEnter(&c->cacheLock);
  *inserted = CacheInsert_(c, &info->id, &meeting);
  JexCriticalSectionLeave(&c->cacheLock);
  return info;
}

void StoreRange_(ZelkaCalendar* c, const JexDateTime* begin, const JexDateTime* end) {
  // Needs eventLock, as the notification filter reads the range. If either end differs, both are
  // written.
  if (!JexDateTimeEqual(begin, &c->rangeBegin) || !JexDateTimeEqual(end, &c->rangeEnd)) {
    JexDateTimeAssign(&c->rangeBegin, begin);
    JexDateTimeAssign(&c->rangeEnd, end);
  }
}

// Turns the range and the text into service objects and frees them once search has returned. Zero
// means the service did not take the search; the meetings arrive through
// CalendarPluginSearchMeetingResultsCallback. It is called with neither lock held, so a service
// that answers during the call can enter that callback, which takes both locks in turn.
int32_t CallSearch_(ZelkaCalendar* c, const JexDateTime* begin, const JexDateTime* end,
                    const char* text, JexSizeT length, int32_t passThrough, int32_t maximum) {
  const ZelkaCalendarServiceOperations* o = c->operations;
  ZelkaCalendarServiceDateTime b = o->makeDateTime(begin->year, begin->month, begin->day,
                                                   begin->hour, begin->minute, begin->second);
  ZelkaCalendarServiceDateTime e =
      o->makeDateTime(end->year, end->month, end->day, end->hour, end->minute, end->second);
  ZelkaCalendarServiceString s = o->makeString(text, (int32_t)length);
  int32_t answer = o->search(c->instance, s, b, e, passThrough, maximum);
  if (s != nullptr) o->freeString(s);
  if (b != nullptr) o->freeDateTime(b);
  if (e != nullptr) o->freeDateTime(e);
  return answer;
}

bool HasService_(const ZelkaCalendar* c, const char* what) {
  // Both are tested because operations stays set when createInstance gave no instance.
  if (c->operations != nullptr && c->instance != nullptr) return true;
  JEX_LOG_ERROR(JexCalendarGetLogCategory(), "%s: the calendar has no service instance", what);
  return false;
}

// Second half of the destruction, run by CalendarDeleter_ directly or, when the callback thread
// dropped the last reference, through ZelkaMeetingReleaserRun.
void FinishDestruct_(void* argument) {
  ZelkaCalendar* c = Of(argument);
  JexAllocator* a = c->allocator;
  // Joins the callback thread first, because that thread uses the ring, the locks and the listener
  // taken apart below.
  JexThreadDestruct(&c->thread);
  // Undelivered events still own their data. Take_ enters eventLock, so the drain has to come
  // before that lock is destructed.
  ZelkaCalendarEvent e;
  while (Take_(c, &e)) DestroyEventData_(c, e.code, e.data);
  if (c->ring != nullptr)
    JexAllocatorDeallocateArray(a, c->ring, c->ringSize, sizeof(ZelkaCalendarEvent));
  // The map knows its values as void pointers, so the handles must be released here before the map
  // itself is destructed.
  CacheClear_(c);
  JexUnorderedMapStringDestruct(&c->cache);
  JexStringDestruct(&c->serviceType);
  JexStringDestruct(&c->calendarId);
  JexStringDestruct(&c->searchText);
  for (JexString& s : c->connectionStrings) JexStringDestruct(&s);
  JexDateTimeDestruct(&c->rangeBegin);
  JexDateTimeDestruct(&c->rangeEnd);
  JexCriticalSectionDestruct(&c->eventLock);
  JexCriticalSectionDestruct(&c->cacheLock);
  if (c->callbacks != nullptr) JexAllocatorDeallocate(a, c->callbacks, sizeof *c->callbacks);
  JexWeakVoidPtrDestruct(&c->listener);
  JexWeakVoidPtrDestruct(&c->head.weakSelf);
  // The object goes last, through the allocator saved in a, since c->allocator disappears with it.
  Delete_(a, c);
  ZelkaMeetingTrackObject_(-1);
}

void CalendarDeleter_(void* object, JexAllocator*) {
  ZelkaCalendar* c = Of(object);
  // Without the flag the object is left to ZelkaCalendarConstruct, whose error path takes it apart
  // itself.
  if (!c->head.constructed) return;
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "ZelkaCalendarDestruct %p", object);
  // Must be set before FinishDestruct_ joins the thread, or the loop would not end and neither
  // would the join.
  __atomic_store_n(&c->stop, true, __ATOMIC_RELEASE);
  if (JexThreadGetCurrent() == &c->thread) {
    // The callback thread dropped the last reference: it cannot join itself.
    if (!ZelkaMeetingReleaserRun(FinishDestruct_, c)) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                    "Calendar %p released on its callback thread could not be finished", object);
    }
    // Returning lets the callback thread unwind, see the stop flag and leave its loop, which is
    // what the join in FinishDestruct_ waits for.
    return;
  }
  FinishDestruct_(c);
}

}  // namespace

ZelkaCalendar* ZelkaCalendarGet_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaCalendar*>(ZelkaApiHandleObject_(handle, CalendarDeleter_, api, "calendar"));
}

// Builds the calendar in steps that depend on one another; cache, eventLock, cacheLock and thread
// record how far it came, so that the error path undoes just those parts. The handle is empty from
// the start and empty again on failure. The second handle parameter is not used. The listener is
// held weakly, so the application must keep it alive.
ZelkaCalendarHandle* ZelkaCalendarConstruct(ZelkaCalendarHandle* handle,
                                            const JexString* serviceType, const JexSharedVoidPtr*,
                                            const JexString* calendarId,
                                            const JexSharedVoidPtr* listener,
                                            JexAllocator* allocator) {
  JexSharedVoidPtrConstructDefault(handle);
  ZelkaCalendar* c = New_<ZelkaCalendar>(allocator);
  if (c == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Construct failed!!");
    return nullptr;
  }
  c->allocator = allocator;
  JexStringConstructDefault(&c->serviceType, allocator);
  JexStringConstructDefault(&c->calendarId, allocator);
  JexStringConstructDefault(&c->searchText, allocator);
  for (JexString& s : c->connectionStrings) JexStringConstructDefault(&s, allocator);
  JexWeakVoidPtrConstructDefault(&c->head.weakSelf);
  JexWeakVoidPtrConstructFromShared(&c->listener, listener);
  JexDateTimeConstructDefault(&c->rangeBegin);
  JexDateTimeConstructDefault(&c->rangeEnd);
  bool ok = JexStringAssign(&c->serviceType, serviceType) != nullptr &&
            JexStringAssign(&c->calendarId, calendarId) != nullptr;
  bool cache = ok && JexUnorderedMapStringConstruct(&c->cache, JexStringHash, 2, allocator,
                                                    allocator) != nullptr;
  bool eventLock = cache && JexCriticalSectionConstruct(&c->eventLock) != nullptr;
  bool cacheLock = eventLock && JexCriticalSectionConstruct(&c->cacheLock) != nullptr;
  ok = cacheLock;
  if (ok) {
    // Until the first search the range is inverted: it begins 50 years from
    // now and ends in 1970, so no notified meeting passes.
    JexDateTime begin, end;
    ok = JexDateTimeConstructFromWall(&begin, JexTimeGetCurrentSystemTime(), nullptr) != nullptr;
    if (ok) {
      ok = JexDateTimeAdd(&begin, JEX_DATETIMEFIELD_Year, 50) &&
           JexDateTimeConstructFromWall(&end, 0, nullptr) != nullptr;
      if (ok) {
        // The calendar gets copies, so the local begin and end are destructed here whether or not
        // the copying succeeded.
        ok = JexDateTimeAssign(&c->rangeBegin, &begin) != nullptr &&
             JexDateTimeAssign(&c->rangeEnd, &end) != nullptr;
        JexDateTimeDestruct(&end);
      }
      JexDateTimeDestruct(&begin);
    }
  }
  bool thread = false;
  if (ok) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "Starting Zelka Calendar callback thread");
    // Constructed but not started: the thread promotes the calendar's self reference, which can be
    // stored only once the shared handle exists.
    thread = JexThreadConstruct(&c->thread, "Zelka Calendar Callback thread",
                                JexThreadGetNormalPriority(), nullptr, ZelkaCalendarCallbackProc,
                                c) != nullptr;
    ok = thread && JexSharedVoidPtrConstruct(handle, c, allocator, CalendarDeleter_) != nullptr;
  }
  if (ok) {
    // Counted before the last step, because if that step fails the deleter runs FinishDestruct_,
    // which counts one down again.
    ZelkaMeetingTrackObject_(1);
    if (ZelkaCalendarImplConstructAfterSharedPtr(c, handle)) return handle;
    // The deleter joins a never-started thread without running it.
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Construct failed!!");
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Construct failed!!");
  // Reached while no handle owns the object, so the deleter does not help. The thread goes first,
  // then the locks in the reverse order of their construction, then the cache and the strings.
  if (thread) JexThreadDestruct(&c->thread);
  if (cacheLock) JexCriticalSectionDestruct(&c->cacheLock);
  if (eventLock) JexCriticalSectionDestruct(&c->eventLock);
  if (cache) JexUnorderedMapStringDestruct(&c->cache);
  JexStringDestruct(&c->serviceType);
  JexStringDestruct(&c->calendarId);
  JexStringDestruct(&c->searchText);
  for (JexString& s : c->connectionStrings) JexStringDestruct(&s);
  JexDateTimeDestruct(&c->rangeBegin);
  JexDateTimeDestruct(&c->rangeEnd);
  JexWeakVoidPtrDestruct(&c->listener);
  Delete_(allocator, c);
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

bool ZelkaCalendarImplConstructAfterSharedPtr(ZelkaCalendar* c, const JexSharedVoidPtr* self) {
  // The self reference and the constructed flag must come before the thread starts. The thread
  // promotes the first, and CalendarDeleter_ ignores an object without the second, so a calendar
  // whose thread failed to start would otherwise not be taken apart.
  ZelkaApiObjectStoreSelf_(&c->head, self);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "ZelkaCalendarConstruct %p", (void*)c);
  c->head.constructed = 1;
  if (!JexThreadStart(&c->thread)) return false;
  SetState_(c, ZELKA_CALENDARSERVICESTATE_Created);
  return true;
}

bool ZelkaCalendarSetServiceInterface(ZelkaCalendar* c,
                                      const ZelkaCalendarServiceOperations* operations) {
  // A table without createInstance is refused. deactivate, release, resultsItem and singleSignOn
  // may be null and are tested where they are used.
  if (c == nullptr || operations == nullptr || operations->createInstance == nullptr) return false;
  // The service is given the address of this table, so it lives on the heap until FinishDestruct_.
  // A second call refills the same block.
  if (c->callbacks == nullptr) {
    c->callbacks = static_cast<ZelkaCalendarServiceCallbacks*>(
        JexAllocatorAllocate(c->allocator, sizeof(ZelkaCalendarServiceCallbacks)));
    if (c->callbacks == nullptr) return false;
  }
  *c->callbacks = ZelkaCalendarServiceCallbacks{
      CalendarPluginSearchMeetingResultsCallback, CalendarPluginMeetingReminderCallback,
      CalendarPluginMeetingCreatedCallback,       CalendarPluginMeetingUpdatedCallback,
      CalendarPluginMeetingRemovedCallback,       CalendarPluginSeriesWasUpdatedCallback};
  // Stored first, so a callback made while the instance is being created already finds the
  // operations. The service gets c as the context that its callbacks hand back.
  c->operations = operations;
  c->instance = operations->createInstance(c->callbacks, c);
  return c->instance != nullptr;
}

void ZelkaCalendarDeactivateInstance(ZelkaCalendar* c) {
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Calendar name <%s>", c->calendarId.text);
  // Does nothing for a service without deactivate. The instance stays set, so later calls still
  // reach it.
  if (HasService_(c, __func__) && c->operations->deactivate != nullptr)
    c->operations->deactivate(c->instance);
}

bool ZelkaCalendarConnect(ZelkaCalendar* c, const JexVector<ZelkaCalendarConnProps>* properties) {
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "%s was triggered....", __func__);
  if (!HasService_(c, __func__)) return false;
  // Emptied first, so a property missing from this call does not keep the value of an earlier
  // connect.
  for (JexString& s : c->connectionStrings) JexStringAssignCStr(&s, "");
  if (properties != nullptr) {
    for (const ZelkaCalendarConnProps* p = properties->begin; p != properties->end; ++p) {
      // Types 1 to 4 select slots 0 to 3: type 3 lands in connectionStrings[2] and reaches the
      // service as s[2]. Other types are ignored, and of two properties with the same type the
      // later one wins.
      if (p->propType >= 1 && p->propType <= 4 &&
          JexStringAssign(&c->connectionStrings[p->propType - 1], &p->propValue) == nullptr) {
        return false;
      }
    }
  }
  const ZelkaCalendarServiceOperations* o = c->operations;
  ZelkaCalendarServiceString s[4];
  // All four service strings are made, also for empty slots, because connect takes them by
  // position. They are freed as soon as it has returned.
  for (int i = 0; i < 4; ++i)
    s[i] = o->makeString(c->connectionStrings[i].text, (int32_t)c->connectionStrings[i].length);
  int32_t answer =
      o->connect(c->instance, s[0], s[1], s[2], s[3], ZelkaPluginCalendarConnectedCallback);
  for (int i = 0; i < 4; ++i) {
    if (s[i] != nullptr) o->freeString(s[i]);
  }
  // Nonzero means the service took the request; whether the connection came about is reported
  // through ZelkaPluginCalendarConnectedCallback.
  if (answer != 0) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "Returned successfully.. waiting for feedback...");
    SetState_(c, ZELKA_CALENDARSERVICESTATE_Connecting);
    return true;
  }
  JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Error occured calling plugin connect");
  SetState_(c, ZELKA_CALENDARSERVICESTATE_Disconnected);
  return false;
}

void ZelkaPluginCalendarConnectedCallback(void*, int32_t result, ZelkaCalendarServiceString detail,
                                          void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) return;
  ZelkaCalendar* c = Of(context);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "callback was triggered with result code of [%u]",
               (unsigned)result);
  // The result is put on the heap because the event outlives this call; DestroyEventData_ frees it
  // under code 2.
  int32_t* value = static_cast<int32_t*>(JexAllocatorAllocate(c->allocator, sizeof(int32_t)));
  if (value != nullptr) {
    if (result == 0) {
      JEX_LOG_INFO(JexCalendarGetLogCategory(), "successfully connected to calendar");
      SetState_(c, ZELKA_CALENDARSERVICESTATE_Connected);
      *value = ZELKA_CALENDARRESULT_Ok;
    } else {
      // Translates the service's code for the listener: 5 becomes InvalidCredentials, 6
      // InvalidCalendarId, and everything else that is not 0 GeneralFailure. A 9, for example,
      // falls through to the last branch and differs from a 3 just in the log text.
      if (result >= 1 && result <= 4) {
        JEX_LOG_ERROR(JexCalendarGetLogCategory(), "disconnected due to connection failure");
        *value = ZELKA_CALENDARRESULT_GeneralFailure;
      } else if (result == 5) {
        JEX_LOG_ERROR(JexCalendarGetLogCategory(), "disconnected due to invalid credentials");
        *value = ZELKA_CALENDARRESULT_InvalidCredentials;
      } else if (result == 6) {
        JEX_LOG_ERROR(JexCalendarGetLogCategory(), "disconnected due to invalid calendar ID");
        *value = ZELKA_CALENDARRESULT_InvalidCalendarId;
      } else {
        JEX_LOG_ERROR(JexCalendarGetLogCategory(), "disconnected due to general error");
        *value = ZELKA_CALENDARRESULT_GeneralFailure;
      }
      SetState_(c, ZELKA_CALENDARSERVICESTATE_Disconnected);
    }
    const ZelkaCalendarServiceOperations* o = c->operations;
    // The detail is optional and goes to the log; the listener gets the translated result without
    // it.
    if (detail != nullptr && o->stringHasText != nullptr && o->stringHasText(detail) != 0) {
      JEX_LOG_INFO(JexCalendarGetLogCategory(), "plugin provided this information: \"%s\"",
                   o->stringText(detail));
    }
    Queue_(c, 2, value);
  }
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaCalendarDisconnect(ZelkaCalendar* c) {
  // Set before the service is called, so the Disconnected state that the callback stores cannot be
  // overwritten by this line.
  SetState_(c, ZELKA_CALENDARSERVICESTATE_Disconnecting);
  if (HasService_(c, __func__))
    c->operations->disconnect(c->instance, CalendarPluginCalendarDisconnectedCallback);
  return true;
}

void CalendarPluginCalendarDisconnectedCallback(void*, ZelkaCalendarServiceString reason,
                                                void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) return;
  ZelkaCalendar* c = Of(context);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "triggered");
  int32_t* value = static_cast<int32_t*>(JexAllocatorAllocate(c->allocator, sizeof(int32_t)));
  if (value != nullptr) {
    SetState_(c, ZELKA_CALENDARSERVICESTATE_Disconnected);
    const char* text = reason != nullptr && c->operations->stringText != nullptr
                           ? c->operations->stringText(reason)
                           : "";
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "disconnect reason: %s", text != nullptr ? text : "");
    *value = 0;
    // The listener gets 0 as the result of every disconnect; the reason text is logged and not
    // passed on.
    Queue_(c, 3, value);
  }
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaCalendarGetCapabilities(ZelkaCalendar* c,
                                  const JexVector<ZelkaCalendarCapabilityKey>* keys) {
  if (c == nullptr || !HasService_(c, __func__)) return false;
  JexSizeT n = keys != nullptr ? JexVectorGetSize(keys) : 0;
  uint32_t* array = nullptr;
  // The service reads the keys up to a closing zero, so one more element is allocated: keys 2 and
  // 4 are sent as {2, 4, 0}. An empty or missing list is sent as a null pointer.
  if (n > 0) {
    array =
        static_cast<uint32_t*>(JexAllocatorAllocateArray(c->allocator, n + 1, sizeof(uint32_t)));
    if (array == nullptr) return false;
    // The byte copy relies on ZelkaCalendarCapabilityKey being as wide as uint32_t.
    memcpy(array, keys->begin, n * sizeof(uint32_t));
    array[n] = 0;
  }
  int32_t answer =
      c->operations->capabilities(c->instance, array, ZelkaCalendarGetCapabilitiesCallback);
  if (array != nullptr) JexAllocatorDeallocateArray(c->allocator, array, n + 1, sizeof(uint32_t));
  return answer != 0;
}

void ZelkaCalendarGetCapabilitiesCallback(void*, const uint32_t* keys,
                                          const ZelkaCalendarServiceString* values, void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "FAIL in ZelkaCalendarGetCapabilitiesCallback");
    return;
  }
  ZelkaCalendar* c = Of(context);
  auto* caps = static_cast<ZelkaCalendarCapabilities*>(
      JexAllocatorAllocate(c->allocator, sizeof(ZelkaCalendarCapabilities)));
  bool ok = caps != nullptr;
  if (ok) {
    // Both vectors are constructed before the loop can fail, so DestroyEventData_ can take caps
    // apart wherever the loop stopped.
    JexVectorUint32ConstructDefault(&caps->keys, c->allocator);
    JexVectorStringConstructDefault(&caps->values, c->allocator);
  }
  for (JexSizeT i = 0; ok && keys != nullptr && keys[i] != 0; ++i) {
    // A key above 5 is kept as 0 instead of being skipped, so keys and values share their index:
    // keys 3 and 9 before the closing zero give {3, 0}, with the value of 9 still at index 1.
    uint32_t key = keys[i] <= 5 ? keys[i] : 0;
    ok = JexVectorUint32PushBack(&caps->keys, &key);
    if (ok && values != nullptr) {
      const char* text = values[i] != nullptr ? c->operations->stringText(values[i]) : "";
      JexString s;
      ok = JexStringConstructCStr(&s, text != nullptr ? text : "", c->allocator) != nullptr;
      if (ok) {
        JexString empty;
        JexStringConstructDefault(&empty, c->allocator);
        // Grows the values to i + 1 entries and fills the last one. A missing value is stored as
        // an empty string, so the positions still line up.
        ok = JexVectorStringResize(&caps->values, i + 1, &empty) &&
             JexStringAssign(&caps->values.begin[i], &s);
        JexStringDestruct(&empty);
        JexStringDestruct(&s);
      }
    }
  }
  if (ok) {
    Queue_(c, 1, caps);
  } else {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "FAIL in ZelkaCalendarGetCapabilitiesCallback");
    if (caps != nullptr) DestroyEventData_(c, 1, caps);
  }
  JexSharedVoidPtrDestruct(&self);
}

ZelkaCalendarSearchResult ZelkaCalendarSearchMeetings(ZelkaCalendar* c, const char* text,
                                                      const char* begin, const char* end,
                                                      int32_t passThrough, int32_t maximum) {
  // A calendar that is not connected gets a warning, but the search goes on and the service's own
  // answer decides.
  if (__atomic_load_n(&c->state, __ATOMIC_ACQUIRE) != ZELKA_CALENDARSERVICESTATE_Connected) {
    JEX_LOG_WARNING(JexCalendarGetLogCategory(), "Calendar is not in a connected state.  ");
  }
  if (!HasService_(c, __func__)) return ZELKA_CALENDARSEARCHRESULT_NotStarted;
  // Text without any zone designator is read as UTC.
  JexString b, e;
  JexStringConstructCStr(&b, begin != nullptr ? begin : "", c->allocator);
  JexStringConstructCStr(&e, end != nullptr ? end : "", c->allocator);
  bool ok = b.text != nullptr && e.text != nullptr;
  // A begin or end text ending in 10:00:00 becomes 10:00:00Z, while a text that has a Z in it is
  // left alone.
  if (ok && strchr(b.text, 'Z') == nullptr) ok = JexStringAppendCStrLen(&b, "Z", 1) != nullptr;
  if (ok && strchr(e.text, 'Z') == nullptr) ok = JexStringAppendCStrLen(&e, "Z", 1) != nullptr;
  JexDateTime db, de;
  bool haveB = ok && JexDateTimeConstructFromString(&db, &b, nullptr) != nullptr;
  // haveE implies that every earlier step worked, so one test covers all failures, and haveB alone
  // tells whether db still needs a destruct.
  bool haveE = haveB && JexDateTimeConstructFromString(&de, &e, nullptr) != nullptr;
  JexStringDestruct(&b);
  JexStringDestruct(&e);
  ZelkaCalendarSearchResult result = ZELKA_CALENDARSEARCHRESULT_Ok;
  if (!haveE) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Begin/end date-time strings are invalid");
    if (haveB) JexDateTimeDestruct(&db);
    return ZELKA_CALENDARSEARCHRESULT_InvalidDateRange;
  }
  // The test is strict, so equal begin and end times are refused as well.
  if (!JexDateTimeLess(&db, &de)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Begin date-time occurs after the end date-time");
    result = ZELKA_CALENDARSEARCHRESULT_InvalidDateRange;
  } else {
    // The filter of the notification callbacks reads these under the event lock.
    JexCriticalSectionEnter(&c->eventLock);
    // Stored before the search is sent, so notifications that arrive meanwhile are judged by the
    // new range and text. The lock is left again before the service is called.
    StoreRange_(c, &db, &de);
    c->passThrough = passThrough;
    c->maximum = maximum;
    JexStringAssignCStr(&c->searchText, text != nullptr ? text : "");
    JexCriticalSectionLeave(&c->eventLock);
    const char* t = text != nullptr ? text : "";
    if (CallSearch_(c, &db, &de, t, strlen(t), passThrough, maximum) == 0)
      result = ZELKA_CALENDARSEARCHRESULT_NotStarted;
  }
  JexDateTimeDestruct(&db);
  JexDateTimeDestruct(&de);
  return result;
}

bool ZelkaCalendarSearchMeetingsByDay(ZelkaCalendar* c, int32_t year, uint32_t month, uint32_t day,
                                      const char*) {
  if (!HasService_(c, __func__)) return false;
  JexTimezone local;
  if (JexLocalTimezoneConstruct(&local, c->allocator) == nullptr) return false;
  JexDateTime b, e;
  // The day runs from 00:00 to 23:59 in the local time zone. An impossible date that cannot be
  // constructed ends in false, with haveB and haveE telling what to destruct.
  bool haveB = JexDateTimeConstruct(&b, year, (int32_t)month, (int32_t)day, 0, 0, 0, 0, &local) !=
               nullptr;
  bool haveE = haveB && JexDateTimeConstruct(&e, year, (int32_t)month, (int32_t)day, 23, 59, 0, 0,
                                             &local) != nullptr;
  bool ok = false;
  if (haveE) {
    JexCriticalSectionEnter(&c->eventLock);
    StoreRange_(c, &b, &e);
    JexCriticalSectionLeave(&c->eventLock);
    // The service gets an empty text, pass-through value 0 and maximum 0. The last parameter of
    // this method is not used.
    ok = CallSearch_(c, &b, &e, "", 0, 0, 0) != 0;
    JexDateTimeDestruct(&e);
  }
  if (haveB) JexDateTimeDestruct(&b);
  JexTimezoneDestruct(&local);
  return ok;
}

bool ZelkaCalendarFindMeeting(ZelkaCalendar* c, const JexString* id, JexSharedVoidPtr* out) {
  // Constructs out, so the caller passes raw storage and destructs it later, whether or not the
  // meeting was found.
  JexSharedVoidPtrConstructDefault(out);
  JexCriticalSectionEnter(&c->cacheLock);
  auto* node = CacheFind_(c, id);
  // The reference is taken under the lock. Once the lock is left the cache may be cleared, but out
  // keeps the meeting alive; node is then just compared with null and not followed.
  if (node != nullptr) JexSharedVoidPtrAssign(out, static_cast<JexSharedVoidPtr*>(node->value));
  JexCriticalSectionLeave(&c->cacheLock);
  if (node == nullptr)
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "Calendar instance for meeting <%s> not found",
                 id->text);
  return node != nullptr;
}

// The outcome reaches the listener as event 10, found or not, so true does not mean that the
// meeting exists. False means a null argument or too little memory, and then no event is queued.
bool ZelkaCalendarCreateMeetingWithId(ZelkaCalendar* c, const char* meetingId,
                                      const JexSharedVoidPtr* meetingListener, const char* tag) {
  if (c == nullptr || meetingId == nullptr) return false;
  auto* r = static_cast<ZelkaCalendarMeetingLookup*>(
      JexAllocatorAllocate(c->allocator, sizeof(ZelkaCalendarMeetingLookup)));
  if (r == nullptr) return false;
  JexSharedVoidPtrConstructDefault(&r->meeting);
  // Stands for failure until the lookup succeeds; the 0 is set together with the meeting
  // reference.
  r->result = 1;
  if (JexStringConstructCStr(&r->tag, tag != nullptr ? tag : "", c->allocator) == nullptr) {
    JexAllocatorDeallocate(c->allocator, r, sizeof *r);
    return false;
  }
  JexString id;
  JexStringWrapCStrLen(&id, meetingId, strlen(meetingId), c->allocator);
  JexCriticalSectionEnter(&c->cacheLock);
  auto* node = CacheFind_(c, &id);
  if (node == nullptr) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "Calendar instance for meeting <%s> not found",
                 meetingId);
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Failed to find meeting from id <%s>)", meetingId);
  } else {
    JexSharedVoidPtr* cached = static_cast<JexSharedVoidPtr*>(node->value);
    ZelkaMeeting* m = static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(cached));
    // With a listener, the meeting counts as found if the listener could be added; without one, it
    // must be constructed and able to update from the plugin. cacheLock stays held, so the cached
    // handle cannot be released meanwhile.
    if (meetingListener != nullptr ? ZelkaMeetingAddListener(m, meetingListener) != nullptr
                                   : (m->head.constructed && ZelkaMeetingImplUpdateFromPlugin(m))) {
      JexSharedVoidPtrAssign(&r->meeting, cached);
      r->result = 0;
    } else {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(), "No prior construction for meeting id <%s>)",
                    meetingId);
    }
  }
  JexCriticalSectionLeave(&c->cacheLock);
  // Queued after cacheLock is left. The notification callbacks take cacheLock while holding
  // eventLock, so taking them the other way round here could deadlock.
  Queue_(c, 10, r);
  return true;
}

bool ZelkaCalendarSetSingleSignOn(ZelkaCalendar* c, bool on) {
  // The setting is stored even when there is no service to tell; the return value says whether the
  // service was told.
  c->singleSignOn = on;
  if (!HasService_(c, __func__) || c->operations->singleSignOn == nullptr) return false;
  c->operations->singleSignOn(c->instance, on);
  return true;
}
const JexString* ZelkaCalendarGetId(const ZelkaCalendar* c) { return &c->calendarId; }
const JexString* ZelkaCalendarGetServiceType(const ZelkaCalendar* c) { return &c->serviceType; }
ZelkaCalendarServiceState ZelkaCalendarGetServiceState(const ZelkaCalendar* c) {
  return __atomic_load_n(&c->state, __ATOMIC_ACQUIRE);
}
void ZelkaCalendarSetUserData(ZelkaCalendar* c, void* userData) { c->head.userData = userData; }
void* ZelkaCalendarGetUserData(const ZelkaCalendar* c) { return c->head.userData; }
JexSizeT ZelkaCalendarGetCachedMeetingCount(ZelkaCalendar* c) {
  // Locked because a search answer clears and refills the cache. Callers may hold eventLock, as
  // the updated callback does.
  JexCriticalSectionEnter(&c->cacheLock);
  JexSizeT n = c->cache.size;
  JexCriticalSectionLeave(&c->cacheLock);
  return n;
}

// Notifications of the service.

int32_t CalendarPluginSearchMeetingResultsCallback(void*, int32_t result, void* list,
                                                   uint32_t count, void* context) {
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Callback was triggered with %d records", (int)count);
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
    return 0;
  }
  ZelkaCalendar* c = Of(context);
  auto* r = static_cast<ZelkaCalendarSearchResults*>(
      JexAllocatorAllocate(c->allocator, sizeof(ZelkaCalendarSearchResults)));
  auto* v = static_cast<JexVector<ZelkaMeetingInfo>*>(
      JexAllocatorAllocate(c->allocator, sizeof(JexVector<ZelkaMeetingInfo>)));
  // Both blocks are needed, so whichever was obtained is given back before returning.
  if (r == nullptr || v == nullptr) {
    if (r != nullptr) JexAllocatorDeallocate(c->allocator, r, sizeof *r);
    if (v != nullptr) JexAllocatorDeallocate(c->allocator, v, sizeof *v);
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
    JexSharedVoidPtrDestruct(&self);
    return 0;
  }
  InfoVector::ConstructDefault(v, c->allocator);
  r->meetings = v;
  // total is the service's full count and can exceed the number of meetings in the vector when
  // maximum cuts the list.
  r->total = (int32_t)count;
  r->result = ZELKA_CALENDARSEARCHRESULT_Ok;
  JexCriticalSectionEnter(&c->cacheLock);
  // Every search answer that gets this far empties the cache, a failed one too, so no meeting of
  // an earlier search is left in it.
  CacheClear_(c);
  c->lastTotal = (int32_t)count;
  uint32_t fetch = 0;
  // Results below 2 count as success, and a count of 0 is then reported as NoMeetings. From 2 on,
  // fetch stays 0 and the listener gets Failed with an empty vector.
  if (result < 2) {
    if (count == 0) r->result = ZELKA_CALENDARSEARCHRESULT_NoMeetings;
    fetch = count;
  } else {
    r->result = ZELKA_CALENDARSEARCHRESULT_Failed;
  }
  JEX_LOG_INFO(
      JexCalendarGetLogCategory(),
      ">>-----------------------------  Start meeting list -----------------------------------");
  if (list != nullptr && fetch > 0 && c->operations->resultsItem != nullptr) {
    // A maximum of 0 means no limit. With a count of 40, a maximum of 25 fetches 25 meetings and a
    // maximum of 50 fetches 40.
    uint32_t n = c->maximum != 0 && (uint32_t)c->maximum <= fetch ? (uint32_t)c->maximum : fetch;
    for (uint32_t i = 0; i < n; ++i) {
      ZelkaCalendarServiceMeeting item = c->operations->resultsItem(list, (int32_t)i);
      // A missing item ends the list early; the meetings gathered so far are still delivered.
      if (item == nullptr) {
        JEX_LOG_WARNING(JexCalendarGetLogCategory(), "pluginMeetingItem is NULL");
        break;
      }
      ZelkaMeetingInfo info;
      if (ZelkaMeetingInfoConstructDefault(&info, c->allocator) == nullptr) continue;
      JexSharedVoidPtr meeting;
      // Building the meeting also fills info, whose id becomes the cache key. An item that cannot
      // be built is skipped and the loop goes on.
      if (ZelkaMeetingConstructFromPluginMeeting(&meeting, &info, c->operations, item,
                                                 c->allocator) != nullptr) {
        CacheInsert_(c, &info.id, &meeting);
        InfoVector::PushBack(v, &info);
      }
      // The vector holds its own copy and CacheInsert_ has taken the meeting, so the local info is
      // destructed in every case.
      ZelkaMeetingInfoDestruct(&info);
    }
  }
  JEX_LOG_INFO(
      JexCalendarGetLogCategory(),
      ">>-----------------------------  End meeting list -----------------------------------");
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Total number of meetings are now <%d>",
               (int)c->cache.size);
  JexCriticalSectionLeave(&c->cacheLock);
  // Queue_ enters eventLock, so it runs after cacheLock has been left. From here on r belongs to
  // the event.
  Queue_(c, 4, r);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning");
  JexSharedVoidPtrDestruct(&self);
  return 0;
}

void CalendarPluginMeetingCreatedCallback(void*, ZelkaCalendarServiceMeeting meeting,
                                          void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
    return;
  }
  ZelkaCalendar* c = Of(context);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "%s was triggered", __func__);
  // Held to the end, so filtering, caching and queueing form one step. The events of the created,
  // updated and removed callbacks thus enter the ring in the order in which they changed the
  // cache.
  JexCriticalSectionEnter(&c->eventLock);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Entered lock");
  if (meeting == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Plugin meeting argument is NULL");
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
  } else if (Passes_(c, meeting)) {
    bool inserted = false;
    ZelkaMeetingInfo* info = BuildAndCache_(c, meeting, &inserted);
    if (info == nullptr) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to construct meeting from the plugin");
      JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
    } else {
      QueueLocked_(c, 5, info);
    }
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning");
  // Left before self is destructed: if that is the last reference, the deleter destroys this lock
  // together with the calendar.
  JexCriticalSectionLeave(&c->eventLock);
  JexSharedVoidPtrDestruct(&self);
}

void CalendarPluginMeetingUpdatedCallback(void*, ZelkaCalendarServiceMeeting meeting,
                                          void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
    return;
  }
  ZelkaCalendar* c = Of(context);
  JexCriticalSectionEnter(&c->eventLock);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Entered lock");
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Total number of meetings are currently <%d>",
               (int)ZelkaCalendarGetCachedMeetingCount(c));
  JexString id;
  JexStringConstructDefault(&id, c->allocator);
  // data stays null on each path that has nothing to report, and the single QueueLocked_ call near
  // the end tests it.
  int32_t code = 0;
  void* data = nullptr;
  if (meeting == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Plugin meeting argument is NULL");
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
  } else if (!ZelkaMeetingGetPluginMeetingId(c->operations, meeting, &id)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Could not retrieve ID from plugin meeting");
  } else {
    // Two questions choose the event, whether the meeting passes the filter and whether it is
    // cached. Passing but not cached gives 5 (created), passing and cached 6 (updated), cached but
    // not passing 7 (removed), and neither gives no event.
    bool passes = Passes_(c, meeting);
    if (!passes) {
      JEX_LOG_INFO(
          JexCalendarGetLogCategory(),
          "Meeting ID <%s> does not fall within the current search criteria - removing from cache if found.",
          id.text);
    }
    JexSharedVoidPtr cached;
    // cached holds a strong reference, so the meeting survives the steps below even if a search
    // answer clears the cache meanwhile.
    bool found = ZelkaCalendarFindMeeting(c, &id, &cached);
    if (!found) {
      JEX_LOG_INFO(JexCalendarGetLogCategory(),
                   "Meeting ID was not found in current tracking cache ");
      if (passes) {
        bool inserted = false;
        ZelkaMeetingInfo* info = BuildAndCache_(c, meeting, &inserted);
        if (info == nullptr) {
          JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                        "Unable to construct meeting info for callback");
        } else if (!inserted) {
          // The cache could not take the meeting, so the info is freed and no event is chosen.
          DeleteInfo_(c->allocator, info);
        } else {
          code = 5;
          data = info;
        }
      }
    } else if (!passes) {
      // A meeting that was moved out of the search range is reported as removed. The cleanup fills
      // info, releases the service meeting and erases the cache entry.
      ZelkaMeetingInfo* info = NewInfo_(c);
      if (info != nullptr && ZelkaCalendarMeetingCleanup(c, meeting, info)) {
        code = 7;
        data = info;
      } else {
        DeleteInfo_(c->allocator, info);
      }
    } else {
      ZelkaMeetingInfo* info = BuildInfo_(c, meeting);
      if (info == nullptr) {
        JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to construct meeting info for callback");
      } else {
        JEX_LOG_INFO(JexCalendarGetLogCategory(), "Updating meeting with ID of <%s>", id.text);
        JexCriticalSectionEnter(&c->cacheLock);
        // The cached object is kept and given the new service meeting, so handles the application
        // already holds still refer to the same meeting.
        ZelkaMeetingSetPluginMeeting(static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(&cached)),
                                     meeting, c->instance);
        JexCriticalSectionLeave(&c->cacheLock);
        code = 6;
        data = info;
      }
    }
    JexSharedVoidPtrDestruct(&cached);
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Total number of meetings are now <%d>",
               (int)ZelkaCalendarGetCachedMeetingCount(c));
  if (data != nullptr) QueueLocked_(c, code, data);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning");
  JexStringDestruct(&id);
  JexCriticalSectionLeave(&c->eventLock);
  JexSharedVoidPtrDestruct(&self);
}

bool ZelkaCalendarMeetingCleanup(ZelkaCalendar* c, ZelkaCalendarServiceMeeting serviceMeeting,
                                 ZelkaMeetingInfo* info) {
  // Used for real removals and for meetings that no longer pass the filter. On true, info is
  // filled and serviceMeeting may have been released, so the caller must not use it again. On
  // false the cache is unchanged and the caller frees info.
  JexString id;
  JexStringConstructDefault(&id, c->allocator);
  if (!ZelkaMeetingGetPluginMeetingId(c->operations, serviceMeeting, &id)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Could not retrieve ID for meeting");
    JexStringDestruct(&id);
    return false;
  }
  bool ok = false;
  JexCriticalSectionEnter(&c->cacheLock);
  auto* node = CacheFind_(c, &id);
  if (node == nullptr) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "Calendar instance for meeting <%s> not found",
                 id.text);
  } else if (!ZelkaMeetingInfoConstructFromPluginMeeting_(info, c->operations, serviceMeeting,
                                                          c->allocator, true)) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to construct meeting info for callback");
  } else {
    // The order matters: info has been read from the service meeting before that is released, and
    // the cached handle is freed before its node is erased, because node->value is what leads to
    // it.
    if (c->operations->release != nullptr) c->operations->release(c->instance, serviceMeeting);
    CacheRelease_(c, node);
    JexUnorderedMapStringEraseNode(&c->cache, node);
    ok = true;
  }
  JexCriticalSectionLeave(&c->cacheLock);
  JexStringDestruct(&id);
  return ok;
}

void CalendarPluginMeetingRemovedCallback(void*, ZelkaCalendarServiceMeeting meeting,
                                          void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) {
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
    return;
  }
  ZelkaCalendar* c = Of(context);
  JexCriticalSectionEnter(&c->eventLock);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "Entered lock");
  if (meeting == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Plugin meeting argument is NULL");
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning with failure");
  } else {
    ZelkaMeetingInfo* info = NewInfo_(c);
    // For a meeting that is not cached the cleanup answers false; the info is then freed and the
    // listener hears nothing.
    if (info != nullptr && ZelkaCalendarMeetingCleanup(c, meeting, info)) {
      QueueLocked_(c, 7, info);
    } else {
      DeleteInfo_(c->allocator, info);
    }
    JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning");
  }
  JexCriticalSectionLeave(&c->eventLock);
  JexSharedVoidPtrDestruct(&self);
}

void CalendarPluginMeetingReminderCallback(void*, ZelkaCalendarServiceMeeting meeting,
                                           void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) return;
  ZelkaCalendar* c = Of(context);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "%s triggered", __func__);
  if (meeting == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Plugin meeting argument is NULL");
  } else {
    // Built before the lookup because its id is the key. The reminder is passed on just for a
    // meeting in the cache, which means one from the last search answer or from a later
    // notification that passed the filter.
    ZelkaMeetingInfo* info = BuildInfo_(c, meeting);
    if (info == nullptr) {
      JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to construct meeting info for callback");
    } else {
      JexSharedVoidPtr cached;
      if (ZelkaCalendarFindMeeting(c, &info->id, &cached)) {
        Queue_(c, 8, info);
      } else {
        JEX_LOG_INFO(JexCalendarGetLogCategory(),
                     "Failed to find meeting ID in meeting tracking cache ");
        DeleteInfo_(c->allocator, info);
      }
      JexSharedVoidPtrDestruct(&cached);
    }
  }
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "returning");
  JexSharedVoidPtrDestruct(&self);
}

void CalendarPluginSeriesWasUpdatedCallback(void*, ZelkaCalendarServiceMeeting meeting,
                                            void* context) {
  JexSharedVoidPtr self;
  if (!Promote_(context, &self)) return;
  ZelkaCalendar* c = Of(context);
  JEX_LOG_INFO(JexCalendarGetLogCategory(), "%s called", __func__);
  // This notification asks neither the search filter nor the cache, so a series outside the
  // current range is reported as well. A null meeting and a failed build share the error path
  // below.
  ZelkaMeetingInfo* info = meeting != nullptr ? BuildInfo_(c, meeting) : nullptr;
  if (info == nullptr) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Error constructing MeetingInfo");
  } else {
    Queue_(c, 9, info);
  }
  JexSharedVoidPtrDestruct(&self);
}
