// The meeting API object: one per meeting in a calendar's cache. It keeps
// the service's meeting, refreshes its fields from it on demand, holds the
// whole body and every attendee, and answers attendee requests on its own
// one-thread pool, "Meeting Attendee Results Thread Pool".
#ifndef JEX_ZELKACLIENT_USER_ZELKAMEETING_H
#define JEX_ZELKACLIENT_USER_ZELKAMEETING_H

#include "jex/calendar/zelkameetinginfo.h"
#include "jex/os/jexthread.h"
#include "jex/os/jexthreadpool.h"
#include "jex/zelkaclient/core/zelkaapi.h"

// Attendee results: (listener handle, meeting handle, attendees, result,
// first index, total). Result 0 the slice, 1 first index beyond the total,
// 2 no attendees. The vector belongs to the meeting.
typedef void (*ZelkaMeetingAttendeesProc)(JexSharedVoidPtr* listener, JexSharedVoidPtr* meeting,
                                          JexVector<ZelkaMeetingAttendee>* attendees,
                                          int32_t result, int32_t firstIndex, int32_t total);

// The application's listener record, handed over as a handle.
struct ZelkaMeetingListener {
  void* position0;  // never called
  ZelkaMeetingAttendeesProc onAttendees;
};

struct ZelkaMeeting {
  ZelkaApiObject head;  // constructed flag, weak self, user data
  JexAllocator* allocator;
  JexVector<JexWeakVoidPtr> listeners;
  bool isZelkaMeeting;
  JexString id, startDateTime, endDateTime, ownerName, ownerEmail, subject, location, body,
      roomLink;
  ZelkaCalendarServiceMeeting serviceMeeting;
  JexVector<ZelkaMeetingAttendee> attendees;  // all of them
  const ZelkaCalendarServiceOperations* operations;
  JexCriticalSection attendeeLock;  // guards attendees, listeners and the pending request
  JexThreadPool pool;
  int32_t firstIndex;
  int32_t count;
  JexThread* jobThread;  // the pool's worker once a job ran (atomic access)
};

// Builds the object behind handle and fills info (limits on) from the
// service meeting; null, nothing left, when memory or the pool fails.
JexSharedVoidPtr* ZelkaMeetingConstructFromPluginMeeting(
    JexSharedVoidPtr* handle, ZelkaMeetingInfo* info,
    const ZelkaCalendarServiceOperations* operations, ZelkaCalendarServiceMeeting serviceMeeting,
    JexAllocator* allocator);
// The second half of the construction, once the handle holds the object:
// stores the self reference, refreshes from the service meeting, fills info
// and sets the constructed flag. False when that fails (the caller releases
// the handle; the deleter undoes the rest).
bool ZelkaMeetingImplConstructFromPluginMeeting(ZelkaMeeting* meeting, const JexSharedVoidPtr* self,
                                                ZelkaMeetingInfo* info);
// Rereads every field and attendee from the service meeting.
bool ZelkaMeetingImplUpdateFromPlugin(ZelkaMeeting* meeting);
// Hands the old service meeting back to the service, keeps the new one and
// refreshes.
bool ZelkaMeetingSetPluginMeeting(ZelkaMeeting* meeting, ZelkaCalendarServiceMeeting serviceMeeting,
                                  ZelkaCalendarServiceInstance instance);
bool ZelkaMeetingReleasePluginMeeting(ZelkaMeeting* meeting, ZelkaCalendarServiceInstance instance,
                                      ZelkaCalendarServiceMeeting serviceMeeting);
// Refreshes and adds a weak reference to the listener; null when the
// meeting was never fully constructed or memory runs out.
ZelkaMeeting* ZelkaMeetingAddListener(ZelkaMeeting* meeting, const JexSharedVoidPtr* listener);
// Queues an attendee job (count 0 = up to the end); a busy pool drops it
// (logged). Always true.
bool ZelkaMeetingGetAttendees(ZelkaMeeting* meeting, int32_t firstIndex, int32_t count);
// Offers an attendee job for the stored first index and count to the
// attendee pool without waiting; a busy pool drops it (logged). Always true.
bool ZelkaMtgLaunchGetMtgAttendeeCb(ZelkaMeeting* meeting);
int32_t ZelkaMeetingGetNumberOfAttendees(ZelkaMeeting* meeting);
// The handle's deleter.
void ZelkaMeetingDestruct(void* object, JexAllocator* allocator);
// The meeting behind a handle: null (logged under api) for a null or empty
// handle, another object's handle or one not constructed.
ZelkaMeeting* ZelkaMeetingGet_(const JexSharedVoidPtr* handle, const char* api);

// A meeting whose last reference goes on its own attendee thread cannot
// join that thread: its pool and storage are then finished on the
// "Meeting Release" thread, started on first need. Shutdown finishes what
// was handed over and joins that thread; call it when no meeting is left.
void ZelkaMeetingReleaserShutdown(void);
// Runs finish(object) on the "Meeting Release" thread; false when that
// thread cannot be had. For any API object whose last release may happen
// on a thread it would have to join.
bool ZelkaMeetingReleaserRun(JexThreadPoolFunction finish, void* object);
// Meetings and calendars alive (counted from construction to the end of
// their destruction, wherever it runs), and a bounded wait until none is:
// what an owner waits for before ZelkaMeetingReleaserShutdown.
void ZelkaMeetingTrackObject_(int delta);
bool ZelkaMeetingWaitNoneLeft(int64_t timeoutMilliseconds);

#endif
