/*
 * Keeps a local copy of a calendar service's meeting and delivers slices of its attendee list to
 * listeners on a worker thread. A refresh reads the service meeting into a temporary and swaps the
 * result in under attendeeLock, which also guards the listener list and the pending attendee
 * request. A request stores its range and queues a job holding a weak reference; the job copies
 * what it needs under the lock and calls the listeners after leaving it. Destruction has two
 * steps, because the last reference may go on the worker itself, and a process-wide releaser
 * thread then does the join.
 */
#include "jex/zelkaclient/user/zelkameeting.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "jex/calendar/jextimezone.h"
#include "jex/os/jexlog.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Element operations for the attendee vector. Copy and Assign turn the null of a failed copy into
// false, which is how a failed PushBack reaches the attendee job.
struct AttendeeOps {
  using Type = ZelkaMeetingAttendee;
  static constexpr bool kPlain = false;
  static bool Copy(ZelkaMeetingAttendee* to, const ZelkaMeetingAttendee* from) {
    return ZelkaMeetingAttendeeConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaMeetingAttendee* to, const ZelkaMeetingAttendee* from) {
    return ZelkaMeetingAttendeeAssign(to, from) != nullptr;
  }
  static void Destruct(ZelkaMeetingAttendee* x) { ZelkaMeetingAttendeeDestruct(x); }
};
using AttendeeVector = jexcontainers::Vector<AttendeeOps>;

// Copying a vector of these copies weak references, so a snapshot of the listener list keeps no
// listener alive.
struct WeakOps {
  using Type = JexWeakVoidPtr;
  static constexpr bool kPlain = false;
  static bool Copy(JexWeakVoidPtr* to, const JexWeakVoidPtr* from) {
    return JexWeakVoidPtrConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexWeakVoidPtr* to, const JexWeakVoidPtr* from) {
    return JexWeakVoidPtrAssign(to, from) != nullptr;
  }
  static void Destruct(JexWeakVoidPtr* x) { JexWeakVoidPtrDestruct(x); }
};
using WeakVector = jexcontainers::Vector<WeakOps>;

const char kPoolName[] = "Meeting Attendee Results Thread Pool";

// The attendee job's argument: a weak reference, so that a queued job
// never keeps a meeting alive.
struct AttendeeJob {
  // Freeing the job uses its own allocator field, because the meeting may be gone by the time the
  // job runs.
  JexWeakVoidPtr meeting;
  JexAllocator* allocator;
};

// Maps an index to a string field so that construction, refresh and destruction can loop over
// them. The order must match the array in Refresh_, which swaps by index: 0 is id in both, 8 is
// roomLink here and zelkaMeetingRoomLink there. A new string needs an entry in both arrays and a
// higher kStringCount.
JexString* Strings(ZelkaMeeting* m, int i) {
  JexString* all[] = {&m->id,        &m->startDateTime, &m->endDateTime,
                      &m->ownerName, &m->ownerEmail,    &m->subject,
                      &m->location,  &m->body,          &m->roomLink};
  return all[i];
}
const int kStringCount = 9;

// Guards g_live, the count behind ZelkaMeetingWaitNoneLeft.
std::mutex g_liveMutex;
std::condition_variable g_liveChanged;
int g_live = 0;

// The pool and the storage: the part of the destruction that joins the
// attendee thread.
void FinishMeetingDestruct_(void* argument) {
  ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(argument);
  // Read first, since the field is gone once the object is destroyed. This function must not run
  // on the meeting's attendee thread, which the pool's destruction joins.
  JexAllocator* allocator = meeting->allocator;
  JexThreadPoolDestruct(&meeting->pool);
  meeting->~ZelkaMeeting();
  JexAllocatorDeallocate(allocator, meeting, sizeof(ZelkaMeeting));
  // Counted down last, so a waiter that sees zero knows the storage has been given back too.
  ZelkaMeetingTrackObject_(-1);
}

// The releaser: one lazily started thread that finishes meetings released
// on their own attendee threads.
std::mutex g_releaserMutex;
JexThreadPool g_releaser;
bool g_releaserUp = false;

// The mutex stays held across the start and the hand-over, so a shutdown cannot destroy the pool
// between them. A failed start leaves g_releaserUp false, and the next call tries again.
bool HandToReleaser_(JexThreadPoolFunction finish, void* object) {
  std::lock_guard<std::mutex> lock(g_releaserMutex);
  if (!g_releaserUp) {
    if (JexThreadPoolConstruct(&g_releaser, "Meeting Release", JexThreadGetNormalPriority(),
                               nullptr, 1, 64, JexAllocatorGetDefault()) == nullptr) {
      return false;
    }
    g_releaserUp = true;
  }
  return JexThreadPoolExecute(&g_releaser, finish, object);
}

// Replaces all fields or none: the service is read into a separate record without holding the
// lock, and a failed read leaves the old values in place.
bool Refresh_(ZelkaMeeting* meeting) {
  ZelkaMeetingInfo whole;
  if (ZelkaMeetingInfoConstructDefault(&whole, meeting->allocator) == nullptr) return false;
  bool ok = ZelkaMeetingInfoConstructFromPluginMeeting_(
      &whole, meeting->operations, meeting->serviceMeeting, meeting->allocator, false);
  if (ok) {
    JexCriticalSectionEnter(&meeting->attendeeLock);
    JexString* from[] = {&whole.id,        &whole.startDateTime, &whole.endDateTime,
                         &whole.ownerName, &whole.ownerEmail,    &whole.subject,
                         &whole.location,  &whole.body,          &whole.zelkaMeetingRoomLink};
    for (int i = 0; i < kStringCount; ++i) JexStringSwap(Strings(meeting, i), from[i]);
    meeting->isZelkaMeeting = whole.isZelkaMeeting;
    // Swaps the vector structs themselves, so the elements change owner without being copied and
    // this step cannot run out of memory. The old attendees are freed with whole, after the lock
    // is left.
    JexVector<ZelkaMeetingAttendee> swap = meeting->attendees;
    meeting->attendees = whole.attendees;
    whole.attendees = swap;
    JexCriticalSectionLeave(&meeting->attendeeLock);
  }
  ZelkaMeetingInfoDestruct(&whole);
  return ok;
}

void ZelkaMeetingAttendeeResultsJob(void* argument);

}  // namespace

JexSharedVoidPtr* ZelkaMeetingConstructFromPluginMeeting(
    JexSharedVoidPtr* handle, ZelkaMeetingInfo* info,
    const ZelkaCalendarServiceOperations* operations, ZelkaCalendarServiceMeeting serviceMeeting,
    JexAllocator* allocator) {
  // Makes the handle empty up front, so an early return leaves the caller something valid to
  // release.
  JexSharedVoidPtrConstructDefault(handle);
  void* storage = JexAllocatorAllocate(allocator, sizeof(ZelkaMeeting));
  if (storage == nullptr) return nullptr;
  // The parentheses zero the members, so jobThread starts as null and the pending request as 0, 0.
  ZelkaMeeting* meeting = new (storage) ZelkaMeeting();
  meeting->allocator = allocator;
  meeting->operations = operations;
  meeting->serviceMeeting = serviceMeeting;
  for (int i = 0; i < kStringCount; ++i) JexStringConstructDefault(Strings(meeting, i), allocator);
  AttendeeVector::ConstructDefault(&meeting->attendees, allocator);
  WeakVector::ConstructDefault(&meeting->listeners, allocator);
  JexWeakVoidPtrConstructDefault(&meeting->head.weakSelf);
  bool lock = JexCriticalSectionConstruct(&meeting->attendeeLock) != nullptr;
  // The pool takes the framework's allocator: its stop queues exit tokens,
  // and a destruction must not depend on memory the owner may have run out of.
  bool pool = lock &&
              JexThreadPoolConstruct(&meeting->pool, kPoolName, JexThreadGetNormalPriority(),
                                     nullptr, 1, 1, JexAllocatorGetDefault()) != nullptr;
  if (!pool) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                  "Construct meeting info - Error occured retrieving constructing thread pool");
  }
  // No deleter is attached yet on this path, so what was built is taken down by hand; lock and
  // pool tell which of the two exist.
  if (!pool ||
      JexSharedVoidPtrConstruct(handle, meeting, allocator, ZelkaMeetingDestruct) == nullptr) {
    for (int i = 0; i < kStringCount; ++i) JexStringDestruct(Strings(meeting, i));
    AttendeeVector::Destruct(&meeting->attendees);
    WeakVector::Destruct(&meeting->listeners);
    if (pool) JexThreadPoolDestruct(&meeting->pool);
    if (lock) JexCriticalSectionDestruct(&meeting->attendeeLock);
    meeting->~ZelkaMeeting();
    JexAllocatorDeallocate(allocator, storage, sizeof(ZelkaMeeting));
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  // From here the deleter undoes everything.
  ZelkaMeetingTrackObject_(1);
  // The live count is already raised at this point, because a failure here runs the deleter, whose
  // last step lowers it again.
  if (!ZelkaMeetingImplConstructFromPluginMeeting(meeting, handle, info)) {
    JexSharedVoidPtrDestruct(handle);
    return nullptr;
  }
  return handle;
}

bool ZelkaMeetingImplConstructFromPluginMeeting(ZelkaMeeting* meeting, const JexSharedVoidPtr* self,
                                                ZelkaMeetingInfo* info) {
  // Stays 0 until everything below has succeeded; ZelkaMeetingAddListener refuses a meeting in
  // that state.
  meeting->head.constructed = 0;
  ZelkaApiObjectStoreSelf_(&meeting->head, self);
  if (!Refresh_(meeting) ||
      !ZelkaMeetingInfoConstructFromPluginMeeting(info, meeting->operations,
                                                  meeting->serviceMeeting, meeting->allocator)) {
    return false;
  }
  // The body in info may be cut to a limit, so the full length is taken from the meeting's own
  // copy.
  info->totalBodyLength = meeting->body.length;
  meeting->head.constructed = 1;
  return true;
}

bool ZelkaMeetingImplUpdateFromPlugin(ZelkaMeeting* meeting) { return Refresh_(meeting); }

bool ZelkaMeetingReleasePluginMeeting(ZelkaMeeting* meeting, ZelkaCalendarServiceInstance instance,
                                      ZelkaCalendarServiceMeeting serviceMeeting) {
  if (meeting == nullptr || instance == nullptr || serviceMeeting == nullptr ||
      meeting->operations->release == nullptr) {
    return false;
  }
  meeting->operations->release(instance, serviceMeeting);
  return true;
}

bool ZelkaMeetingSetPluginMeeting(ZelkaMeeting* meeting, ZelkaCalendarServiceMeeting serviceMeeting,
                                  ZelkaCalendarServiceInstance instance) {
  // Setting the service meeting already held must not release it, as the refresh below still reads
  // from it.
  if (meeting->serviceMeeting != serviceMeeting) {
    ZelkaMeetingReleasePluginMeeting(meeting, instance, meeting->serviceMeeting);
  }
  meeting->serviceMeeting = serviceMeeting;
  // If this fails, the new service meeting is kept while the fields still show the previous
  // values.
  return Refresh_(meeting);
}

ZelkaMeeting* ZelkaMeetingAddListener(ZelkaMeeting* meeting, const JexSharedVoidPtr* listener) {
  if (meeting == nullptr || !meeting->head.constructed) return nullptr;
  if (!Refresh_(meeting)) return nullptr;
  JexWeakVoidPtr weak;
  JexWeakVoidPtrConstructFromShared(&weak, listener);
  JexCriticalSectionEnter(&meeting->attendeeLock);
  // Duplicates are not filtered: a listener added twice is called twice per result.
  bool ok = WeakVector::PushBack(&meeting->listeners, &weak);
  JexCriticalSectionLeave(&meeting->attendeeLock);
  JexWeakVoidPtrDestruct(&weak);
  return ok ? meeting : nullptr;
}

// Counts the attendees of the last refresh; the service is not asked again.
int32_t ZelkaMeetingGetNumberOfAttendees(ZelkaMeeting* meeting) {
  JexCriticalSectionEnter(&meeting->attendeeLock);
  int32_t n = (int32_t)AttendeeVector::Size(&meeting->attendees);
  JexCriticalSectionLeave(&meeting->attendeeLock);
  return n;
}

bool ZelkaMeetingGetAttendees(ZelkaMeeting* meeting, int32_t firstIndex, int32_t count) {
  JexCriticalSectionEnter(&meeting->attendeeLock);
  // There is one slot for the request, not one per job. A later call overwrites it, and a job
  // answers whatever range it finds when it runs.
  meeting->firstIndex = firstIndex;
  meeting->count = count;
  JexCriticalSectionLeave(&meeting->attendeeLock);
  return ZelkaMtgLaunchGetMtgAttendeeCb(meeting);
}

bool ZelkaMtgLaunchGetMtgAttendeeCb(ZelkaMeeting* meeting) {
  AttendeeJob* job =
      static_cast<AttendeeJob*>(JexAllocatorAllocate(meeting->allocator, sizeof(AttendeeJob)));
  // True here does not promise a callback: without memory for the job, no listener is called.
  if (job == nullptr) return true;
  job->allocator = meeting->allocator;
  JexWeakVoidPtrConstructDefault(&job->meeting);
  JexWeakVoidPtrAssign(&job->meeting, &meeting->head.weakSelf);
  if (!JexThreadPoolTryExecute(&meeting->pool, ZelkaMeetingAttendeeResultsJob, job)) {
    JEX_LOG_DEBUG(JexCalendarGetLogCategory(), "Thread pool queue full (size = %u)",
                  (unsigned)JexThreadPoolGetThreadCount(&meeting->pool));
    // A refused job will not run, so its reference and memory are given back here; an accepted one
    // frees itself.
    JexWeakVoidPtrDestruct(&job->meeting);
    JexAllocatorDeallocate(job->allocator, job, sizeof(AttendeeJob));
  }
  return true;
}

namespace {

void ZelkaMeetingAttendeeResultsJob(void* argument) {
  AttendeeJob* job = static_cast<AttendeeJob*>(argument);
  JexSharedVoidPtr strong;
  // Yields an empty handle when the meeting's last reference has gone, and the job then ends
  // without touching the meeting. Otherwise strong keeps the meeting alive through the callbacks.
  JexSharedVoidPtrConstructFromWeakPtr(&strong, &job->meeting);
  JexWeakVoidPtrDestruct(&job->meeting);
  JexAllocatorDeallocate(job->allocator, job, sizeof(AttendeeJob));
  ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(JexSharedVoidPtrGet(&strong));
  if (meeting == nullptr) return;
  // Must be set before strong is released, since the deleter compares it with the current thread
  // to decide who joins the pool.
  __atomic_store_n(&meeting->jobThread, JexThreadGetCurrent(), __ATOMIC_RELEASE);

  JexVector<ZelkaMeetingAttendee> slice;
  AttendeeVector::ConstructDefault(&slice, meeting->allocator);
  JexVector<JexWeakVoidPtr> listeners;
  WeakVector::ConstructDefault(&listeners, meeting->allocator);
  JexCriticalSectionEnter(&meeting->attendeeLock);
  uint32_t total = (uint32_t)AttendeeVector::Size(&meeting->attendees);
  uint32_t first = (uint32_t)meeting->firstIndex;
  // With 12 attendees, first index 10 and count 5, end is 15, cut to 12, and the slice holds
  // attendees 10 and 11 with result 0. Count 0 sets end to 12 directly.
  uint32_t end = meeting->count == 0 ? total : first + (uint32_t)meeting->count;
  if (end > total) end = total;
  // The index is tested before the empty list: with no attendees, first index 0 gives 2 but first
  // index 1 gives 1. A negative index turns into a huge unsigned value and gives 1.
  int32_t result = first > total ? 1 : total == 0 ? 2 : 0;
  bool ok = true;
  for (uint32_t i = first; result == 0 && ok && i < end; ++i) {
    ok = AttendeeVector::PushBack(&slice, &meeting->attendees.begin[i]);
  }
  // Copying the list lets the callbacks run without the lock, so a slow listener does not hold up
  // a refresh or another request.
  ok = ok && WeakVector::Assign(&listeners, &meeting->listeners) != nullptr;
  int32_t firstIndex = meeting->firstIndex;
  JexCriticalSectionLeave(&meeting->attendeeLock);
  if (!ok) {
    JEX_LOG_ERROR(JexCalendarGetLogCategory(), "Unable to copy attendees for meeting <%s>",
                  meeting->id.text);
  } else {
    for (JexWeakVoidPtr* w = listeners.begin; w != listeners.end; ++w) {
      JexSharedVoidPtr listener;
      JexSharedVoidPtrConstructFromWeakPtr(&listener, w);
      ZelkaMeetingListener* record =
          static_cast<ZelkaMeetingListener*>(JexSharedVoidPtrGet(&listener));
      // A listener that has been released yields null and is skipped; its weak entry stays in the
      // meeting's list.
      if (record != nullptr && record->onAttendees != nullptr) {
        // The listeners share one slice, freed after the loop, so a listener must copy what it
        // wants to keep.
        zelkaapi::CallApp(record->onAttendees, &listener, &strong, &slice, result, firstIndex,
                          (int32_t)total);
      }
      JexSharedVoidPtrDestruct(&listener);
    }
  }
  WeakVector::Destruct(&listeners);
  AttendeeVector::Destruct(&slice);
  // This may be the last reference: the deleter sees it runs on the
  // attendee thread and hands the join to the releaser.
  JexSharedVoidPtrDestruct(&strong);
}

}  // namespace

// The deleter passed along serves as the mark that tells a meeting's handle from another object's.
ZelkaMeeting* ZelkaMeetingGet_(const JexSharedVoidPtr* handle, const char* api) {
  return static_cast<ZelkaMeeting*>(
      ZelkaApiHandleObject_(handle, ZelkaMeetingDestruct, api, "meeting"));
}

// Takes down the fields on the releasing thread, then leaves pool and storage to
// FinishMeetingDestruct_. The lock can go before the pool is joined because a job still queued
// finds its weak reference empty and returns before using it.
void ZelkaMeetingDestruct(void* object, JexAllocator*) {
  ZelkaMeeting* meeting = static_cast<ZelkaMeeting*>(object);
  for (int i = 0; i < kStringCount; ++i) JexStringDestruct(Strings(meeting, i));
  AttendeeVector::Destruct(&meeting->attendees);
  WeakVector::Destruct(&meeting->listeners);
  JexWeakVoidPtrDestruct(&meeting->head.weakSelf);
  JexCriticalSectionDestruct(&meeting->attendeeLock);
  // The acquire load pairs with the job's release store. Null means that no job has got hold of
  // this meeting, so the current thread cannot be its worker.
  JexThread* worker = __atomic_load_n(&meeting->jobThread, __ATOMIC_ACQUIRE);
  if (worker != nullptr && worker == JexThreadGetCurrent()) {
    if (!HandToReleaser_(FinishMeetingDestruct_, meeting)) {
      // Joining here would wait for this very thread: keep the pool and
      // storage rather than hang or free memory still in use.
      JEX_LOG_ERROR(JexCalendarGetLogCategory(),
                    "Meeting %p released on its own attendee thread could not be finished", object);
    }
    // Returning lets the attendee job finish, which the releaser's join is waiting for. If the
    // hand-over failed, the meeting also stays in the live count.
    return;
  }
  FinishMeetingDestruct_(meeting);
}

void ZelkaMeetingReleaserShutdown(void) {
  std::lock_guard<std::mutex> lock(g_releaserMutex);
  if (!g_releaserUp) return;
  // Joins with the mutex held, so no hand-over can slip in during the shutdown. Clearing the flag
  // afterwards lets a later hand-over start a new thread.
  JexThreadPoolDestruct(&g_releaser);
  g_releaserUp = false;
}

bool ZelkaMeetingReleaserRun(JexThreadPoolFunction finish, void* object) {
  return HandToReleaser_(finish, object);
}

void ZelkaMeetingTrackObject_(int delta) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live += delta;
  if (g_live == 0) g_liveChanged.notify_all();
}

bool ZelkaMeetingWaitNoneLeft(int64_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> lock(g_liveMutex);
  // The condition is tested before waiting, so with nothing alive this returns true at once, even
  // for a timeout of 0. False means the time ran out with objects still counted.
  return g_liveChanged.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                [] { return g_live == 0; });
}
